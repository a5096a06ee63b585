// The `docker run` lines of the Pelmar, Dovrel, Orvalt and Sarnex containers: the
// options in their fixed order joined by single blanks, every value from outside
// (manifest, image archive, host folders) shell-quoted as one word. A manifest's
// opt_param is split into words as a shell would split it and each word quoted on
// its own, so it can add options and nothing else (command syntax in it is refused
// when the manifest is checked). No secret is ever put on the line: the Sarnex API
// key reaches the container through an owner-only env file.
#pragma once

#include <string>

#include "common/error.h"
#include "manifest/deployValues.h"

namespace quarn::cmd {

// Values every product line ends with.
struct ProductStartLineCommon {
  std::string dockerCommand = "sudo docker";  // "docker" or "sudo docker"
  std::string optParam;                       // opt_param as written
  std::string logMaxSize;                     // container_logging.max_size; empty: none
  std::string logMaxFiles;                    // container_logging.max_num_files; empty: none
  std::string caCerts;                        // encoded CA certificates; empty: none (not Pelmar)
  std::string imageName;                      // the image tag
};

struct PelmarStartLineParams : ProductStartLineCommon {
  std::string productFolder;  // shared folder + "/pelmar"
};
std::string BuildPelmarStartLine(const PelmarStartLineParams& p);

// The container port of a Dovrel API port: 80 and 443 move to 10080 and 10443
// (the container runs unprivileged), any other port is kept.
std::string DovrelContainerPort(const std::string& apiPort);

// The user option of the Dovrel container: keep-id mapping on a rootless Podman
// engine, the fixed user elsewhere.
std::string DovrelUserOption(bool rootlessPodman);

struct DovrelStartLineParams : ProductStartLineCommon {
  std::string productFolder;  // shared folder + "/dovrel"
  std::string userOption = DovrelUserOption(false);
  std::string apiPort;       // vantor.api_port
  std::string addHostLines;  // GenerateAddHostLines of host_entries; empty: none
};
std::string BuildDovrelStartLine(const DovrelStartLineParams& p);

struct OrvaltStartLineParams : ProductStartLineCommon {
  std::string sharedFolder;
  std::string apiPort;  // the host's api_port
  std::string xms;      // java_heap_size.xms; empty: none
  std::string xmx;      // java_heap_size.xmx; empty: none
};
std::string BuildOrvaltStartLine(const OrvaltStartLineParams& p);

// The text a Sarnex host fails with when neither id is given.
inline constexpr const char* SarnexBlankIdsMessage = manifest::BlankIdsMessage;

struct SarnexStartLineParams : ProductStartLineCommon {
  std::string sharedFolder;
  std::string envFile;  // the owner-only file on the host holding API_KEY=...
  std::string apiHost;  // vantor.api_host
  std::string pacFile;  // sarnex.pac_file: a URL is passed on, a file name is the copy in the shared folder
  std::string captureProxyAuth;
  std::string ferrowConfigId;
  std::string groupId;
  std::string logLevel;
  std::string refreshInterval;
  std::string port;
  std::string addHostLines;  // GenerateAddHostLines of host_entries; empty: none
  std::string pacServiceMonitorAddress;
  std::string pacServiceMonitorPort;
};
// SarnexBlankIdsMessage when ferrow_config_id and group_id are both blank.
Result<std::string> BuildSarnexStartLine(const SarnexStartLineParams& p);

// The content of the Sarnex env file: "API_KEY=" + the key and a line break. A key
// holding a line break cannot be written as one variable and is refused (the error
// never shows the key).
Result<std::string> SarnexEnvFileContent(const std::string& apiKey);

}  // namespace quarn::cmd

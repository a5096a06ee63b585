// The SSH engine of `quarn ferrow deploy`: the run-wide script decision, the hosts
// in deployment order (back ends first), and the per-host deployment of the Ferrow
// container `vpnserver`: shared folder, image, replacement of an old container,
// credentials hand-over, local route, start, readiness, and the clean-up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "manifest/manifest.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// Run state of one deploy run: set by the deploy command (CA list, image source,
// quiet) and by DeploySSH (layer-3 setting, scripts) before the first host, then only
// read.
struct FerrowDeployState {
  std::vector<std::string> caCertFileList;  // ca_cert_files split at commas (empty items kept)
  bool imageFromArchive = false;            // image_name names a .tar.gz image archive
  bool quiet = false;                       // the deploy command's quiet flag
  std::string l3VpnSetting = "0";           // enable_l3_vpn, "0" when empty
};
FerrowDeployState& CurrentFerrowDeployState();

// The file name of the container's console log copy in the host's scratch folder.
inline constexpr const char* RemoteContainerLogName = "vpnserver.log";

// Deploys on every host in deployment order. No error when every host was deployed
// or skipped by the user; ErrUserExited when the user stopped before the first host;
// otherwise the error of the first failed host (later hosts are not touched).
Error DeploySSH(const std::vector<lib::ContainerHost>& hosts, const std::string& imageSource,
                const std::string& imageName, int forks, const manifest::Manifest& manifest,
                const lib::Vantor& vantor);

// Deploys on one host. ErrUserExited when the user declined to go on with it.
Error DeploySSHOne(const std::string& imageSource, const std::string& imageName,
                   const manifest::Manifest& manifest, bool runPerfTune, bool runL3Script,
                   lib::ContainerHost host, const lib::Vantor& vantor);

// Whether /dev/net/tun is a character device on the host; an error when the check
// could not run.
Result<bool> CheckTunDeviceExistsOnHost(lib::Client& client, const lib::ContainerHost& host);

// The reboot hints after a layer-3 deployment on a host whose tun module was not loaded.
void DisplayL3VpnPostDeploymentWarnings(lib::Client& client, const lib::ContainerHost& host);

// Removes the image archive copy (archive deployments) and quarn.conf from the host.
void CleanupPostDeploy(lib::Client& client, const lib::ContainerHost& host);

// Writes the deployment's settings (no secret) to the main log.
void LogManifestDetails(const manifest::Manifest& manifest);

// ---- Pieces, exposed for tests ------------------------------------------------------

// The run-wide decision on the host scripts.
struct ScriptDecision {
  bool runPerfTune = false;
  bool runL3Script = false;
  bool userExited = false;  // the user chose not to deploy at all
};
// Asks (unless AcceptAllPrompts) by the manifest's perf_tune and the effective layer-3
// setting; `noSudo`: system, network or file operations run without sudo.
ScriptDecision DecideHostScripts(const std::string& perfTune, const std::string& l3Setting, bool noSudo);

// The CA files of the start line, checked once before the first host (after the
// manifest's values, manifest::CheckDeployValues) so that a local mistake never
// removes a running container. Returns the encoded CA certificates ("" without CA files).
Result<std::string> CheckStartLineInputs();

// The values of the container start line.
struct StartLineParams {
  std::string dockerCommand = "sudo docker";
  std::string sharedFolder;
  std::string vantorUrl;
  std::string serverRole;
  std::string ferrowConfigId;
  std::string groupId;
  std::string proxyHost;  // completed, with its scheme; empty: no proxy
  std::string proxyPort;
  std::string addHostLines;  // GenerateAddHostLines of host_entries; empty: none
  std::string optParam;      // inserted unchanged
  std::string logMaxSize;
  std::string logMaxFiles;
  std::optional<lib::IPNet> subnetRange;
  bool routeAdded = false;
  std::string caCerts;  // encoded CA certificates; empty: none
  bool l3VpnOptions = false;
  std::string imageName;
};
// The `docker run` line: the words in their fixed order joined by single blanks,
// every value from outside shell-quoted (opt_param excepted), ending with a blank.
std::string BuildContainerStartLine(const StartLineParams& p);

// The address probed after a local route was added: the network address plus one,
// or the network address itself for a one-address network.
std::string FirstAddressOfRange(const lib::IPNet& net);

}  // namespace quarn::cmd

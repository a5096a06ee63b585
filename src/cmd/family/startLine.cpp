/*
 * Builds the `docker run` command line of each of the four containers as one string. Each builder
 * starts a word list with "run" and that container's fixed options, then appends the optional
 * words through the helpers below in a set order: opt_param, host lines, log options, CA
 * certificates. finish then adds the image as the last word and puts the docker command in front.
 * The helpers keep no state; each only appends to the list it is given, so the order of the calls
 * is the order of the words on the line.
 */
#include "cmd/family/startLine.h"

#include <cctype>
#include <vector>

#include "constants/constants.h"
#include "manifest/deployValues.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/url.h"

namespace quarn::cmd {
namespace {

using lib::ShellQuote;

// The shared folder as the Sarnex container sees it.
constexpr const char* kContainerShared = "/var/lib/quarn";

// True for an empty string or one of whitespace only, so a Sarnex value of only spaces counts as
// not given; the cast to unsigned char keeps std::isspace defined for bytes above 127.
bool blank(const std::string& s) {
  for (char c : s) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "-e NAME=value" with the assignment quoted as one word.
std::string env(const std::string& name, const std::string& value) {
  // Quoting name and value together keeps a value with blanks or shell characters inside the one
  // word that follows -e.
  return "-e " + ShellQuote(name + "=" + value);
}

// "-v source:target" with the mapping quoted as one word.
std::string volume(const std::string& source, const std::string& target) {
  return "-v " + ShellQuote(source + ":" + target);
}

// GenerateAddHostLines ends with a blank; the words are joined by single blanks.
void addHostLines(std::vector<std::string>& w, const std::string& lines) {
  // Only trailing blanks are cut, and the lines are pushed unquoted as a single word; empty or
  // all-blank input adds nothing, so no double blank appears on the line.
  std::string trimmed = lines;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  if (!trimmed.empty()) w.push_back(trimmed);
}

// opt_param: each word on its own, quoted (a refused text adds nothing; the
// manifest check refuses it before any host is touched).
void addOptParam(std::vector<std::string>& w, const std::string& optParam) {
  // An empty opt_param skips the split; a split that fails adds nothing at all rather than part of
  // the words.
  if (optParam.empty()) return;
  Result<std::vector<std::string>> words = lib::SplitOptionWords(optParam);
  if (!words.ok()) return;
  for (const std::string& word : *words) w.push_back(ShellQuote(word));
}

void addLogOptions(std::vector<std::string>& w, const ProductStartLineCommon& p) {
  // Each option is added only when its value is non-empty, max-size before max-file.
  if (!p.logMaxSize.empty()) w.push_back("--log-opt " + ShellQuote("max-size=" + p.logMaxSize));
  if (!p.logMaxFiles.empty()) w.push_back("--log-opt " + ShellQuote("max-file=" + p.logMaxFiles));
}

void addCaCerts(std::vector<std::string>& w, const ProductStartLineCommon& p) {
  if (!p.caCerts.empty()) w.push_back(env("ADD_CA_CERT", p.caCerts));
}

// Appends to the caller's list, so the image after -d is the last word. With dockerCommand "sudo
// docker" and words {"run", "--net=host"}, the line starts "sudo docker run --net=host" and ends
// with -d and the image.
std::string finish(std::vector<std::string>& w, const ProductStartLineCommon& p) {
  w.push_back("-d " + ShellQuote(p.imageName));
  std::string line = p.dockerCommand;
  for (const std::string& word : w) line += " " + word;
  return line;
}

}  // namespace

// Pelmar takes opt_param and the log options only: no host lines and no CA certificates.
std::string BuildPelmarStartLine(const PelmarStartLineParams& p) {
  const std::string& f = p.productFolder;
  std::vector<std::string> w = {
      "run",
      "--restart unless-stopped",
      "--security-opt no-new-privileges:true",
      "--user 1050 --group-add 100 --group-add 1050",
      volume(f + "/logs", "/opt/morvane/pelmar/logs:z"),
      volume(f + "/keystore", "/opt/morvane/keystore:z"),
      volume(f + "/config", "/opt/morvane/pelmar/config:z"),
      volume(f + "/launcher", "/opt/morvane/pelmar/launcher:z"),
      volume(f + "/statistics", "/opt/morvane/Pelmar-Statistics:z"),
      volume(f + "/tmp", "/opt/morvane/pelmar/tmp:z"),
      "--network host",
      std::string("--name ") + constants::PelmarContainerName,
  };
  addOptParam(w, p.optParam);
  addLogOptions(w, p);
  return finish(w, p);
}

// An exact string comparison, so only "80" and "443" are moved; "8443" or "080" is kept as it is.
std::string DovrelContainerPort(const std::string& apiPort) {
  if (apiPort == "80") return "10080";
  if (apiPort == "443") return "10443";
  return apiPort;
}

std::string DovrelUserOption(bool rootlessPodman) {
  return rootlessPodman ? "--userns=keep-id" : "--user 1370";
}

// The logs folder is mounted at two container paths, and -p maps the host's API port to the
// container port, for example 443 becomes 443:10443. The user option is used as given, unquoted.
std::string BuildDovrelStartLine(const DovrelStartLineParams& p) {
  const std::string& f = p.productFolder;
  std::vector<std::string> w = {
      "run",
      "--restart unless-stopped",
      p.userOption + " --group-add 100 --group-add 1370",
      volume(f, "/opt/morvane/dovrel/quarn:z"),
      volume(f + "/logs", "/opt/morvane/dovrel/logs:z"),
      volume(f + "/logs", "/var/log/morvane/dovrel:z"),
      "-v secure-creds:/home/dovrel-user/secure:z",
      "-p " + ShellQuote(p.apiPort + ":" + DovrelContainerPort(p.apiPort)),
      std::string("--name ") + constants::DovrelContainerName,
  };
  addOptParam(w, p.optParam);
  addHostLines(w, p.addHostLines);
  addLogOptions(w, p);
  addCaCerts(w, p);
  return finish(w, p);
}

// The heap sizes follow opt_param and are each added only when set.
std::string BuildOrvaltStartLine(const OrvaltStartLineParams& p) {
  std::vector<std::string> w = {
      "run",
      "--restart=always",
      volume(p.sharedFolder + "/orvalt-config/", "/opt/morvane/orvalt/config"),
      env("serverPort", p.apiPort),
      "--net=host",
      "--cap-add=NET_ADMIN",
      "--cap-add=SYS_ADMIN",
      std::string("--name ") + constants::OrvaltContainerName,
  };
  addOptParam(w, p.optParam);
  if (!p.xms.empty()) w.push_back(env("Xms", p.xms));
  if (!p.xmx.empty()) w.push_back(env("Xmx", p.xmx));
  addLogOptions(w, p);
  addCaCerts(w, p);
  return finish(w, p);
}

// ferrow_config_id is chosen over group_id when both are given; when both are blank the error is
// returned before any word is built.
Result<std::string> BuildSarnexStartLine(const SarnexStartLineParams& p) {
  std::string idOption;
  if (!blank(p.ferrowConfigId)) {
    idOption = env("GATEWAY_UID", p.ferrowConfigId);
  } else if (!blank(p.groupId)) {
    idOption = env("ORG_GROUP_ID", p.groupId);
  } else {
    return NewError(SarnexBlankIdsMessage);
  }
  // The host's shared folder is mounted at this container path, and api.p12, quarn.conf and the
  // PAC copy are named by their paths inside it.
  const std::string shared = kContainerShared;
  // A URL is passed to the container unchanged; any other value points at proxy.pac in the shared
  // folder, whatever file name was given.
  const std::string pac = lib::IsURL(p.pacFile).IsURL ? p.pacFile : shared + "/proxy.pac";
  std::vector<std::string> w = {
      "run",
      "--restart=always",
      volume(p.sharedFolder, shared + ":z"),
      env("SHARED_FOLDER", shared),
      env("API_HOST", p.apiHost),
      "--env-file " + ShellQuote(p.envFile),
      env("API_PFX_LOCATION", shared + "/api.p12"),
      env("PAC_LOCATION", pac),
      env("CONF_LOCATION", shared + "/quarn.conf"),
      env("CAPTURE_PROXY_AUTH", p.captureProxyAuth),
      "--net=host",
      "--cap-add=NET_ADMIN",
      "--cap-add=SYS_ADMIN",
      std::string("--name ") + constants::SarnexContainerName,
      idOption,
  };
  if (!blank(p.logLevel)) w.push_back(env("LOG_LEVEL", p.logLevel));
  if (!blank(p.refreshInterval)) w.push_back(env("REFRESH_INTERVAL", p.refreshInterval));
  if (!blank(p.port)) w.push_back(env("PAC_PORT", p.port));
  addHostLines(w, p.addHostLines);
  // The monitor port is only added together with a non-blank monitor address.
  if (!blank(p.pacServiceMonitorAddress)) {
    w.push_back(env("PAC_SERVICE_MONITOR_ADDRESS", p.pacServiceMonitorAddress));
    if (!blank(p.pacServiceMonitorPort))
      w.push_back(env("PAC_SERVICE_MONITOR_PORT", p.pacServiceMonitorPort));
  }
  addOptParam(w, p.optParam);
  addLogOptions(w, p);
  addCaCerts(w, p);
  return finish(w, p);
}

// The key is checked by CheckSarnexApiKey first, and its error is returned as it is; the key goes
// into the content unquoted.
Result<std::string> SarnexEnvFileContent(const std::string& apiKey) {
  if (Error err = manifest::CheckSarnexApiKey(apiKey)) return err;
  return "API_KEY=" + apiKey + "\n";
}

}  // namespace quarn::cmd

// The SSH road of the product deployments: image, replacement of a running
// container, host set-up, hand-over, start, readiness and clean-up, host by host.
#include <re2/re2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/dovrel/handover.h"
#include "cmd/dovrel/readiness.h"
#include "cmd/dovrel/teardown.h"
#include "cmd/family/common.h"
#include "cmd/family/deploy.h"
#include "cmd/family/startLine.h"
#include "cmd/ferrow/deploySSH.h"
#include "cmd/ferrow/sharedInfo.h"
#include "cmd/kit/stagingFile.h"
#include "cmd/orvalt/handover.h"
#include "cmd/orvalt/readiness.h"
#include "cmd/orvalt/teardown.h"
#include "cmd/pelmar/handover.h"
#include "cmd/pelmar/logs.h"
#include "cmd/pelmar/readiness.h"
#include "cmd/pelmar/teardown.h"
#include "cmd/sarnex/handover.h"
#include "cmd/sarnex/proxyAuth.h"
#include "cmd/sarnex/readiness.h"
#include "cmd/sarnex/teardown.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/certOperations.h"
#include "quarnLib/client.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/url.h"

namespace quarn::cmd {
namespace {

using logging::AuditLogger;
using logging::FileLogger;
using logging::MainLogger;
using namespace std::chrono_literals;

constexpr const char* kClearLine = "\r\x1b[K";
constexpr const char* kQuietNotice =
    "Quiet mode: Interactive ssh password prompts are disabled. If public key authentication is enabled and "
    "fails, it will attempt to use any password specified in the manifest file; if none is available, it "
    "will fail silently without prompting for a password. ";
// The Sarnex API key reaches the container through this owner-only file.
constexpr const char* kSarnexEnvFile = "sarnex.env";

void print(const std::string& text) {
  console::Out() << text;
  console::Out().flush();
}

void clearLine() {
  if (console::OutAnimates()) print(kClearLine);
}

std::string sharedFolderOf(const lib::ContainerHost& host) {
  return constants::GetSharedFolderAtRemote(host.HostWorkingDir);
}
std::string scratchFolderOf(const lib::ContainerHost& host) {
  return sharedFolderOf(host) + "/tmp";
}

// The product folder on the host.
std::string productFolderOf(DeployProduct p, const lib::ContainerHost& host) {
  switch (p) {
    case DeployProduct::Pelmar:
      return sharedFolderOf(host) + "/pelmar";
    case DeployProduct::Dovrel:
      return sharedFolderOf(host) + "/dovrel";
    case DeployProduct::Orvalt:
      return sharedFolderOf(host) + "/orvalt-config";
    case DeployProduct::Sarnex:
      break;
  }
  return sharedFolderOf(host);
}

// Audit texts of a host's outcome.
std::string failedAudit(DeployProduct p) {
  switch (p) {
    case DeployProduct::Pelmar:
      return "Pelmar: Deploy command execution failed on %s";
    case DeployProduct::Dovrel:
      return "Dovrel: Deploy command execution failed on %s";
    case DeployProduct::Orvalt:
      return "Deploy command execution failed on %s";
    case DeployProduct::Sarnex:
      break;
  }
  return "Deploy Sarnex command failed on %s";
}
std::string doneAudit(DeployProduct p) {
  switch (p) {
    case DeployProduct::Pelmar:
      return "Pelmar: Deploy command has completed on %s";
    case DeployProduct::Dovrel:
      return "Dovrel: Deploy command has completed on %s";
    case DeployProduct::Orvalt:
      return "Deploy command has completed on %s";
    case DeployProduct::Sarnex:
      break;
  }
  return "Deploy Sarnex command has completed on %s";
}

// The container's log file in the scratch folder and its bundle name.
struct LogBundle {
  std::string file;
  std::string bundle;
};
LogBundle logBundleOf(DeployProduct p) {
  switch (p) {
    case DeployProduct::Pelmar:
      return {"pelmar.log", constants::PelmarLogBundleName};
    case DeployProduct::Dovrel:
      return {"dovrel.log", constants::DovrelLogBundleName};
    case DeployProduct::Orvalt:
      return {"orvalt-pe.log", constants::OrvaltLogBundleName};
    case DeployProduct::Sarnex:
      break;
  }
  return {"sarnex.log", constants::SarnexLogBundleName};
}

// ---- Product pieces ---------------------------------------------------------------------

// What the road leaves on the host only for the time of the deployment.
void cleanupPostDeploy(DeployProduct p, lib::Client& client, const lib::ContainerHost& host) {
  switch (p) {
    case DeployProduct::Pelmar:
      pelmar::CleanupPostDeploy(client, host);
      return;
    case DeployProduct::Dovrel:
      dovrel::CleanupPostDeploy(client, host);
      return;
    case DeployProduct::Orvalt:
      orvalt::CleanupPostDeploy(client, host);
      return;
    case DeployProduct::Sarnex:
      break;
  }
  sarnex::CleanupPostDeploy(client, host);
  lib::RemoveRemoteFilesCopied(client, sharedFolderOf(host) + "/" + kSarnexEnvFile);
}

void logManifestDetails(const ProductDeployManifest& m) {
  switch (m.product) {
    case DeployProduct::Pelmar:
      pelmar::LogManifestDetails(m.As<manifest::pelmar::Manifest>());
      return;
    case DeployProduct::Dovrel:
      dovrel::LogManifestDetails(m.As<manifest::dovrel::Manifest>());
      return;
    case DeployProduct::Orvalt:
      orvalt::LogManifestDetails(m.As<manifest::orvalt::Manifest>());
      return;
    case DeployProduct::Sarnex:
      break;
  }
  sarnex::LogManifestDetails(m.As<manifest::sarnex::Manifest>());
}

// Downloads the container's log bundle (Pelmar: its log folder).
void fetchLogs(DeployProduct p, lib::Client& client, const lib::ContainerHost& host) {
  if (p == DeployProduct::Pelmar) {
    if (Error err = pelmar::CopyPelmarLogsDirFromHost(host)) {
      MainLogger().Error().Err(err).Msg("Failed to copy Pelmar container logs directory from host");
    }
    return;
  }
  const LogBundle b = logBundleOf(p);
  lib::GetDockerLogs(client, scratchFolderOf(host) + "/" + b.file, b.bundle, NamesOf(p).containerName, host);
}

// The product's hand-over before the start; `trustedCerts` is Pelmar's CA block.
Error handOver(const ProductDeployManifest& m, lib::Client& client, const lib::ContainerHost& host,
               const lib::Vantor& vantor, const std::string& trustedCerts) {
  switch (m.product) {
    case DeployProduct::Pelmar:
      return pelmar::SendSharedInfoToRemote(client, trustedCerts, vantor, host);
    case DeployProduct::Dovrel:
      return dovrel::SendSharedInfoToRemote(client, vantor, host);
    case DeployProduct::Orvalt:
      return orvalt::SendSharedInfoToRemote(client, host);
    case DeployProduct::Sarnex:
      break;
  }
  const manifest::sarnex::Manifest& sm = m.As<manifest::sarnex::Manifest>();
  return sarnex::SendSharedInfoToRemote(client, sm.GetPacFileName(), sm.GetPFXFileName(), vantor, host);
}

// Whether the host's engine is Podman running rootless (keep-id works only there).
bool rootlessPodman(lib::Client& client, const lib::ContainerHost& host) {
  Result<bool> podman = lib::IsDockerAliasedToPodman(client);
  if (!podman.ok()) {
    MainLogger()
        .Warn()
        .Err(podman.error())
        .Msgf(
            "Unable to determine whether docker is aliased to podman on host: %s. Falling back to "
            "docker-compatible user arguments",
            host.Address);
    return false;
  }
  if (!*podman || !host.Permissions.Docker.NoSudo) return false;
  lib::CmdResult r =
      client.ExecCmdWithResult("docker info --format '{{.Host.Security.Rootless}}' 2>/dev/null");
  return !r.error && TrimSpace(r.output) == "true";
}

// Waits for the product to come up: a check every 5 seconds for at most 3 minutes.
Error pollReadiness(DeployProduct p, lib::Client& client, const lib::ContainerHost& host) {
  switch (p) {
    case DeployProduct::Pelmar:
      return pelmar::pollDeploymentStatus(180s, 5s, client, host);
    case DeployProduct::Dovrel:
      return dovrel::pollDeploymentStatus(180s, 5s, client, host);
    case DeployProduct::Orvalt:
    case DeployProduct::Sarnex:  // Sarnex has no poll
      break;
  }
  return orvalt::pollDeploymentStatus(180s, 5s, client, host);
}

// What a removed container of the product leaves behind.
void cleanupPostDestroy(DeployProduct p, lib::Client& client, const lib::ContainerHost& host) {
  switch (p) {
    case DeployProduct::Pelmar:
      pelmar::CleanupPostDestroy(client, host);
      return;
    case DeployProduct::Dovrel:
      dovrel::CleanupPostDestroy(client, host);
      return;
    case DeployProduct::Orvalt:
      orvalt::CleanupPostDestroy(client, host);
      return;
    case DeployProduct::Sarnex:
      break;
  }
  sarnex::CleanupPostDestroy(client, host);
}

// ---- Checks before a running container is touched ----------------------------------------

// The log options as the container engines take them: a size is a positive number
// with an optional unit (512k, 10M, 1.5g, 10MB), a file count a positive whole number.
Error checkLogOptions(const ProductDeployManifest& m) {
  static const RE2 sizePattern(R"(^([0-9]+(\.[0-9]+)?) ?([kKmMgGtTpP][iI]?)?[bB]?$)");
  std::string number;
  if (!m.logMaxSize.empty() &&
      (!RE2::FullMatch(m.logMaxSize, sizePattern, &number) || std::strtod(number.c_str(), nullptr) <= 0)) {
    return NewError(Sprintf(
        "invalid max_size %q: the container engine takes a positive number with an optional unit K, M or G",
        m.logMaxSize));
  }
  if (!m.logMaxFiles.empty()) {
    const bool digits = m.logMaxFiles.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || m.logMaxFiles.find_first_not_of('0') == std::string::npos) {
      return NewError(Sprintf("invalid max_num_files %q: must be a positive integer", m.logMaxFiles));
    }
  }
  return Error();
}

// A local file the hand-over copies must be readable now.
Error checkReadable(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return NewError(Sprintf("unable to read %s", path));
  return Error();
}

// Every file of the Orvalt configuration folder must be readable.
Error checkOrvaltConfigFolder() {
  namespace fs = std::filesystem;
  const std::string root = orvalt::LocalConfigFolder();
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_regular_file(st)) {
      if (Error err = checkReadable(it->path().string())) return err;
    }
  }
  if (ec) return NewError(Sprintf("unable to read the folder %s: %s", root, ec.message()));
  return Error();
}

// What the manifest and the password give the hand-over files, the host set-up
// script and the start line, checked before any host is touched.
Error checkDeployValues(const ProductDeployManifest& m, const lib::ContainerHost& host,
                        const lib::Vantor& vantor, const std::string& caCerts, bool noSudoSetup) {
  if (TrimSpace(host.SSHUser).empty()) {
    return NewError(Sprintf("no SSH user is given for host %s", host.Address));
  }
  if (Error err = checkLogOptions(m)) return err;
  switch (m.product) {
    case DeployProduct::Pelmar: {
      if (Error err = pelmar::InputConfigJSON(caCerts, vantor).error()) {
        return Wrap("failed to create input config JSON", err);
      }
      const std::string& port = vantor.ApiPort;
      if (!noSudoSetup && (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)) {
        return NewError(Sprintf("invalid api_port %q: the host set-up script needs a port number", port));
      }
      return Error();
    }
    case DeployProduct::Dovrel:
      return dovrel::ConfigProperties(vantor).error();
    case DeployProduct::Orvalt:
      return checkOrvaltConfigFolder();
    case DeployProduct::Sarnex:
      break;
  }
  if (Error err = SarnexEnvFileContent(vantor.APIKey).error()) return err;
  const manifest::sarnex::Manifest& sm = m.As<manifest::sarnex::Manifest>();
  if (!lib::IsURL(sm.GetPacFileName()).IsURL) {
    if (Error err = checkReadable(sm.GetPacFileName())) return err;
  }
  return checkReadable(sm.GetPFXFileName());
}

// What the hand-over and the set-up script need of the host, checked before a
// running container is touched: the SSH user and its primary group, a working
// folder that can hold the shared folder, and for Dovrel without its set-up
// script the user, group and folder that script makes.
Error checkHostBeforeReplace(DeployProduct p, lib::Client& client, const lib::ContainerHost& host) {
  const std::string& address = host.Address;
  // The user the hand-over and the set-up script name. On the workstation the Pelmar
  // script takes the manifest's user, the Dovrel script the user running the program,
  // and the others name none.
  std::optional<std::string> user;
  if (!host.IsLocalHost || p == DeployProduct::Pelmar) {
    user = host.SSHUser;
  } else if (p == DeployProduct::Dovrel && !dovrel::IsNoSudoHost(host)) {
    const char* env = std::getenv("USER");
    user = env ? env : "";
  }
  if (user) {
    Result<std::string> group = lib::GetPrimaryGroup(client, *user);
    if (!group.ok()) {
      return Errorf("the user %s or its group is not known on host %s: %w", *user, address, group.error());
    }
  }
  // The nearest existing folder on the way to the shared folder must be a folder.
  const std::string walk = "d=" + lib::ShellQuote(sharedFolderOf(host)) +
                           "; while [ ! -e \"$d\" ] && [ ! -L \"$d\" ]; do d=$(dirname -- \"$d\"); done; "
                           "[ -d \"$d\" ] || { printf '%s' \"$d\"; exit 1; }";
  lib::CmdResult folder = client.ExecCmdWithResult(walk);
  if (folder.error) {
    return NewError(Sprintf("the working folder %s of host %s cannot be used: %s is not a folder",
                            host.HostWorkingDir, address, TrimSpace(folder.output)));
  }
  if (p == DeployProduct::Dovrel && dovrel::IsNoSudoHost(host)) {
    const std::string base = dovrel::BaseFolder(host);
    if (client.ExecCmdWithResult("test -d " + lib::ShellQuote(base)).error) {
      return NewError(Sprintf("the Dovrel setup script has not been run on host %s: the folder %s is missing",
                              address, base));
    }
    if (!host.Permissions.FileOperations.NoSudo &&
        client.ExecCmdWithResult("id -u dovrel-user >/dev/null 2>&1 && getent group dovrel-group >/dev/null")
            .error) {
      return NewError(
          Sprintf("the Dovrel setup script has not been run on host %s: the user dovrel-user or the group "
                  "dovrel-group is missing",
                  address));
    }
  }
  return Error();
}

// ---- The start line -----------------------------------------------------------------------

// The CA certificates as the product takes them: Pelmar one Base64 block for its
// input file, the others the comma-joined certificates for ADD_CA_CERT.
Result<std::string> encodedCaCerts(DeployProduct p) {
  const std::vector<std::string>& files = productDeployState(p).caCertFileList;
  if (files.empty()) return std::string();
  if (Error err = lib::ValidateCACertFile(files)) return Errorf("CA cert files validation failed: %w", err);
  if (p == DeployProduct::Pelmar) {
    Result<std::string> blob = lib::EncodeCertsAsBlob(files);
    if (!blob.ok()) return Errorf("unable to encode CA cert files: %w", blob.error());
    MainLogger().Debug().Msg("CA cert files encoded and will be embedded in input-config.json");
    return *blob;
  }
  Result<std::string> encoded = lib::EncodeCertsFromMultipleFiles(files);
  if (!encoded.ok()) return Errorf("unable to encode CA cert files: %w", encoded.error());
  MainLogger().Debug().Msgf("CA cert files encoded and will be sent to %s container as env. variable",
                            NamesOf(p).display);
  return *encoded;
}

template <class P>
void fillCommon(P& params, const ProductDeployManifest& m, const lib::ContainerHost& host,
                const std::string& tag) {
  params.dockerCommand = lib::GetDockerCommand(host);
  params.optParam = m.optParam;
  params.logMaxSize = m.logMaxSize;
  params.logMaxFiles = m.logMaxFiles;
  params.imageName = tag;
}

// `caCerts`: the encoded CA certificates (not Pelmar's, which go into its input file).
Result<std::string> buildStartLine(const ProductDeployManifest& m, lib::Client& client,
                                   const lib::ContainerHost& host, const std::string& tag,
                                   const lib::Vantor& v, const std::string& caCerts) {
  const DeployProduct p = m.product;
  const std::string addHosts = m.hostEntries.empty() ? "" : lib::GenerateAddHostLines(m.hostEntries);
  switch (p) {
    case DeployProduct::Pelmar: {
      PelmarStartLineParams s;
      fillCommon(s, m, host, tag);
      s.productFolder = productFolderOf(p, host);
      return BuildPelmarStartLine(s);
    }
    case DeployProduct::Dovrel: {
      DovrelStartLineParams s;
      fillCommon(s, m, host, tag);
      s.caCerts = caCerts;
      s.productFolder = productFolderOf(p, host);
      s.userOption = DovrelUserOption(rootlessPodman(client, host));
      s.apiPort = v.ApiPort;
      s.addHostLines = addHosts;
      const std::string line = BuildDovrelStartLine(s);
      MainLogger().Debug().Msgf("deploy command: %s", line);
      return line;
    }
    case DeployProduct::Orvalt: {
      const manifest::orvalt::Manifest& om = m.As<manifest::orvalt::Manifest>();
      OrvaltStartLineParams s;
      fillCommon(s, m, host, tag);
      s.caCerts = caCerts;
      s.sharedFolder = sharedFolderOf(host);
      s.apiPort = host.ApiPort;
      s.xms = om.OrvaltContainer.JavaHeap.Xms;
      s.xmx = om.OrvaltContainer.JavaHeap.Xmx;
      const std::string line = BuildOrvaltStartLine(s);
      FileLogger().Debug().Msgf("orvalt-deploy command: %s", line);
      return line;
    }
    case DeployProduct::Sarnex:
      break;
  }
  const manifest::sarnex::Manifest& sm = m.As<manifest::sarnex::Manifest>();
  SarnexStartLineParams s;
  fillCommon(s, m, host, tag);
  s.caCerts = caCerts;
  s.sharedFolder = sharedFolderOf(host);
  s.envFile = s.sharedFolder + "/" + kSarnexEnvFile;
  s.apiHost = v.Url;
  s.pacFile = sm.Sarnex.PacFile;
  s.captureProxyAuth = sm.Sarnex.CaptureProxyAuth;
  s.ferrowConfigId = v.FerrowConfigId;
  s.groupId = v.GroupId;
  s.logLevel = sm.Sarnex.LogLevel;
  s.refreshInterval = sm.Sarnex.RefreshInterval;
  s.port = sm.Sarnex.Port;
  s.addHostLines = addHosts;
  s.pacServiceMonitorAddress = sm.Sarnex.PacServiceMonitorAddress;
  s.pacServiceMonitorPort = sm.Sarnex.PacServiceMonitorPort;
  return BuildSarnexStartLine(s);
}

// ---- Image --------------------------------------------------------------------------------

Error bringImage(DeployProduct p, lib::Client& client, const lib::ContainerHost& host,
                 const std::string& imageSource, const std::string& tag) {
  const std::string display = NamesOf(p).display;
  const bool sarnex = p == DeployProduct::Sarnex;
  const std::string& address = host.Address;
  Result<bool> present = lib::CheckImageLoaded(client, tag);
  if (!present.ok()) {
    const Error& checkErr = present.error();
    return sarnex ? Errorf("failed while checking images loaded in remote: %w", checkErr)
                  : Errorf("failed while checking images loaded in the host (%s): %w", address, checkErr);
  }
  if (*present) {
    if (!host.IsLocalHost) {
      MainLogger().Debug().Msgf(
          "%s container image is already present on the host. Will not need to copy the image for deployment",
          display);
    }
    return Error();
  }
  const std::string docker = lib::GetDockerCommand(host);
  if (productDeployState(p).imageFromRegistry) {
    MainLogger().Info().Msgf(
        host.IsLocalHost ? "Performing docker pull of the %s container image in localhost. Please wait.."
                         : "Performing docker pull of the %s container image in remote. Please wait..",
        display);
    const std::string pull = docker + " pull " + lib::ShellQuote(tag);
    FileLogger().Info().Msgf("Running docker command: %s", pull);
    StageSpinner spinner;
    spinner.Start("Performing docker image pull..");
    lib::CmdResult r = client.ExecCmdWithResult(pull);
    spinner.Stop();
    if (!r.error) return Error();
    MainLogger().Error().Msgf("%s", r.output);
    if (contains(r.output, "read-only file system")) {
      MainLogger().Error().Msg(
          sarnex
              ? "Check if docker is installed with snap in the remote host. If so, please refer to the "
                "documentation (README) for steps to follow."
              : Sprintf("Check if docker is installed with snap in the host (%s). If so, please refer to the "
                        "documentation (README) for steps to follow.",
                        address));
    } else if (contains(r.output, "manifest unknown") || contains(r.output, "no such host")) {
      MainLogger().Error().Msgf("Check if the repo path: %s is correct", tag);
    }
    return sarnex
               ? Errorf("failed to pull Sarnex container image in remote: %w", r.error)
               : Errorf("failed to pull %s container image in the host (%s): %w", display, address, r.error);
  }
  std::string archivePath = imageSource;
  if (!host.IsLocalHost) {
    MainLogger().Info().Msgf("Copying %s container image to remote. Please wait..", display);
    if (!sarnex) {
      if (Error err = EnsureScratchFolder(client, host, "Cannot copy the image file")) return err;
    }
    archivePath = scratchFolderOf(host) + "/" + NamesOf(p).archiveCopy;
    if (Error err = client.ScpCopy(imageSource, archivePath, true)) {
      return Errorf("failed to copy %s container image to remote: %w", display, err);
    }
  }
  const std::string load = ImageLoadCommand(host, archivePath);
  FileLogger().Info().Msgf("Running docker command: %s", load);
  StageSpinner spinner;
  spinner.Start("Loading the docker image..");
  lib::CmdResult r = client.ExecCmdWithResult(load);
  spinner.Stop();
  if (r.error) {
    // Nothing on the host has changed yet: a running container stays as it is.
    MainLogger().Error().Msgf("%s", r.output);
    return Errorf("failed to load %s container image in the host (%s): %w", display, address, r.error);
  }
  return Error();
}

// Stops, cleans and removes a container of the product's name, running or not.
void replaceExisting(DeployProduct p, lib::Client& client, const lib::ContainerHost& host) {
  const std::string name = NamesOf(p).containerName;
  if (!lib::CheckContainerRunning(client, name, host).ok()) return;
  const std::string docker = lib::GetDockerCommand(host);
  const std::string stop = docker + " container stop -t 5 " + name + " >/dev/null 2>&1";
  FileLogger().Info().Msgf("Running docker command: %s", stop);
  client.ExecCmd(stop);
  FileLogger().Debug().Msgf("Stopping and removing existing %s container on %s", NamesOf(p).display,
                            host.Address);
  StageSpinner spinner;
  spinner.Start(
      Sprintf("Stopping and removing existing %s container on %s", NamesOf(p).display, host.Address));
  cleanupPostDestroy(p, client, host);
  const std::string rm = docker + " container rm --force " + name + " >/dev/null 2>&1";
  FileLogger().Info().Msgf("Running docker command: %s", rm);
  client.ExecCmd(rm);
  GetClock().SleepFor(5s);
  spinner.Stop();
}

// Fails the host: the clean-up, then the error (the client is closed by the caller).
Error failHost(DeployProduct p, lib::Client& client, const lib::ContainerHost& host, Error err) {
  cleanupPostDeploy(p, client, host);
  return err;
}

}  // namespace

Error DeployProductSSH(const ProductDeployManifest& m, const std::vector<lib::ContainerHost>& hosts,
                       const std::string& imageSource, const std::string& imageTag,
                       const lib::Vantor& vantor) {
  const DeployProduct p = m.product;
  if (productDeployState(p).quiet) {
    if (p == DeployProduct::Pelmar || p == DeployProduct::Dovrel) {
      MainLogger().Debug().Msg(kQuietNotice);
    } else {
      FileLogger().Info().Msg(kQuietNotice);
    }
  }
  for (const lib::ContainerHost& host : hosts) {
    if (Error err = DeployProductSSHOne(m, imageSource, imageTag, host, vantor)) {
      AuditLogger().Error().Err(err).Msgf(failedAudit(p), host.Address);
      return err;
    }
    MainLogger().Info().Msgf("Deploy command has completed on %s", host.Address);
    AuditLogger().Info().Msgf(doneAudit(p), host.Address);
    if (p == DeployProduct::Sarnex) {
      if (m.As<manifest::sarnex::Manifest>().Sarnex.CaptureProxyAuth == "1") {
        if (Error err = sarnex::CaptureProxyAuth(host, productDeployState(p).quiet)) return err;
        MainLogger().Info().Msgf("Capture Auth proxy has completed on %s", host.Address);
      } else {
        MainLogger().Info().Msgf("Capture Auth proxy not configured on %s", host.Address);
      }
    }
  }
  return Error();
}

Error DeployProductSSHOne(const ProductDeployManifest& m, const std::string& imageSource,
                          const std::string& imageTag, lib::ContainerHost host, const lib::Vantor& vantor) {
  const DeployProduct p = m.product;
  const ProductNames& names = NamesOf(p);
  const std::string display = names.display;
  const std::string& address = host.Address;
  const product::DeployState& state = productDeployState(p);
  const bool noSudoSetup = host.Permissions.System.NoSudo || host.Permissions.FileOperations.NoSudo;

  // 1, 2. Announce; host entries.
  print("\n");
  MainLogger().Info().Msgf("Preparing for %s container deployment on %s", display, address);
  for (const lib::HostEntry& e : m.hostEntries) {
    if (p == DeployProduct::Dovrel) {
      MainLogger().Debug().Msgf("Adding host entry: %s -> %s", e.HostName, e.IpAddress);
    } else {
      FileLogger().Debug().Str("hostname:", e.HostName).Str("Add host in remote: IP:", e.IpAddress).Msg("");
    }
  }

  // What needs no host is settled before the host is touched, so that a mistake in
  // the manifest never costs a running container.
  if (p == DeployProduct::Sarnex && TrimSpace(vantor.FerrowConfigId).empty() &&
      TrimSpace(vantor.GroupId).empty()) {
    MainLogger().Error().Msg(SarnexBlankIdsMessage);
    return NewError(SarnexBlankIdsMessage);
  }
  Result<std::string> caCerts = encodedCaCerts(p);
  if (!caCerts.ok()) return caCerts.error();
  if (Error err = checkDeployValues(m, host, vantor, *caCerts, noSudoSetup)) return err;

  // 3. Connection.
  host.SSHQuietMode = state.quiet;
  Result<std::unique_ptr<lib::Client>> opened = lib::NewClient(host);
  if (!opened.ok()) {
    if (p == DeployProduct::Sarnex) {
      MainLogger()
          .Error()
          .Err(opened.error())
          .Msgf("An issue occurred while trying to connect to host %s", address);
    } else {
      print(Sprintf("Failed to create client: %v\n", opened.error()));
    }
    return Error(opened.error().Message(), lib::ErrClientNotCreated);
  }
  std::unique_ptr<lib::Client> owned = std::move(*opened);
  lib::Client& client = *owned;
  lib::ClientCloser closer(client);

  // 4. Manual host set-up where sudo is not allowed.
  if (noSudoSetup && p == DeployProduct::Pelmar) {
    if (Error err = pelmar::PrepareNoSudoHost(client, vantor.ApiPort, host)) {
      MainLogger().Fatal().Msg(err.Message());
      return err;  // reached only when a test replaced the process exit
    }
  } else if (noSudoSetup && p == DeployProduct::Dovrel) {
    if (Error err = dovrel::ConfirmNoSudoHost(host)) return err;
  }

  // What the host must offer is checked while a running container is still untouched.
  if (Error err = checkHostBeforeReplace(p, client, host)) return err;

  // 5. Sarnex: scratch folder first.
  if (p == DeployProduct::Sarnex) {
    if (Error err = EnsureScratchFolder(client, host, "Cannot copy the shared files")) return err;
  }

  // 6. Image; a failed load fails the host before a running container is touched.
  if (Error err = bringImage(p, client, host, imageSource, imageTag)) return failHost(p, client, host, err);

  // The start line is settled while a running container is still untouched.
  Result<std::string> line =
      buildStartLine(m, client, host, imageTag, vantor, p == DeployProduct::Pelmar ? "" : *caCerts);
  if (!line.ok()) return failHost(p, client, host, line.error());

  // 7. A container of the same name is replaced.
  replaceExisting(p, client, host);

  // 8. Pelmar: host set-up script.
  if (p == DeployProduct::Pelmar && !noSudoSetup) {
    if (Error err = pelmar::ManageSetupScript(client, vantor.ApiPort, true, host)) {
      return failHost(p, client, host, Errorf("failed to execute setup script on host %s: %w", address, err));
    }
  }
  const std::string trustedCerts = p == DeployProduct::Pelmar ? *caCerts : "";

  // 10. Hand-over.
  StageSpinner deploying;
  deploying.Start(Sprintf("Deploying new %s container on %s", display, address));
  if (Error err = handOver(m, client, host, vantor, trustedCerts)) {
    cleanupPostDeploy(p, client, host);
    deploying.Stop();
    MainLogger().Fatal().Err(err).Msgf(
        "Unable to copy shared info file to remote host: %s. Deployment aborted", address);
    return err;  // reached only when a test replaced the process exit
  }
  if (p == DeployProduct::Dovrel) {
    if (Error err = dovrel::CreateDovrelSecretVolume(client, host)) {
      cleanupPostDeploy(p, client, host);
      deploying.Stop();
      MainLogger().Fatal().Err(err).Msgf(
          "Unable to create Dovrel secret volume on host: %s. Deployment aborted", address);
      return err;  // reached only when a test replaced the process exit
    }
    MainLogger().Debug().Msgf("Dovrel secret volume is created on host: %s", address);
  }

  // 12. Sarnex: the API key in its owner-only env file.
  if (p == DeployProduct::Sarnex) {
    Result<std::string> envContent = SarnexEnvFileContent(vantor.APIKey);
    Error err = envContent.ok() ? PutSecretFileInSharedFolder(client, host, InstallDirPath(".sarnex_env"),
                                                              kSarnexEnvFile, *envContent)
                                : envContent.error();
    if (err) {
      deploying.Stop();
      return failHost(p, client, host, err);
    }
  }

  // 13.
  logManifestDetails(m);
  deploying.Stop();

  // 14. Start.
  if (Error err = client.ExecCmdWithStreaming(*line, names.containerName, productDeployVerbose())) {
    cleanupPostDeploy(p, client, host);
    if (p == DeployProduct::Pelmar) pelmar::CleanupPostDestroy(client, host);
    if (p == DeployProduct::Dovrel) {
      if (Error volErr = dovrel::DeleteDovrelSecretVolume(client, host)) {
        MainLogger().Error().Err(volErr).Msgf("Unable to delete Dovrel secret volume on host: %s", address);
      }
    }
    MainLogger().Fatal().Err(err).Msg(p == DeployProduct::Sarnex
                                          ? "Sarnex deployment has failed"
                                          : display + " container deployment has failed");
    return err;  // reached only when a test replaced the process exit
  }
  // The container has read its environment: the key file goes at once.
  if (p == DeployProduct::Sarnex) {
    lib::RemoveRemoteFilesCopied(client, sharedFolderOf(host) + "/" + kSarnexEnvFile);
  }

  // 15. Running after 30 seconds?
  clearLine();
  bool running = false;
  Error runErr;
  {
    StageSpinner checking;
    checking.Start(Sprintf("Checking if %s container is running on %s", display, address));
    GetClock().SleepFor(30s);
    Result<bool> isRunning = lib::CheckContainerRunning(client, names.containerName, host);
    running = isRunning.ok() && *isRunning;
    runErr = isRunning.error();
  }

  // 16. Readiness and outcome.
  if (p == DeployProduct::Sarnex) {
    clearLine();
    if (!running) {
      MainLogger().Error().Msg("Sarnex deployment not up. Fetching logs to check for errors");
      fetchLogs(p, client, host);
      cleanupPostDeploy(p, client, host);
      return NewError("Sarnex container not running");
    }
    bool installed = false;
    {
      StageSpinner checking;
      checking.Start("Checking Sarnex installation status on " + address);
      installed = sarnex::checkSarnexInstallationStatus(client, names.containerName, host).first;
    }
    clearLine();
    if (!installed) {
      MainLogger().Error().Msgf("Sarnex binary reported deployment failure on %s", address);
      fetchLogs(p, client, host);
      MainLogger().Info().Msgf("Cleaning up failed deployment on %s", address);
      cleanupPostDeploy(p, client, host);
      sarnex::DestroySingleHost(host);
      return NewError("Sarnex installation failed");
    }
    Result<bool> exited = lib::CheckContainerExited(client, names.containerName, host);
    const Error& exitErr = exited.error();
    if (!exited.ok() || *exited) {
      MainLogger().Error().Msg(
          "Sarnex deployment has encountered an error during startup. Fetching logs to check for errors");
      fetchLogs(p, client, host);
      MainLogger().Info().Msgf("Aborting deployment and removing the container on %s", address);
      cleanupPostDeploy(p, client, host);
      sarnex::DestroySingleHost(host);
      return exitErr ? exitErr : NewError("Sarnex container restarting");
    }
    MainLogger().Info().Msgf("Sarnex deployment successful on %s", address);
    cleanupPostDeploy(p, client, host);
    return Error();
  }
  if (!running) {
    clearLine();
    if (p == DeployProduct::Dovrel && runErr) {
      MainLogger().Error().Err(runErr).Msg("Error while checking Dovrel container status");
    }
    MainLogger().Error().Msgf("%s container deployment not up. Fetching logs to check for errors", display);
    fetchLogs(p, client, host);
    cleanupPostDeploy(p, client, host);
    if (p == DeployProduct::Pelmar) pelmar::CleanupPostDestroy(client, host);
    if (p == DeployProduct::Dovrel) {
      if (Error volErr = dovrel::DeleteDovrelSecretVolume(client, host)) {
        MainLogger().Error().Err(volErr).Msgf("Unable to delete Dovrel secret volume on host: %s", address);
      }
    }
    return NewError(p == DeployProduct::Dovrel ? std::string("dovrel container not running")
                                               : display + " container not running");
  }
  FileLogger().Debug().Msg("Fetching the deployment status. Please wait. This may take some time");
  Error pollErr = pollReadiness(p, client, host);
  clearLine();
  if (pollErr) {
    MainLogger().Error().Msgf(
        "%s container deployment has encountered an error during startup. Fetching logs to check for errors",
        display);
    fetchLogs(p, client, host);
    MainLogger().Info().Msgf("Aborting deployment and removing the container on %s", address);
    cleanupPostDeploy(p, client, host);
    lib::DestroySingleHost(names.containerName, 10, host);
    cleanupPostDestroy(p, client, host);
    cleanupPostDeploy(p, client, host);
    return pollErr;
  }
  cleanupPostDeploy(p, client, host);
  return Error();
}

}  // namespace quarn::cmd

// The SSH road of the product deployments: image, replacement of a running
// container, host set-up, hand-over, start, readiness and clean-up, host by host.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/family/common.h"
#include "cmd/family/deploy.h"
#include "cmd/family/startLine.h"
#include "cmd/kit/hostFolders.h"
#include "cmd/kit/imageArchive.h"
#include "cmd/kit/sharedInfo.h"
#include "cmd/kit/stageSpinner.h"
#include "cmd/kit/stagingFile.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/fileio.h"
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

constexpr const char* kQuietNotice =
    "Quiet mode: Interactive ssh password prompts are disabled. If public key authentication is enabled and "
    "fails, it will attempt to use any password specified in the manifest file; if none is available, it "
    "will fail silently without prompting for a password. ";

std::string sharedFolderOf(const lib::ContainerHost& host) {
  return constants::GetSharedFolderAtRemote(host.HostWorkingDir);
}
std::string scratchFolderOf(const lib::ContainerHost& host) {
  return sharedFolderOf(host) + "/tmp";
}

// The container's log file in the scratch folder and its bundle name.
struct LogBundle {
  std::string file;
  std::string bundle;
};
LogBundle logBundleOf(const product::Product& p) {
  return {p.row->containerLog, p.row->logBundle};
}

// ---- Product pieces ---------------------------------------------------------------------

// What the road leaves on the host only for the time of the deployment.
void cleanupPostDeploy(const product::Product& p, lib::Client& client, const lib::ContainerHost& host) {
  p.cleanupPostDeploy(client, host);
}

void logManifestDetails(const ProductDeployManifest& m) {
  m.product->logManifestDetails(m);
}

void fetchLogs(const product::Product& p, lib::Client& client, const lib::ContainerHost& host) {
  FetchFailedDeployLogs(p, client, host);
}

// Waits for the product to come up: a check every 5 seconds for at most 3 minutes.
Error pollReadiness(const product::Product& p, lib::Client& client, const lib::ContainerHost& host) {
  return p.pollReadiness(client, host);
}

// What a removed container of the product leaves behind.
void cleanupPostDestroy(const product::Product& p, lib::Client& client, const lib::ContainerHost& host) {
  p.cleanupPostDestroy(client, host);
}

// ---- Checks before a running container is touched ----------------------------------------

// What the manifest and the password give the hand-over files, the host set-up
// script and the start line, checked before any host is touched.
Error checkDeployValues(const ProductDeployManifest& m, const lib::ContainerHost& host,
                        const lib::Vantor& vantor, const std::string& caCerts, bool noSudoSetup) {
  if (TrimSpace(host.SSHUser).empty()) {
    return NewError(Sprintf("no SSH user is given for host %s", host.Address));
  }
  return CheckProductDeployValues(m, vantor, caCerts, noSudoSetup);
}

// What the hand-over and the set-up script need of the host, checked before a
// running container is touched: the SSH user and its primary group, a working
// folder that can hold the shared folder, and for Dovrel without its set-up
// script the user, group and folder that script makes.
Error checkHostBeforeReplace(const product::Product& p, lib::Client& client, const lib::ContainerHost& host) {
  const std::string& address = host.Address;
  // The user the hand-over and the set-up script name. On the workstation the Pelmar
  // script takes the manifest's user, the Dovrel script the user running the program,
  // and the others name none.
  std::optional<std::string> user;
  if (p.setupUser) {
    user = p.setupUser(host);
  } else if (!host.IsLocalHost) {
    user = host.SSHUser;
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
  if (p.checkHost) return p.checkHost(client, host);
  return Error();
}

// ---- The start line -----------------------------------------------------------------------

// The CA certificates as the product takes them: Pelmar one Base64 block for its
// input file, the others the comma-joined certificates for ADD_CA_CERT.
Result<std::string> encodedCaCerts(const product::Product& p) {
  const std::vector<std::string>& files = ProductDeployState(p).caCertFileList;
  if (files.empty()) return std::string();
  if (Error err = lib::ValidateCACertFile(files)) return Errorf("CA cert files validation failed: %w", err);
  if (p.caCertsInInputFile) {
    Result<std::string> blob = lib::EncodeCertsAsBlob(files);
    if (!blob.ok()) return Errorf("unable to encode CA cert files: %w", blob.error());
    MainLogger().Debug().Msg("CA cert files encoded and will be embedded in input-config.json");
    return *blob;
  }
  Result<std::string> encoded = lib::EncodeCertsFromMultipleFiles(files);
  if (!encoded.ok()) return Errorf("unable to encode CA cert files: %w", encoded.error());
  MainLogger().Debug().Msgf("CA cert files encoded and will be sent to %s container as env. variable",
                            p.displayName);
  return *encoded;
}

// `caCerts`: the encoded CA certificates (not those of caCertsInInputFile).
Result<std::string> buildStartLine(const ProductDeployManifest& m, lib::Client& client,
                                   const lib::ContainerHost& host, const std::string& tag,
                                   const lib::Vantor& v, const std::string& caCerts) {
  return m.product->startLine(m, client, host, tag, v, caCerts);
}

// ---- Image --------------------------------------------------------------------------------

Error bringImage(const product::Product& p, lib::Client& client, const lib::ContainerHost& host,
                 const std::string& imageSource, const std::string& tag) {
  const std::string display = p.displayName;
  const bool sarnex = p.singular;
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
  if (ProductDeployState(p).imageFromRegistry) {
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
    if (Contains(r.output, "read-only file system")) {
      MainLogger().Error().Msg(
          sarnex
              ? "Check if docker is installed with snap in the remote host. If so, please refer to the "
                "documentation (README) for steps to follow."
              : Sprintf("Check if docker is installed with snap in the host (%s). If so, please refer to the "
                        "documentation (README) for steps to follow.",
                        address));
    } else if (Contains(r.output, "manifest unknown") || Contains(r.output, "no such host")) {
      MainLogger().Error().Msgf("Check if the repo path: %s is correct", tag);
    }
    return sarnex
               ? Errorf("failed to pull %s container image in remote: %w", display, r.error)
               : Errorf("failed to pull %s container image in the host (%s): %w", display, address, r.error);
  }
  std::string archivePath = imageSource;
  if (!host.IsLocalHost) {
    MainLogger().Info().Msgf("Copying %s container image to remote. Please wait..", display);
    if (!p.scratchFolderFirst) {
      if (Error err = EnsureScratchFolder(client, host, "Cannot copy the image file")) return err;
    }
    archivePath = scratchFolderOf(host) + "/" + p.row->archiveCopy;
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
void replaceExisting(const product::Product& p, lib::Client& client, const lib::ContainerHost& host) {
  const std::string name = p.containerName;
  if (!lib::CheckContainerRunning(client, name, host).ok()) return;
  const std::string docker = lib::GetDockerCommand(host);
  const std::string stop = docker + " container stop -t 5 " + name + " >/dev/null 2>&1";
  FileLogger().Info().Msgf("Running docker command: %s", stop);
  client.ExecCmd(stop);
  FileLogger().Debug().Msgf("Stopping and removing existing %s container on %s", p.displayName, host.Address);
  StageSpinner spinner;
  spinner.Start(Sprintf("Stopping and removing existing %s container on %s", p.displayName, host.Address));
  cleanupPostDestroy(p, client, host);
  const std::string rm = docker + " container rm --force " + name + " >/dev/null 2>&1";
  FileLogger().Info().Msgf("Running docker command: %s", rm);
  client.ExecCmd(rm);
  GetClock().SleepFor(5s);
  spinner.Stop();
}

// Fails the host: the clean-up, then the error (the client is closed by the caller).
Error failHost(const product::Product& p, lib::Client& client, const lib::ContainerHost& host, Error err) {
  cleanupPostDeploy(p, client, host);
  return err;
}

// ---- One host's road, step by step ---------------------------------------------------------

// Step 1, 2: the announcement and the host entries.
void announceHost(const ProductDeployManifest& m, const lib::ContainerHost& host) {
  const product::Product& p = *m.product;
  console::Print("\n");
  MainLogger().Info().Msgf("Preparing for %s container deployment on %s", p.displayName, host.Address);
  for (const lib::HostEntry& e : m.hostEntries) {
    if (p.hostEntriesOnMainLog) {
      MainLogger().Debug().Msgf("Adding host entry: %s -> %s", e.HostName, e.IpAddress);
    } else {
      FileLogger().Debug().Str("hostname:", e.HostName).Str("Add host in remote: IP:", e.IpAddress).Msg("");
    }
  }
}

// Step 3: the connection; its failure is shown as the product shows it.
Result<std::unique_ptr<lib::Client>> connectHost(const product::Product& p, const lib::ContainerHost& host) {
  Result<std::unique_ptr<lib::Client>> opened = lib::NewClient(host);
  if (opened.ok()) return opened;
  if (p.singular) {
    MainLogger()
        .Error()
        .Err(opened.error())
        .Msgf("An issue occurred while trying to connect to host %s", host.Address);
  } else {
    console::Print(Sprintf("Failed to create client: %v\n", opened.error()));
  }
  return Error(opened.error().Message(), lib::ErrClientNotCreated);
}

// Steps 10 to 13: the hand-over and what the product does before its start, under
// the "Deploying" spinner. A failed hand-over ends the process.
Error handOverAndPrepare(const ProductDeployManifest& m, lib::Client& client, const lib::ContainerHost& host,
                         const lib::Vantor& vantor, const std::string& trustedCerts) {
  const product::Product& p = *m.product;
  const std::string& address = host.Address;
  StageSpinner deploying;
  deploying.Start(Sprintf("Deploying new %s container on %s", p.displayName, address));
  if (Error err = p.handOver(m, client, host, vantor, trustedCerts)) {
    cleanupPostDeploy(p, client, host);
    deploying.Stop();
    MainLogger().Fatal().Err(err).Msgf(
        "Unable to copy shared info file to remote host: %s. Deployment aborted", address);
    return err;  // reached only when a test replaced the process exit
  }
  if (p.afterHandOver) {
    if (Error err = p.afterHandOver(client, host)) {
      cleanupPostDeploy(p, client, host);
      deploying.Stop();
      MainLogger().Fatal().Err(err).Msgf(p.afterHandOverFatal, address);
      return err;  // reached only when a test replaced the process exit
    }
  }
  if (p.beforeStart) {
    if (Error err = p.beforeStart(client, host, vantor)) {
      deploying.Stop();
      return failHost(p, client, host, err);
    }
  }
  logManifestDetails(m);
  deploying.Stop();
  return Error();
}

// Step 14: the start; a failed start ends the process.
Error startContainer(const product::Product& p, lib::Client& client, const lib::ContainerHost& host,
                     const std::string& line) {
  if (Error err = client.ExecCmdWithStreaming(line, p.containerName, ProductDeployVerbose())) {
    cleanupPostDeploy(p, client, host);
    if (p.afterFailedStart) p.afterFailedStart(client, host);
    MainLogger().Fatal().Err(err).Msg(p.singular
                                          ? std::string(p.displayName) + " deployment has failed"
                                          : std::string(p.displayName) + " container deployment has failed");
    return err;  // reached only when a test replaced the process exit
  }
  if (p.afterStart) p.afterStart(client, host);
  return Error();
}

// Step 15: whether the container runs 30 seconds after its start (`runErr`: the
// error of the check).
bool runningAfterStart(const product::Product& p, lib::Client& client, const lib::ContainerHost& host,
                       Error& runErr) {
  console::EraseLine();
  StageSpinner checking;
  checking.Start(Sprintf("Checking if %s container is running on %s", p.displayName, host.Address));
  GetClock().SleepFor(30s);
  Result<bool> isRunning = lib::CheckContainerRunning(client, p.containerName, host);
  runErr = isRunning.error();
  return isRunning.ok() && *isRunning;
}

// Step 16 of the products judged by the shared readiness poll.
Error pollOutcome(const product::Product& p, lib::Client& client, const lib::ContainerHost& host,
                  bool running, const Error& runErr) {
  const std::string display = p.displayName;
  const std::string& address = host.Address;
  if (!running) {
    console::EraseLine();
    if (p.runCheckFailure && runErr) MainLogger().Error().Err(runErr).Msg(p.runCheckFailure);
    MainLogger().Error().Msgf("%s container deployment not up. Fetching logs to check for errors", display);
    fetchLogs(p, client, host);
    cleanupPostDeploy(p, client, host);
    if (p.afterFailedStart) p.afterFailedStart(client, host);
    return NewError(p.notRunningError);
  }
  FileLogger().Debug().Msg("Fetching the deployment status. Please wait. This may take some time");
  Error pollErr = pollReadiness(p, client, host);
  console::EraseLine();
  if (pollErr) {
    MainLogger().Error().Msgf(
        "%s container deployment has encountered an error during startup. Fetching logs to check for errors",
        display);
    fetchLogs(p, client, host);
    MainLogger().Info().Msgf("Aborting deployment and removing the container on %s", address);
    cleanupPostDeploy(p, client, host);
    lib::DestroySingleHost(p.containerName, 10, host);
    cleanupPostDestroy(p, client, host);
    cleanupPostDeploy(p, client, host);
    return pollErr;
  }
  cleanupPostDeploy(p, client, host);
  return Error();
}

// Steps 4 to 16 over the open client.
Error deployOnClient(const ProductDeployManifest& m, const std::string& imageSource,
                     const std::string& imageTag, const lib::ContainerHost& host, const lib::Vantor& vantor,
                     const std::string& caCerts, bool noSudoSetup, lib::Client& client) {
  const product::Product& p = *m.product;
  // 4. Manual host set-up where sudo is not allowed.
  if (noSudoSetup && p.noSudoSetup) {
    if (Error err = p.noSudoSetup(client, vantor, host)) return err;
  }

  // What the host must offer is checked while a running container is still untouched.
  if (Error err = checkHostBeforeReplace(p, client, host)) return err;

  // 5. Scratch folder first.
  if (p.scratchFolderFirst) {
    if (Error err = EnsureScratchFolder(client, host, "Cannot copy the shared files")) return err;
  }

  // 6. Image; a failed load fails the host before a running container is touched.
  if (Error err = bringImage(p, client, host, imageSource, imageTag)) return failHost(p, client, host, err);

  // The start line is settled while a running container is still untouched.
  Result<std::string> line =
      buildStartLine(m, client, host, imageTag, vantor, p.caCertsInInputFile ? "" : caCerts);
  if (!line.ok()) return failHost(p, client, host, line.error());

  // 7. A container of the same name is replaced.
  replaceExisting(p, client, host);

  // 8. The product's host set-up.
  if (p.afterReplace) {
    if (Error err = p.afterReplace(client, vantor, host, noSudoSetup)) return failHost(p, client, host, err);
  }

  // 10 to 13. Hand-over.
  if (Error err = handOverAndPrepare(m, client, host, vantor, p.caCertsInInputFile ? caCerts : ""))
    return err;

  // 14. Start.
  if (Error err = startContainer(p, client, host, *line)) return err;

  // 15. Running after 30 seconds?
  Error runErr;
  const bool running = runningAfterStart(p, client, host, runErr);

  // 16. Readiness and outcome.
  if (p.outcome) return p.outcome(p, client, host, running);
  return pollOutcome(p, client, host, running, runErr);
}

}  // namespace

Error CheckProductDeployValues(const ProductDeployManifest& m, const lib::Vantor& vantor,
                               const std::string& caCerts, bool noSudoSetup) {
  const product::Product& p = *m.product;
  if (p.checkManifestValues) {
    if (Error err = p.checkManifestValues(m, vantor)) return err;
  }
  if (p.checkDeployValues) return p.checkDeployValues(m, vantor, caCerts, noSudoSetup);
  return Error();
}

void FetchFailedDeployLogs(const product::Product& p, lib::Client& client, const lib::ContainerHost& host) {
  if (p.fetchFailedLogs) {
    p.fetchFailedLogs(client, host);
    return;
  }
  const LogBundle b = logBundleOf(p);
  lib::GetDockerLogs(client, scratchFolderOf(host) + "/" + b.file, b.bundle, p.containerName, host);
}

Error CheckReadable(const std::string& path, uint64_t maxBytes) {
  Result<ReadableFile> file = OpenRegularFile(path, maxBytes);
  if (!file.ok()) return Errorf("unable to read %s: %w", path, file.error());
  return Error();
}

void FillStartLineCommon(ProductStartLineCommon& params, const ProductDeployManifest& m,
                         const lib::ContainerHost& host, const std::string& tag) {
  params.dockerCommand = lib::GetDockerCommand(host);
  params.optParam = m.optParam;
  params.logMaxSize = m.logMaxSize;
  params.logMaxFiles = m.logMaxFiles;
  params.imageName = tag;
}

bool RootlessPodman(lib::Client& client, const lib::ContainerHost& host) {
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

std::string DeployScratchFolder(const lib::ContainerHost& host) {
  return scratchFolderOf(host);
}

Error DeployProductSSH(const ProductDeployManifest& m, const std::vector<lib::ContainerHost>& hosts,
                       const std::string& imageSource, const std::string& imageTag,
                       const lib::Vantor& vantor) {
  const product::Product& p = *m.product;
  if (ProductDeployState(p).quiet) {
    if (p.quietNoticeOnMainLog) {
      MainLogger().Debug().Msg(kQuietNotice);
    } else {
      FileLogger().Info().Msg(kQuietNotice);
    }
  }
  for (const lib::ContainerHost& host : hosts) {
    if (Error err = DeployProductSSHOne(m, imageSource, imageTag, host, vantor)) {
      AuditLogger().Error().Err(err).Msgf(p.deployFailedAudit, host.Address);
      return err;
    }
    MainLogger().Info().Msgf("Deploy command has completed on %s", host.Address);
    AuditLogger().Info().Msgf(p.deployDoneAudit, host.Address);
    if (p.afterHost) {
      if (Error err = p.afterHost(m, host, ProductDeployState(p).quiet)) return err;
    }
  }
  return Error();
}

Error DeployProductSSHOne(const ProductDeployManifest& m, const std::string& imageSource,
                          const std::string& imageTag, lib::ContainerHost host, const lib::Vantor& vantor) {
  const product::Product& p = *m.product;
  const product::DeployState& state = ProductDeployState(p);
  const bool noSudoSetup = lib::SetupScriptWithoutSudo(host.Permissions);

  // 1, 2. Announce; host entries.
  announceHost(m, host);

  // What needs no host is settled before the host is touched, so that a mistake in
  // the manifest never costs a running container.
  if (p.checkVantor) {
    if (Error err = p.checkVantor(vantor)) return err;
  }
  Result<std::string> caCerts = encodedCaCerts(p);
  if (!caCerts.ok()) return caCerts.error();
  if (Error err = checkDeployValues(m, host, vantor, *caCerts, noSudoSetup)) return err;

  // 3. Connection.
  host.SSHQuietMode = state.quiet;
  Result<std::unique_ptr<lib::Client>> opened = connectHost(p, host);
  if (!opened.ok()) return opened.error();
  std::unique_ptr<lib::Client> owned = std::move(*opened);
  lib::Client& client = *owned;
  lib::ClientCloser closer(client);
  return deployOnClient(m, imageSource, imageTag, host, vantor, *caCerts, noSudoSetup, client);
}

}  // namespace quarn::cmd

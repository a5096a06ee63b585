/*
 * Builds the Sarnex record of the product family: a Product holding texts, flags and hooks that
 * the shared family code calls for init, deploy, status, stop, destroy and restart. The deploy
 * hooks load and check the manifest and PFX password, hand the PAC and PFX files over, write the
 * API key to an owner-only env file before the container starts, build the start line, remove the
 * key file after the start, judge the start in outcome, and may run the proxy-auth capture in
 * afterHost. The hooks keep no state of their own; kEnvFile alone ties putEnvFile, the start
 * line's envFile and both removals to one path. The record is built once behind Record(),
 * registered during static initialization, and wrapped by NewSarnexCommand with Sarnex's own logs,
 * init and update commands.
 */
#include "cmd/sarnex/sarnex.h"

#include "cmd/family/commands.h"
#include "cmd/family/deploy.h"
#include "cmd/family/group.h"
#include "cmd/family/init.h"
#include "cmd/family/startLine.h"
#include "cmd/family/status.h"
#include "cmd/family/teardown.h"
#include "cmd/kit/sharedInfo.h"
#include "cmd/kit/stageSpinner.h"
#include "cmd/kit/stagingFile.h"
#include "cmd/sarnex/handover.h"
#include "cmd/sarnex/logs.h"
#include "cmd/sarnex/proxyAuth.h"
#include "cmd/sarnex/readiness.h"
#include "cmd/sarnex/status.h"
#include "cmd/sarnex/teardown.h"
#include "cmd/sarnex/update.h"
#include "cmd/sarnex/warning.h"
#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/deployValues.h"
#include "manifest/sarnex/parse.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/url.h"

namespace quarn::cmd::sarnex {

namespace {

using logging::MainLogger;
using SarnexManifest = manifest::sarnex::Manifest;

// The Sarnex API key reaches the container through this owner-only file.
constexpr const char* kEnvFile = "sarnex.env";

// The env file's full remote path, inside the host working dir's shared folder; startLine builds
// the same path for the container, so removing this path removes the file the container was
// pointed at.
std::string envFileOf(const lib::ContainerHost& host) {
  return constants::GetSharedFolderAtRemote(host.HostWorkingDir) + "/" + kEnvFile;
}

// The hosts are taken from the manifest's own SSH user name and key path on the line before *m is
// moved into the loaded record, so they never read a moved-from manifest.
Result<product::LoadedManifest> load(const std::string& path) {
  Result<SarnexManifest> m = manifest::sarnex::Parse(path);
  if (!m.ok()) return m.error();
  auto hosts = m->GetSarnexHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
  return product::MakeLoadedManifest(std::move(*m), std::move(hosts), true);
}

// Copies the values the generic deploy code reads into the family manifest, reading the stored
// manifest as a Sarnex one; the Sarnex-only values stay behind and are read again by the later
// hooks.
void fillDeployManifest(ProductDeployManifest& out) {
  const SarnexManifest& m = out.As<SarnexManifest>();
  out.caCertFiles = m.CaCertFiles;
  out.optParam = m.GetOptParam();
  out.imageName = m.GetSarnexImageName();
  out.engine = m.Engine;
  out.logMaxSize = m.Sarnex.ContainerLogging.MaxFileSize;
  out.logMaxFiles = m.Sarnex.ContainerLogging.MaxNumFiles;
  out.hostEntries = m.GetHostEntryList();
  out.vantor = m.GetVantorInfo();
}

// A non-empty --pfx-password flag is used as given; only an empty one leads to the prompt, and a
// failed read is handed to RefuseDeploy with its audit text.
void readPassword(Command& c, const product::Product&, lib::Vantor& vantor) {
  std::string password = c.GetString("pfx-password");
  if (password.empty()) {
    Result<std::string> typed = ReadSecret("Enter PFX file Password: ");
    if (!typed.ok()) {
      RefuseDeploy("Deploy command not executed: Error reading PFX file Password",
                   "Error reading PFX file Password", typed.error());
    }
    password = *typed;
  }
  // The password ends up as the Vantor basic-auth password, whichever way it was obtained.
  vantor.BasicAuth.Password = password;
}

// The local files the hand-over copies.
Error checkDeployValues(const ProductDeployManifest& m, const lib::Vantor&, const std::string&, bool) {
  // A PAC file given as a URL is not a local file, so only a local path is checked against
  // MaxPacFileBytes; the PFX file is checked in every case.
  const SarnexManifest& sm = m.As<SarnexManifest>();
  if (!lib::IsURL(sm.GetPacFileName()).IsURL) {
    if (Error err = CheckReadable(sm.GetPacFileName(), MaxPacFileBytes)) return err;
  }
  return CheckReadable(sm.GetPFXFileName(), MaxPfxFileBytes);
}

Result<std::string> startLine(const ProductDeployManifest& m, lib::Client&, const lib::ContainerHost& host,
                              const std::string& tag, const lib::Vantor& v, const std::string& caCerts) {
  const SarnexManifest& sm = m.As<SarnexManifest>();
  SarnexStartLineParams s;
  // FillStartLineCommon sets the fields shared by the family; the rest come from the manifest's
  // Sarnex section and the Vantor info.
  FillStartLineCommon(s, m, host, tag);
  s.caCerts = caCerts;
  s.sharedFolder = constants::GetSharedFolderAtRemote(host.HostWorkingDir);
  // Must match envFileOf, so the file the container reads is the same one putEnvFile wrote and
  // afterStart and cleanupPostDeploy remove.
  s.envFile = s.sharedFolder + "/" + kEnvFile;
  s.apiHost = v.Url;
  s.pacFile = sm.Sarnex.PacFile;
  s.captureProxyAuth = sm.Sarnex.CaptureProxyAuth;
  s.ferrowConfigId = v.FerrowConfigId;
  s.groupId = v.GroupId;
  s.logLevel = sm.Sarnex.LogLevel;
  s.refreshInterval = sm.Sarnex.RefreshInterval;
  s.port = sm.Sarnex.Port;
  // With no host entries the start line gets no extra host lines at all.
  s.addHostLines = m.hostEntries.empty() ? "" : lib::GenerateAddHostLines(m.hostEntries);
  s.pacServiceMonitorAddress = sm.Sarnex.PacServiceMonitorAddress;
  s.pacServiceMonitorPort = sm.Sarnex.PacServiceMonitorPort;
  return BuildSarnexStartLine(s);
}

// The API key in its owner-only env file.
Error putEnvFile(lib::Client& client, const lib::ContainerHost& host, const lib::Vantor& vantor) {
  // If the key cannot be formatted, nothing is written to the host and the error is returned as
  // is.
  Result<std::string> envContent = SarnexEnvFileContent(vantor.APIKey);
  if (!envContent.ok()) return envContent.error();
  return PutSecretFileInSharedFolder(client, host, InstallDirPath(".sarnex_env"), kEnvFile, *envContent);
}

void cleanupPostDeploy(lib::Client& client, const lib::ContainerHost& host) {
  // Besides the family clean-up, removes the env file so the key does not stay on the host on any
  // of outcome's paths.
  CleanupPostDeploy(client, host);
  lib::RemoveRemoteFilesCopied(client, envFileOf(host));
}

// Sarnex judges its start by its installation status and whether it keeps running.
Error outcome(const product::Product& p, lib::Client& client, const lib::ContainerHost& host, bool running) {
  const std::string& address = host.Address;
  console::EraseLine();
  // A container that is not running is only cleaned up, not destroyed, unlike the two later
  // failures, which also remove the container.
  if (!running) {
    MainLogger().Error().Msg("Sarnex deployment not up. Fetching logs to check for errors");
    FetchFailedDeployLogs(p, client, host);
    cleanupPostDeploy(client, host);
    return NewError("Sarnex container not running");
  }
  bool installed = false;
  {
    // The spinner lives only in this block, so it has ended before the line is erased and the
    // result is logged.
    StageSpinner checking;
    checking.Start("Checking Sarnex installation status on " + address);
    // Only .done is read: the check never returns an error, and it reports false only when the
    // failure marker was found.
    installed = CheckSarnexInstallationStatus(client, p.containerName, host).done;
  }
  console::EraseLine();
  if (!installed) {
    MainLogger().Error().Msgf("Sarnex binary reported deployment failure on %s", address);
    FetchFailedDeployLogs(p, client, host);
    MainLogger().Info().Msgf("Cleaning up failed deployment on %s", address);
    cleanupPostDeploy(client, host);
    DestroySingleHost(host);
    return NewError("Sarnex installation failed");
  }
  // An installed container that has since exited, or whose state cannot be read, counts as a
  // failed start.
  Result<bool> exited = lib::CheckContainerExited(client, p.containerName, host);
  const Error& exitErr = exited.error();
  if (!exited.ok() || *exited) {
    MainLogger().Error().Msg(
        "Sarnex deployment has encountered an error during startup. Fetching logs to check for errors");
    FetchFailedDeployLogs(p, client, host);
    MainLogger().Info().Msgf("Aborting deployment and removing the container on %s", address);
    cleanupPostDeploy(client, host);
    DestroySingleHost(host);
    // A failed state read returns its own error; a container that did exit returns the generic
    // restarting error.
    return exitErr ? exitErr : NewError("Sarnex container restarting");
  }
  MainLogger().Info().Msgf("Sarnex deployment successful on %s", address);
  cleanupPostDeploy(client, host);
  return Error();
}

Error afterHost(const ProductDeployManifest& m, const lib::ContainerHost& host, bool quiet) {
  // Only the exact string "1" turns the capture on; any other value logs that it is not configured
  // and succeeds.
  if (m.As<SarnexManifest>().Sarnex.CaptureProxyAuth == "1") {
    if (Error err = CaptureProxyAuth(host, quiet)) return err;
    MainLogger().Info().Msgf("Capture Auth proxy has completed on %s", host.Address);
  } else {
    MainLogger().Info().Msgf("Capture Auth proxy not configured on %s", host.Address);
  }
  return Error();
}

product::Product record() {
  product::Product p;
  p.readsEngine = true;
  p.singular = true;
  p.restartText = "Restart the Sarnex container on a given host";
  p.initStartLine = "sarnex: init command start";
  p.initScriptsFailure = "Failed while creating scripts during init";
  p.deployAuditPrefix = "Deploy command not executed: ";
  p.deployStartLine = "sarnex: deploy command start";
  p.deployHelp = "Deploy Sarnex container";
  p.deployManifestHelp = "The manifest file used to deploy";
  p.deployFailedAudit = "Deploy Sarnex command failed on %s";
  p.deployDoneAudit = "Deploy Sarnex command has completed on %s";
  p.notRunningError = "Sarnex container not running";
  p.scratchFolderFirst = true;

  p.load = load;
  p.warnMultiple = CheckAndWarnMultipleSarnexContainer;
  // The flag values go into the process-wide settings that the per-host destroy and stop steps
  // read, so they are set here before each pass starts.
  p.destroy = [](lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts, int stopTimeout,
                 bool quiet) {
    DestroySettings().stopTimeout = stopTimeout;
    DestroySettings().quiet = quiet;
    return DestroyCmd(engine, hosts);
  };
  p.stop = [](lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts, bool quiet) {
    StopSettings().quiet = quiet;
    return StopCmd(engine, hosts);
  };
  p.hostStatus = HostStatus;
  p.renderManifest =
      RenderManifestWith(manifest::sarnex::SarnexManifestTemplate, manifest::sarnex::SarnexTemplateView);
  p.upgradeManifest = UpgradeManifestWith(manifest::sarnex::CheckForUpgrade);

  p.deployState = CurrentDeployState;
  p.fillDeployManifest = fillDeployManifest;
  p.addPasswordFlag = [](Command& c) {
    c.Flags().String("pfx-password", 'u', "",
                     "The password to authenticate with the Halvery Vantor API server.");
  };
  p.readPassword = readPassword;
  // Deploy is refused only when both ids are blank after trimming; either one alone is enough.
  p.checkVantor = [](const lib::Vantor& vantor) -> Error {
    if (TrimSpace(vantor.FerrowConfigId).empty() && TrimSpace(vantor.GroupId).empty()) {
      MainLogger().Error().Msg(SarnexBlankIdsMessage);
      return NewError(SarnexBlankIdsMessage);
    }
    return Error();
  };
  p.checkManifestValues = [](const ProductDeployManifest& m, const lib::Vantor& vantor) {
    return manifest::CheckDeployValues(m.As<SarnexManifest>(), vantor);
  };
  p.checkDeployValues = checkDeployValues;
  p.startLine = startLine;
  // Sends the PAC and PFX files together with the Vantor info to the host; the trailing string
  // argument is ignored.
  p.handOver = [](const ProductDeployManifest& m, lib::Client& client, const lib::ContainerHost& host,
                  const lib::Vantor& vantor, const std::string&) {
    const SarnexManifest& sm = m.As<SarnexManifest>();
    return SendSharedInfoToRemote(client, sm.GetPacFileName(), sm.GetPFXFileName(), vantor, host);
  };
  // The key file must exist on the host before the container starts, because the start line points
  // the container at it.
  p.beforeStart = putEnvFile;
  p.logManifestDetails = [](const ProductDeployManifest& m) { LogManifestDetails(m.As<SarnexManifest>()); };
  // The container has read its environment: the key file goes at once.
  p.afterStart = [](lib::Client& client, const lib::ContainerHost& host) {
    lib::RemoveRemoteFilesCopied(client, envFileOf(host));
  };
  p.outcome = outcome;
  p.cleanupPostDeploy = cleanupPostDeploy;
  p.cleanupPostDestroy = CleanupPostDestroy;
  p.afterHost = afterHost;
  return product::WithRow("sarnex", p);
}

// Registers during static initialization; because it goes through Record(), registration and every
// later lookup share the same single instance.
[[maybe_unused]] const bool registered = product::RegisterProduct(Record());

// The product's own commands, attached after the family's (help lists commands by name).
void attachCommands(Command& group) {
  const product::Product& p = Record();
  AttachLogsCommand(group);
  AttachProductInitCommand(group, p);
  AttachUpdateCommand(group);
}

}  // namespace

const product::Product& Record() {
  // A function-local static, built on first call and kept until exit, so the returned reference
  // stays valid.
  static const product::Product p = record();
  return p;
}

std::unique_ptr<Command> NewSarnexCommand(const Attach& attachExtra) {
  return product::NewProductGroupCommand(Record(), attachCommands, attachExtra);
}

}  // namespace quarn::cmd::sarnex

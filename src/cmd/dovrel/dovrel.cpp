/*
 * Describes the dovrel product to the shared product framework. record fills a product::Product
 * with the group's messages and with hooks that load the manifest, check and prepare hosts, build
 * the container start line, hand over the config, poll readiness and clean up. Record caches that
 * table, the file-scope registered flag registers it during static initialisation, and
 * NewDovrelCommand builds the command group from it together with the product's own logs and init
 * commands. Most hooks call into handover.cpp, which also holds the deploy state passed as
 * deployState.
 */
#include "cmd/dovrel/dovrel.h"

#include <chrono>
#include <cstdlib>
#include <ostream>

#include "cmd/dovrel/handover.h"
#include "cmd/dovrel/logs.h"
#include "cmd/dovrel/readiness.h"
#include "cmd/dovrel/status.h"
#include "cmd/dovrel/teardown.h"
#include "cmd/family/commands.h"
#include "cmd/family/deploy.h"
#include "cmd/family/group.h"
#include "cmd/family/init.h"
#include "cmd/family/startLine.h"
#include "cmd/family/status.h"
#include "cmd/family/teardown.h"
#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/deployValues.h"
#include "manifest/dovrel/parse.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::dovrel {

namespace {

using namespace std::chrono_literals;
using logging::MainLogger;
using DovrelManifest = manifest::dovrel::Manifest;

// Parses the manifest at path and derives the container hosts with the manifest's SSH user and key
// path; a parse error is returned unchanged.
Result<product::LoadedManifest> load(const std::string& path) {
  Result<DovrelManifest> m = manifest::dovrel::Parse(path);
  if (!m.ok()) return m.error();
  auto hosts = m->GetDovrelContainerHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
  return product::MakeLoadedManifest(std::move(*m), std::move(hosts), false);
}

// Copies the deploy-time values the shared flow needs from the typed manifest into out.
void fillDeployManifest(ProductDeployManifest& out) {
  const DovrelManifest& m = out.As<DovrelManifest>();
  out.caCertFiles = m.CaCertFiles;
  out.optParam = m.GetOptParam();
  out.imageName = m.GetDovrelImageName();
  out.logMaxSize = m.DovrelContainer.ContainerLogging.MaxFileSize;
  out.logMaxFiles = m.DovrelContainer.ContainerLogging.MaxNumFiles;
  out.hostEntries = m.GetHostEntryList();
  out.vantor = m.GetVantorInfo();
}

// Returns the status text; a status that GetStatusOfDeployment already printed is not printed
// again.
Result<std::string> readStatus(lib::Client& client, const lib::ContainerHost& host) {
  bool printed = false;
  auto [text, err] = GetStatusOfDeployment(client, host, &printed);
  if (err) return err;
  // An answer that is no chain prints nothing: the host's line ends with its status.
  if (!printed) {
    console::Out() << Sprintf("Status: %s\n", text);
    console::Out().flush();
  }
  return text;
}

// On the workstation the set-up script takes the user running the program, and a
// host without sudo names no user.
std::optional<std::string> setupUser(const lib::ContainerHost& host) {
  // A remote host with SSHUser "ops" gives "ops". A local host whose script needs sudo gives
  // $USER, or an empty name when USER is unset.
  if (!host.IsLocalHost) return host.SSHUser;
  if (IsNoSudoHost(host)) return std::nullopt;
  const char* env = std::getenv("USER");
  return std::string(env ? env : "");
}

// Without its set-up script the host must already have the user, group and folder
// that script makes.
Error checkHost(lib::Client& client, const lib::ContainerHost& host) {
  // Hosts whose set-up script may use sudo pass without any check.
  if (!IsNoSudoHost(host)) return Error();
  const std::string& address = host.Address;
  const std::string base = BaseFolder(host);
  if (client.ExecCmdWithResult("test -d " + lib::ShellQuote(base)).error) {
    return NewError(Sprintf("the Dovrel setup script has not been run on host %s: the folder %s is missing",
                            address, base));
  }
  // The user and group are looked up only when file operations still use sudo, because
  // placeConfigFile chowns to them only in that case; with NoSudo only the folder is required.
  if (!host.Permissions.FileOperations.NoSudo &&
      client.ExecCmdWithResult("id -u dovrel-user >/dev/null 2>&1 && getent group dovrel-group >/dev/null")
          .error) {
    return NewError(
        Sprintf("the Dovrel setup script has not been run on host %s: the user dovrel-user or the group "
                "dovrel-group is missing",
                address));
  }
  return Error();
}

Result<std::string> startLine(const ProductDeployManifest& m, lib::Client& client,
                              const lib::ContainerHost& host, const std::string& tag, const lib::Vantor& v,
                              const std::string& caCerts) {
  // Fills the shared start-line fields, then the product's own: the CA certificates, the product
  // folder under the host's shared folder, the user option for rootless podman and the API port.
  DovrelStartLineParams s;
  FillStartLineCommon(s, m, host, tag);
  s.caCerts = caCerts;
  s.productFolder = constants::GetSharedFolderAtRemote(host.HostWorkingDir) + "/dovrel";
  s.userOption = DovrelUserOption(RootlessPodman(client, host));
  s.apiPort = v.ApiPort;
  // No add-host lines when the manifest lists no host entries.
  s.addHostLines = m.hostEntries.empty() ? "" : lib::GenerateAddHostLines(m.hostEntries);
  const std::string line = BuildDovrelStartLine(s);
  MainLogger().Debug().Msgf("deploy command: %s", line);
  return line;
}

product::Product record() {
  // Built once for Record: the message texts first, then the hooks.
  product::Product p;
  p.changeStartName = "Dovrel";
  p.initStartLine = "Dovrel: init command start";
  p.initScriptsFailure = "Failed to create scripts directory";
  p.initSetupScriptFailure = "Failed to create %s script";
  p.deployAuditPrefix = "Dovrel: Deploy command not executed: ";
  p.deployStartLine = "dovrel: deploy command start";
  p.deployHelp = "Deploy Dovrel containers";
  p.deployManifestHelp = "Custom manifest file path";
  p.deployFailedAudit = "Dovrel: Deploy command execution failed on %s";
  p.deployDoneAudit = "Dovrel: Deploy command has completed on %s";
  p.notRunningError = "dovrel container not running";
  p.runCheckFailure = "Error while checking Dovrel container status";
  p.afterHandOverFatal = "Unable to create Dovrel secret volume on host: %s. Deployment aborted";
  p.quietNoticeOnMainLog = true;
  p.hostEntriesOnMainLog = true;

  p.load = load;
  // Destroy and stop ignore the engine and the trailing flag and go over SSH for every host.
  p.destroy = [](lib::DeployEngine, const std::vector<lib::ContainerHost>& hosts, int stopTimeout, bool) {
    return DestroyHostsBySSH(hosts, stopTimeout);
  };
  p.stop = [](lib::DeployEngine, const std::vector<lib::ContainerHost>& hosts, bool) {
    return StopCmdHostsBySSH(hosts);
  };
  p.readStatus = readStatus;
  p.renderManifest =
      RenderManifestWith(manifest::dovrel::DovrelManifestTemplate, manifest::dovrel::DovrelTemplateView);
  p.upgradeManifest = UpgradeManifestWith(manifest::dovrel::CheckForUpgrade);

  p.deployState = CurrentDeployState;
  p.fillDeployManifest = fillDeployManifest;
  p.addPasswordFlag = AddVantorPasswordFlag;
  // The password read for the command becomes the vantor record's Password.
  p.readPassword = [](Command& c, const product::Product& self, lib::Vantor& vantor) {
    vantor.Password = ReadVantorPassword(c, self);
  };
  p.checkManifestValues = [](const ProductDeployManifest& m, const lib::Vantor& vantor) {
    return manifest::CheckDeployValues(m.As<DovrelManifest>(), vantor);
  };
  p.setupUser = setupUser;
  p.checkHost = checkHost;
  // When the set-up script cannot use sudo, the host is only confirmed with the user, not
  // prepared.
  p.noSudoSetup = [](lib::Client&, const lib::Vantor&, const lib::ContainerHost& host) {
    return ConfirmNoSudoHost(host);
  };
  p.startLine = startLine;
  // The hand-over ignores the manifest and the last string argument. It copies the config, and on
  // hosts with sudo it runs the set-up script first.
  p.handOver = [](const ProductDeployManifest&, lib::Client& client, const lib::ContainerHost& host,
                  const lib::Vantor& vantor,
                  const std::string&) { return SendSharedInfoToRemote(client, vantor, host); };
  // The secret volume is created after the hand-over, and a creation error is returned to the
  // caller.
  p.afterHandOver = [](lib::Client& client, const lib::ContainerHost& host) -> Error {
    if (Error err = CreateDovrelSecretVolume(client, host)) return err;
    MainLogger().Debug().Msgf("Dovrel secret volume is created on host: %s", host.Address);
    return Error();
  };
  p.logManifestDetails = [](const ProductDeployManifest& m) { LogManifestDetails(m.As<DovrelManifest>()); };
  // Removes the volume that afterHandOver created; a deletion error is only logged, because this
  // hook returns nothing.
  p.afterFailedStart = [](lib::Client& client, const lib::ContainerHost& host) {
    if (Error volErr = DeleteDovrelSecretVolume(client, host)) {
      MainLogger().Error().Err(volErr).Msgf("Unable to delete Dovrel secret volume on host: %s",
                                            host.Address);
    }
  };
  // Passes 180 s and 5 s as the two durations of the readiness poll.
  p.pollReadiness = [](lib::Client& client, const lib::ContainerHost& host) {
    return PollDeploymentStatus(180s, 5s, client, host);
  };
  p.cleanupPostDeploy = CleanupPostDeploy;
  p.cleanupPostDestroy = CleanupPostDestroy;
  return product::WithRow("dovrel", p);
}

// Runs during static initialisation; Record builds the table on this first call through its
// function-local static.
[[maybe_unused]] const bool registered = product::RegisterProduct(Record());

// The product's own commands, attached after the family's (help lists commands by name).
void attachCommands(Command& group) {
  const product::Product& p = Record();
  AttachLogsCommand(group, p);
  AttachProductInitCommand(group, p);
}

}  // namespace

// The table is built on the first call and then shared by the registration, the commands and the
// group.
const product::Product& Record() {
  static const product::Product p = record();
  return p;
}

// attachCommands adds the product's own commands, and attachExtra adds any further ones before the
// console-level hooks are installed.
std::unique_ptr<Command> NewDovrelCommand(const Attach& attachExtra) {
  return product::NewProductGroupCommand(Record(), attachCommands, attachExtra);
}

}  // namespace quarn::cmd::dovrel

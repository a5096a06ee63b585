/*
 * Defines the Pelmar product record: the texts and callbacks the shared family commands call to
 * load the manifest, deploy, read status, tear down and fetch logs, each routed to this
 * directory's helpers. Record() builds it once. It is registered during static initialisation and
 * then backs the `pelmar` command group. During deploy a host that forbids sudo takes noSudoSetup
 * and skips the script run in afterReplace, while other hosts run the set-up script there.
 */
#include "cmd/pelmar/pelmar.h"

#include <chrono>

#include "cmd/family/commands.h"
#include "cmd/family/deploy.h"
#include "cmd/family/group.h"
#include "cmd/family/init.h"
#include "cmd/family/startLine.h"
#include "cmd/family/status.h"
#include "cmd/family/teardown.h"
#include "cmd/pelmar/handover.h"
#include "cmd/pelmar/logs.h"
#include "cmd/pelmar/readiness.h"
#include "cmd/pelmar/status.h"
#include "cmd/pelmar/teardown.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/deployValues.h"
#include "manifest/pelmar/parse.h"
#include "quarnLib/certOperations.h"

namespace quarn::cmd::pelmar {

namespace {

using namespace std::chrono_literals;
using logging::MainLogger;
using PelmarManifest = manifest::pelmar::Manifest;

Result<product::LoadedManifest> load(const std::string& path) {
  Result<PelmarManifest> m = manifest::pelmar::Parse(path);
  if (!m.ok()) return m.error();
  // The container hosts take the manifest's own SSH user name and key path.
  auto hosts = m->GetPelmarContainerHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
  return product::MakeLoadedManifest(std::move(*m), std::move(hosts), false);
}

// Copies the Pelmar-specific values into the shared deploy manifest. The As<> access needs a
// manifest that load above produced.
void fillDeployManifest(ProductDeployManifest& out) {
  const PelmarManifest& m = out.As<PelmarManifest>();
  out.caCertFiles = m.CaCertFiles;
  out.optParam = m.GetOptParam();
  out.imageName = m.GetPelmarImageName();
  out.logMaxSize = m.PelmarContainer.ContainerLogging.MaxFileSize;
  out.logMaxFiles = m.PelmarContainer.ContainerLogging.MaxNumFiles;
  out.vantor = m.GetVantorInfo();
}

// The client, credentials and certificates are ignored. Only the host and tag shape the line, plus
// the product folder <shared>/pelmar under the host's working dir.
Result<std::string> startLine(const ProductDeployManifest& m, lib::Client&, const lib::ContainerHost& host,
                              const std::string& tag, const lib::Vantor&, const std::string&) {
  PelmarStartLineParams s;
  FillStartLineCommon(s, m, host, tag);
  s.productFolder = constants::GetSharedFolderAtRemote(host.HostWorkingDir) + "/pelmar";
  return BuildPelmarStartLine(s);
}

product::Product record() {
  product::Product p;
  p.initStartLine = "pelmar: init command start";
  p.initScriptsFailure = "Failed while creating scripts during init";
  p.deployAuditPrefix = "Pelmar: Deploy command not executed: ";
  p.deployStartLine = "pelmar: deploy command start";
  p.deployHelp = "Deploy Pelmar containers";
  p.deployManifestHelp = "Custom manifest file path";
  p.deployFailedAudit = "Pelmar: Deploy command execution failed on %s";
  p.deployDoneAudit = "Pelmar: Deploy command has completed on %s";
  p.notRunningError = "Pelmar container not running";
  p.quietNoticeOnMainLog = true;
  p.caCertsInInputFile = true;

  p.load = load;
  // The engine and the trailing flag are ignored, so both passes go over SSH.
  p.destroy = [](lib::DeployEngine, const std::vector<lib::ContainerHost>& hosts, int stopTimeout, bool) {
    return DestroyHostsBySSH(hosts, stopTimeout);
  };
  p.stop = [](lib::DeployEngine, const std::vector<lib::ContainerHost>& hosts, bool) {
    return StopCmdHostsBySSH(hosts);
  };
  // Turns the (text, error) pair into a Result: when an error is set, it wins over the text.
  p.readStatus = [](lib::Client& client, const lib::ContainerHost& host) -> Result<std::string> {
    auto [text, err] = GetStatusOfDeployment(client, host);
    if (err) return err;
    return text;
  };
  p.renderManifest =
      RenderManifestWith(manifest::pelmar::PelmarManifestTemplate, manifest::pelmar::PelmarTemplateView);
  p.upgradeManifest = UpgradeManifestWith(manifest::pelmar::CheckForUpgrade);

  p.deployState = CurrentDeployState;
  p.fillDeployManifest = fillDeployManifest;
  p.addPasswordFlag = AddVantorPasswordFlag;
  // The password read from the command is stored Base64-encoded in the Vantor record.
  p.readPassword = [](Command& c, const product::Product& self, lib::Vantor& vantor) {
    vantor.Password = lib::Base64Encode(ReadVantorPassword(c, self));
  };
  p.checkManifestValues = [](const ProductDeployManifest& m, const lib::Vantor& vantor) {
    return manifest::CheckDeployValues(m.As<PelmarManifest>(), vantor);
  };
  // On the workstation too the set-up script takes the manifest's user.
  p.setupUser = [](const lib::ContainerHost& host) -> std::optional<std::string> { return host.SSHUser; };
  // PrepareNoSudoHost fails only on a refusal, and the Fatal log ends the process there.
  p.noSudoSetup = [](lib::Client& client, const lib::Vantor& vantor, const lib::ContainerHost& host) {
    Error err = PrepareNoSudoHost(client, vantor.ApiPort, host);
    if (err) MainLogger().Fatal().Msg(err.Message());
    return err;  // reached only when a test replaced the process exit
  };
  p.startLine = startLine;
  p.afterReplace = [](lib::Client& client, const lib::Vantor& vantor, const lib::ContainerHost& host,
                      bool noSudoSetup) -> Error {
    // A no-sudo host already got the prepared script, so nothing runs here. Every other host runs
    // the script with sudo now, and its error names the host.
    if (noSudoSetup) return Error();
    if (Error err = ManageSetupScript(client, vantor.ApiPort, true, host)) {
      return Errorf("failed to execute setup script on host %s: %w", host.Address, err);
    }
    return Error();
  };
  p.handOver = [](const ProductDeployManifest&, lib::Client& client, const lib::ContainerHost& host,
                  const lib::Vantor& vantor, const std::string& trustedCerts) {
    return SendSharedInfoToRemote(client, trustedCerts, vantor, host);
  };
  p.logManifestDetails = [](const ProductDeployManifest& m) { LogManifestDetails(m.As<PelmarManifest>()); };
  p.afterFailedStart = CleanupPostDestroy;
  p.pollReadiness = [](lib::Client& client, const lib::ContainerHost& host) {
    // Waits up to 180 s and checks every 5 s, so at most about 36 checks.
    return PollDeploymentStatus(180s, 5s, client, host);
  };
  // Pelmar's logs are its log folder.
  p.fetchFailedLogs = [](lib::Client&, const lib::ContainerHost& host) {
    // Failures are only logged, so the deployment's own error stays the one reported.
    if (Error err = CopyPelmarLogsDirFromHost(host)) {
      MainLogger().Error().Err(err).Msg("Failed to copy Pelmar container logs directory from host");
    }
  };
  p.cleanupPostDeploy = CleanupPostDeploy;
  p.cleanupPostDestroy = CleanupPostDestroy;
  return product::WithRow("pelmar", p);
}

// Runs during static initialisation, which is when Record() first builds the record.
[[maybe_unused]] const bool registered = product::RegisterProduct(Record());

// The product's own commands, attached after the family's (help lists commands by name).
void attachCommands(Command& group) {
  // The same static record that was registered, so the attached commands and the registry share
  // one object.
  const product::Product& p = Record();
  AttachLogsCommand(group, p);
  AttachProductInitCommand(group, p);
}

}  // namespace

// A function-local static: built once on first call, with initialisation that C++ makes
// thread-safe, and alive until the process ends.
const product::Product& Record() {
  static const product::Product p = record();
  return p;
}

std::unique_ptr<Command> NewPelmarCommand(const Attach& attachExtra) {
  return product::NewProductGroupCommand(Record(), attachCommands, attachExtra);
}

}  // namespace quarn::cmd::pelmar

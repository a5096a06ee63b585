/*
 * Builds Orvalt's product record, with one hook on product::Product for each part: manifest
 * loading, the pre-deploy checks, the container start line, the hand-over of the configuration
 * folder, readiness polling and clean-up. Record() builds the record once, on first use. A
 * namespace-scope initializer registers that record when the program starts. NewOrvaltCommand
 * makes the command group from the same record and adds the logs and init commands after the
 * family's. Destroy and stop accept only the SSH engine.
 */
#include "cmd/orvalt/orvalt.h"

#include <chrono>
#include <filesystem>

#include "cmd/family/commands.h"
#include "cmd/family/deploy.h"
#include "cmd/family/group.h"
#include "cmd/family/init.h"
#include "cmd/family/startLine.h"
#include "cmd/family/status.h"
#include "cmd/family/teardown.h"
#include "cmd/orvalt/handover.h"
#include "cmd/orvalt/logs.h"
#include "cmd/orvalt/readiness.h"
#include "cmd/orvalt/status.h"
#include "cmd/orvalt/teardown.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/deployValues.h"
#include "manifest/orvalt/parse.h"

namespace quarn::cmd::orvalt {

namespace {

using namespace std::chrono_literals;
using logging::FileLogger;
using logging::LogConsoleError;
using logging::MainLogger;
using OrvaltManifest = manifest::orvalt::Manifest;

// Hosts are built with the manifest's own SSH user name and key path; a parse failure is returned
// unchanged.
Result<product::LoadedManifest> load(const std::string& path) {
  Result<OrvaltManifest> m = manifest::orvalt::Parse(path);
  if (!m.ok()) return m.error();
  auto hosts = m->GetOrvaltContainerHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
  return product::MakeLoadedManifest(std::move(*m), std::move(hosts), true);
}

void fillDeployManifest(ProductDeployManifest& out) {
  // Copies the Orvalt fields that the family's deploy step reads; the container logging limits
  // come from the Orvalt container section.
  const OrvaltManifest& m = out.As<OrvaltManifest>();
  out.caCertFiles = m.CaCertFiles;
  out.optParam = m.GetOptParam();
  out.imageName = m.GetOrvaltImageName();
  out.engine = m.Engine;
  out.logMaxSize = m.OrvaltContainer.ContainerLogging.MaxFileSize;
  out.logMaxFiles = m.OrvaltContainer.ContainerLogging.MaxNumFiles;
}

// The product's own commands, after the family's; every file of the Orvalt configuration folder must be
// readable.
Error checkConfigFolder() {
  namespace fs = std::filesystem;
  const std::string root = LocalConfigFolder();
  std::error_code ec;
  // The loop stops at the first iterator error, including a missing root reported by the
  // constructor, and that error is returned below with the folder name.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status does not follow links, so links and other non-regular entries are not
    // checked; the first unreadable file returns CheckReadable's error.
    fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_regular_file(st)) {
      if (Error err = CheckReadable(it->path().string())) return err;
    }
  }
  if (ec) return NewError(Sprintf("unable to read the folder %s: %s", root, ec.message()));
  return Error();
}

void dryRunCheck() {
  if (Error err = ValidatePoliciesJson()) {
    MainLogger().Error().Err(err).Msg("✗ Policies.json validation failed");
    LogConsoleError("Problems were found during the policies.json check. Please verify before deployment");
    // The dry run ends the process with status 1 instead of returning an error.
    ExitProcess(1);
  }
  MainLogger().Info().Msg("✓ Policies.json file validated successfully");
}

void deployCheck() {
  if (Error err = ValidatePoliciesJson()) {
    // A real deploy stops through product::Fatal with the same console text and the validation
    // error.
    product::Fatal("Problems were found during the policies.json check. Please verify before deployment",
                   err);
  }
}

Result<std::string> startLine(const ProductDeployManifest& m, lib::Client&, const lib::ContainerHost& host,
                              const std::string& tag, const lib::Vantor&, const std::string& caCerts) {
  const OrvaltManifest& om = m.As<OrvaltManifest>();
  OrvaltStartLineParams s;
  FillStartLineCommon(s, m, host, tag);
  s.caCerts = caCerts;
  // The shared folder comes from the host's working directory, not from the manifest.
  s.sharedFolder = constants::GetSharedFolderAtRemote(host.HostWorkingDir);
  s.apiPort = host.ApiPort;
  s.xms = om.OrvaltContainer.JavaHeap.Xms;
  s.xmx = om.OrvaltContainer.JavaHeap.Xmx;
  const std::string line = BuildOrvaltStartLine(s);
  FileLogger().Debug().Msgf("orvalt-deploy command: %s", line);
  return line;
}

product::Product record() {
  product::Product p;
  p.readsEngine = true;
  p.restartText = "Restart the Orvalt container on given hosts";
  p.initStartLine = "orvalt: init command start";
  p.initScriptsFailure = "Failed while creating scripts during init";
  p.initConfigFolder = constants::OrvaltConfigDirName;
  p.deployAuditPrefix = "Deploy command not executed: ";
  p.deployStartLine = "orvalt: deploy command start";
  p.deployHelp = "Deploy Orvalt containers";
  p.deployManifestHelp = "Custom manifest file path";
  p.deployFailedAudit = "Deploy command execution failed on %s";
  p.deployDoneAudit = "Deploy command has completed on %s";
  p.notRunningError = "Orvalt container not running";
  p.repoPathOnMainLog = true;

  p.load = load;
  p.destroy = [](lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts, int stopTimeout,
                 bool) -> Error {
    // The last flag is ignored; any engine but SSH fails before a host is touched.
    if (engine != lib::DeployEngine::SSH) return NewError("deployment type not supported");
    return DestroyHostsBySSH(hosts, stopTimeout);
  };
  p.stop = [](lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts, bool) -> Error {
    if (engine != lib::DeployEngine::SSH) return NewError("deployment type not supported");
    return StopCmdHostsBySSH(hosts);
  };
  p.readStatus = [](lib::Client& client, const lib::ContainerHost& host) -> Result<std::string> {
    // An error wins over the text, so the "Down" or "Health API Error" word is not passed on when
    // reading fails.
    auto [text, err] = GetStatusOfDeployment(client, host);
    if (err) return err;
    return text;
  };
  p.renderManifest =
      RenderManifestWith(manifest::orvalt::OrvaltManifestTemplate, manifest::orvalt::OrvaltTemplateView);
  p.upgradeManifest = UpgradeManifestWith(manifest::orvalt::CheckForUpgrade);

  p.deployState = CurrentDeployState;
  p.fillDeployManifest = fillDeployManifest;
  p.dryRunCheck = dryRunCheck;
  p.deployCheck = deployCheck;
  p.checkManifestValues = [](const ProductDeployManifest& m, const lib::Vantor&) {
    return manifest::CheckDeployValues(m.As<OrvaltManifest>());
  };
  p.checkDeployValues = [](const ProductDeployManifest&, const lib::Vantor&, const std::string&, bool) {
    // Only the local configuration folder is checked; the manifest, the version text and the flag
    // are ignored.
    return checkConfigFolder();
  };
  p.startLine = startLine;
  p.handOver = [](const ProductDeployManifest&, lib::Client& client, const lib::ContainerHost& host,
                  const lib::Vantor&, const std::string&) { return SendSharedInfoToRemote(client, host); };
  p.logManifestDetails = [](const ProductDeployManifest& m) { LogManifestDetails(m.As<OrvaltManifest>()); };
  p.pollReadiness = [](lib::Client& client, const lib::ContainerHost& host) {
    // Readings are 5 s apart within a 180 s limit.
    return PollDeploymentStatus(180s, 5s, client, host);
  };
  p.cleanupPostDeploy = CleanupPostDeploy;
  p.cleanupPostDestroy = CleanupPostDestroy;
  return product::WithRow("orvalt", p);
}

// Runs during static initialization, so Record() builds the record on this first call.
[[maybe_unused]] const bool registered = product::RegisterProduct(Record());

// The product's own commands, attached after the family's (help lists commands by name).
void attachCommands(Command& group) {
  const product::Product& p = Record();
  // Logs is added first, then init.
  AttachLogsCommand(group, p);
  AttachProductInitCommand(group, p);
}

}  // namespace

const product::Product& Record() {
  // A function-local static, so registration and every command group share one record that is
  // built once.
  static const product::Product p = record();
  return p;
}

std::unique_ptr<Command> NewOrvaltCommand(const Attach& attachExtra) {
  return product::NewProductGroupCommand(Record(), attachCommands, attachExtra);
}

}  // namespace quarn::cmd::orvalt

#include "cmd/sarnex/teardown.h"

#include <memory>
#include <ostream>

#include "cmd/productCommon.h"
#include "cmd/sarnex/handover.h"
#include "common/console.h"
#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/utils.h"

namespace quarn::cmd::sarnex {

using logging::AuditLogger;
using logging::FileLogger;
using logging::MainLogger;

namespace {

constexpr const char* kContainer = "sarnex";

void printLine(const std::string& text) {
  console::Out() << text;
  console::Out().flush();
}

Result<std::unique_ptr<lib::Client>> connect(const lib::ContainerHost& host) {
  Result<std::unique_ptr<lib::Client>> client = lib::NewClient(host);
  if (!client.ok()) printLine(Sprintf("Failed to create client: %v", client.error()));
  return client;
}

bool reportDaemonTrouble(const lib::CmdResult& res, const char* auditVerb, const std::string& address) {
  if (!lib::LogDockerDaemonError(res)) return false;
  AuditLogger().Error().Err(res.error).Msgf("%s command unsuccessful on %s", auditVerb, address);
  return true;
}

}  // namespace

TeardownSettings& destroySettings() {
  static TeardownSettings s;
  return s;
}
TeardownSettings& stopSettings() {
  static TeardownSettings s;
  return s;
}

Error DestroyCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts) {
  if (engine == lib::DeployEngine::SSH) return DestroyHostsBySSH(hosts);
  if (engine == lib::DeployEngine::Ansible)
    MainLogger().Warn().Msg("Ansible engine is yet to be supported for destroy");
  return NewError("deployment type not supported");
}

Error StopCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts) {
  if (engine == lib::DeployEngine::SSH) return StopCmdHostsBySSH(hosts);
  if (engine == lib::DeployEngine::Ansible) MainLogger().Warn().Msg("Ansible engine is yet to be supported");
  return NewError("deployment type not supported");
}

Error DestroyHostsBySSH(const std::vector<lib::ContainerHost>& hosts) {
  for (const lib::ContainerHost& host : hosts) {
    if (Error err = DestroySingleHost(host)) {
      MainLogger().Error().Err(err).Msgf("failed to destroy on %s", host.Address);
      AuditLogger().Error().Err(err).Msgf("Destroy command failed on %s", host.Address);
    }
  }
  return Error();
}

Error StopCmdHostsBySSH(const std::vector<lib::ContainerHost>& hosts) {
  for (const lib::ContainerHost& host : hosts) {
    if (Error err = ExecStopCmdOnSingleHost(host)) {
      MainLogger().Error().Err(err).Msgf("failed to stop on %s", host.Address);
    }
  }
  return Error();
}

Error DestroySingleHost(const lib::ContainerHost& hostIn) {
  const int stopTimeout = destroySettings().stopTimeout;
  if (stopTimeout < 0) return NewError(Sprintf("invalid stop timeout %d: value must be >= 0", stopTimeout));
  lib::ContainerHost host = hostIn;
  host.SSHQuietMode = destroySettings().quiet;
  Result<std::unique_ptr<lib::Client>> client = connect(host);
  if (!client.ok()) return client.error();
  lib::ClientCloser closer(**client);

  FileLogger().Info().Str("Executing destroy command on host", host.Address).Send();
  const std::string docker = lib::GetDockerCommand(host);
  lib::CmdResult res = (*client)->ExecCmdWithResult(
      Sprintf("%s stop -t %d %s; %s rm %s", docker, stopTimeout, kContainer, docker, kContainer));
  FileLogger().Info().Str("destroy", res.output).Send();

  if (lib::CheckIfContainerNotDeployed(res.output)) {
    printLine(Sprintf("Sarnex container was not deployed on %s\n", host.Address));
    AuditLogger().Info().Msgf("Sarnex container was not deployed on %s", host.Address);
    return Error();
  }
  if (reportDaemonTrouble(res, "Destroy", host.Address)) return Error();
  if (res.error) return res.error;

  MainLogger().Info().Msgf("Sarnex container was successfully destroyed on %s", host.Address);
  AuditLogger().Info().Msgf("Sarnex container was destroyed on %s", host.Address);
  CleanupPostDestroy(**client, host);
  return Error();
}

Error ExecStopCmdOnSingleHost(const lib::ContainerHost& hostIn) {
  lib::ContainerHost host = hostIn;
  host.SSHQuietMode = stopSettings().quiet;
  Result<std::unique_ptr<lib::Client>> client = connect(host);
  if (!client.ok()) return client.error();
  lib::ClientCloser closer(**client);

  FileLogger().Info().Str("Executing stop command on host", host.Address).Send();
  lib::CmdResult res = (*client)->ExecCmdWithResult(lib::GetDockerCommand(host) + " stop " + kContainer);
  FileLogger().Info().Str("stop", res.output).Send();

  if (lib::CheckIfContainerNotRunning(res.output)) {
    printLine(Sprintf("Sarnex container was already stopped on %s\n", host.Address));
    AuditLogger().Info().Msgf("Sarnex container was already stopped on %s", host.Address);
    return Error();
  }
  if (lib::CheckIfContainerNotDeployed(res.output)) {
    printLine(Sprintf("Sarnex container was not deployed on %s\n", host.Address));
    AuditLogger().Info().Msgf("Sarnex container was not deployed on %s", host.Address);
    return Error();
  }
  if (reportDaemonTrouble(res, "Stop", host.Address)) return Error();
  if (res.error) return res.error;

  MainLogger().Info().Msgf("Sarnex container was successfully stopped on %s", host.Address);
  AuditLogger().Info().Msgf("Sarnex container was successfully stopped on %s", host.Address);
  return Error();
}

void CleanupPostDestroy(lib::Client& client, const lib::ContainerHost& host) {
  lib::RemoveRemoteFilesCopied(client, product::SharedFolder(host) + "/" + PacFileName);
}

}  // namespace quarn::cmd::sarnex

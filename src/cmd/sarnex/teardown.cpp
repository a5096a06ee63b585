#include "cmd/sarnex/teardown.h"

#include "cmd/productCommon.h"
#include "cmd/sarnex/handover.h"
#include "logging/logging.h"
#include "quarnLib/remoteFiles.h"

namespace quarn::cmd::sarnex {

using logging::AuditLogger;
using logging::MainLogger;

namespace {

const ContainerTeardown kSarnexTeardown{"sarnex", "Sarnex", false, CleanupPostDestroy};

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

Error DestroySingleHost(const lib::ContainerHost& host) {
  return DestroyContainerOnHost(kSarnexTeardown, destroySettings(), host);
}

Error ExecStopCmdOnSingleHost(const lib::ContainerHost& host) {
  return StopContainerOnHost(kSarnexTeardown, stopSettings(), host);
}

void CleanupPostDestroy(lib::Client& client, const lib::ContainerHost& host) {
  lib::RemoveRemoteFilesCopied(client, product::SharedFolder(host) + "/" + PacFileName);
}

}  // namespace quarn::cmd::sarnex

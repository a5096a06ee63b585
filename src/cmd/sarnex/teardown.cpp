/*
 * Destroys or stops the Sarnex container host by host over SSH, using the shared teardown helpers
 * with the kSarnexTeardown description and the destroy or stop settings. The command entry points
 * choose the SSH pass by engine; each pass tries every host, collects the ones that failed and
 * reports them together.
 */
#include "cmd/sarnex/teardown.h"

#include "cmd/family/common.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/sarnex/handover.h"
#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/remoteFiles.h"

namespace quarn::cmd::sarnex {

using logging::AuditLogger;
using logging::MainLogger;

namespace {

// Gives the shared helpers the container name, its display name and the clean-up run after a
// removal, which deletes proxy.pac.
const ContainerTeardown kSarnexTeardown{"sarnex", "Sarnex", CleanupPostDestroy};

}  // namespace

// Two separate statics, so destroy and stop flags never mix; each keeps its last values for the
// rest of the process.
TeardownSettings& DestroySettings() {
  static TeardownSettings s;
  return s;
}
TeardownSettings& StopSettings() {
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
  std::vector<lib::ContainerHost> failed;
  for (const lib::ContainerHost& host : hosts) {
    // One host's failure does not stop the pass; the remaining hosts are still tried.
    if (Error err = DestroySingleHost(host)) {
      failed.push_back(host);
      LogHostFailure(err, Sprintf("failed to destroy on %s", host.Address));
      // A failure shown where it happened has its audit line already.
      if (!err.Is(ErrFailureShown))
        AuditLogger().Error().Err(err).Msgf("Destroy command failed on %s", host.Address);
    }
  }
  return HostsFailed(failed);
}

Error StopCmdHostsBySSH(const std::vector<lib::ContainerHost>& hosts) {
  std::vector<lib::ContainerHost> failed;
  for (const lib::ContainerHost& host : hosts) {
    if (Error err = ExecStopCmdOnSingleHost(host)) {
      failed.push_back(host);
      LogHostFailure(err, Sprintf("failed to stop on %s", host.Address));
    }
  }
  return HostsFailed(failed);
}

Error DestroySingleHost(const lib::ContainerHost& host) {
  return DestroyContainerOnHost(kSarnexTeardown, DestroySettings(), host);
}

Error ExecStopCmdOnSingleHost(const lib::ContainerHost& host) {
  return StopContainerOnHost(kSarnexTeardown, StopSettings(), host);
}

void CleanupPostDestroy(lib::Client& client, const lib::ContainerHost& host) {
  // Only proxy.pac is removed here; the env file belongs to the deploy clean-up.
  lib::RemoveRemoteFilesCopied(client, product::SharedFolder(host) + "/" + PacFileName);
}

}  // namespace quarn::cmd::sarnex

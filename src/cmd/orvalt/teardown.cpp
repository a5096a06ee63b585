/*
 * Ties the Orvalt destroy and stop passes to the shared family routines through one teardown plan.
 * That plan names the product and the per-host failure text, and carries the clean-up hook that
 * removes the host's Orvalt config folder.
 */
#include "cmd/orvalt/teardown.h"

#include "cmd/family/teardown.h"
#include "cmd/orvalt/handover.h"
#include "quarnLib/remoteFiles.h"

namespace quarn::cmd::orvalt {

namespace {

// Both passes below take this one plan. The "%s" in the failure text is filled per host.
const product::TeardownPlan kSpec{"orvalt", "failed to stop on %s", CleanupPostDestroy};

}  // namespace

void CleanupPostDestroy(lib::Client& client, const lib::ContainerHost& host) {
  lib::RemoveRemoteDirCopied(client, RemoteConfigFolder(host), host);
}

Error DestroyHostsBySSH(const std::vector<lib::ContainerHost>& hosts, int stopTimeout) {
  return product::DestroyHostsBySSH(kSpec, hosts, stopTimeout);
}

Error StopCmdHostsBySSH(const std::vector<lib::ContainerHost>& hosts) {
  return product::StopCmdHostsBySSH(kSpec, hosts);
}

}  // namespace quarn::cmd::orvalt

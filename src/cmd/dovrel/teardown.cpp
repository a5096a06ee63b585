/*
 * Connects Dovrel to the shared teardown through one TeardownPlan holding the product key, the
 * stop-failure text and CleanupPostDestroy. Both destroy and stop pass that plan to the family
 * code.
 */
#include "cmd/dovrel/teardown.h"

#include "cmd/dovrel/handover.h"
#include "cmd/family/teardown.h"
#include "logging/logging.h"
#include "quarnLib/remoteFiles.h"

namespace quarn::cmd::dovrel {

namespace {

const product::TeardownPlan kSpec{"dovrel", "failed to execute stop Dovrel container command on %s",
                                  CleanupPostDestroy};

}  // namespace

void CleanupPostDestroy(lib::Client& client, const lib::ContainerHost& host) {
  // A failed volume removal is only logged, so the properties file below is removed anyway.
  if (Error err = DeleteDovrelSecretVolume(client, host)) {
    logging::MainLogger().Error().Err(err).Msg("Unable to delete secret-creds volume");
  }
  // The properties file holds the Vantor password: it never outlives its container.
  lib::RemoveRemoteFilesCopied(client, BaseFolder(host) + "/" + ConfigFileName);
}

Error DestroyHostsBySSH(const std::vector<lib::ContainerHost>& hosts, int stopTimeout) {
  return product::DestroyHostsBySSH(kSpec, hosts, stopTimeout);
}

Error StopCmdHostsBySSH(const std::vector<lib::ContainerHost>& hosts) {
  return product::StopCmdHostsBySSH(kSpec, hosts);
}

}  // namespace quarn::cmd::dovrel

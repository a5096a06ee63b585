/*
 * Supplies the Pelmar settings to the shared product teardown routines. Destroy and stop both pass
 * one plan to those routines: the product name, the stop-failure message and the post-destroy
 * clean-up defined here.
 */
#include "cmd/pelmar/teardown.h"

#include "cmd/family/teardown.h"
#include "cmd/pelmar/handover.h"
#include "logging/logging.h"
#include "quarnLib/remoteFiles.h"

namespace quarn::cmd::pelmar {

namespace {

const product::TeardownPlan kSpec{"pelmar", "failed to execute stop Pelmar container command on %s",
                                  CleanupPostDestroy};

}  // namespace

void CleanupPostDestroy(lib::Client& client, const lib::ContainerHost& host) {
  // A failed revoke script is only logged, not returned, so the input file below is still removed.
  if (Error err = client.ExecCleanupScript(BaseFolder(host) + "/" + RevokeScriptName)) {
    logging::MainLogger().Error().Err(err).Msg("Unable to run script to revoke port redirection");
  }
  // The input file holds the Vantor password: it never outlives its container.
  lib::RemoveRemoteFilesCopied(client, BaseFolder(host) + "/launcher/" + InputConfigFileName);
}

Error DestroyHostsBySSH(const std::vector<lib::ContainerHost>& hosts, int stopTimeout) {
  return product::DestroyHostsBySSH(kSpec, hosts, stopTimeout);
}

Error StopCmdHostsBySSH(const std::vector<lib::ContainerHost>& hosts) {
  return product::StopCmdHostsBySSH(kSpec, hosts);
}

}  // namespace quarn::cmd::pelmar

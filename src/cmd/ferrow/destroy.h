// `quarn ferrow destroy`, `stop` and `restart`: the shared run prologue
// (manifest, host selection, non-sudo warnings, confirmation), the per-host
// destroy and stop steps in teardown order, restart in deployment order, and the
// clean-up after a destroy, which the deployment uses as well.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/kit/containerTeardown.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

TeardownSettings& DestroySettings();
TeardownSettings& StopSettings();

// Attach `destroy`, `stop` and `restart` to the Ferrow group.
void AttachDestroyCommand(Command& group);
void AttachStopCommand(Command& group);
void AttachRestartCommand(Command& group);

// SSH: DestroyHostsBySSH; any other engine: "deployment type not supported".
Error DestroyCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts);
// Destroys host after host in teardown order; failures are logged per host, and the
// result names the failed hosts (HostsFailed).
Error DestroyHostsBySSH(const std::vector<lib::ContainerHost>& hosts);
// Stops and removes `vpnserver` on one host over a connection of its own, reports
// the outcome on the console and in the audit log and, after a successful destroy,
// runs CleanupPostDestroy. Uses DestroySettings().
Error DestroySingleHost(const lib::ContainerHost& host);
// On an open client: removes the shared folder's vpn_config* files and runs (and
// removes) the route-removal script del_route.sh when it is there.
void CleanupPostDestroy(lib::Client& client, const lib::ContainerHost& host);

Error StopCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts);
// As DestroyHostsBySSH, stopping.
Error StopCmdHostsBySSH(const std::vector<lib::ContainerHost>& hosts);
// Stops `vpnserver` on one host. Uses StopSettings().
Error ExecStopCmdOnSingleHost(const lib::ContainerHost& host);

// The grouping lines logged before the hosts are visited, for a host list already
// in its visiting order ("destroy", "stop" or "restart").
std::vector<std::string> CascadeOrderMessages(const std::string& action,
                                              const std::vector<lib::ContainerHost>& orderedHosts);

}  // namespace quarn::cmd

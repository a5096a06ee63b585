// `quarn ferrow destroy`, `stop` and `restart`: the shared run prologue
// (manifest, host selection, non-sudo warnings, confirmation), the per-host
// destroy and stop steps in teardown order, restart in deployment order, and the
// clean-up after a destroy, which the deployment uses as well.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// The settings a per-host step reads from its command's flags. They keep these
// defaults in a deploy run (stop timeout 10 s, quiet off).
struct TeardownSettings {
  int stopTimeout = 10;
  bool quiet = false;
};
TeardownSettings& destroySettings();
TeardownSettings& stopSettings();

// The per-host removal and stop that Ferrow and Sarnex share, each over a connection
// of its own: one container, its display name in the console and audit lines.
struct ContainerTeardown {
  const char* containerName;                                                        // "vpnserver"
  const char* displayName;                                                          // "Ferrow"
  void (*cleanupPostDestroy)(lib::Client& client, const lib::ContainerHost& host);  // after a removal
};
// A negative time-out is refused before connecting; a container that is not there
// (or, for stop, already stopped) is reported and counts as handled; a docker daemon
// that is down or refuses the user is reported and returned marked ErrFailureShown;
// any other failure is returned.
Error DestroyContainerOnHost(const ContainerTeardown& t, const TeardownSettings& s,
                             const lib::ContainerHost& host);
Error StopContainerOnHost(const ContainerTeardown& t, const TeardownSettings& s,
                          const lib::ContainerHost& host);

// Attach `destroy`, `stop` and `restart` to the Ferrow group.
void attachDestroyCommand(Command& group);
void attachStopCommand(Command& group);
void attachRestartCommand(Command& group);

// SSH: DestroyHostsBySSH; any other engine: "deployment type not supported".
Error DestroyCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts);
// Destroys host after host in teardown order; failures are logged per host, and the
// result names the failed hosts (HostsFailed).
Error DestroyHostsBySSH(const std::vector<lib::ContainerHost>& hosts);
// Stops and removes `vpnserver` on one host over a connection of its own, reports
// the outcome on the console and in the audit log and, after a successful destroy,
// runs CleanupPostDestroy. Uses destroySettings().
Error DestroySingleHost(const lib::ContainerHost& host);
// On an open client: removes the shared folder's vpn_config* files and runs (and
// removes) the route-removal script del_route.sh when it is there.
void CleanupPostDestroy(lib::Client& client, const lib::ContainerHost& host);

Error StopCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts);
// As DestroyHostsBySSH, stopping.
Error StopCmdHostsBySSH(const std::vector<lib::ContainerHost>& hosts);
// Stops `vpnserver` on one host. Uses stopSettings().
Error ExecStopCmdOnSingleHost(const lib::ContainerHost& host);

// Restarts `containerName` host after host in the given order with the host access
// library's per-host restart; a failed host is logged ("failed to restart container
// on %s"). A host without the container is reported there and is no failure. The
// result names the failed hosts (HostsFailed); an engine other than SSH warns and
// gives "deployment type not supported".
Error RestartHosts(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& orderedHosts,
                   const std::string& containerName);

// The grouping lines logged before the hosts are visited, for a host list already
// in its visiting order ("destroy", "stop" or "restart").
std::vector<std::string> CascadeOrderMessages(const std::string& action,
                                              const std::vector<lib::ContainerHost>& orderedHosts);

}  // namespace quarn::cmd

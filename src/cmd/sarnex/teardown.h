// Taking the Sarnex container away: its own per-host removal and stop (with their
// own messages and audit lines), the clean-up of proxy.pac, and the destroy and
// stop passes with their engine dispatch.
#pragma once

#include <vector>

#include "cmd/kit/containerTeardown.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::sarnex {

// The values the per-host steps read from the `destroy` and `stop` flags; a
// deployment that removes a failed container finds the defaults (10 s, quiet off).
TeardownSettings& DestroySettings();
TeardownSettings& StopSettings();

// SSH: the pass; Ansible warns first; any engine but SSH: "deployment type not supported".
Error DestroyCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts);
Error StopCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts);

// Each host in turn; failures are logged (destroy also in the audit log), and the
// result names the failed hosts (HostsFailed).
Error DestroyHostsBySSH(const std::vector<lib::ContainerHost>& hosts);
Error StopCmdHostsBySSH(const std::vector<lib::ContainerHost>& hosts);

// Stops and removes `sarnex` over a connection of its own and, after a removal,
// removes proxy.pac over it. A negative time-out is refused before connecting.
Error DestroySingleHost(const lib::ContainerHost& host);
Error ExecStopCmdOnSingleHost(const lib::ContainerHost& host);

// Removes <shared>/proxy.pac when it is there; failures are logged only.
void CleanupPostDestroy(lib::Client& client, const lib::ContainerHost& host);

}  // namespace quarn::cmd::sarnex

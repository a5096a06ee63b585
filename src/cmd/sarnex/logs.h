// `quarn sarnex logs`: the Sarnex log files packed inside the container of each
// selected host and downloaded into LogsDir (the console log of a stopped or absent
// container instead), or one host's whole console log followed until SIGINT or
// SIGTERM.
#pragma once

#include <vector>

#include "cmd/cli/command.h"
#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::cmd::sarnex {

bool& LogsQuiet();

void AttachLogsCommand(Command& group);

// SSH: ExecLogsCmdBySSH; Ansible and any other engine: "deployment type not supported".
Error LogsCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts);
Error ExecLogsCmdBySSH(const std::vector<lib::ContainerHost>& hosts);
Error ExecLogsCmdOnSingleHost(lib::ContainerHost host);
// The container's whole log, then each new line, until SIGINT or SIGTERM.
Error FollowContainerLogs(const lib::ContainerHost& host);

}  // namespace quarn::cmd::sarnex

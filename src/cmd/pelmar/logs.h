// `quarn pelmar logs`: the Pelmar log folder of each selected host packed and downloaded
// into LogsDir (the container's console log when the container is stopped or
// absent), or one host's console log followed until SIGINT or SIGTERM.
#pragma once

#include <vector>

#include "cmd/cli/command.h"
#include "cmd/family/group.h"
#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::cmd::pelmar {

void AttachLogsCommand(Command& group, const product::Product& p);

// Packs the "logs" folder of the Pelmar folder and downloads it into LogsDir.
// The SSH quiet mode is the `logs` command's `quiet` flag.
Error ExecLogsCmdOnSingleHost(lib::ContainerHost host);

// The Pelmar log folder as a bundle, for a deployment whose container did not come
// up; the host's SSHQuietMode is the caller's.
Error CopyPelmarLogsDirFromHost(lib::ContainerHost host);

}  // namespace quarn::cmd::pelmar

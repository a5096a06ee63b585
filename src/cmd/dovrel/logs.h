// `quarn dovrel logs`: the Dovrel log folder of each selected host packed and downloaded
// into LogsDir (the container's console log when the container is stopped or
// absent), or one host's console log followed until SIGINT or SIGTERM.
#pragma once

#include <vector>

#include "cmd/cli/command.h"
#include "cmd/family/group.h"
#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::cmd::dovrel {

void AttachLogsCommand(Command& group, const product::Product& p);

// Packs the "logs" folder of the Dovrel folder and downloads it into LogsDir.
// The SSH quiet mode is the `logs` command's `quiet` flag.
Error ExecLogsCmdOnSingleHost(lib::ContainerHost host);

}  // namespace quarn::cmd::dovrel

// `quarn orvalt logs`: the archive that the Orvalt archiving script makes inside the
// container of each selected host, downloaded into LogsDir (the console log of a
// stopped container instead), or one host's console log followed until SIGINT or
// SIGTERM.
#pragma once

#include <vector>

#include "cmd/cli/command.h"
#include "cmd/family/group.h"
#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::cmd::orvalt {

void AttachLogsCommand(Command& group, const product::Product& p);

// Runs the archiver, copies the archive it names out of the container into the
// scratch folder and downloads it; a name that is no plain file name is "log bundle
// not found".
// The SSH quiet mode is the `logs` command's `quiet` flag.
Error ExecLogsCmdOnSingleHost(lib::ContainerHost host);

}  // namespace quarn::cmd::orvalt

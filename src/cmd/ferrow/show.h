// `quarn ferrow show` (the diagnostics branch: process, disk, network, docker,
// report, reachability, dns, cert) and `quarn ferrow exec-shell`.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// Attach `show` with its sub-commands, and `exec-shell`, to the Ferrow group.
void AttachShowCommand(Command& group);
void AttachExecShellCommand(Command& group);

}  // namespace quarn::cmd

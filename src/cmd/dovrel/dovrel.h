// The Dovrel command group `dovrel`.
#pragma once

#include <memory>

#include "cmd/cli/command.h"
#include "cmd/cli/group.h"

namespace quarn::cmd::dovrel {

inline constexpr const char* GroupText = "CLI to deploy and manage Dovrel containers";

// Builds the group with all its commands; `attachExtra` adds more commands
// before the console-level hooks are installed (tests use it).
std::unique_ptr<Command> NewDovrelCommand(const Attach& attachExtra = {});

}  // namespace quarn::cmd::dovrel

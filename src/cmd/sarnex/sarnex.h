// The Sarnex command group `sarnex`.
#pragma once

#include <memory>

#include "cmd/cli/command.h"
#include "cmd/cli/group.h"

namespace quarn::cmd::sarnex {

inline constexpr const char* GroupText = "CLI to deploy and manage Sarnex container";

// Builds the group with all its commands; `attachExtra` adds more commands
// before the console-level hooks are installed (tests use it).
std::unique_ptr<Command> NewSarnexCommand(const Attach& attachExtra = {});

}  // namespace quarn::cmd::sarnex

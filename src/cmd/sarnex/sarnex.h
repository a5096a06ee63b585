// The Sarnex command group `sarnex`.
#pragma once

#include <memory>

#include "cmd/cli/command.h"
#include "cmd/cli/group.h"
#include "cmd/family/group.h"

namespace quarn::cmd::sarnex {

// The Sarnex record of the product family (its hooks and texts).
const product::Product& Record();

// Builds the group with all its commands; `attachExtra` adds more commands
// before the console-level hooks are installed (tests use it).
std::unique_ptr<Command> NewSarnexCommand(const Attach& attachExtra = {});

}  // namespace quarn::cmd::sarnex

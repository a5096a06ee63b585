// The Ferrow command group `ferrow`: every Ferrow command attached below it.
#pragma once

#include <memory>
#include <string>

#include "cmd/cli/command.h"
#include "cmd/cli/group.h"

namespace quarn::cmd {

inline constexpr const char* FerrowGroupText = "CLI to deploy and manage Ferrow containers";

// Builds the Ferrow group with all its commands; `attachExtra` adds more
// commands before the console-level hooks are installed (tests use it).
std::unique_ptr<Command> NewFerrowCommand(const Attach& attachExtra = {});

}  // namespace quarn::cmd

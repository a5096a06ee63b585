// The command groups of quarn in help order: ferrow, orvalt, sarnex, pelmar,
// dovrel. A new product adds its group here.
#pragma once

#include <memory>
#include <vector>

#include "cmd/cli/group.h"
#include "cmd/cli/root.h"

namespace quarn::cmd {

// The groups of the root; `attachFerrow` adds commands to the Ferrow group (tests use it).
std::vector<GroupFactory> Groups(const Attach& attachFerrow = {});

// A fresh root with Groups(attachFerrow).
std::unique_ptr<Command> NewQuarnCommand(const Attach& attachFerrow = {});

}  // namespace quarn::cmd

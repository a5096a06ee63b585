// The root command `quarn`: the groups it is given, `version`, `about` and the
// hidden `completion`; the process's argument list and Execute.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/cli/group.h"

namespace quarn::cmd {

inline constexpr const char* RootText = "CLI to deploy and manage containers based on the manifest file";
inline constexpr const char* ProgramTitle = "Morvane CLI - quarn";

// The process's argument list (element 0 is the program's path). The entry
// point fills and rewrites it; Execute runs the tree on it.
std::vector<std::string>& ProcessArgs();

// Builds one command group of the root.
using GroupFactory = std::function<std::unique_ptr<Command>()>;

// The groups the process's tree attaches, in help order (main sets them before
// the tree is first used).
void SetRootGroups(std::vector<GroupFactory> groups);

// The process's command tree, built on first use from the groups set with
// SetRootGroups. Building it writes no log entry: the entry point reads the line
// with it before it starts logging.
Command& RootCommand();

// A fresh tree: the root with the hidden `completion`, then `groups` in their
// order, then `version` and `about`.
std::unique_ptr<Command> NewRootCommand(const std::vector<GroupFactory>& groups);

std::unique_ptr<Command> NewVersionCommand();
std::unique_ptr<Command> NewAboutCommand();

// "Morvane CLI - quarn" and the program version, one line each.
void PrintVersion(std::ostream& out);
// The legal and privacy notice that `about` prints.
const char* AboutNotice();

// Runs RootCommand() on ProcessArgs() (element 0 skipped); a line the command
// tree refuses ends the process with status 1.
void Execute();

}  // namespace quarn::cmd

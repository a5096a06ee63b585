// What every command group of the tool shares: attaching commands, the
// customisation pass over a group, the console-level pre-run hook and the
// group record itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cmd/cli/command.h"

namespace quarn::cmd {

// Registers a command's flags (on the command it is given).
using FlagSetup = std::function<void(Command& cmd)>;
// Attaches further commands to a group before its customisation runs (tests use it).
using Attach = std::function<void(Command& group)>;

// Creates a command below `parent` with its texts (an empty long help is the
// short help), registers its flags and sets its action (none: it prints its help).
Command& AddCommand(Command& parent, const std::string& use, const std::string& shortHelp,
                    const std::string& longHelp, const FlagSetup& setupFlags, Command::Handler run);

// Applies `step` to `cmd` and then, depth first, to every command below it
// (children in name order).
void ApplyCmdCustomization(Command& cmd, const std::function<void(Command&)>& step);

// The customisation step of a group: on `group` and every command below it,
// installs the pre-run hook that sets the console level from the group's
// `verbose` switch (Debug when on, Info otherwise). A command that already has
// a pre-run hook is a construction error and stops the program.
void InstallConsoleLevelHooks(Command& group);

// The hidden `completion` command (no action, no flags).
std::unique_ptr<Command> NewCompletionCommand();

// A product group: `use` is the product key, `text` its short and long help;
// it accepts unknown flags and has the persistent `verbose` and `help`
// switches. `attach` adds its commands; with `withCompletion` the hidden
// `completion` command is added; then the console-level hooks are installed.
std::unique_ptr<Command> NewGroupCommand(const std::string& use, const std::string& text,
                                         const Attach& attach, bool withCompletion);

}  // namespace quarn::cmd

/*
 * Builds command-tree nodes. AddCommand makes a child with its flags and handler and hangs it on a
 * parent. NewGroupCommand makes a product group with persistent verbose and help flags, lets a
 * callback add its commands, and optionally adds a hidden completion command. Last, it installs a
 * preRun hook on every command in the group that sets the console log level from the verbose flag.
 */
#include "cmd/cli/group.h"

#include "logging/logging.h"

namespace quarn::cmd {

Command& AddCommand(Command& parent, const std::string& use, const std::string& shortHelp,
                    const std::string& longHelp, const FlagSetup& setupFlags, Command::Handler run) {
  // An empty long help falls back to the short help.
  auto cmd = std::make_unique<Command>(use, shortHelp, longHelp.empty() ? shortHelp : longHelp);
  cmd->run = std::move(run);
  // Flags are set up before the command is handed to its parent.
  if (setupFlags) setupFlags(*cmd);
  return parent.AddCommand(std::move(cmd));
}

void ApplyCmdCustomization(Command& cmd, const std::function<void(Command&)>& step) {
  step(cmd);
  for (Command* child : cmd.Commands()) ApplyCmdCustomization(*child, step);
}

void InstallConsoleLevelHooks(Command& group) {
  // Looked up once and may be null. The hook keeps the pointer and reads the value at run time,
  // after parsing.
  Flag* verboseFlag = group.PersistentFlags().Lookup("verbose");
  ApplyCmdCustomization(group, [verboseFlag](Command& cmd) {
    // An existing preRun is not replaced; the conflict is logged at panic level and that command
    // is skipped.
    if (cmd.preRun) {
      logging::MainLogger().Panic().Msgf("%s PreRun is not nil, check in code to see conflict", cmd.Name());
      return;
    }
    cmd.preRun = [verboseFlag](Command&, const std::vector<std::string>&) {
      bool verbose = verboseFlag && verboseFlag->boolValue;
      logging::SetConsoleLevel(verbose ? logging::Level::Debug : logging::Level::Info);
    };
  });
}

std::unique_ptr<Command> NewCompletionCommand() {
  auto cmd =
      std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell");
  cmd->hidden = true;
  return cmd;
}

std::unique_ptr<Command> NewGroupCommand(const std::string& use, const std::string& text,
                                         const Attach& attach, bool withCompletion) {
  auto group = std::make_unique<Command>(use, text, text);
  group->acceptUnknownFlags = true;
  group->PersistentFlags().Bool("verbose", 'v', false, "Show verbose logs");
  group->PersistentFlags().Bool("help", 'h', false, "Print help information");
  if (attach) attach(*group);
  if (withCompletion) group->AddCommand(NewCompletionCommand());
  // Hooks go in last, so commands added by attach and the completion command receive them too.
  InstallConsoleLevelHooks(*group);
  return group;
}

}  // namespace quarn::cmd

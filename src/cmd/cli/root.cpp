/*
 * Builds and runs the command tree. A process-wide argument list and group list, both
 * function-local statics, feed RootCommand, which constructs the tree once on its first call.
 * Execute hands the words after the program path to RunCommandLine. The root carries the
 * completion command, the given groups, the version and about commands, and a pre-run hook that
 * answers a leading "help" word with the whole tree's help.
 */
#include "cmd/cli/root.h"

#include <iostream>
#include <ostream>

#include "common/console.h"
#include "constants/constants.h"
#include "logging/logging.h"

namespace quarn::cmd {

// A function-local static, so the entry point can fill it before any other code reads it.
std::vector<std::string>& ProcessArgs() {
  static std::vector<std::string> args;
  return args;
}

void PrintVersion(std::ostream& out) {
  out << ProgramTitle << "\n" << constants::ProgramVersion << "\n";
  out.flush();
}

const char* AboutNotice() {
  return "Morvane CLI - quarn\n"
         "\n"
         "Legal notice\n"
         "Copyright (c) Morvane. All rights reserved.\n"
         "This program is licensed, not sold, under the licence agreement that came with it.\n"
         "It may be used, copied and passed on only as that agreement allows. It is provided\n"
         "\"as is\", without warranties of any kind, to the extent that the law permits.\n"
         "\n"
         "Privacy notice\n"
         "quarn runs on this workstation and connects only to the hosts named in your manifests\n"
         "and to the management server they name. It sends no usage data anywhere. Its log files\n"
         "(logs/quarn.log and logs/quarn-audit.log beside the program) stay on this workstation;\n"
         "they record host addresses, user names and the command lines you run, with passwords\n"
         "given on the command line replaced by <REDACTED>. Keep and remove these files as your\n"
         "organisation's policies require.\n";
}

std::unique_ptr<Command> NewVersionCommand() {
  auto cmd = std::make_unique<Command>("version", "Get the version of quarn", "Get the version of quarn");
  cmd->run = [](Command&, const std::vector<std::string>&) {
    logging::FileLogger().Debug().Msg("version command start");
    PrintVersion(console::Out());
  };
  return cmd;
}

std::unique_ptr<Command> NewAboutCommand() {
  auto cmd = std::make_unique<Command>("about", "Get legal and privacy information about Quarn",
                                       "Get legal and privacy information about Quarn");
  cmd->run = [](Command&, const std::vector<std::string>&) {
    logging::FileLogger().Debug().Msg("about command start");
    console::Out() << AboutNotice();
    console::Out().flush();
    logging::FileLogger().Debug().Msg("about command end");
  };
  return cmd;
}

namespace {
// Read only when RootCommand first runs; changes after that do not reach the built tree.
std::vector<GroupFactory>& rootGroups() {
  static std::vector<GroupFactory> groups;
  return groups;
}
}  // namespace

void SetRootGroups(std::vector<GroupFactory> groups) {
  rootGroups() = std::move(groups);
}

std::unique_ptr<Command> NewRootCommand(const std::vector<GroupFactory>& groups) {
  auto root = std::make_unique<Command>("quarn", RootText, RootText);
  root->AddCommand(NewCompletionCommand());
  for (const GroupFactory& group : groups) root->AddCommand(group());
  root->acceptUnknownFlags = true;
  // Runs before any command below the root. When that command's first positional word is "help",
  // it prints the root's help, not the command's, and ends the process with status 0.
  root->persistentPreRun = [](Command& cmd, const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "help") {
      console::Out() << cmd.Root().HelpText();
      ExitProcess(0);
    }
  };
  root->PersistentFlags().Bool("help", 'h', false, "Print help information");
  root->AddCommand(NewVersionCommand());
  root->AddCommand(NewAboutCommand());
  return root;
}

Command& RootCommand() {
  // Built once, and later calls return the same tree, so SetRootGroups has to be called before the
  // first call.
  static std::unique_ptr<Command> tree = NewRootCommand(rootGroups());
  return *tree;
}

void Execute() {
  const std::vector<std::string>& args = ProcessArgs();
  // An empty list yields no words instead of stepping past its end.
  std::vector<std::string> words(args.empty() ? args.begin() : args.begin() + 1, args.end());
  // std::cerr is given to the tree as its error stream; Execute only turns a returned error into
  // exit status 1.
  Error err = RunCommandLine(RootCommand(), words, std::cerr);
  if (err) ExitProcess(1);
}

}  // namespace quarn::cmd

// The Ferrow command group `ferrow`.
//
// A Ferrow command is attached with AddFerrowCommand from an attach function
// of its own file, called from NewFerrowCommand (ferrow.cpp), for example:
//
//   void attachDeployCommand(Command& group) {
//     AddFerrowCommand(group, "deploy", "Deploy Ferrow containers", longText,
//                      [](Command& c) {
//                        c.Flags().String("manifest-file", 'm', constants::FerrowManifestPath(),
//                                         "Custom manifest file path");
//                        c.Flags().Bool("yes", 'y', false, "Auto accept all prompts");
//                      },
//                      runDeploy);
//   }
//
// The action reads its flags from the command it receives (c.GetString("manifest-file"),
// c.GetBool("verbose") for the group's switch) or through the references the
// registration returned. Sub-groups such as `show` are attached the same way
// (without an action) and get their commands with AddFerrowCommand on them.
#pragma once

#include <memory>
#include <string>

#include "cmd/cli/command.h"
#include "cmd/cli/group.h"

namespace quarn::cmd {

inline constexpr const char* FerrowGroupText = "CLI to deploy and manage Ferrow containers";

// Attaches a command below `parent` (the Ferrow group, or a command of it such as `show`).
Command& AddFerrowCommand(Command& parent, const std::string& use, const std::string& shortHelp,
                          const std::string& longHelp, const FlagSetup& setupFlags, Command::Handler run);

// Builds the Ferrow group with all its commands; `attachExtra` adds more
// commands before the console-level hooks are installed (tests use it).
std::unique_ptr<Command> NewFerrowCommand(const Attach& attachExtra = {});

}  // namespace quarn::cmd

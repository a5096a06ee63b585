// How a Ferrow command joins the `ferrow` group.
//
// A Ferrow command is attached with AddFerrowCommand from an attach function
// of its own file, called from NewFerrowCommand (ferrow.cpp), for example:
//
//   void AttachDeployCommand(Command& group) {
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

#include <string>

#include "cmd/cli/command.h"
#include "cmd/cli/group.h"

namespace quarn::cmd {

// Attaches a command below `parent` (the Ferrow group, or a command of it such as `show`).
Command& AddFerrowCommand(Command& parent, const std::string& use, const std::string& shortHelp,
                          const std::string& longHelp, const FlagSetup& setupFlags, Command::Handler run);

}  // namespace quarn::cmd

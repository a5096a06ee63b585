/*
 * Forwards a Ferrow command's registration unchanged to AddCommand, moving the handler, and
 * returns the attached command.
 */
#include "cmd/ferrow/command.h"

#include <utility>

namespace quarn::cmd {

Command& AddFerrowCommand(Command& parent, const std::string& use, const std::string& shortHelp,
                          const std::string& longHelp, const FlagSetup& setupFlags, Command::Handler run) {
  return AddCommand(parent, use, shortHelp, longHelp, setupFlags, std::move(run));
}

}  // namespace quarn::cmd

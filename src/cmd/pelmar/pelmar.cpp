#include "cmd/pelmar/pelmar.h"

#include "cmd/productDeploy.h"

namespace quarn::cmd::pelmar {

namespace {

// Every Pelmar command attaches itself here (help lists commands by name).
void attachCommands(Command& group) {
  attachProductDeployCommand(group, DeployProduct::Pelmar);
}

}  // namespace

std::unique_ptr<Command> NewPelmarCommand(const Attach& attachExtra) {
  return NewGroupCommand(
      "pelmar", GroupText,
      [&attachExtra](Command& group) {
        attachCommands(group);
        if (attachExtra) attachExtra(group);
      },
      /*withCompletion=*/true);
}

}  // namespace quarn::cmd::pelmar

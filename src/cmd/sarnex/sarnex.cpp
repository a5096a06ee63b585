#include "cmd/sarnex/sarnex.h"

#include "cmd/productDeploy.h"

namespace quarn::cmd::sarnex {

namespace {

// Every Sarnex command attaches itself here (help lists commands by name).
void attachCommands(Command& group) {
  attachProductDeployCommand(group, DeployProduct::Sarnex);
}

}  // namespace

std::unique_ptr<Command> NewSarnexCommand(const Attach& attachExtra) {
  return NewGroupCommand(
      "sarnex", GroupText,
      [&attachExtra](Command& group) {
        attachCommands(group);
        if (attachExtra) attachExtra(group);
      },
      /*withCompletion=*/true);
}

}  // namespace quarn::cmd::sarnex

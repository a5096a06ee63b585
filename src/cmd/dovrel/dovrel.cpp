#include "cmd/dovrel/dovrel.h"

#include "cmd/productDeploy.h"

namespace quarn::cmd::dovrel {

namespace {

// Every Dovrel command attaches itself here (help lists commands by name).
void attachCommands(Command& group) {
  attachProductDeployCommand(group, DeployProduct::Dovrel);
}

}  // namespace

std::unique_ptr<Command> NewDovrelCommand(const Attach& attachExtra) {
  return NewGroupCommand(
      "dovrel", GroupText,
      [&attachExtra](Command& group) {
        attachCommands(group);
        if (attachExtra) attachExtra(group);
      },
      /*withCompletion=*/true);
}

}  // namespace quarn::cmd::dovrel

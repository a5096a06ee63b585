#include "cmd/orvaltPolicyEngine/orvaltPolicyEngine.h"

#include "cmd/productDeploy.h"

namespace quarn::cmd::orvaltPolicyEngine {

namespace {

// Every Orvalt command attaches itself here (help lists commands by name).
void attachCommands(Command& group) {
  attachProductDeployCommand(group, DeployProduct::Orvalt);
}

}  // namespace

std::unique_ptr<Command> NewOrvaltCommand(const Attach& attachExtra) {
  return NewGroupCommand(
      "orvalt", GroupText,
      [&attachExtra](Command& group) {
        attachCommands(group);
        if (attachExtra) attachExtra(group);
      },
      /*withCompletion=*/true);
}

}  // namespace quarn::cmd::orvaltPolicyEngine

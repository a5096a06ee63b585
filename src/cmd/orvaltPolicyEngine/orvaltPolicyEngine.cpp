/*
 * Builds the `orvalt` command group with completion on: the shared product commands for the Orvalt
 * record, then its deploy, logs and init commands, then any extra commands the caller passes in.
 */
#include "cmd/orvaltPolicyEngine/orvaltPolicyEngine.h"

#include "cmd/orvaltPolicyEngine/logs.h"
#include "cmd/productCommands.h"
#include "cmd/productDeploy.h"
#include "cmd/productGroup.h"
#include "cmd/productInit.h"
#include "cmd/productStatus.h"
#include "cmd/productTeardown.h"

namespace quarn::cmd::orvaltPolicyEngine {

namespace {

// Every Orvalt command attaches itself here (help lists commands by name).
void attachCommands(Command& group) {
  const product::Product& p = product::Orvalt();
  product::attachShowCommand(group, p);
  product::attachExecShellCommand(group, p);
  product::attachRestartCommand(group, p);
  product::attachStatusCommand(group, p);
  product::attachDestroyCommand(group, p);
  product::attachStopCommand(group, p);
  // Deploy and init pick the product by an enum tag rather than by the Product record the calls
  // above take.
  attachProductDeployCommand(group, DeployProduct::Orvalt);
  attachLogsCommand(group);
  AttachProductInitCommand(group, InitProduct::Orvalt);
}

}  // namespace

// The lambda holds attachExtra by reference, so the caller's Attach must still be alive whenever
// the group runs it. An empty Attach adds nothing.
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

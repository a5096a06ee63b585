#include "cmd/orvalt/orvalt.h"

#include "cmd/family/commands.h"
#include "cmd/family/deploy.h"
#include "cmd/family/group.h"
#include "cmd/family/init.h"
#include "cmd/family/status.h"
#include "cmd/family/teardown.h"
#include "cmd/orvalt/logs.h"

namespace quarn::cmd::orvalt {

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
  attachProductDeployCommand(group, DeployProduct::Orvalt);
  attachLogsCommand(group);
  AttachProductInitCommand(group, InitProduct::Orvalt);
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

}  // namespace quarn::cmd::orvalt

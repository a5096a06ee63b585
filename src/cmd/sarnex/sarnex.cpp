#include "cmd/sarnex/sarnex.h"

#include "cmd/family/commands.h"
#include "cmd/family/deploy.h"
#include "cmd/family/group.h"
#include "cmd/family/init.h"
#include "cmd/family/status.h"
#include "cmd/family/teardown.h"
#include "cmd/sarnex/logs.h"
#include "cmd/sarnex/update.h"

namespace quarn::cmd::sarnex {

namespace {

// Every Sarnex command attaches itself here (help lists commands by name).
void attachCommands(Command& group) {
  const product::Product& p = product::Sarnex();
  product::attachShowCommand(group, p);
  product::attachExecShellCommand(group, p);
  product::attachRestartCommand(group, p);
  product::attachStatusCommand(group, p);
  product::attachDestroyCommand(group, p);
  product::attachStopCommand(group, p);
  attachProductDeployCommand(group, DeployProduct::Sarnex);
  attachLogsCommand(group);
  AttachProductInitCommand(group, InitProduct::Sarnex);
  attachUpdateCommand(group);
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

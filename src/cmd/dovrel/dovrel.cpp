#include "cmd/dovrel/dovrel.h"

#include "cmd/dovrel/logs.h"
#include "cmd/family/commands.h"
#include "cmd/family/deploy.h"
#include "cmd/family/group.h"
#include "cmd/family/init.h"
#include "cmd/family/status.h"
#include "cmd/family/teardown.h"

namespace quarn::cmd::dovrel {

namespace {

// Every Dovrel command attaches itself here (help lists commands by name).
void attachCommands(Command& group) {
  const product::Product& p = product::Dovrel();
  product::attachShowCommand(group, p);
  product::attachExecShellCommand(group, p);
  product::attachRestartCommand(group, p);
  product::attachStatusCommand(group, p);
  product::attachDestroyCommand(group, p);
  product::attachStopCommand(group, p);
  attachProductDeployCommand(group, DeployProduct::Dovrel);
  attachLogsCommand(group);
  AttachProductInitCommand(group, InitProduct::Dovrel);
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

#include "cmd/pelmar/pelmar.h"

#include "cmd/family/commands.h"
#include "cmd/family/deploy.h"
#include "cmd/family/group.h"
#include "cmd/family/init.h"
#include "cmd/family/status.h"
#include "cmd/family/teardown.h"
#include "cmd/pelmar/logs.h"

namespace quarn::cmd::pelmar {

namespace {

// Every Pelmar command attaches itself here (help lists commands by name).
void attachCommands(Command& group) {
  const product::Product& p = product::Pelmar();
  product::attachShowCommand(group, p);
  product::attachExecShellCommand(group, p);
  product::attachRestartCommand(group, p);
  product::attachStatusCommand(group, p);
  product::attachDestroyCommand(group, p);
  product::attachStopCommand(group, p);
  attachProductDeployCommand(group, DeployProduct::Pelmar);
  attachLogsCommand(group);
  AttachProductInitCommand(group, InitProduct::Pelmar);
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

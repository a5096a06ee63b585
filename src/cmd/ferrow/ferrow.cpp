#include "cmd/ferrow/ferrow.h"

#include "cmd/ferrow/deploy.h"
#include "cmd/ferrow/destroy.h"
#include "cmd/ferrow/init.h"
#include "cmd/ferrow/list.h"
#include "cmd/ferrow/logs.h"
#include "cmd/ferrow/show.h"
#include "cmd/ferrow/status.h"

namespace quarn::cmd {

namespace {

// Every Ferrow command attaches itself here (the order does not matter: help
// lists commands by name).
void attachFerrowCommands(Command& group) {
  AttachDeployCommand(group);
  AttachDestroyCommand(group);
  AttachStopCommand(group);
  AttachRestartCommand(group);
  AttachLogsCommand(group);
  AttachLogOverrideCommand(group);
  AttachListCommand(group);
  AttachStatusCommand(group);
  AttachShowCommand(group);
  AttachExecShellCommand(group);
  AttachInitCommand(group);
  AttachEditCommand(group);
}

}  // namespace

std::unique_ptr<Command> NewFerrowCommand(const Attach& attachExtra) {
  return NewGroupCommand(
      "ferrow", FerrowGroupText,
      [&attachExtra](Command& group) {
        attachFerrowCommands(group);
        if (attachExtra) attachExtra(group);
      },
      /*withCompletion=*/false);
}

}  // namespace quarn::cmd

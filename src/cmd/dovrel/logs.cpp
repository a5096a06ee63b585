/*
 * Builds one lazily created ProductLogsCommand for Dovrel and binds the product to it when the
 * command is attached. The per-host step reads its quiet flag and log plan to bundle the host's
 * "dovrel" folder.
 */
#include "cmd/dovrel/logs.h"

#include "cmd/family/logs.h"
#include "constants/constants.h"

namespace quarn::cmd::dovrel {

namespace {

// This is a function-local static, so AttachLogsCommand and ExecLogsCmdOnSingleHost use the same
// object, and the step sees the quiet value of the running command.
ProductLogsCommand& command() {
  static ProductLogsCommand c{
      .plan = {"Dovrel", constants::DovrelContainerName, "dovrel.log", constants::DovrelLogBundleName, true},
      .startLine = "Dovrel: logs command start",
      .failedHostText = "failed to retrieve logs from Dovrel deployment in %s",
      .defaultManifest = constants::DovrelManifestPath,
      .singleHost = ExecLogsCmdOnSingleHost,
  };
  return c;
}

}  // namespace

void AttachLogsCommand(Command& group, const product::Product& p) {
  command().product = &p;
  AttachProductLogsCommand(group, command());
}

Error ExecLogsCmdOnSingleHost(lib::ContainerHost host) {
  return HostFolderLogsBundle(host, command().quiet, command().plan, "dovrel", "dovrel_logs_dir.tar.gz");
}

}  // namespace quarn::cmd::dovrel

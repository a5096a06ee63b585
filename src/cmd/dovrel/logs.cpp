#include "cmd/dovrel/logs.h"

#include "cmd/productLogs.h"
#include "constants/constants.h"

namespace quarn::cmd::dovrel {

namespace {

ProductLogsCommand& command() {
  static ProductLogsCommand c{
      .spec = {"Dovrel", constants::DovrelContainerName, "dovrel.log", constants::DovrelLogBundleName, true},
      .startLine = "Dovrel: logs command start",
      .failedHostText = "failed to retrieve logs from Dovrel deployment in %s",
      .defaultManifest = constants::DovrelManifestPath,
      .product = product::Dovrel,
      .singleHost = ExecLogsCmdOnSingleHost,
  };
  return c;
}

}  // namespace

bool& logsQuiet() {
  return command().quiet;
}

void attachLogsCommand(Command& group) {
  AttachProductLogsCommand(group, command());
}

Error ExecLogsCmdBySSH(const std::vector<lib::ContainerHost>& hosts) {
  return RunProductLogsHosts(command(), hosts);
}

Error ExecLogsCmdOnSingleHost(lib::ContainerHost host) {
  return HostFolderLogsBundle(host, logsQuiet(), command().spec, "dovrel", "dovrel_logs_dir.tar.gz");
}

}  // namespace quarn::cmd::dovrel

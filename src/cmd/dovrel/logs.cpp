#include "cmd/dovrel/logs.h"

#include "cmd/productLogs.h"
#include "constants/constants.h"

namespace quarn::cmd::dovrel {

namespace {

const ProductLogsSpec& spec() {
  static const ProductLogsSpec s{"Dovrel", constants::DovrelContainerName, "dovrel.log",
                                 constants::DovrelLogBundleName, true};
  return s;
}

}  // namespace

bool& logsQuiet() {
  static bool quiet = false;
  return quiet;
}

void attachLogsCommand(Command& group) {
  ProductLogsCommand def;
  def.spec = spec();
  def.startLine = "Dovrel: logs command start";
  def.defaultManifest = constants::DovrelManifestPath();
  def.product = &product::Dovrel();
  def.setQuiet = [](bool q) { logsQuiet() = q; };
  def.bySSH = ExecLogsCmdBySSH;
  AttachProductLogsCommand(group, def);
}

Error ExecLogsCmdBySSH(const std::vector<lib::ContainerHost>& hosts) {
  RunLogsHostLoop(hosts, logsQuiet(), ExecLogsCmdOnSingleHost,
                  "failed to retrieve logs from Dovrel deployment in %s");
  return Error();
}

Error ExecLogsCmdOnSingleHost(lib::ContainerHost host) {
  return HostFolderLogsBundle(host, logsQuiet(), spec(), "dovrel", "dovrel_logs_dir.tar.gz");
}

}  // namespace quarn::cmd::dovrel

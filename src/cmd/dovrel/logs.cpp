#include "cmd/dovrel/logs.h"

#include "cmd/productLogs.h"
#include "constants/constants.h"
#include "manifest/dovrel_manifest/dovrel_parse.h"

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
  def.load = [](const std::string& path) -> Result<ProductLogsCommand::Loaded> {
    Result<manifest::dovrel::Manifest> m = manifest::dovrel::Parse(path);
    if (!m.ok()) return m.error();
    ProductLogsCommand::Loaded l;
    l.hosts = m->GetDovrelContainerHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
    l.permissions = m->Permissions;
    return l;
  };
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

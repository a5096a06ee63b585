/*
 * Hooks Pelmar into the shared logs command and packs the Pelmar log folder for download. A single
 * static ProductLogsCommand holds the plan, the texts and the per-host callback. AttachLogsCommand
 * sets its product before attaching, and ExecLogsCmdOnSingleHost reads the parsed quiet flag from
 * that same object. CopyPelmarLogsDirFromHost opens and closes its own connection for a deployment
 * whose container did not come up.
 */
#include "cmd/pelmar/logs.h"

#include "cmd/family/logs.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::pelmar {

using logging::FileLogger;
using logging::MainLogger;

namespace {

constexpr const char* kCopyName = "pelmar_logs_dir.tar.gz";

// A function-local static, so the attach step and the per-host callback see one object and its
// flags.
ProductLogsCommand& command() {
  static ProductLogsCommand c{
      .plan = {"Pelmar", constants::PelmarContainerName, "pelmar.log", constants::PelmarLogBundleName, true},
      .startLine = "pelmar: logs command start",
      .failedHostText = "failed to retrieve logs from Pelmar deployment in %s",
      .defaultManifest = constants::PelmarManifestPath,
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
  return HostFolderLogsBundle(host, command().quiet, command().plan, "pelmar", kCopyName);
}

Error CopyPelmarLogsDirFromHost(lib::ContainerHost host) {
  MainLogger().Debug().Msgf("Retrieve Pelmar logs dir from %s", host.Address);
  Result<std::unique_ptr<lib::Client>> opened = ConnectForLogs(host);
  if (!opened.ok()) return opened.error();
  lib::Client& client = **opened;
  lib::ClientCloser closer(client);

  const std::string scratch = LogsScratchFolder(host);
  const std::string folder = constants::GetSharedFolderAtRemote(host.HostWorkingDir) + "/pelmar";
  const std::string copy = scratch + "/" + kCopyName;
  const std::string prefix = FileCommandPrefix(host);
  const std::string q = lib::ShellQuote(copy);
  // A single remote shell line. It copies logs into a fresh timestamped folder under the scratch
  // dir using the host's command prefix, gives that folder to the current user, tars it into the
  // bundle and deletes the folder. Any failing step skips straight to "Error copying". The doubled
  // %% survives Sprintf as date's %s%N.
  const std::string cmd = Sprintf(
      "tmpdir=%s/logs_tmp_$(date +%%s%%N) && mkdir -p \"$tmpdir\" && %scp -r %s \"$tmpdir\" && "
      "%schown -R $(whoami):$(id -gn) \"$tmpdir\" && tar -czf %s -C \"$tmpdir\" logs && rm -rf \"$tmpdir\" "
      "&& "
      "test -f %s && echo File copied || echo Error copying",
      lib::ShellQuote(scratch), prefix, lib::ShellQuote(folder + "/logs"), prefix, q, q);
  lib::CmdResult res = client.ExecCmdWithResult(cmd);
  FileLogger().Info().Msgf("Copy logs from %s/logs dir: %s", folder, res.output);
  if (res.error) FileLogger().Info().Str("logs", res.output).Send();
  // Success is read from the echoed marker, not from the exit status. On failure any partial
  // bundle is removed.
  if (res.output.find("File copied") == std::string::npos) {
    lib::RemoveRemoteFilesCopied(client, copy);
    return NewError("failed to copy log from container");
  }
  // Saved locally under kCopyName with the host address and a timestamp added.
  return DownloadLogBundle(client, host, copy,
                           lib::AddTimeStampToFilename(lib::AddIPAddressToFilename(kCopyName, host.Address)),
                           BundleOwner::UserAndGroup);
}

}  // namespace quarn::cmd::pelmar

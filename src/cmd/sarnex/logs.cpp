/*
 * Runs the sarnex logs command. It parses the manifest, picks hosts (optionally filtered by --ip),
 * and either follows one container's docker logs or fetches a log bundle from each host. For a
 * bundle, each host packs the container's .log files into an archive, copies it to a scratch
 * folder, deletes it inside the container and downloads the copy. LogsQuiet is a process-wide flag
 * set from --quiet before LogsCmd runs, and it is read for each host.
 */
#include "cmd/sarnex/logs.h"

#include "cmd/cli/group.h"
#include "cmd/family/logs.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/sarnex/warning.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/sarnex/parse.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::sarnex {

using logging::FileLogger;
using logging::MainLogger;

namespace {

constexpr const char* kLogDir = "/var/log/morvane/ferrow/sarnex/";
// Must name the file that the tar command creates inside kLogDir.
constexpr const char* kArchive = "/var/log/morvane/ferrow/sarnex/sarnex_logs.tar.gz";

const ProductLogsPlan& plan() {
  static const ProductLogsPlan s{"Sarnex", constants::SarnexContainerName, "sarnex.log",
                                 constants::SarnexLogBundleName, true};
  return s;
}

// In follow mode every path ends the process. Otherwise it returns normally once LogsCmd succeeds.
void runLogs(Command& c, const std::vector<std::string>&) {
  FileLogger().Debug().Msg("sarnex: logs command start");
  const std::string path = c.GetString("manifest-file");
  MainLogger().Debug().Msg("Using Manifest: " + path);
  Result<manifest::sarnex::Manifest> m = manifest::sarnex::Parse(path);
  if (!m.ok()) {
    MainLogger().Error().Err(m.error()).Msg("");
    ExitProcess(1);
  }
  const lib::DeployEngine engine = lib::ParseDeployEngine(m->Engine);
  const std::vector<lib::ContainerHost> all =
      m->GetSarnexHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
  const std::vector<std::string> ips = c.GetStringArray("ip");
  const bool follow = c.GetBool("follow");
  std::vector<lib::ContainerHost> hosts = all;
  // Without --ip every manifest host is used. An --ip list that matches nothing is fatal.
  if (!ips.empty()) {
    hosts = lib::FilterHosts(all, ips);
    if (hosts.empty()) {
      MainLogger().Fatal().Msg("No Sarnex container matches the search criteria. Exiting");
      ExitProcess(1);
    }
    // Only the first matched host is followed, even when several IPs match.
    if (follow && ips.size() > 1) MainLogger().Warn().Msg("Following the container logs");
  }

  if (follow) {
    // Reached when the manifest lists no hosts and no --ip was given.
    if (hosts.empty()) {
      MainLogger().Fatal().Msg("No Sarnex container matches the search criteria. Exiting");
      ExitProcess(1);
    }
    const lib::ContainerHost& host = hosts.front();
    // A follow that never started failed its host; one ended by the user did not.
    if (Error err = FollowContainerLogs(host)) {
      LogHostFailure(err, Sprintf("failed to retrieve logs from Sarnex deployment in %s", host.Address));
      ReportFailedHosts(std::vector<lib::ContainerHost>{host});
      ExitProcess(1);
    }
    ExitProcess(0);
  }

  // The duplicate-container check sees every manifest host. The sudo warnings cover only the
  // selected hosts.
  CheckAndWarnMultipleSarnexContainer(all);
  const lib::Permissions& p = m->Permissions;
  lib::CheckAndPrintNonSudoWarnings(p.Docker.NoSudo, p.FileOperations.NoSudo, p.System.NoSudo,
                                    p.Network.NoSudo, hosts);
  // Must be set before LogsCmd, because the per-host code reads it.
  LogsQuiet() = c.GetBool("quiet");
  if (Error err = LogsCmd(engine, hosts)) {
    if (ReportFailedHosts(err)) ExitProcess(1);
    MainLogger().Error().Err(err).Msg("failed to retrieve logs from Sarnex container");
    ExitProcess(1);
  }
}

}  // namespace

bool& LogsQuiet() {
  static bool quiet = false;
  return quiet;
}

void AttachLogsCommand(Command& group) {
  const char* text = "Get logs from the Sarnex container deployed";
  AddCommand(
      group, "logs", text, text,
      [](Command& c) {
        c.Flags().String("manifest-file", 'm', constants::SarnexManifestPath(), "Custom manifest file path");
        c.Flags().StringArray("ip", 'p', {}, "Hostname or IP as specified in the manifest for filtering");
        c.Flags().Bool("follow", 'f', false,
                       "Follow/View logs of a Sarnex container specified by ip (-p) option");
        c.Flags().Bool("quiet", 'q', false, "Quiet mode: interactive ssh password prompts are disabled");
      },
      runLogs);
}

// Only SSH is handled. Ansible logs a warning and then fails like any other engine.
Error LogsCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts) {
  if (engine == lib::DeployEngine::SSH) return ExecLogsCmdBySSH(hosts);
  if (engine == lib::DeployEngine::Ansible) MainLogger().Warn().Msg("Ansible engine is yet to be supported");
  return NewError("deployment type not supported");
}

Error ExecLogsCmdBySSH(const std::vector<lib::ContainerHost>& hosts) {
  return RunLogsHostLoop(hosts, LogsQuiet(), ExecLogsCmdOnSingleHost,
                         "failed to retrieve logs from Sarnex deployment in %s");
}

// `host` is a copy, so setting SSHQuietMode does not change the caller's host list. The closer
// closes the client on every return.
Error ExecLogsCmdOnSingleHost(lib::ContainerHost host) {
  MainLogger().Info().Msgf("Retrieve Sarnex container logs from %s", host.Address);
  host.SSHQuietMode = LogsQuiet();
  Result<std::unique_ptr<lib::Client>> opened = ConnectForLogs(host);
  if (!opened.ok()) return opened.error();
  lib::Client& client = **opened;
  lib::ClientCloser closer(client);

  const std::string scratch = LogsScratchFolder(host);
  if (Error err = EnsureLogsScratchFolder(client, host, scratch)) return err;
  const std::string docker = lib::GetDockerCommand(host);

  lib::CmdResult packed = client.ExecCmdWithResult(
      docker + Sprintf(" exec sarnex bash -c 'cd %s && tar -czvf sarnex_logs.tar.gz *.log'", kLogDir));
  if (packed.error) {
    Error hostError;
    if (HandleLogsArchiveFailure(client, packed, plan(), host, scratch, hostError)) return hostError;
    return packed.error;
  }
  // `||` makes the command succeed either way, so the printed text is the real answer and the
  // output is checked for it.
  lib::CmdResult found = client.ExecCmdWithResult(
      docker + Sprintf(" exec sarnex bash -c 'test -f %s' && echo File exists || echo File does not exist ",
                       kArchive));
  if (found.error) return found.error;
  if (found.output.find("File exists") == std::string::npos) return NewError("log bundle not found");

  const std::string copy = scratch + "/" + constants::SarnexAppLogBundleName;
  const std::string q = lib::ShellQuote(copy);
  lib::CmdResult copied = client.ExecCmdWithResult(Sprintf(
      "%s cp sarnex:%s %s && test -f %s && echo File copied || echo Error copying", docker, kArchive, q, q));
  if (copied.error) return copied.error;
  // A failed copy may leave a partial file behind, so it is removed before returning.
  if (copied.output.find("File copied") == std::string::npos) {
    lib::RemoveRemoteFilesCopied(client, copy);
    return NewError("failed to copy log from container");
  }
  // The archive is deleted inside the container before the download. If that deletion fails, the
  // scratch copy is removed too.
  lib::CmdResult removed =
      client.ExecCmdWithResult(docker + Sprintf(" exec sarnex bash -c 'rm -rf %s'", kArchive));
  if (removed.error) {
    lib::RemoveRemoteFilesCopied(client, copy);
    return removed.error;
  }
  // The local file name carries the host address and a timestamp, so bundles from several hosts or
  // runs do not overwrite each other.
  return DownloadLogBundle(client, host, copy,
                           lib::AddTimeStampToFilename(
                               lib::AddIPAddressToFilename(constants::SarnexAppLogBundleName, host.Address)),
                           BundleOwner::UserAndGroup);
}

// Streams the container's output until the follow ends. An error only reflects a follow that could
// not run or ended in failure.
Error FollowContainerLogs(const lib::ContainerHost& host) {
  MainLogger().Info().Msgf("Follow logs of Sarnex from %s", host.Address);
  return lib::FollowCommandOutput(lib::GetDockerCommand(host) + " logs --follow sarnex ", host);
}

}  // namespace quarn::cmd::sarnex

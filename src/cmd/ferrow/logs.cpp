/*
 * Implements the ferrow `logs` and `log-override` commands. Each run function parses the manifest
 * and picks hosts through selectHosts, stops on an empty selection, and passes the hosts to
 * LogsCmd or LogOverrideCmd, which send SSH deployments to per-host steps. The per-host steps read
 * their options from the function-local static settings objects, so a run function has to fill
 * CurrentLogsSettings or CurrentLogOverrideSettings before it dispatches. Failed hosts are
 * gathered into HostsFailed, and the run functions exit with status 1 on any returned error.
 * Follow mode streams one host's console log instead of downloading bundles.
 */
#include "cmd/ferrow/logs.h"

#include <filesystem>
#include <ostream>

#include "cmd/ferrow/command.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/kit/logBundle.h"
#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "common/workerPool.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/parse.h"
#include "quarnLib/client.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd {

using logging::FileLogger;
using logging::MainLogger;

namespace {

// Written only to the file logger, once per run, when quiet is set; the per-host steps carry quiet
// into each host copy's SSHQuietMode.
constexpr const char* kQuietNotice =
    "Quiet mode: Interactive ssh password prompts are disabled. If public key authentication is enabled and "
    "fails, it will attempt to use any password specified in the manifest file; if none is available, it "
    "will fail silently without prompting for a password. ";
// The fatal text for every path whose host selection came out empty.
constexpr const char* kNoMatch = "No Ferrow containers match the search criteria. Exiting";
// The name the snapshot script leaves in the container's working directory; the copy in the
// scratch folder keeps it, and the downloaded file adds the host address and a timestamp to it.
constexpr const char* kBundleName = "ferrow_snap.tar.gz";
// Used only when the container is stopped or absent: GetDockerLogs writes the console log under
// this name in the scratch folder and archives it as kConsoleBundleName.
constexpr const char* kConsoleLogName = "vpnserver.log";
constexpr const char* kConsoleBundleName = "vpnserver.log.tar.gz";

// What selectHosts returns: the parsed manifest, kept for its permission settings, the engine
// parsed from its Engine text, and the hosts left after filtering.
struct Selection {
  manifest::Manifest manifest;
  lib::DeployEngine engine = lib::DeployEngine::SSH;
  std::vector<lib::ContainerHost> hosts;
  bool filtered = false;  // a label, node number or address was given
};

// Manifest, engine and host selection of both commands; ends the process on a
// manifest that does not parse.
Selection selectHosts(Command& c, const std::string& labelFlag, bool singleHost) {
  // The path comes from the manifest-file flag, which defaults to FerrowManifestPath.
  Result<manifest::Manifest> m = manifest::Parse(c.GetString("manifest-file"));
  if (!m.ok()) {
    MainLogger().Error().Err(m.error()).Msg("");
    ExitProcess(1);
  }
  Selection sel;
  sel.manifest = std::move(m).value();
  sel.engine = lib::ParseDeployEngine(sel.manifest.Engine);
  const std::vector<std::string> ips = c.GetStringArray("ip");
  const std::vector<std::string> nodes = c.GetStringArray("node-number");
  std::string labels = c.GetString(labelFlag);
  // A flag counts as given only when its value is non-empty; a label flag written with an empty
  // value is handled just below.
  sel.filtered = !labels.empty() || !ips.empty() || !nodes.empty();
  // A label flag given with an empty value names no label: it selects nothing.
  if (c.Changed(labelFlag) && labels.empty()) {
    // Changed tells a flag written on the command line apart from its default. The lone comma
    // replaces the empty value, and filtered is forced so callers such as follow mode treat the
    // run as filtered.
    labels = ",";
    sel.filtered = true;
  }
  // All Ferrow hosts of the manifest, each carrying the manifest's SSH user name and key path.
  std::vector<lib::ContainerHost> all =
      sel.manifest.GetFerrowHosts(sel.manifest.GetSSHCredsUserName(), sel.manifest.GetSSHCredsKeyPath());
  // singleHost is true only in follow mode, where runLogs then uses the first host of the result.
  sel.hosts = lib::FilterHostsUnion(all, labels, nodes, singleHost, ips);
  return sel;
}

// Passes the four no-sudo settings (docker, file operations, system, network) together with the
// selected hosts to the library's warning check.
void printNonSudoWarnings(const Selection& sel) {
  const lib::Permissions& p = sel.manifest.Permissions;
  lib::CheckAndPrintNonSudoWarnings(p.Docker.NoSudo, p.FileOperations.NoSudo, p.System.NoSudo,
                                    p.Network.NoSudo, sel.hosts);
}

// Both commands share these flags and differ only in the label's short letter, because
// log-override already uses -l for log-level.
void addSelectionFlags(Command& c, char labelShort) {
  c.Flags().String("manifest-file", 'm', constants::FerrowManifestPath(), "Custom manifest file path");
  c.Flags().StringArray("ip", 'p', {}, "Hostname or IP as specified in the manifest for filtering");
  c.Flags().StringArray("node-number", 'n', {}, "Node number as listed in manifest for filtering");
  c.Flags().String("label", labelShort, "", "Filter hosts by label");
}

// ---- logs ------------------------------------------------------------------------------

void runLogs(Command& c, const std::vector<std::string>&) {
  FileLogger().Debug().Msg("ferrow-server: logs command start");
  MainLogger().Debug().Msg("Using Manifest: " + c.GetString("manifest-file"));
  // follow doubles as the singleHost argument of the selection.
  const bool follow = c.GetBool("follow");
  Selection sel = selectHosts(c, "label", follow);

  // The follow path never writes CurrentLogsSettings().quiet and prints no no-sudo warnings.
  if (follow) {
    if (sel.hosts.empty()) {
      MainLogger().Fatal().Msg(kNoMatch);
      ExitProcess(1);
    }
    // With no label, node number or address, follow only warns and returns with status 0 instead
    // of streaming some manifest host.
    if (!sel.filtered) {
      MainLogger().Warn().Msg(
          "To follow/view logs of a FerrowServer deployed, use along with either node-number (-n) or ip(-p) "
          "option");
      return;
    }
    const lib::ContainerHost& host = sel.hosts.front();
    // A follow that never started failed its host; one ended by the user did not.
    if (Error err = FollowContainerLogs(host)) {
      LogHostFailure(err, Sprintf("failed to retrieve logs from Ferrow container in %s", host.Address));
      // The single followed host is reported as a one-element failed list before the exit with
      // status 1.
      ReportFailedHosts(std::vector<lib::ContainerHost>{host});
      ExitProcess(1);
    }
    return;
  }

  if (sel.hosts.empty()) {
    MainLogger().Fatal().Msg(kNoMatch);
    ExitProcess(1);
  }
  printNonSudoWarnings(sel);
  // Has to be set before LogsCmd, because ExecLogsCmdBySSH and ExecLogsCmdOnSingleHost read quiet
  // from the shared settings.
  CurrentLogsSettings().quiet = c.GetBool("quiet");
  if (Error err = LogsCmd(sel.engine, sel.hosts)) {
    // When ReportFailedHosts recognises the error and prints its hosts, the process exits at once;
    // otherwise the error is logged whole. Both paths exit with status 1.
    if (ReportFailedHosts(err)) ExitProcess(1);
    MainLogger().Error().Err(err).Msg("failed to retrieve logs from Ferrow container");
    ExitProcess(1);
  }
}

// ---- log-override ------------------------------------------------------------------------

void runLogOverride(Command& c, const std::vector<std::string>&) {
  FileLogger().Debug().Msg("ferrow-server: log-override command start");
  MainLogger().Debug().Msg("Using Manifest: " + c.GetString("manifest-file"));
  // Filled before validation and before any host runs, since ExecLogOverrideCmdOnSingleHost reads
  // these fields for every host.
  LogOverrideSettings& s = CurrentLogOverrideSettings();
  s.clear = c.GetBool("clear");
  s.logLevel = c.GetInt("log-level");
  s.duration = c.GetInt("duration");
  s.quiet = c.GetBool("quiet");
  // Validated before the manifest is parsed, so bad options fail first, even when the manifest
  // would not parse.
  const std::string invalid = CheckLogOverrideOptions(s.clear, s.logLevel, s.duration);
  if (!invalid.empty()) {
    MainLogger().Fatal().Msg(invalid);
    ExitProcess(1);
  }

  Selection sel = selectHosts(c, "label", false);
  if (sel.hosts.empty()) {
    MainLogger().Fatal().Msg(kNoMatch);
    ExitProcess(1);
  }
  printNonSudoWarnings(sel);

  // When prompts are auto-accepted, the confirmation is skipped and only a file-log line records
  // it.
  if (lib::AcceptAllPrompts()) {
    FileLogger().Info().Msg("Log-override command execution auto-accepted by user provided parameter");
  } else {
    // Only addresses and node numbers count here, unlike Selection::filtered, which also counts a
    // label; this choice alone picks the prompt's wording.
    const bool filtered = !c.GetStringArray("ip").empty() || !c.GetStringArray("node-number").empty();
    Result<bool> answer =
        lib::HandleUserPrompt(LogOverridePrompt(filtered, s.clear, s.logLevel, s.duration, sel.hosts));
    // An unreadable answer exits with status 1. A declined one exits with status 0 before any host
    // is touched.
    if (!answer.ok()) {
      MainLogger()
          .Fatal()
          .Err(answer.error())
          .Msg("Exiting log-override command. Reason: User response could not be read");
      ExitProcess(1);
    }
    if (!*answer) {
      FileLogger().Info().Msg("Exiting log-override command. Reason: User declined");
      ExitProcess(0);
    }
  }

  if (Error err = LogOverrideCmd(sel.engine, sel.hosts)) {
    if (ReportFailedHosts(err)) ExitProcess(1);
    MainLogger().Error().Err(err).Msg("Overriding log level in Ferrow containers has failed");
    ExitProcess(1);
  }
}

}  // namespace

// A function-local static: one instance per process, created on first call. The run functions
// write it and the per-host steps read it.
LogsSettings& CurrentLogsSettings() {
  static LogsSettings s;
  return s;
}

LogOverrideSettings& CurrentLogOverrideSettings() {
  static LogOverrideSettings s;
  return s;
}

// The short and long help share one text.
void AttachLogsCommand(Command& group) {
  const char* text = "Get logs from the Ferrow containers deployed";
  AddFerrowCommand(
      group, "logs", text, text,
      [](Command& c) {
        addSelectionFlags(c, 'l');
        c.Flags().Bool(
            "follow", 'f', false,
            "Follow/View logs of a Ferrow container specified by node-number (-n) or ip (-p) option");
        c.Flags().Bool("quiet", 'q', false, "Quiet mode: interactive ssh password prompts are disabled");
      },
      runLogs);
}

void AttachLogOverrideCommand(Command& group) {
  const char* text = "Override log level in one or more Ferrow containers deployed";
  AddFerrowCommand(
      group, "log-override", text, text,
      [](Command& c) {
        addSelectionFlags(c, 'L');
        c.Flags().Bool("yes", 'y', false, "Auto accept all prompts");
        c.Flags().Bool("clear", 'c', false, "Restore log level to default value set by Vantor Console");
        // The defaults 30 and 0 matter: CheckLogOverrideOptions compares against exactly these
        // values to detect clear combined with other options.
        c.Flags().Int("duration", 'd', 30,
                      "Duration in minutes for the log level override; -1 to set log level indefinitely");
        c.Flags().Int("log-level", 'l', 0, "Desired log level to be set (1-Error, 2-Warn, 3-Info, 4-Debug)");
        c.Flags().Bool("quiet", 'q', false, "Quiet mode: interactive ssh password prompts are disabled");
      },
      runLogOverride);
}

// An overload that drops the host error and keeps only whether the output was classified.
bool ReportFerrowContainerFailure(const lib::CmdResult& res, const lib::ContainerHost& host) {
  Error ignored;
  return ReportFerrowContainerFailure(res, host, ignored);
}

bool ReportFerrowContainerFailure(const lib::CmdResult& res, const lib::ContainerHost& host,
                                  Error& hostError) {
  // Reset first, so a reused Error never carries an old value into a false or not-deployed result.
  hostError = Error();
  // The checks run in a fixed order: not running, then not deployed, then docker daemon errors,
  // and the first match decides. Not running marks the failure as shown, so the host counts as
  // failed without a second message.
  if (lib::CheckIfContainerNotRunning(res.output)) {
    MainLogger().Info().Msgf("Ferrow container was not running on %s\n", host.Address);
    hostError = FailureShown(res.error);
    return true;
  }
  // A missing container is reported, but hostError stays empty, so ExecLogOverrideCmdOnSingleHost
  // returns success for that host.
  if (lib::CheckIfContainerNotDeployed(res.output)) {
    MainLogger().Info().Msgf("Ferrow container was not deployed on %s\n", host.Address);
    return true;
  }
  // LogDockerDaemonError logs a daemon that is down or refusing the user and reports whether it
  // did; false leaves an unclassified failure for the caller.
  if (!lib::LogDockerDaemonError(res)) return false;
  hostError = FailureShown(res.error);
  return true;
}

// Ansible logs a warning before the error; any other engine returns the same error without a
// warning.
Error LogsCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts) {
  if (engine == lib::DeployEngine::SSH) return ExecLogsCmdBySSH(hosts);
  if (engine == lib::DeployEngine::Ansible) MainLogger().Warn().Msg("Ansible engine is yet to be supported");
  return NewError("deployment type not supported");
}

Error ExecLogsCmdBySSH(const std::vector<lib::ContainerHost>& hosts) {
  if (CurrentLogsSettings().quiet) FileLogger().Info().Msg(kQuietNotice);
  // Each callback writes only its own slot, and the failed list is rebuilt afterwards in the
  // original host order.
  std::vector<bool> hostFailed(hosts.size(), false);
  RunHostsInOrder(hosts.size(), [&](size_t i) {
    const lib::ContainerHost& host = hosts[i];
    if (Error err = ExecLogsCmdOnSingleHost(host)) {
      hostFailed[i] = true;
      LogHostFailure(err, Sprintf("failed to retrieve logs from Ferrow container in %s", host.Address));
    }
  });
  std::vector<lib::ContainerHost> failed;
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (hostFailed[i]) failed.push_back(hosts[i]);
  }
  return HostsFailed(failed);
}

Error ExecLogsCmdOnSingleHost(const lib::ContainerHost& hostIn) {
  MainLogger().Info().Msgf("Retrieve vpnserv logs from %s", hostIn.Address);
  // A copy, so quiet mode is set for this call without changing the caller's host.
  lib::ContainerHost host = hostIn;
  host.SSHQuietMode = CurrentLogsSettings().quiet;
  Result<std::unique_ptr<lib::Client>> opened = lib::OpenClient(host);
  if (!opened.ok()) return opened.error();
  lib::Client& client = **opened;
  // Closes the client on every return path below.
  lib::ClientCloser closer(client);

  const std::string scratch = LogsScratchFolder(host);
  const std::string copy = scratch + "/" + kBundleName;
  // The scratch folder has to exist before the bundle is copied into it.
  if (Error err = EnsureLogsScratchFolder(client, host, scratch)) return err;

  const std::string docker = lib::GetDockerCommand(host);
  // The script path is relative to the container's working directory. A non-zero result is
  // classified by its output below.
  lib::CmdResult snap = client.ExecCmdWithResult(docker + " exec vpnserver bash -c ../ferrow_snap.sh");
  if (snap.error) {
    FileLogger().Info().Str("logs", snap.output).Send();
    const char* status = nullptr;
    // A stopped or absent container is not a failure here: its console log is collected instead of
    // the bundle.
    if (lib::CheckIfContainerNotRunning(snap.output)) {
      status = "Status: Not Running\nFetching logs of Ferrow container... \n";
    } else if (lib::CheckIfContainerNotDeployed(snap.output)) {
      status = "Status: Not Deployed\nFetching logs of Ferrow container... \n";
    }
    // The status is printed, the console log is written into the scratch folder and archived, and
    // the host then counts as succeeded.
    if (status) {
      console::Print(status);
      lib::GetDockerLogs(client, scratch + "/" + kConsoleLogName, kConsoleBundleName,
                         constants::FerrowContainerName, host);
      return Error();
    }
    // A daemon that is down or refusing the user prints status Down and a fixed message. The error
    // is marked shown so the caller does not print it again.
    if (lib::CheckIfDockerRunningError(snap.output)) {
      console::Print("Status: Down\n");
      MainLogger().Error().Err(snap.error).Msg(lib::DockerNotRunningMessage);
      return FailureShown(snap.error);
    }
    if (lib::CheckIfDockerPermissionsError(snap.output)) {
      console::Print("Status: Down\n");
      MainLogger().Error().Err(snap.error).Msg(lib::DockerPermissionMessage);
      return FailureShown(snap.error);
    }
    // Any other failure is returned unmarked, so ExecLogsCmdBySSH logs it through LogHostFailure.
    return snap.error;
  }

  // The echo makes the command succeed either way, so the answer is read from the output. A
  // missing bundle then becomes "log bundle not found" rather than a command error.
  lib::CmdResult test = client.ExecCmdWithResult(docker +
                                                 " exec vpnserver bash -c 'test -f ferrow_snap.tar.gz' && "
                                                 "echo File exists || echo File does not exist ");
  if (test.error) return test.error;
  if (test.output.find("File exists") == std::string::npos) return NewError("log bundle not found");

  // The working directory gives docker cp its source path inside the container. echo -n avoids a
  // trailing newline, stderr is discarded, and TrimSpace removes any remaining whitespace.
  lib::CmdResult pwd =
      client.ExecCmdWithResult(docker + " exec vpnserver bash -c 'echo -n $(pwd)' 2>/dev/null");
  if (pwd.error) return pwd.error;
  const std::string workDir = TrimSpace(pwd.output);
  FileLogger().Debug().Msgf("working dir of container:%s", workDir);

  // Quoted once and used both as the cp destination and in the test that follows it.
  const std::string q = lib::ShellQuote(copy);
  // For a working directory "/w", the source is the container name followed by
  // ":/w/ferrow_snap.tar.gz", quoted as one shell word. The echoed text, not the exit status,
  // decides whether the copy counts.
  lib::CmdResult cp = client.ExecCmdWithResult(Sprintf(
      "%s cp %s %s && test -f %s && echo File copied || echo Error copying", docker,
      lib::ShellQuote(std::string(constants::FerrowContainerName) + ":" + workDir + "/" + kBundleName), q,
      q));
  if (cp.error) return cp.error;
  if (cp.output.find("File copied") == std::string::npos)
    return NewError("failed to copy log from container");

  // The local name is kBundleName with the host address added and then a timestamp added, so
  // bundles from different hosts and runs do not collide.
  return DownloadLogBundle(
      client, host, copy, lib::AddTimeStampToFilename(lib::AddIPAddressToFilename(kBundleName, host.Address)),
      BundleOwner::UserAndGroup);
}

Error FollowContainerLogs(const lib::ContainerHost& host) {
  // The library's follower: it closes the connection only once the streaming
  // operation has stopped reading it, and waits for the worker before returning.
  return lib::FollowContainerLogs(constants::FerrowContainerName, host);
}

// ---- log-override ------------------------------------------------------------------------

std::string LogLevelName(int level) {
  switch (level) {
    case 1:
      return "Error";
    case 2:
      return "Warn";
    case 3:
      return "Info";
    case 4:
      return "Debug";
  }
  return "";
}

std::string CheckLogOverrideOptions(bool clear, int logLevel, int duration) {
  // Clear is rejected when combined with a non-default level or duration: -c -d 30 passes because
  // 30 is the default, while -c -d 10 or -c -l 2 fails.
  if (clear && (logLevel != 0 || duration != 30))
    return "Invalid input options. Please run the help command for usage";
  // Without clear, a level of 0 means -l was not given, since 0 is its default, and gets its own
  // message. Values such as 5 or -1 are caught next. Duration is not range-checked.
  if (!clear && logLevel == 0) {
    return "Please input log level to be set with -l option (1: Error | 2: Warn | 3: Info | 4: Debug)";
  }
  if (!clear && (logLevel < 1 || logLevel > 4)) {
    return "Invalid value for log level. Please input correct value for log level to be set with -l option "
           "(1: "
           "Error | 2: Warn | 3: Info | 4: Debug)";
  }
  return "";
}

std::string LogOverridePrompt(bool filtered, bool clear, int logLevel, int duration,
                              const std::vector<lib::ContainerHost>& hosts) {
  // With clear, the level is 0 and its name is empty, but the clear branches never use it.
  const std::string level = LogLevelName(logLevel);
  if (filtered) {
    const std::string list = lib::GetHostsList(hosts);
    if (clear) {
      return Sprintf(
          "\nAre you sure you want to clear log override in the Ferrow containers deployed in the following "
          "hosts: \n%s \nPlease confirm (y/n): ",
          list);
    }
    // A duration of -1 means the override has no end; any other value is shown in minutes, for
    // example "for 30 mins".
    if (duration == -1) {
      return Sprintf(
          "\nAre you sure you want to set log level in the Ferrow containers deployed in the following hosts "
          "to "
          "\"%s\" indefinitely? \n%s \nPlease confirm (y/n)",
          level, list);
    }
    return Sprintf(
        "\nAre you sure you want to set log level in the Ferrow containers deployed in the following hosts "
        "to "
        "\"%s\" for %d mins? \n%s \nPlease confirm (y/n): ",
        level, duration, list);
  }
  // The unfiltered questions speak of all containers and list no hosts.
  if (clear)
    return "\nAre you sure you want to clear log override on all the Ferrow containers deployed? (y/n): ";
  if (duration == -1) {
    return Sprintf(
        "\nAre you sure you want to set log level on all the Ferrow containers deployed to \"%s\" "
        "indefinitely? "
        "(y/n): ",
        level);
  }
  return Sprintf(
      "\nAre you sure you want to set log level on all the Ferrow containers deployed to \"%s\" for %d mins? "
      "(y/n): ",
      level, duration);
}

Error LogOverrideCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts) {
  if (engine == lib::DeployEngine::SSH) return ExecLogOverrideCmdBySSH(hosts);
  if (engine == lib::DeployEngine::Ansible) MainLogger().Warn().Msg("Ansible engine is yet to be supported");
  return NewError("deployment type not supported");
}

// Unlike ExecLogsCmdBySSH, this runs a plain sequential loop and builds the failed list as it
// goes.
Error ExecLogOverrideCmdBySSH(const std::vector<lib::ContainerHost>& hosts) {
  if (CurrentLogOverrideSettings().quiet) FileLogger().Info().Msg(kQuietNotice);
  std::vector<lib::ContainerHost> failed;
  for (const lib::ContainerHost& host : hosts) {
    if (Error err = ExecLogOverrideCmdOnSingleHost(host)) {
      failed.push_back(host);
      LogHostFailure(
          err, Sprintf("failed to execute log-override command in Ferrow container on %s", host.Address));
    }
  }
  return HostsFailed(failed);
}

Error ExecLogOverrideCmdOnSingleHost(const lib::ContainerHost& hostIn) {
  const LogOverrideSettings& s = CurrentLogOverrideSettings();
  lib::ContainerHost host = hostIn;
  host.SSHQuietMode = s.quiet;
  Result<std::unique_ptr<lib::Client>> opened = lib::OpenClient(host);
  if (!opened.ok()) return opened.error();
  lib::Client& client = **opened;
  lib::ClientCloser closer(client);

  FileLogger().Info().Str("Executing logOverride command on host", host.Address).Msg("");
  const std::string docker = lib::GetDockerCommand(host);
  // Clear runs the tool's "log --clear". Otherwise level 3 and duration 30, for example, give "log
  // --level=3 --duration=30".
  const std::string cmd = s.clear ? docker + " exec -i vpnserver ./vpnreport log --clear "
                                  : Sprintf("%s exec -i vpnserver ./vpnreport log --level=%d --duration=%d",
                                            docker, s.logLevel, s.duration);
  FileLogger().Debug().Msgf("cmd:%s\n", cmd);
  lib::CmdResult res = client.ExecCmdWithResult(cmd);
  // A classified failure returns its hostError, which is empty for a container that is not
  // deployed, so that host counts as succeeded. Only unclassified failures return the raw command
  // error.
  if (res.error) {
    FileLogger().Info().Str("logOverride", res.output).Send();
    Error hostError;
    if (ReportFerrowContainerFailure(res, host, hostError)) return hostError;
    return res.error;
  }
  FileLogger().Info().Str("result of log-override command", res.output).Send();
  const std::string level = LogLevelName(s.logLevel);
  // The tool's refusal is shown with its answer; the host then counts as failed.
  if (s.clear) {
    // Success is recognised only by the tool's fixed words, "File deleted" for clear and "File
    // created" for a set. Any other output fails the host, even with a zero exit.
    if (res.output.find("File deleted") != std::string::npos) {
      MainLogger().Info().Msgf("Restored log level to default value set by Vantor Console on %s",
                               host.Address);
      return Error();
    }
    MainLogger().Error().Msgf("Error (%s) while restoring log level to default set by Vantor Console on %s",
                              res.output, host.Address);
    return FailureShown(NewError("log level not restored"));
  }
  if (res.output.find("File created") != std::string::npos) {
    MainLogger().Info().Msgf("Log level was successfully set to \"%s\" in Ferrow container on %s", level,
                             host.Address);
    return Error();
  }
  MainLogger().Error().Msgf("Error (%s) while setting the log-level to \"%s\" in Ferrow container on %s",
                            res.output, level, host.Address);
  return FailureShown(NewError("log level not set"));
}

}  // namespace quarn::cmd

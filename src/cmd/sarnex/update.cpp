/*
 * Implements the Sarnex `update` subcommand. The handler checks the command line, reads the
 * manifest and narrows its hosts by --ip. It then runs proxy-auth capture, the log-level change
 * and the refresh change, in that order, across all selected hosts, and stops the process at the
 * first failure. Each change runs the app inside the container through an interactive docker exec
 * over a fresh client. Only a log-level or refresh change leads to the three-second pause and the
 * restart of every selected container; AttachUpdateCommand registers the flags the handler reads.
 */
#include "cmd/sarnex/update.h"

#include <chrono>
#include <map>

#include "cmd/cli/group.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/kit/quietMode.h"
#include "cmd/sarnex/proxyAuth.h"
#include "cmd/sarnex/warning.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/sarnex/parse.h"
#include "quarnLib/client.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::sarnex {

using logging::AuditLogger;
using logging::FileLogger;
using logging::MainLogger;

namespace {

// Keys are the numeric levels accepted; 1 is absent, so "1" is refused. The ordered map keeps the
// printed list ascending.
const std::map<int, std::string>& levelTable() {
  static const std::map<int, std::string> table{{0, "off"},  {2, "error"}, {3, "warn"},
                                                {4, "info"}, {5, "debug"}, {6, "trace"}};
  return table;
}

// Prints the fault, a blank line and the command's help, flushing before ExitProcess(1) so the
// text is not left in a buffer.
void usageFault(Command& c, const std::string& text) {
  console::Out() << text << "\n\n" << c.HelpText();
  console::Out().flush();
  ExitProcess(1);
}

// Runs one tool of the container with the user's terminal attached.
Error runContainerTool(lib::ContainerHost host, bool quiet, const std::string& toolArgs,
                       const std::string& logLine) {
  // The leading line break separates the tool's interactive session from what was printed before
  // it.
  console::Out() << "\n";
  console::Out().flush();
  // The host is a copy, so setting quiet mode here affects only this connection.
  host.SSHQuietMode = quiet;
  Result<std::unique_ptr<lib::Client>> opened = lib::NewClient(host);
  if (!opened.ok()) {
    MainLogger()
        .Error()
        .Err(opened.error())
        .Msgf("An issue occurred while trying to connect to host %s", host.Address);
    return lib::ClientNotCreated(opened.error());
  }
  lib::Client& client = **opened;
  lib::ClientCloser closer(client);
  // Built from the host's docker command, `exec -it` against the quoted container name, then the
  // app directory joined directly with the app name, then the already-quoted tool arguments; -it
  // attaches the user's terminal.
  const std::string cmd = lib::GetDockerCommand(host) + " exec -it " +
                          lib::ShellQuote(constants::SarnexContainerName) + " " +
                          std::string(constants::SarnexAppDir) + constants::SarnexAppName + " " + toolArgs;
  MainLogger().Info().Msg(logLine);
  return client.ExecuteInteractiveCmd(cmd);
}

void runUpdate(Command& c, const std::vector<std::string>& args) {
  FileLogger().Debug().Msg("sarnex: update command start");
  const std::string path = c.GetString("manifest-file");
  MainLogger().Debug().Msg("Using Manifest: " + path);
  // Usage faults are checked before anything else. For example, `update foo` gives "Invalid Input:
  // foo", and `update` with no flags gives the at-least-one message; both print the help and exit
  // with status 1.
  const std::string fault =
      CheckUpdateUsage(args, c.Changed("log-level"), c.Changed("refresh"), c.Changed("proxy-auth"));
  if (!fault.empty()) usageFault(c, fault);
  // A refresh interval that is no number of seconds would change nothing.
  if (c.Changed("refresh") && c.GetInt("refresh") <= 0) {
    MainLogger().Fatal().Msgf(
        "Invalid refresh interval: %d. The refresh interval must be a number of seconds greater than 0",
        c.GetInt("refresh"));
    ExitProcess(1);
  }
  // Nor would a log level given empty; it is refused with any other level outside the table.
  if (c.Changed("log-level") && c.GetString("log-level").empty()) {
    MainLogger().Fatal().Msgf("Invalid log level: %s. Valid levels are: %s", "", LogLevelTableText());
    ExitProcess(1);
  }

  Result<manifest::sarnex::Manifest> m = manifest::sarnex::Parse(path);
  if (!m.ok()) {
    MainLogger().Error().Err(m.error()).Msg("");
    AuditLogger().Error().Err(m.error()).Msg("Update command not executed: Manifest verification failed");
    ExitProcess(1);
  }
  // Every host of the manifest, built with its SSH user and key path; the unfiltered list is kept
  // for the multiple-container warning below.
  const std::vector<lib::ContainerHost> all =
      m->GetSarnexHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
  // Narrows to the hosts named by --ip; an empty match writes an audit entry and ends with status
  // 1.
  std::vector<lib::ContainerHost> hosts = lib::FilterHosts(all, c.GetStringArray("ip"));
  if (hosts.empty()) {
    AuditLogger().Info().Msg("Update command not executed. No Sarnex container matches the search criteria");
    MainLogger().Fatal().Msg("No Sarnex container matches the search criteria. Exiting");
    ExitProcess(1);
  }
  const lib::Permissions& p = m->Permissions;
  lib::CheckAndPrintNonSudoWarnings(p.Docker.NoSudo, p.FileOperations.NoSudo, p.System.NoSudo,
                                    p.Network.NoSudo, hosts);
  const bool quiet = c.GetBool("quiet");
  // Quiet mode is set on every selected host and also passed to each helper, which sets it again
  // on its own copy.
  for (lib::ContainerHost& h : hosts) h.SSHQuietMode = quiet;
  if (quiet) FileLogger().Info().Msg(QuietModeNotice);
  // Warns on the manifest's full list, not the filtered one, so `--ip` naming one host still warns
  // when the manifest lists two.
  CheckAndWarnMultipleSarnexContainer(all);

  if (c.GetBool("proxy-auth")) {
    for (const lib::ContainerHost& h : hosts) {
      // The manifest setting is the same for every host, so when it is not "1" the first host ends
      // the command with status 0 before any capture runs.
      if (m->Sarnex.CaptureProxyAuth != "1") {
        MainLogger().Info().Msgf("Capture Auth proxy not configured on %s. Please verify the manifest file",
                                 h.Address);
        ExitProcess(0);
      }
      // Hosts are handled one after another; a failure ends the process, leaving later hosts
      // untouched while earlier ones keep their capture.
      if (Error err = CaptureProxyAuth(h, quiet)) {
        MainLogger()
            .Fatal()
            .Err(UnshownCause(err))
            .Msgf("Failed to update proxy auth for Sarnex container on %s", h.Address);
        ExitProcess(1);
      }
      MainLogger().Info().Msgf("Proxy auth capture has completed on %s", h.Address);
    }
  }

  // Set only by a log-level or refresh change; proxy-auth capture alone does not lead to a
  // restart.
  bool changed = false;
  const std::string level = c.GetString("log-level");
  if (!level.empty()) {
    // Checked only here, after any proxy-auth capture has already run. Values such as "1" or "04"
    // are refused, because only the exact strings "0" and "2" to "6" match.
    if (!IsValidSarnexLogLevel(level)) {
      MainLogger().Fatal().Msgf("Invalid log level: %s. Valid levels are: %s", level, LogLevelTableText());
      ExitProcess(1);
    }
    for (const lib::ContainerHost& h : hosts) {
      if (Error err = UpdateLogLevel(level, h, quiet)) {
        MainLogger()
            .Fatal()
            .Err(UnshownCause(err))
            .Msgf("Failed to update log level for Sarnex container on %s", h.Address);
        ExitProcess(1);
      }
    }
    changed = true;
  }
  const int refresh = c.GetInt("refresh");
  // The flag defaults to 0, and given values of 0 or less were refused earlier, so this branch
  // runs exactly when --refresh was given.
  if (refresh > 0) {
    for (const lib::ContainerHost& h : hosts) {
      if (Error err = UpdateRefreshInterval(std::to_string(refresh), h, quiet)) {
        MainLogger()
            .Fatal()
            .Err(UnshownCause(err))
            .Msgf("Failed to update refresh interval for Sarnex container on %s", h.Address);
        ExitProcess(1);
      }
    }
    changed = true;
  }
  // With only --proxy-auth, the command ends here with status 0 and no restart.
  if (!changed) ExitProcess(0);

  // Waits through the process clock, so a test's fake clock advances instead of sleeping.
  GetClock().SleepFor(std::chrono::seconds(3));
  for (const lib::ContainerHost& h : hosts) {
    // Restarts hosts in order; a failure ends the process, and later hosts keep their new settings
    // without a restart.
    if (Error err = lib::ExecRestartCmdOnSingleHost(constants::SarnexContainerName, h)) {
      MainLogger().Fatal().Err(UnshownCause(err)).Msg("Restarting Sarnex container has failed");
      ExitProcess(1);
    }
  }
  MainLogger().Info().Msg(
      "\n⚠️ Update Successful. Remember to update sx_manifest.yml if you want this setting to persist "
      "across "
      "deployments.");
}

}  // namespace

// Walks the ordered table, giving "map[0:off 2:error 3:warn 4:info 5:debug 6:trace]".
std::string LogLevelTableText() {
  std::string out = "map[";
  bool first = true;
  for (const auto& [value, name] : levelTable()) {
    if (!first) out += " ";
    first = false;
    out += std::to_string(value) + ":" + name;
  }
  return out + "]";
}

bool IsValidSarnexLogLevel(const std::string& level) {
  for (const auto& [value, name] : levelTable()) {
    // Compares against each key's decimal text, so names such as "info", leading zeros or spaces
    // never match.
    if (level == std::to_string(value)) return true;
  }
  return false;
}

std::string CheckUpdateUsage(const std::vector<std::string>& args, bool logLevelGiven, bool refreshGiven,
                             bool proxyAuthGiven) {
  // An empty word, or one not starting with '-', is reported before the missing-flag check; a word
  // starting with '-' passes.
  for (const std::string& a : args) {
    if (a.empty() || a[0] != '-') return "Invalid Input: " + a;
  }
  if (!logLevelGiven && !refreshGiven && !proxyAuthGiven)
    return "At least one of --log-level, --refresh, or --proxy-auth must be provided.";
  return "";
}

Error UpdateLogLevel(const std::string& level, lib::ContainerHost host, bool quiet) {
  // The address is copied first because the host is moved into runContainerTool's parameter, and
  // argument evaluation order is unspecified, so reading host.Address in the same call could see a
  // moved-from string.
  const std::string address = host.Address;
  return runContainerTool(
      std::move(host), quiet, "update_log_level " + lib::ShellQuote(level),
      Sprintf("Updating log level for Sarnex container on %s to level %s", address, level));
}

Error UpdateRefreshInterval(const std::string& seconds, lib::ContainerHost host, bool quiet) {
  // Copied before the move for the same reason as in UpdateLogLevel.
  const std::string address = host.Address;
  return runContainerTool(
      std::move(host), quiet, "update_refresh_interval " + lib::ShellQuote(seconds),
      Sprintf("Updating pac refresh interval for Sarnex container on %s to %s seconds", address, seconds));
}

void AttachUpdateCommand(Command& group) {
  Command& cmd = AddCommand(
      group, "update", "Update the Sarnex container on given hosts",
      "Update the Sarnex container on given host with new runtime values.\n\n⚠️ NOTE: This command "
      "overrides "
      "the current container settings without modifying sx_manifest.yml.\nTo avoid rollback on the next "
      "deploy, update the manifest file manually after using this command.",
      [](Command& c) {
        // The defaults of --log-level ("") and --refresh (0) are what the handler treats as not
        // requested.
        c.Flags().String("manifest-file", 'm', constants::SarnexManifestPath(), "Custom manifest file path");
        c.Flags().StringArray("ip", 'p', {}, "Hostname or IP as specified in the manifest for filtering");
        c.Flags().String(
            "log-level", 'l', "",
            "Update log level for Sarnex container (e.g., --log-level 4). Levels: 0-off, 2-error, "
            "3-warn, 4-info, 5-debug, 6-trace");
        c.Flags().Int("refresh", 'r', 0, "Update pac refresh interval in seconds for Sarnex container");
        c.Flags().Bool("proxy-auth", 'a', false, "Update proxy auth for Sarnex container");
        c.Flags().Bool("yes", 'y', false, "Auto accept all prompts");
        c.Flags().Bool("quiet", 'q', false, "Quiet mode: interactive ssh password prompts are disabled");
      },
      runUpdate);
  // Positional words reach the handler, which refuses them with its own text.
  cmd.argsCheck = ArbitraryArgs();
}

}  // namespace quarn::cmd::sarnex

/*
 * Implements the destroy, stop and restart subcommands. Each run goes through runPrologue, which
 * parses the manifest, selects the hosts, prints non-sudo warnings and asks for confirmation, and
 * which ends the process itself when the command must not go on. Destroy and stop then write their
 * flag values into process-wide TeardownSettings records (DestroySettings, StopSettings), which
 * the per-host functions read later, so those values must be set before DestroyCmd or StopCmd
 * runs. Destroy and stop visit hosts in SortHostsForTeardown order and restart in
 * SortHostsByServerRole order, logging CascadeOrderMessages first. A failing host does not stop
 * the others; the failures come back together as one HostsFailed error.
 */
#include "cmd/ferrow/destroy.h"

#include "cmd/ferrow/command.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/kit/hostOrder.h"
#include "cmd/kit/sharedInfo.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/parse.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd {

using logging::AuditLogger;
using logging::FileLogger;
using logging::MainLogger;

namespace {

// Written to the file log only when the quiet flag is set; the text is the same one the dry run
// logs.
constexpr const char* kQuietNotice =
    "Quiet mode: Interactive ssh password prompts are disabled. If public key authentication is enabled and "
    "fails, it will attempt to use any password specified in the manifest file; if none is available, it "
    "will "
    "fail silently without prompting for a password. ";

// Used both as the container RestartHosts acts on and as the container of kFerrowTeardown, so all
// three commands target the same container.
constexpr const char* kContainer = constants::FerrowContainerName;

// The words of one command in its prologue messages.
struct CommandTexts {
  const char* name;       // "destroy"
  const char* titleWord;  // "Destroy"
  const char* failure;    // "Destroying Ferrow containers has failed"
};

// The name goes into lowercase sentences and the prompt, titleWord starts audit lines, and failure
// is the fatal message logged when the command's engine call returns an error that
// ReportFailedHosts did not handle.
const CommandTexts kDestroyTexts{"destroy", "Destroy", "Destroying Ferrow containers has failed"};
const CommandTexts kStopTexts{"stop", "Stop", "Stopping Ferrow containers has failed"};
const CommandTexts kRestartTexts{"restart", "Restart", "Restarting Ferrow containers has failed"};

// The engine defaults to SSH here, but runPrologue always overwrites it with the parsed manifest
// value. Once runPrologue returns, hosts is never empty.
struct Selection {
  lib::DeployEngine engine = lib::DeployEngine::SSH;
  std::vector<lib::ContainerHost> hosts;
};

// The prologue shared by destroy, stop and restart: manifest, selection, non-sudo
// warnings and confirmation. Ends the process when the command is not to run.
Selection runPrologue(Command& c, const CommandTexts& t) {
  const std::string manifestPath = c.GetString("manifest-file");
  // A manifest that fails to parse ends the process with status 1 before any host is selected or
  // any prompt is shown.
  Result<manifest::Manifest> m = manifest::Parse(manifestPath);
  if (!m.ok()) {
    MainLogger().Error().Err(m.error()).Msg("");
    AuditLogger().Error().Err(m.error()).Msgf("%s command not executed: Manifest verification failed",
                                              t.titleWord);
    ExitProcess(1);
  }

  Selection sel;
  sel.engine = lib::ParseDeployEngine(m->Engine);

  const std::vector<std::string> ips = c.GetStringArray("ip");
  const std::vector<std::string> nodes = c.GetStringArray("node-number");
  std::string labels = c.GetString("label");
  // A label flag given with an empty value names no label: it selects nothing
  // (the selection treats an empty label text as "no label filter").
  if (c.Changed("label") && labels.empty()) labels = ",";

  std::vector<lib::ContainerHost> hosts =
      m->GetFerrowHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
  // An empty result is not an error value: it is logged as fatal and the process exits with status
  // 1 before any remote work.
  sel.hosts = lib::FilterHostsUnion(hosts, labels, nodes, false, ips);
  if (sel.hosts.empty()) {
    AuditLogger().Info().Msgf("%s command not executed: No Ferrow containers match the search criteria.",
                              t.titleWord);
    MainLogger().Fatal().Msg("No Ferrow containers match the search criteria. Exiting");
    ExitProcess(1);
  }

  const lib::Permissions& p = m->Permissions;
  // Only warnings are printed here; nothing in the shown code stops the run because of them.
  lib::CheckAndPrintNonSudoWarnings(p.Docker.NoSudo, p.FileOperations.NoSudo, p.System.NoSudo,
                                    p.Network.NoSudo, sel.hosts);

  // With -y the prompt is skipped entirely, and the auto-acceptance is recorded in the file log
  // instead.
  if (lib::AcceptAllPrompts()) {
    FileLogger().Info().Msgf("%s command execution auto-accepted by user provided parameter", t.titleWord);
    return sel;
  }
  // Only the ip and node-number flags count as filtering. A label filter alone still gets the
  // wording about all the hosts in the manifest, although the host list printed below shows only
  // the selected hosts.
  const bool filtered = !ips.empty() || !nodes.empty();
  const std::string prompt =
      filtered
          ? Sprintf(
                "\nAre you sure you want to %s the Ferrow containers deployed in the following hosts? \n%s "
                "\nPlease confirm (y/n): ",
                t.name, lib::GetHostsList(sel.hosts))
          : Sprintf(
                "\nAre you sure you want to %s the Ferrow containers deployed in all the hosts given in the "
                "manifest? \n%s \nPlease confirm (y/n): ",
                t.name, lib::GetHostsList(sel.hosts));
  Result<bool> answer = lib::HandleUserPrompt(prompt);
  // An unreadable answer exits with status 1, while a refusal exits with status 0, so declining is
  // not reported as a failure.
  if (!answer.ok()) {
    AuditLogger().Info().Msgf("%s command not executed. Reason: User response could not be read",
                              t.titleWord);
    MainLogger()
        .Fatal()
        .Err(answer.error())
        .Msgf("Exiting %s command. Reason: User response could not be read", t.name);
    ExitProcess(1);
  }
  if (!*answer) {
    AuditLogger().Info().Msgf("%s command not executed. Reason: User declined", t.titleWord);
    FileLogger().Info().Msgf("Exiting %s command. Reason: User declined", t.name);
    ExitProcess(0);
  }
  return sel;
}

void logStart(Command& c, const CommandTexts& t) {
  FileLogger().Debug().Msgf("ferrow-server: %s command start", t.name);
  MainLogger().Debug().Msg("Using Manifest: " + c.GetString("manifest-file"));
}

// The same flag set is used by all three commands; destroy adds its stop-timeout flag on top of
// it.
void addSelectionFlags(Command& c) {
  c.Flags().String("manifest-file", 'm', constants::FerrowManifestPath(), "Custom manifest file path");
  c.Flags().StringArray("ip", 'p', {}, "Hostname or IP as specified in the manifest for filtering");
  c.Flags().StringArray("node-number", 'n', {}, "Node number as listed in manifest for filtering");
  c.Flags().String("label", 'l', "", "Filter hosts by label");
  c.Flags().Bool("yes", 'y', false, "Auto accept all prompts");
  c.Flags().Bool("quiet", 'q', false, "Quiet mode: interactive ssh password prompts are disabled");
}

std::string joinAddresses(const std::vector<std::string>& addresses) {
  std::string out;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i) out += ", ";
    out += addresses[i];
  }
  return out;
}

void runDestroy(Command& c, const std::vector<std::string>&) {
  logStart(c, kDestroyTexts);
  const int stopTimeout = c.GetInt("stop-timeout");
  // The timeout is checked before the prologue, so a negative value exits with status 1 without
  // loading the manifest or prompting.
  if (stopTimeout < 0) {
    MainLogger().Fatal().Msgf("invalid stop timeout %d: value must be >= 0", stopTimeout);
    ExitProcess(1);
  }
  Selection sel = runPrologue(c, kDestroyTexts);
  // The settings are stored only after the prologue succeeds and before DestroyCmd, because
  // DestroyHostsBySSH and DestroySingleHost read them from DestroySettings rather than taking them
  // as arguments.
  DestroySettings().stopTimeout = stopTimeout;
  DestroySettings().quiet = c.GetBool("quiet");
  if (Error err = DestroyCmd(sel.engine, sel.hosts)) {
    // When ReportFailedHosts returns true, the process exits with status 1 without also logging
    // the generic failure line.
    if (ReportFailedHosts(err)) ExitProcess(1);
    MainLogger().Fatal().Err(err).Msg(kDestroyTexts.failure);
    ExitProcess(1);
  }
}

void runStop(Command& c, const std::vector<std::string>&) {
  logStart(c, kStopTexts);
  Selection sel = runPrologue(c, kStopTexts);
  // Stop has no timeout flag, so only quiet is written into StopSettings.
  StopSettings().quiet = c.GetBool("quiet");
  if (Error err = StopCmd(sel.engine, sel.hosts)) {
    if (ReportFailedHosts(err)) ExitProcess(1);
    MainLogger().Fatal().Err(err).Msg(kStopTexts.failure);
    ExitProcess(1);
  }
}

void runRestart(Command& c, const std::vector<std::string>&) {
  logStart(c, kRestartTexts);
  Selection sel = runPrologue(c, kRestartTexts);
  const bool quiet = c.GetBool("quiet");
  if (quiet) FileLogger().Info().Msg(kQuietNotice);
  // Restart does not use a settings record: the quiet flag is copied into each selected host
  // before ordering, so every host carries it into RestartHosts.
  for (lib::ContainerHost& h : sel.hosts) h.SSHQuietMode = quiet;
  std::vector<lib::ContainerHost> ordered = SortHostsByServerRole(sel.hosts);
  for (const std::string& line : CascadeOrderMessages("restart", ordered)) MainLogger().Info().Msg(line);
  if (Error err = RestartHosts(sel.engine, ordered, kContainer)) {
    if (ReportFailedHosts(err)) ExitProcess(1);
    MainLogger().Fatal().Err(err).Msg(kRestartTexts.failure);
    ExitProcess(1);
  }
}

// Logs the grouping lines before any host is visited, then the quiet notice when quiet is set.
void logTeardownOrder(const std::string& action, const std::vector<lib::ContainerHost>& ordered, bool quiet) {
  for (const std::string& line : CascadeOrderMessages(action, ordered)) MainLogger().Info().Msg(line);
  if (quiet) FileLogger().Info().Msg(kQuietNotice);
}

}  // namespace

// A function-local static, so there is one record per process, created on first use and shared by
// runDestroy, which writes it, and the SSH path, which reads it.
TeardownSettings& DestroySettings() {
  static TeardownSettings s;
  return s;
}
TeardownSettings& StopSettings() {
  static TeardownSettings s;
  return s;
}

void AttachDestroyCommand(Command& group) {
  AddFerrowCommand(
      group, "destroy", "Destroy the Ferrow containers on the given hosts", "",
      [](Command& c) {
        addSelectionFlags(c);
        // Only destroy has this flag. Its default of 10 seconds applies when the flag is not
        // given, and runDestroy rejects negative values.
        c.Flags().Int("stop-timeout", 't', 10,
                      "Seconds to wait for graceful shutdown before SIGKILL (docker stop -t)");
      },
      runDestroy);
}

void AttachStopCommand(Command& group) {
  AddFerrowCommand(
      group, "stop", "Stop the Ferrow containers on given hosts",
      "Stop Ferrow containers on the given host(s) from the manifest file. To restart the containers "
      "again, you may use `quarn restart` command.",
      addSelectionFlags, runStop);
}

void AttachRestartCommand(Command& group) {
  AddFerrowCommand(group, "restart", "Restart the Ferrow container on given hosts", "", addSelectionFlags,
                   runRestart);
}

// Groups addresses by ServerRole "1", "2" and "0" while keeping each group in visiting order;
// hosts with any other role appear in no message. For example, stop with A (role "1"), B (role
// "2") and C (role "0") gives "Stop will proceed in cascade mode order: Frontend containers first
// [A], then Backend containers [B]" and "Stopping Basic mode container(s) [C]".
std::vector<std::string> CascadeOrderMessages(const std::string& action,
                                              const std::vector<lib::ContainerHost>& orderedHosts) {
  std::vector<std::string> frontEnds, backEnds, basic;
  for (const lib::ContainerHost& h : orderedHosts) {
    if (h.ServerRole == "1") frontEnds.push_back(h.Address);
    if (h.ServerRole == "2") backEnds.push_back(h.Address);
    if (h.ServerRole == "0") basic.push_back(h.Address);
  }
  const std::string fe = joinAddresses(frontEnds), be = joinAddresses(backEnds), bs = joinAddresses(basic);

  std::string title, progressive;  // "Destroy", "Destroying"
  if (action == "destroy") {
    title = "Destroy";
    progressive = "Destroying";
  } else if (action == "stop") {
    title = "Stop";
    progressive = "Stopping";
  } else {
    title = "Restart";
    progressive = "Restarting";
  }

  std::vector<std::string> lines;
  if (!frontEnds.empty() && !backEnds.empty()) {
    // The restart message names backends first, while destroy and stop name frontends first; the
    // text states the order but does not set it.
    if (action == "restart") {
      lines.push_back(
          Sprintf("Restart will proceed in cascade mode order: Backend containers first [%s], then Frontend "
                  "containers [%s]",
                  be, fe));
    } else {
      lines.push_back(
          Sprintf("%s will proceed in cascade mode order: Frontend containers first [%s], then Backend "
                  "containers [%s]",
                  title, fe, be));
    }
  } else if (!frontEnds.empty()) {
    lines.push_back(Sprintf("%s Frontend container(s) [%s]", progressive, fe));
  } else if (!backEnds.empty()) {
    lines.push_back(Sprintf("%s Backend container(s) [%s]", progressive, be));
  }
  // Basic-mode hosts get their own line whether or not either of the other groups is present.
  if (!basic.empty()) lines.push_back(Sprintf("%s Basic mode container(s) [%s]", progressive, bs));
  return lines;
}

Error DestroyCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts) {
  if (engine == lib::DeployEngine::SSH) return DestroyHostsBySSH(hosts);
  // Ansible only adds a warning and then falls through to the same error as any other non-SSH
  // engine.
  if (engine == lib::DeployEngine::Ansible)
    MainLogger().Warn().Msg("Ansible engine is yet to be supported for destroy");
  return NewError("deployment type not supported");
}

namespace {

// Runs `perHost` on every host in teardown order; a failed host is logged and the
// run goes on. The result names the failed hosts.
Error teardownHosts(const std::vector<lib::ContainerHost>& hosts, const char* verb, const char* auditVerb,
                    bool quiet, Error (*perHost)(const lib::ContainerHost&)) {
  // The hosts are re-sorted here, so the caller's order does not matter. Each host is tried even
  // after an earlier one fails.
  std::vector<lib::ContainerHost> ordered = SortHostsForTeardown(hosts);
  logTeardownOrder(verb, ordered, quiet);
  std::vector<lib::ContainerHost> failed;
  for (const lib::ContainerHost& host : ordered) {
    if (Error err = perHost(host)) {
      failed.push_back(host);
      LogHostFailure(err, Sprintf("failed to %s on %s", verb, host.Address));
      // A failure shown where it happened has its audit line already.
      if (!err.Is(ErrFailureShown))
        AuditLogger().Error().Err(err).Msgf("%s command failed on %s", auditVerb, host.Address);
    }
  }
  // All failed hosts, in visiting order, are handed to HostsFailed, which builds the returned
  // error.
  return HostsFailed(failed);
}

}  // namespace

Error DestroyHostsBySSH(const std::vector<lib::ContainerHost>& hosts) {
  // The quiet value is read from DestroySettings at call time, so runDestroy must set it before
  // calling DestroyCmd.
  return teardownHosts(hosts, "destroy", "Destroy", DestroySettings().quiet, DestroySingleHost);
}

namespace {

// One teardown description shared by destroy and stop: the container name, the display word and
// CleanupPostDestroy as the clean-up callback.
const ContainerTeardown kFerrowTeardown{kContainer, "Ferrow", CleanupPostDestroy};

}  // namespace

Error DestroySingleHost(const lib::ContainerHost& host) {
  return DestroyContainerOnHost(kFerrowTeardown, DestroySettings(), host);
}

// Both steps only log their errors and return nothing, so a clean-up problem never turns a
// successful destroy into a failure.
void CleanupPostDestroy(lib::Client& client, const lib::ContainerHost& host) {
  const std::string shared = constants::GetSharedFolderAtRemote(host.HostWorkingDir);

  // Every configuration file the container left (they may hold credentials); a
  // pattern that matches nothing removes nothing.
  const std::string pattern = shared + "/vpn_config*";
  FileLogger().Info().Msgf("file to remove: %s", pattern);
  // The pattern is quoted for the remote shell rather than expanded locally, and -f keeps an
  // already-empty folder from producing an error.
  if (Error err = client.ExecCmd(lib::GetRmCommand(host) + " -f " + lib::QuoteRemotePattern(pattern))) {
    MainLogger().Error().Err(err).Msgf("Unable to remove %s", pattern);
  }

  // The script path is the shared folder plus RouteScriptFileName; whether the script exists is
  // left to ExecCleanupScript.
  if (Error err = client.ExecCleanupScript(shared + "/" + RouteScriptFileName)) {
    MainLogger().Error().Err(err).Msg("Unable to run script to delete subnet range");
  }
}

// Dispatches the same way as DestroyCmd: SSH runs the stop, and Ansible only warns before
// returning the unsupported-type error.
Error StopCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts) {
  if (engine == lib::DeployEngine::SSH) return StopCmdHostsBySSH(hosts);
  if (engine == lib::DeployEngine::Ansible) MainLogger().Warn().Msg("Ansible engine is yet to be supported");
  return NewError("deployment type not supported");
}

Error StopCmdHostsBySSH(const std::vector<lib::ContainerHost>& hosts) {
  return teardownHosts(hosts, "stop", "Stop", StopSettings().quiet, ExecStopCmdOnSingleHost);
}

// Reads StopSettings, so runStop's quiet value applies to every host.
Error ExecStopCmdOnSingleHost(const lib::ContainerHost& host) {
  return StopContainerOnHost(kFerrowTeardown, StopSettings(), host);
}

}  // namespace quarn::cmd

// `quarn ferrow logs` and `quarn ferrow log-override`: the diagnostic bundle of
// each selected host downloaded into LogsDir (the container's console log when
// the container is stopped or absent), following one host's console log until
// SIGINT or SIGTERM, and changing or clearing the Ferrow service's log level
// through the container's report tool.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// The settings the per-host steps read from their command's flags.
struct LogsSettings {
  bool quiet = false;
};
LogsSettings& CurrentLogsSettings();

struct LogOverrideSettings {
  bool quiet = false;
  bool clear = false;
  int logLevel = 0;
  int duration = 30;
};
LogOverrideSettings& CurrentLogOverrideSettings();

// Attach `logs` and `log-override` to the Ferrow group.
void AttachLogsCommand(Command& group);
void AttachLogOverrideCommand(Command& group);

// SSH: ExecLogsCmdBySSH; Ansible and any other engine: "deployment type not supported".
Error LogsCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts);
// Collects the bundle of host after host; a failed host is logged, and the result
// names the failed hosts (HostsFailed).
Error ExecLogsCmdBySSH(const std::vector<lib::ContainerHost>& hosts);
// Runs the snapshot script in `vpnserver`, copies the bundle out of the container
// into the host's scratch folder and downloads it into LogsDir; a stopped or absent
// container gives its console log instead. Uses CurrentLogsSettings().
Error ExecLogsCmdOnSingleHost(const lib::ContainerHost& host);
// Streams the console log of `vpnserver` on one host until SIGINT or SIGTERM.
Error FollowContainerLogs(const lib::ContainerHost& host);

// SSH: ExecLogOverrideCmdBySSH; any other engine: "deployment type not supported".
Error LogOverrideCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts);
// Host after host; the result names the failed hosts (HostsFailed).
Error ExecLogOverrideCmdBySSH(const std::vector<lib::ContainerHost>& hosts);
// Sets or clears the level on one host. Uses CurrentLogOverrideSettings(). A level the
// container's tool did not take is shown with its answer and returned marked
// ErrFailureShown.
Error ExecLogOverrideCmdOnSingleHost(const lib::ContainerHost& host);

// The classified failures of a command in `vpnserver` (not running, not deployed,
// docker daemon down or refusing the user), reported in their fixed words; true
// when the output was one of them.
bool ReportFerrowContainerFailure(const lib::CmdResult& res, const lib::ContainerHost& host);
// The same; `hostError` then holds the host's failure, marked ErrFailureShown (a
// container that is not running, docker down or refusing the user), or nil (a
// container that is not there).
bool ReportFerrowContainerFailure(const lib::CmdResult& res, const lib::ContainerHost& host,
                                  Error& hostError);

// "Error", "Warn", "Info", "Debug" for 1 to 4; "" otherwise.
std::string LogLevelName(int level);

// The option check of log-override: "" when the options are usable, else the fatal text.
std::string CheckLogOverrideOptions(bool clear, int logLevel, int duration);

// The confirmation question of log-override. `filtered`: node numbers or addresses were given.
std::string LogOverridePrompt(bool filtered, bool clear, int logLevel, int duration,
                              const std::vector<lib::ContainerHost>& hosts);

}  // namespace quarn::cmd

// `quarn ferrow status` and `quarn ferrow show report`: the Ferrow container's own
// report tool read on every selected host, condensed into one row (or JSON entry)
// per host, or printed as its full text report (or raw status documents as JSON).
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// Attach `status` to the Ferrow group and `report` to `show`.
void AttachStatusCommand(Command& group);
void AttachReportCommand(Command& show);

// ---- status ---------------------------------------------------------------------------

// The settings and collected entries of one status run.
struct StatusRunState {
  bool json = false;
  bool quiet = false;
  std::vector<std::string> entries;  // compact JSON texts, one per host
  int rows = 0;                      // text rows printed
};
StatusRunState& StatusState();

// Status words of a host's row.
inline constexpr const char* StatusStopped = "Stopped";
inline constexpr const char* StatusNotDeployed = "Not Deployed";
inline constexpr const char* StatusDownFailedToConnect = "Down/Failed to connect";

// SSH: ExecStatusCmdBySSH; Ansible (with a warning) and any other engine:
// "deployment type not supported".
Error StatusCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts);
// Header, one row or entry per host, then (json) the document. The result names the
// hosts that got neither a row nor an entry (HostsFailed).
Error ExecStatusCmdBySSH(const std::vector<lib::ContainerHost>& hosts);
// Reads one host; `position` counts the selected hosts from 1.
Error ExecStatusCmdOnSingleHost(int position, bool labelColumn, lib::ContainerHost host);

// One text row of the status table. A row without figures (empty `version`... all
// left unset) is the short row; `full` chooses the full one.
struct StatusRow {
  int position = 0;
  std::string address;
  std::string fqdn;
  std::string label;
  bool labelColumn = false;
  bool full = false;
  std::string nodeNumber, version, cpu, memory, devices, cascade;
  std::string status;
};
std::string FormatStatusTextRow(const StatusRow& row);
void PrintStatusTextRow(const StatusRow& row);

// Records the JSON entry of a host that gave no status document.
void PrintDummyOutputToJson(const std::string& status, const std::string& fqdn,
                            const lib::ContainerHost& host);

// `hostname -f` on the host, trimmed; "Unknown" when it fails or prints nothing.
std::string GetRemoteFQDN(lib::Client& client);

// ---- show report ----------------------------------------------------------------------

struct ReportRunState {
  bool json = false;
  bool quiet = false;
  std::string rowsText;
  std::vector<int> rows;
  std::vector<std::string> entries;  // JSON texts, one per host
};
ReportRunState& ReportState();

// The report host after host; the result names the hosts whose report failed
// (HostsFailed).
Error ExecReportCmdBySSH(const std::vector<lib::ContainerHost>& hosts);
Error ExecReportCmdOnSingleHost(lib::ContainerHost host);

// The lines before the first one holding `marker`, without the blank ones, joined by "\n".
std::string RemoveBlankLinesFromCommandOutput(const std::string& text, const std::string& marker);
// "10-12,5" -> 10 11 12 5. Errors: "invalid number: %s", "invalid range start: %s",
// "invalid range end: %s", "start value cannot be greater than end value".
Result<std::vector<int>> ParseRowNumbers(const std::string& rows);
// Records {"ipAddress": address, "serviceStatus": status}.
void PrintDummyReportAsJson(const std::string& status, const lib::ContainerHost& host);

}  // namespace quarn::cmd

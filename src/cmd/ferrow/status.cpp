/*
 * Implements `quarn ferrow status` and `quarn ferrow show report`. Each run resets a process-wide
 * state, fills it from the flags, selects hosts and hands them to an ExecXxxCmdBySSH function,
 * which runs every host through RunHostsInOrder. While a host is processed, a thread_local pointer
 * makes StatusState() and ReportState() return a per-host part, so the single-host functions and
 * the print helpers write their rows and JSON entries there; afterwards the parts are merged in
 * host order and JSON output is printed once. A single host connects, runs the container command
 * and turns known failure outputs into status words, or returns the error. Row-list parsing and
 * report text trimming complete the report path.
 */
#include "cmd/ferrow/status.h"

#include <charconv>
#include <iostream>
#include <memory>
#include <ostream>

#include <nlohmann/json.hpp>

#include "cmd/cli/jsonOutput.h"
#include "cmd/ferrow/command.h"
#include "cmd/ferrow/deployStatus.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/kit/hostPicking.h"
#include "cmd/kit/quietMode.h"
#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "common/workerPool.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/parse.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"

namespace quarn::cmd {

using logging::FileLogger;
using logging::MainLogger;

namespace {

// The service status of a report entry whose document could not be kept.
constexpr const char* StatusInvalidReport = "Invalid report";

// A compact JSON text of `j` (invalid UTF-8 in texts replaced, never thrown on).
std::string compact(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Closes the client on every return path once the connection exists, including the early returns
// in the error branches.
struct ClientCloser {
  lib::Client& client;
  ~ClientCloser() { client.Close(); }
};

// A row reduced to its status word (Not Deployed, Stopped, Down, Initializing).
StatusRow shortRow(int position, bool labelColumn, const lib::ContainerHost& host, const std::string& fqdn,
                   const std::string& status) {
  // Fields not set here keep their StatusRow defaults; the full row path starts from this one and
  // then sets `full` and the figures.
  StatusRow row;
  row.position = position;
  row.address = host.Address;
  row.fqdn = fqdn;
  row.label = host.Label;
  row.labelColumn = labelColumn;
  row.status = status;
  return row;
}

// ---- status command ------------------------------------------------------------------

void runStatus(Command& c, const std::vector<std::string>&) {
  StatusRunState& st = StatusState();
  // The state is reset first, so rows and entries of an earlier run in the same process do not
  // carry over.
  st = StatusRunState();
  st.json = c.GetBool("json");
  st.quiet = c.GetBool("quiet");
  const std::string manifestPath = c.GetString("manifest-file");

  FileLogger().Debug().Msg("ferrow-server: status command start");
  (st.json ? FileLogger() : MainLogger()).Debug().Msg("Using Manifest: " + manifestPath);

  Result<manifest::Manifest> m = manifest::Parse(manifestPath);
  if (!m.ok()) {
    // The parse error alone is logged, with an empty message.
    MainLogger().Error().Err(m.error()).Msg("");
    ExitProcess(1);
  }
  const lib::DeployEngine engine = lib::ParseDeployEngine(m->Engine);

  std::string labels = c.GetString("label");
  // A label flag given with an empty value names no label: it selects nothing.
  if (c.Changed("label") && labels.empty()) labels = ",";
  // Hosts named by label, node number or ip are joined into one selection.
  std::vector<lib::ContainerHost> hosts =
      lib::FilterHostsUnion(m->GetFerrowHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath()), labels,
                            c.GetStringArray("node-number"), false, c.GetStringArray("ip"));
  // An empty selection ends the command with no output and no error.
  if (hosts.empty()) return;

  const lib::Permissions& p = m->Permissions;
  lib::CheckAndPrintNonSudoWarnings(p.Docker.NoSudo, p.FileOperations.NoSudo, p.System.NoSudo,
                                    p.Network.NoSudo, hosts);

  // The error is first offered to ReportFailedHosts, which leads to exit 1 when it reports failed
  // hosts; any other error is logged as a general failure and also exits with 1.
  if (Error err = StatusCmd(engine, hosts)) {
    if (ReportFailedHosts(err)) ExitProcess(1);
    MainLogger().Error().Err(err).Msg("getting status failed");
    ExitProcess(1);
  }
}

// ---- report command ------------------------------------------------------------------

void runReport(Command& c, const std::vector<std::string>&) {
  ReportRunState& st = ReportState();
  st = ReportRunState();
  st.json = c.GetBool("json");
  st.rowsText = c.GetString("rows");
  st.quiet = c.GetBool("quiet");

  FileLogger().Debug().Msg("ferrow-server: show report command start");
  (st.json ? FileLogger() : MainLogger()).Debug().Msg("Using Manifest: " + c.GetString("manifest-file"));

  // The row list only shapes text output; with --json it is logged as ignored and never parsed.
  if (!st.rowsText.empty()) {
    if (st.json) {
      FileLogger().Error().Msg("Ignoring rowrange option as -j option for json is given");
    } else {
      Result<std::vector<int>> rows = ParseRowNumbers(st.rowsText);
      if (!rows.ok()) {
        MainLogger().Error().Err(rows.error()).Msg("Error while parsing input rows");
        ExitProcess(1);
      }
      st.rows = *rows;
      // For `-r 1-3` this prints "Displaying rows:1 2 3 ", with no space after the colon and one
      // after each number.
      std::string line = "Displaying rows:";
      for (int r : st.rows) line += std::to_string(r) + " ";
      console::Print(line);
    }
  }

  std::vector<lib::ContainerHost> hosts = GetShowHosts(c);
  if (hosts.empty()) return;
  // The error returned by HostsFailed decides the exit code through ReportFailedHosts.
  if (ReportFailedHosts(ExecReportCmdBySSH(hosts))) ExitProcess(1);
}

}  // namespace

namespace {

// While a host is read, its rows and entries are counted in a state of its own
// (hosts are read at once); the run's state gathers them in host order afterwards.
thread_local StatusRunState* hostStatusState = nullptr;
thread_local ReportRunState* hostReportState = nullptr;

// Points a thread_local slot at a state for the lifetime of the object and restores the previous
// pointer on destruction, so StatusState() and ReportState() return to the run's state when a host
// is done. Copying is deleted so the restore happens exactly once.
template <class S>
class ScopedHostState {
 public:
  ScopedHostState(S*& slot, S* state) : slot_(slot), previous_(slot) { slot_ = state; }
  ~ScopedHostState() { slot_ = previous_; }
  ScopedHostState(const ScopedHostState&) = delete;
  ScopedHostState& operator=(const ScopedHostState&) = delete;

 private:
  S*& slot_;
  S* previous_;
};

}  // namespace

// The per-host part when one is set on this thread, else the process-wide state; the single-host
// functions work the same either way.
StatusRunState& StatusState() {
  static StatusRunState s;
  return hostStatusState != nullptr ? *hostStatusState : s;
}

ReportRunState& ReportState() {
  static ReportRunState s;
  return hostReportState != nullptr ? *hostReportState : s;
}

void AttachStatusCommand(Command& group) {
  AddFerrowCommand(
      group, "status", "Get the status of the Ferrow containers deployed", "",
      [](Command& c) {
        c.Flags().String("manifest-file", 'm', constants::FerrowManifestPath(), "Custom manifest file path");
        c.Flags().StringArray("ip", 'p', {}, "Hostname or IP as specified in the manifest for filtering");
        c.Flags().StringArray("node-number", 'n', {}, "Node number as listed in manifest for filtering");
        c.Flags().String("label", 'l', "", "Filter hosts by label");
        c.Flags().Bool("json", 'j', false, "Get status of Ferrow containers in json format");
        c.Flags().Bool("quiet", 'q', false, "Quiet mode: interactive ssh password prompts are disabled");
      },
      runStatus);
}

// Only --json and --rows are local; the manifest path, host filters and --quiet come from the
// persistent flags of `show`.
void AttachReportCommand(Command& show) {
  AddFerrowCommand(
      show, "report", "Fetch vpnreport of a Ferrow container", "",
      [](Command& c) {
        c.Flags().Bool("json", 'j', false, "Get vpnreport in json format");
        c.Flags().String(
            "rows", 'r', "",
            "Range of rows from vpnreport to be printed for the nodes: e.g if rows 10-20 need to be "
            "printed, specify option as -r 10-20");
      },
      runReport);
}

// ---- status ---------------------------------------------------------------------------

Error StatusCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts) {
  // Only the SSH engine runs; Ansible logs a warning first and then gets the same error as any
  // other engine.
  if (engine == lib::DeployEngine::SSH) return ExecStatusCmdBySSH(hosts);
  if (engine == lib::DeployEngine::Ansible) MainLogger().Warn().Msg("Ansible engine is yet to be supported");
  return NewError("deployment type not supported");
}

Error ExecStatusCmdBySSH(const std::vector<lib::ContainerHost>& hosts) {
  StatusRunState& st = StatusState();
  if (!st.json) console::Print("\nStatus of Ferrow containers deployed\n\n");
  bool labelColumn = false;
  // The label column is shown on every row as soon as any selected host has a label, which keeps
  // the columns aligned.
  for (const lib::ContainerHost& h : hosts) labelColumn = labelColumn || !h.Label.empty();
  if (st.quiet) FileLogger().Info().Msg(QuietModeNotice);

  // A host that got a row or an entry was answered, whatever its status word; one
  // that got neither could not be read.
  std::vector<StatusRunState> parts(hosts.size());
  // A host whose call failed after printing a row or adding an entry is not counted: in text mode
  // a host whose connection is down prints a Down row and returns the error, so it is logged but
  // not listed as failed.
  std::vector<bool> unanswered(hosts.size(), false);
  RunHostsInOrder(hosts.size(), [&](size_t i) {
    // The part copies json and quiet because the single-host function reads them through
    // StatusState(), which is the part during this call.
    StatusRunState& part = parts[i];
    part.json = st.json;
    part.quiet = st.quiet;
    ScopedHostState<StatusRunState> scope(hostStatusState, &part);
    const lib::ContainerHost& host = hosts[i];
    // Positions are 1-based, matching the heading numbers of the show diagnostics.
    if (Error err = ExecStatusCmdOnSingleHost(static_cast<int>(i) + 1, labelColumn, host)) {
      MainLogger().Error().Err(err).Msgf("failed to get status on %s", host.Address);
      unanswered[i] = part.rows == 0 && part.entries.empty();
    }
  });
  std::vector<lib::ContainerHost> failed;
  for (size_t i = 0; i < hosts.size(); ++i) {
    // Merging walks the hosts by index, so rows and entries keep the selection order however the
    // hosts finished.
    st.rows += parts[i].rows;
    for (std::string& e : parts[i].entries) st.entries.push_back(std::move(e));
    if (unanswered[i]) failed.push_back(hosts[i]);
  }
  // The JSON document is printed once, after every host, so standard output holds a single
  // document.
  if (st.json) console::Print(FormatCmdOutputJSON("status", st.entries));
  return HostsFailed(failed);
}

// The host is taken by value so SSHQuietMode can be set without changing the caller's list.
Error ExecStatusCmdOnSingleHost(int position, bool labelColumn, lib::ContainerHost host) {
  StatusRunState& st = StatusState();
  host.SSHQuietMode = st.quiet;
  Result<std::unique_ptr<lib::Client>> client = lib::NewClient(host);
  if (!client.ok()) {
    // Connection errors that are not recognised as a host being down are returned as they are,
    // with no row or entry.
    if (!lib::CheckIfConnectionDown(client.error().Message())) return client.error();
    if (st.json) {
      // In JSON mode a down host gets a placeholder entry and counts as answered, with no error
      // returned.
      PrintDummyOutputToJson(StatusDownFailedToConnect, "Unknown", host);
      return Error();
    }
    PrintStatusTextRow(shortRow(position, labelColumn, host, "Unknown", StatusDown));
    return client.error();
  }
  ClientCloser closer{**client};

  // The FQDN is fetched before the status command so every row and entry of this host carries it.
  const std::string fqdn = GetRemoteFQDN(**client);
  FileLogger().Info().Str("host", host.Address).Send();
  lib::CmdResult res = (*client)->ExecCmdWithResult(FerrowStatusCommand(host));
  FileLogger().Info().Str("status", res.output).Send();

  // A host without a document: its short row, or its entry.
  auto noDocument = [&](const std::string& status) {
    if (st.json) {
      PrintDummyOutputToJson(status, fqdn, host);
    } else {
      PrintStatusTextRow(shortRow(position, labelColumn, host, fqdn, status));
    }
  };

  // The checks run in this order and the first match wins; output matching none of them is
  // returned as an error with nothing printed, so the host counts as unanswered.
  if (res.error) {
    if (lib::CheckIfContainerNotRunning(res.output)) {
      noDocument(StatusStopped);
    } else if (lib::CheckIfContainerNotDeployed(res.output)) {
      noDocument(StatusNotDeployed);
    } else if (lib::CheckIfDockerRunningError(res.output) || lib::CheckIfDockerPermissionsError(res.output)) {
      noDocument(StatusDown);
      // The output is checked again only to choose which of the two messages to log.
      const char* message = lib::CheckIfDockerRunningError(res.output) ? lib::DockerNotRunningMessage
                                                                       : lib::DockerPermissionMessage;
      if (st.json) {
        FileLogger().Error().Msg(message);
      } else {
        MainLogger().Error().Err(res.error).Msg(message);
      }
    } else {
      return res.error;
    }
    return Error();
  }

  // The status JSON is extracted from the command output before decoding.
  Result<std::string> text = ExtractJSONFromString(res.output);
  if (!text.ok()) return text.error();
  Result<FerrowStatusDocument> doc = DecodeFerrowStatusDocument(*text);
  if (!doc.ok()) {
    // A document that fails to decode is tolerated only when the output shows the container is
    // still initializing.
    if (!lib::CheckIfInitializing(res.output)) return doc.error();
    noDocument(StatusInitializing);
    return Error();
  }

  const std::string& service = doc->ServiceStatus;
  // Running only for a two-letter "up" in any letter case: "Up" and "UP" count, while "up " or
  // "running" give Not Running.
  const bool up = service.size() == 2 && (service[0] == 'u' || service[0] == 'U') &&
                  (service[1] == 'p' || service[1] == 'P');
  const std::string status = up ? StatusRunning : StatusNotRunning;
  const float memory = doc->MemoryMB();
  const int64_t devices = doc->Devices();
  if (st.json) {
    nlohmann::json entry = {
        {"Host", host.Address},
        {"FQDN", fqdn},
        {"Node number", std::to_string(host.NodeNumber)},
        {"Version", doc->Version},
        {"CPU", Float32Text(doc->CpuUsage.TotalCpu)},
        {"Memory", Float32Text(memory)},
        {"Devices", std::to_string(devices)},
        {"Zovidez", doc->CascadeMode.CascadeModeStatus},
        {"Status", status},
    };
    if (!host.Label.empty()) entry["Label"] = host.Label;
    // Stored as compact text; the run's JSON document is built from these texts after all hosts
    // are done.
    st.entries.push_back(compact(entry));
    return Error();
  }
  StatusRow row = shortRow(position, labelColumn, host, fqdn, status);
  row.full = true;
  row.nodeNumber = std::to_string(host.NodeNumber);
  row.version = doc->Version;
  // With two decimals for CPU and three for memory, e.g. 12.5 gives "12.50%" and 256 gives
  // "256.000 MB".
  row.cpu = Sprintf("%.2f%%", static_cast<double>(doc->CpuUsage.TotalCpu));
  row.memory = Sprintf("%.3f MB", static_cast<double>(memory));
  row.devices = std::to_string(devices);
  row.cascade = doc->CascadeMode.CascadeModeStatus;
  PrintStatusTextRow(row);
  return Error();
}

std::string FormatStatusTextRow(const StatusRow& r) {
  // Widths pad short values but never cut long ones: a longer hostname shifts the following
  // columns. A position of 3 prints " 3.".
  std::string out = Sprintf("%2d. Host: %-15s Hostname: %-25s ", r.position, r.address, r.fqdn);
  if (r.labelColumn) out += Sprintf("Label: %-12s ", r.label);
  if (r.full) {
    out += Sprintf("Node(n): %-3s Version: %-16s CPU: %-8s Memory: %-12s Devices: %-7s Zovidez: %-10s ",
                   r.nodeNumber, r.version, r.cpu, r.memory, r.devices, r.cascade);
  }
  // Every row, short or full, ends with the status word and a newline.
  return out + "Status: " + r.status + "\n";
}

void PrintStatusTextRow(const StatusRow& row) {
  // The host name and the figures are the host's answer: shown, not obeyed.
  StatusRow shown = row;
  // The fields taken from the host's output are escaped; address and label come from the manifest
  // and are printed as they are.
  for (std::string* field : {&shown.fqdn, &shown.version, &shown.cascade}) {
    *field = console::EscapeControls(*field, false);
  }
  console::Print(FormatStatusTextRow(shown));
  // Counts in whichever state is current, so inside the host loop the count goes to the host's
  // part and is summed during the merge.
  ++StatusState().rows;
}

void PrintDummyOutputToJson(const std::string& status, const std::string& fqdn,
                            const lib::ContainerHost& host) {
  // A placeholder entry with the same keys as a full entry, where "Unknown" stands for every
  // figure.
  nlohmann::json entry = {
      {"Host", host.Address}, {"FQDN", fqdn},         {"Node number", std::to_string(host.NodeNumber)},
      {"Version", "Unknown"}, {"CPU", "Unknown"},     {"Memory", "Unknown"},
      {"Devices", "Unknown"}, {"Zovidez", "Unknown"}, {"Status", status},
  };
  if (!host.Label.empty()) entry["Label"] = host.Label;
  StatusState().entries.push_back(compact(entry));
}

std::string GetRemoteFQDN(lib::Client& client) {
  // Any failure, or output that is empty after trimming, gives "Unknown" instead of an error.
  lib::CmdResult res = client.ExecCmdWithResult("hostname -f");
  if (res.error) {
    FileLogger().Debug().Err(res.error).Msg("failed to fetch remote fqdn");
    return "Unknown";
  }
  std::string fqdn = TrimSpace(res.output);
  return fqdn.empty() ? "Unknown" : fqdn;
}

// ---- show report ----------------------------------------------------------------------

Error ExecReportCmdBySSH(const std::vector<lib::ContainerHost>& hosts) {
  ReportRunState& st = ReportState();
  if (!st.json) console::Print("\nVpnreport of Ferrow containers deployed\n");
  if (st.quiet) FileLogger().Info().Msg(QuietModeNotice);
  std::vector<ReportRunState> parts(hosts.size());
  std::vector<bool> hostFailed(hosts.size(), false);
  RunHostsInOrder(hosts.size(), [&](size_t i) {
    ReportRunState& part = parts[i];
    part.json = st.json;
    part.quiet = st.quiet;
    // The parsed row list is copied too, because ExecReportCmdOnSingleHost reads it through
    // ReportState().
    part.rowsText = st.rowsText;
    part.rows = st.rows;
    ScopedHostState<ReportRunState> scope(hostReportState, &part);
    const lib::ContainerHost& host = hosts[i];
    // Ends with a tab and no newline, so the host's first line of output continues on the heading
    // line.
    if (!st.json) console::Print(Sprintf("\n%d. Host: %s\t", static_cast<int>(i) + 1, host.Address));
    if (Error err = ExecReportCmdOnSingleHost(host)) {
      hostFailed[i] = true;
      MainLogger().Error().Err(err).Msgf("failed to get report from %s", host.Address);
    }
  });
  std::vector<lib::ContainerHost> failed;
  for (size_t i = 0; i < hosts.size(); ++i) {
    for (std::string& e : parts[i].entries) st.entries.push_back(std::move(e));
    if (hostFailed[i]) failed.push_back(hosts[i]);
  }
  if (st.json) {
    // Standard output carries the document alone: a broken entry is reported on
    // standard error.
    std::string doc = FormatCmdOutputJSON("report", st.entries, [](const Error& err) {
      std::cerr << "Error unmarshalling vpnreport JSON string: " << err.Message() << "\n";
      std::cerr.flush();
    });
    console::Print(doc);
  }
  return HostsFailed(failed);
}

Error ExecReportCmdOnSingleHost(lib::ContainerHost host) {
  ReportRunState& st = ReportState();
  host.SSHQuietMode = st.quiet;
  Result<std::unique_ptr<lib::Client>> client = lib::NewClient(host);
  if (!client.ok()) {
    // Unlike status, every connection failure gets a placeholder entry in JSON mode, not only
    // those recognised as a host being down.
    if (st.json) {
      PrintDummyReportAsJson(StatusDownFailedToConnect, host);
      return Error();
    }
    console::Print(Sprintf("Error while connecting to %s\n", host.Address));
    return client.error();
  }
  ClientCloser closer{**client};

  // The same container command in both modes; only the report's output switch differs.
  const std::string cmd = lib::GetDockerCommand(host) + " exec -i " + constants::FerrowContainerName +
                          (st.json ? " ./vpnreport stat --json " : " ./vpnreport stat --text ");
  lib::CmdResult res = (*client)->ExecCmdWithResult(cmd);
  if (res.error) {
    FileLogger().Info().Str("report", res.output).Send();
    auto noDocument = [&](const std::string& status) {
      if (st.json) {
        PrintDummyReportAsJson(status, host);
      } else {
        console::Print(Sprintf("Status: %s\n", status));
      }
    };
    if (lib::CheckIfContainerNotRunning(res.output)) {
      // A container that is not running is reported here as Not Running, while status calls the
      // same case Stopped.
      noDocument(StatusNotRunning);
    } else if (lib::CheckIfContainerNotDeployed(res.output)) {
      noDocument(StatusNotDeployed);
    } else if (lib::CheckIfDockerRunningError(res.output) || lib::CheckIfDockerPermissionsError(res.output)) {
      noDocument(StatusDown);
      const char* message = lib::CheckIfDockerRunningError(res.output) ? lib::DockerNotRunningMessage
                                                                       : lib::DockerPermissionMessage;
      if (st.json) {
        FileLogger().Error().Msg(message);
      } else {
        MainLogger().Error().Err(res.error).Msg(message);
      }
    } else {
      return res.error;
    }
    return Error();
  }

  if (st.json) {
    Result<std::string> text = ExtractJSONFromString(res.output);
    if (!text.ok()) {
      MainLogger().Error().Err(text.error()).Msg("Error extracting json from vpnreport output");
      return text.error();
    }
    // A document nested too deep to be written is this host's error entry.
    if (Error deep = CheckJSONDepth(*text)) {
      MainLogger().Error().Err(deep).Msgf("Invalid vpnreport JSON from %s", host.Address);
      ReportState().entries.push_back(compact(
          {{"ipAddress", host.Address}, {"serviceStatus", StatusInvalidReport}, {"error", deep.Message()}}));
      return Error();
    }
    // The extracted text is stored unparsed; FormatCmdOutputJSON parses it when the document is
    // built and reports broken entries through the callback.
    st.entries.push_back(*text);
    return Error();
  }

  // Output from the "Session Map:" line on is dropped, as are blank lines.
  const std::string cleaned = RemoveBlankLinesFromCommandOutput(res.output, "Session Map:");
  if (!st.rows.empty()) {
    // The selected rows are taken from the cleaned text, so the row numbers skip the dropped blank
    // lines.
    const std::string selected = lib::GetLinesFromString(cleaned, st.rows);
    // Report text comes from the host, so control characters are escaped before printing.
    console::Print("\n" + console::EscapeControls(selected));
    FileLogger().Debug().Msgf("Filtered rows from vpnreport:%s", selected);
  } else {
    console::Print("\n" + console::EscapeControls(cleaned) + "\n");
    FileLogger().Debug().Str("Output of Vpnreport", cleaned).Send();
  }
  return Error();
}

// Walks the text line by line, stops before the first line that contains the marker, drops lines
// that are blank after trimming and joins the rest with single newlines, with none at the end. For
// example "a\n\n b\nSession Map: x\nc" gives "a\n b". A final newline only yields one empty line,
// which is dropped.
std::string RemoveBlankLinesFromCommandOutput(const std::string& text, const std::string& marker) {
  std::string out;
  bool first = true;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (Contains(line, marker)) break;
    if (!TrimSpace(line).empty()) {
      if (!first) out += "\n";
      out += line;
      first = false;
    }
    start = end + 1;
  }
  return out;
}

namespace {

// A whole decimal number as the row list writes it (an optional sign, then digits).
bool readInt(const std::string& s, int& out) {
  // A leading '+' is skipped by hand because from_chars does not accept it. Spaces, trailing text
  // and values out of int range all fail, e.g. " 3", "3x" and "99999999999".
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (b != e && *b == '+') ++b;
  if (b == e) return false;
  auto r = std::from_chars(b, e, out);
  return r.ec == std::errc() && r.ptr == e;
}

// Rows beyond any report: a range is cut here so that a mistyped end cannot
// exhaust the memory.
constexpr int kMaxRow = 1000000;
// Rows in the whole list, over all its items: repeated ranges cannot add up past it.
constexpr size_t kMaxRows = 1000000;

}  // namespace

// Splits on commas; each item is one number or a range "a-b", and numbers are kept in order with
// duplicates. For example "3,5-7,3" gives 3 5 6 7 3. An empty item, as in "1,,2" or a trailing
// comma, is an invalid number, and "-5" is a range with an empty start.
Result<std::vector<int>> ParseRowNumbers(const std::string& rows) {
  std::vector<int> out;
  size_t start = 0;
  while (start <= rows.size()) {
    size_t comma = rows.find(',', start);
    if (comma == std::string::npos) comma = rows.size();
    const std::string item = rows.substr(start, comma - start);
    start = comma + 1;

    const size_t dash = item.find('-');
    if (dash == std::string::npos) {
      int n = 0;
      if (!readInt(item, n)) return Errorf("invalid number: %s", item);
      if (out.size() >= kMaxRows) return Errorf("too many rows: at most %d rows can be printed", kMaxRows);
      out.push_back(n);
      continue;
    }
    const std::string from = item.substr(0, dash);
    const size_t dash2 = item.find('-', dash + 1);
    const std::string to =
        item.substr(dash + 1, dash2 == std::string::npos ? std::string::npos : dash2 - dash - 1);
    int a = 0, b = 0;
    if (!readInt(from, a)) return Errorf("invalid range start: %s", from);
    if (!readInt(to, b)) return Errorf("invalid range end: %s", to);
    if (b < a) return NewError("start value cannot be greater than end value");
    // A range end past kMaxRow is lowered to kMaxRow, or to the start when the start is higher:
    // "10-2000000" gives 10 to 1000000, and "1500000-2000000" gives only 1500000.
    if (b > kMaxRow) b = std::max(a, kMaxRow);
    for (int n = a; n <= b; ++n) {
      // The limit counts rows over all items, so "1-1000000,1" fails on its last number.
      if (out.size() >= kMaxRows) return Errorf("too many rows: at most %d rows can be printed", kMaxRows);
      out.push_back(n);
      // Stopping before the increment keeps n from wrapping past INT_MAX: "2147483647-2147483647"
      // yields one row and ends.
      if (n == b) break;  // no overflow at the top of the range
    }
  }
  return out;
}

void PrintDummyReportAsJson(const std::string& status, const lib::ContainerHost& host) {
  // A placeholder entry with only the address and the status word, unlike the full report texts.
  ReportState().entries.push_back(compact({{"ipAddress", host.Address}, {"serviceStatus", status}}));
}

}  // namespace quarn::cmd

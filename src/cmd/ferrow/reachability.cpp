/*
 * Implements `show reachability`. runReachability resets and fills the shared ReachabilitySettings
 * from the flags, falls back to checking all targets, and passes the hosts from GetShowHosts to
 * ExecHealthCheckBySSH. Each host runs the container's report tool with --json plus target options
 * from ReachabilityArgs, and its answer is either printed as raw JSON or parsed and formatted into
 * a per-node table. A process-wide atomic counter tracks hosts that returned a result document,
 * and the run fails only when hosts were given and none of them produced one.
 */
#include "cmd/ferrow/reachability.h"

#include <atomic>

#include <iostream>
#include <memory>
#include <ostream>

#include "cmd/ferrow/command.h"
#include "cmd/ferrow/deployStatus.h"
#include "cmd/ferrow/status.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/kit/hostPicking.h"
#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "common/workerPool.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd {

using logging::FileLogger;
using logging::MainLogger;

namespace {

constexpr const char* kLongHelp =
    "Check reachability of the Ferrow container to API, Backend, and DNS servers.\n\nDefault (no flags):  "
    "check "
    "all targets\n-a / --apiserver:    check API server reachability\n-b / --backend:      check Backend "
    "server reachability (Frontend nodes only)\n-d / --dns:          check DNS server reachability\n-A / "
    "--all: "
    "         check all targets\n-H / --host:         check reachability to a specific host\n-P / --port:    "
    "  "
    "   port to use with --host (only valid together with --host)\n-j / --json:         output results in "
    "raw "
    "JSON format";

// Service status words of a host without a result document (beside those of the report command).
constexpr const char* StatusUnsupported = "Not supported";
// Used for unclassified failures; printErrorObject then adds the error's message.
constexpr const char* StatusFailed = "Failed";

// Hosts whose tool answered with a result document in this run.
std::atomic<size_t>& checkedHosts() {
  // Reset at the start of each ExecHealthCheckBySSH. It is atomic, so increments from the per-host
  // callbacks need no further lock.
  static std::atomic<size_t> n{0};
  return n;
}

// With json, standard output holds one JSON object per host: a host without a
// result document gets its address and why, as the report command writes it.
void printErrorObject(const lib::ContainerHost& host, const std::string& status, const Error& err = Error()) {
  // ordered_json keeps insertion order, so keys appear as ipAddress, serviceStatus, then error
  // when there is one.
  nlohmann::ordered_json o = {{"ipAddress", host.Address}, {"serviceStatus", status}};
  if (err) o["error"] = err.Message();
  // dump(-1) writes the object on one line, and the replace handler substitutes invalid UTF-8
  // instead of throwing.
  console::Print(o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// Closes the client when the host step returns, on every path after the client is created.
struct ClientCloser {
  lib::Client& client;
  ~ClientCloser() { client.Close(); }
};

// A member of a target object as text (empty when missing or not a text).
std::string textMember(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string roleName(const std::string& role) {
  // Role "1" has no name here, because FormatReachabilityResults calls this only for other roles.
  if (role == "0") return "Basic Mode";
  if (role == "2") return "Backend";
  return "Unknown";
}

void runReachability(Command& c, const std::vector<std::string>&) {
  FileLogger().Debug().Msg("ferrow-server: show reachability command start");
  MainLogger().Debug().Msg("Using Manifest: " + c.GetString("manifest-file"));

  ReachabilitySettings& s = CurrentReachabilitySettings();
  // Reset to defaults first, so no field from an earlier run in the same process survives.
  s = ReachabilitySettings();
  s.apiServer = c.GetBool("apiserver");
  s.backend = c.GetBool("backend");
  s.dns = c.GetBool("dns");
  s.all = c.GetBool("all");
  s.host = c.GetString("host");
  s.port = c.GetString("port");
  s.json = c.GetBool("json");
  s.quiet = c.GetBool("quiet");

  if (!s.port.empty() && s.host.empty()) {
    MainLogger().Fatal().Msg("--port / -P requires --host / -H to be specified");
    ExitProcess(1);
  }
  // With no target and no host, all targets are checked. A bare command therefore sends -A, while
  // "-H x" alone checks only that host.
  if (!s.apiServer && !s.backend && !s.dns && !s.all && s.host.empty()) s.all = true;

  std::vector<lib::ContainerHost> hosts = GetShowHosts(c);
  // An empty host list ends the command without error.
  if (hosts.empty()) return;
  if (Error err = ExecHealthCheckBySSH(hosts)) {
    MainLogger().Error().Err(err).Msg("Reachability check failed");
    ExitProcess(1);
  }
}

}  // namespace

ReachabilitySettings& CurrentReachabilitySettings() {
  static ReachabilitySettings s;
  return s;
}

void AttachReachabilityCommand(Command& show) {
  AddFerrowCommand(
      show, "reachability", "Check reachability of the Ferrow container to API, Backend, and DNS servers",
      kLongHelp,
      [](Command& c) {
        c.Flags().Bool("apiserver", 'a', false, "Check if API server is reachable");
        c.Flags().Bool("backend", 'b', false,
                       "Check if Backend servers are reachable (only applicable for Frontend servers)");
        c.Flags().Bool("dns", 'd', false, "Check if DNS servers are reachable");
        c.Flags().Bool("all", 'A', false, "Check all servers (API, Backend, DNS)");
        c.Flags().String("host", 'H', "", "Check reachability to a specific host");
        c.Flags().String("port", 'P', "",
                         "Port to use when checking a specific host (only valid with --host)");
        c.Flags().Bool("json", 'j', false, "Output results in raw JSON format");
      },
      runReachability);
}

std::vector<std::string> ReachabilityArgs(const ReachabilitySettings& s) {
  // --json is always requested, even for table output, because both output modes read the tool's
  // document.
  std::vector<std::string> args = {"--json"};
  // A host check replaces the target flags: with a host, -a, -b, -d and -A are dropped, giving
  // "--json -h <quoted host>" plus "-p <quoted port>" when a port is set.
  if (!s.host.empty()) {
    args.push_back("-h");
    args.push_back(lib::ShellQuote(s.host));
    if (!s.port.empty()) {
      args.push_back("-p");
      args.push_back(lib::ShellQuote(s.port));
    }
    return args;
  }
  if (s.apiServer) args.push_back("-a");
  if (s.backend) args.push_back("-b");
  if (s.dns) args.push_back("-d");
  if (s.all) args.push_back("-A");
  return args;
}

std::string ReachabilityCommand(const lib::ContainerHost& host, const ReachabilitySettings& s) {
  // The docker exec line for the report tool's reachability subcommand, with ReachabilityArgs
  // appended by CmdBuilder.
  return lib::CmdBuilder()
      .Cmd(lib::GetDockerCommand(host) + " exec -i " + constants::FerrowContainerName +
           " ./vpnreport reachability")
      .Args(ReachabilityArgs(s))
      .Build();
}

Error ExecHealthCheckBySSH(const std::vector<lib::ContainerHost>& hosts) {
  if (CurrentReachabilitySettings().quiet)
    FileLogger().Info().Msg("Quiet mode: Interactive ssh password prompts are disabled.");
  checkedHosts() = 0;
  RunHostsInOrder(hosts.size(), [&](size_t i) {
    if (Error err = ExecHealthCheckOnSingleHost(hosts[i])) {
      LogHostFailure(err, Sprintf("failed to execute command on %s", hosts[i].Address));
    }
  });
  // Failures of single hosts are only logged. The run fails only when hosts were given and none
  // returned a document, so an empty list succeeds.
  if (!hosts.empty() && checkedHosts() == 0) return NewError("no host could be checked");
  return Error();
}

Error ExecHealthCheckOnSingleHost(lib::ContainerHost host) {
  const ReachabilitySettings& s = CurrentReachabilitySettings();
  // The host is taken by value, so quiet mode applies only to this copy.
  host.SSHQuietMode = s.quiet;
  Result<std::unique_ptr<lib::Client>> client = lib::NewClient(host);
  if (!client.ok()) {
    if (s.json) {
      // In JSON mode the readable message goes to stderr, so stdout keeps one object per host.
      console::PrintToStderr(Sprintf("Failed to create client: %v\n", client.error()));
      printErrorObject(host, StatusDownFailedToConnect);
    } else {
      console::Print(Sprintf("Failed to create client: %v\n", client.error()));
    }
    FileLogger().Error().Err(client.error()).Str("host", host.Address).Msg("Failed to create client");
    return lib::ClientNotCreated(client.error());
  }
  ClientCloser closer{**client};
  FileLogger().Info().Str("Executing reachability command on host", host.Address).Send();

  const std::string cmd = ReachabilityCommand(host, s);
  FileLogger().Debug().Msgf("cmd:%s\n", cmd);
  lib::CmdResult res = (*client)->ExecCmdWithResult(cmd);
  // Classified failures are shown and return success; the host is not counted but adds no error of
  // its own. Only an unclassified failure returns the command's error.
  if (res.error) {
    FileLogger().Info().Str("reachability", res.output).Send();
    if (lib::CheckIfContainerNotRunning(res.output)) {
      MainLogger().Info().Msgf("Ferrow container was not running on %s\n", host.Address);
      if (s.json) printErrorObject(host, StatusNotRunning);
    } else if (lib::CheckIfContainerNotDeployed(res.output)) {
      MainLogger().Info().Msgf("Ferrow container was not deployed on %s\n", host.Address);
      if (s.json) printErrorObject(host, StatusNotDeployed);
    } else if (lib::LogDockerDaemonError(res)) {
      if (s.json) printErrorObject(host, StatusDown);
    } else if (res.output.find("invalid option") != std::string::npos) {
      MainLogger().Error().Msgf(
          "The Ferrow container on %s is an older version. Please check the container version - this command "
          "is "
          "not supported",
          host.Address);
      if (s.json) printErrorObject(host, StatusUnsupported);
    } else {
      if (s.json) printErrorObject(host, StatusFailed, res.error);
      return res.error;
    }
    return Error();
  }

  FileLogger().Info().Str("result of reachability command", res.output).Send();
  // The tool's output may hold text around the document, so the JSON part is extracted first.
  Result<std::string> text = ExtractJSONFromString(res.output);
  if (!text.ok()) {
    MainLogger().Error().Err(text.error()).Msg("Failed to extract JSON from reachability output");
    if (s.json) printErrorObject(host, StatusFailed, text.error());
    return text.error();
  }
  if (s.json) {
    // The tool's document as it gave it; a control byte in it is shown, not obeyed.
    ++checkedHosts();
    console::Print(console::EscapeControls(*text) + "\n");
    return Error();
  }
  nlohmann::json doc;
  Error err;
  // A parse error and a document that is not an object both end up in err, and that host is not
  // counted.
  try {
    doc = nlohmann::json::parse(*text);
    if (!doc.is_object()) err = NewError("reachability output is not a JSON object");
  } catch (const nlohmann::json::exception& e) {
    err = NewError(e.what());
  }
  if (err) {
    MainLogger().Error().Err(err).Msg("Failed to parse reachability JSON output");
    return err;
  }
  ++checkedHosts();
  PrintReachabilityResults(doc, host);
  return Error();
}

std::string FormatReachabilityResults(const nlohmann::json& result, const lib::ContainerHost& host,
                                      bool* validResults) {
  // A header such as "Node 2 (<address>):" followed by a line of 70 dashes.
  std::string out = Sprintf("\nNode %d (%s):\n", host.NodeNumber, host.Address) + std::string(70, '-') + "\n";
  auto results = result.find("results");
  const bool valid = result.is_object() && results != result.end() && results->is_array();
  if (validResults) *validResults = valid;
  // Without a results array, only the header is returned and validResults is set to false.
  if (!valid) return out;
  for (const nlohmann::json& target : *results) {
    // Entries that are not objects are skipped. Missing members read as empty, and reachable is
    // false unless it is the boolean true.
    if (!target.is_object()) continue;
    const std::string name = textMember(target, "target_name");
    const std::string hostname = textMember(target, "hostname");
    const std::string error = textMember(target, "error");
    auto r = target.find("reachable");
    const bool reachable = r != target.end() && r->is_boolean() && r->get<bool>();
    // The backend target applies only to role "1". Any other role prints "Not applicable" with its
    // role name, for example "Basic Mode" for "0", whatever reachable says.
    if (name == "Backend_Server" && host.ServerRole != "1") {
      out += Sprintf("  Backend Server: Not applicable (Server Role: %s)\n", roleName(host.ServerRole));
      continue;
    }
    // Underscores become spaces, so "Backend_Server" is shown as "Backend Server".
    std::string shown = name;
    for (char& ch : shown) {
      if (ch == '_') ch = ' ';
    }
    if (reachable) {
      out += Sprintf("  %s (%s): Reachable\n", shown, hostname);
    } else if (hostname == "not_configured") {
      out += Sprintf("  %s: Not configured\n", shown);
    } else {
      out += Sprintf("  %s (%s): Not reachable", shown, hostname);
      if (!error.empty()) out += Sprintf(" - %s", error);
      out += "\n";
    }
  }
  return out + "\n";
}

void PrintReachabilityResults(const nlohmann::json& result, const lib::ContainerHost& host) {
  bool valid = true;
  // The text comes from the remote tool, so control characters are escaped before printing. An
  // invalid document still prints the node header before the error line.
  console::Print(console::EscapeControls(FormatReachabilityResults(result, host, &valid)));
  if (!valid) MainLogger().Error().Msg("Invalid results format in reachability output");
}

}  // namespace quarn::cmd

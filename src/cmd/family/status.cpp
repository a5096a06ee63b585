#include "cmd/family/status.h"

#include <chrono>
#include <memory>
#include <ostream>

#include "cmd/cli/group.h"
#include "cmd/cli/jsonOutput.h"
#include "cmd/dovrel/status.h"
#include "cmd/ferrow/show.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/orvalt/status.h"
#include "cmd/pelmar/status.h"
#include "cmd/sarnex/status.h"
#include "cmd/sarnex/warning.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::product {

using logging::FileLogger;
using logging::MainLogger;

namespace {

void print(const std::string& text) {
  console::Out() << text;
  console::Out().flush();
}

bool isConnectFailure(const Error& err) {
  const std::string& text = err.Message();
  return contains(text, "failed to connect") || contains(text, "timeout");
}

// The mark of a host's failure after its "Status: Down" word was printed: the host
// was answered (the error keeps its own text).
const Error ErrAnswered("host answered with its status word");

Error answered(const Error& err) {
  return Error(err.Message(), ErrAnswered);
}

struct ClientCloser {
  lib::Client& client;
  ~ClientCloser() { client.Close(); }
};

// The status word of a docker command that failed in a known way ("" when not
// classified); the two docker daemon hints go to the console, or with `quiet`
// logging (JSON mode) to the main log only.
std::string classifyFailure(const lib::CmdResult& res, bool mainLogOnly) {
  if (lib::CheckIfContainerNotRunning(res.output)) return "Stopped";
  if (lib::CheckIfContainerNotDeployed(res.output)) return "Not Deployed";
  const char* hint = nullptr;
  if (lib::CheckIfDockerRunningError(res.output))
    hint = lib::DockerNotRunningMessage;
  else if (lib::CheckIfDockerPermissionsError(res.output))
    hint = lib::DockerPermissionMessage;
  if (!hint) return "";
  if (mainLogOnly)
    FileLogger().Error().Msg(hint);
  else
    MainLogger().Error().Err(res.error).Msg(hint);
  return "Down";
}

// The product's own reading over an open client: its status text and error.
std::pair<std::string, Error> readStatus(const Product& p, lib::Client& client,
                                         const lib::ContainerHost& host) {
  switch (p.id) {
    case Id::Pelmar:
      return pelmar::GetStatusOfDeployment(client, host);
    case Id::Dovrel: {
      bool printed = false;
      auto result = dovrel::GetStatusOfDeployment(client, host, &printed);
      // An answer that is no chain prints nothing: the host's line ends with its status.
      if (!result.second && !printed) print(Sprintf("Status: %s\n", result.first));
      return result;
    }
    case Id::Orvalt:
      return orvalt::GetStatusOfDeployment(client, host);
    case Id::Sarnex:
      break;
  }
  return {"Down", NewError("no status document for this product")};
}

std::string header(const Product& p) {
  if (p.IsSarnex()) return "\nStatus of Sarnex container deployed\n\n";
  return Sprintf("\nStatus of %s containers deployed\n\n", p.displayName);
}

void runStatus(Command& c, const Product& p) {
  StatusOptions options;
  options.quiet = c.GetBool("quiet");
  options.json = p.IsSarnex() && c.GetBool("json");
  FileLogger().Debug().Msg(StartLine(p, "status"));
  const std::string path = c.GetString("manifest-file");
  (options.json ? FileLogger() : MainLogger()).Debug().Msg("Using Manifest: " + path);

  Result<LoadedManifest> m = LoadManifest(p, path);
  if (!m.ok()) {
    MainLogger().Error().Err(m.error()).Msg("");
    ExitProcess(1);
  }
  const std::vector<std::string> nodes =
      c.LookupFlag("node-number") ? c.GetStringArray("node-number") : std::vector<std::string>{};
  const std::vector<lib::ContainerHost> hosts = SelectHosts(p, m->hosts, nodes, c.GetStringArray("ip"));
  if (hosts.empty()) {
    if (!p.IsSarnex()) return;
    Fatal("No Sarnex container matches the search criteria. Exiting");
  }
  if (p.IsSarnex()) sarnex::CheckAndWarnMultipleSarnexContainer(m->hosts);
  PrintNonSudoWarnings(*m, hosts);

  if (Error err = StatusCmd(p, m->engine, hosts, options)) {
    if (ReportFailedHosts(err)) ExitProcess(1);
    MainLogger().Error().Err(err).Msg("getting status failed");
    ExitProcess(1);
  }
}

}  // namespace

Error StatusCmd(const Product& p, lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts,
                const StatusOptions& options) {
  if (engine == lib::DeployEngine::SSH) return ExecStatusCmdBySSH(p, hosts, options);
  if (p.IsSarnex() && engine == lib::DeployEngine::Ansible)
    MainLogger().Warn().Msg("Ansible engine is yet to be supported");
  return NewError("deployment type not supported");
}

Error ExecStatusCmdBySSH(const Product& p, const std::vector<lib::ContainerHost>& hosts,
                         const StatusOptions& options) {
  if (!options.json) print(header(p));
  if (options.quiet) FileLogger().Info().Msg(QuietModeNotice);
  std::vector<std::string> entries;
  int position = 0;
  // A host that got its status word or entry was answered; one that got neither
  // could not be read.
  std::vector<lib::ContainerHost> failed;
  for (const lib::ContainerHost& host : hosts) {
    Error err;
    if (p.IsSarnex()) {
      if (!options.json) print(Sprintf("Host: %s\t", host.Address));
      err = ExecSarnexStatusOnSingleHost(host, options, entries);
    } else {
      print(Sprintf("%d. Host: %s\t", ++position, host.Address));
      err = ExecStatusCmdOnSingleHost(p, host, options);
    }
    if (!err) continue;
    MainLogger().Error().Err(err).Msgf("failed to get status on %s", host.Address);
    if (!err.Is(ErrAnswered)) failed.push_back(host);
  }
  if (options.json) {
    print(FormatCmdOutputJSON("status", entries, [](const Error& err) {
      print("Error unmarshalling status JSON string: " + err.Message() + "\n");
    }));
  }
  return HostsFailed(failed);
}

Error ExecStatusCmdOnSingleHost(const Product& p, lib::ContainerHost host, const StatusOptions& options) {
  host.SSHQuietMode = options.quiet;
  Result<std::unique_ptr<lib::Client>> client = lib::NewClient(host);
  if (!client.ok()) {
    if (!isConnectFailure(client.error())) return client.error();
    print("Status: Down\n");
    return answered(client.error());
  }
  ClientCloser closer{**client};

  FileLogger().Info().Str("host", host.Address).Send();
  lib::CmdResult res = (*client)->ExecCmdWithResult(lib::GetDockerCommand(host) + " stats --no-stream " +
                                                    lib::ShellQuote(p.containerName));
  if (res.error) {
    FileLogger().Info().Str(std::string(p.displayName) + ": docker stats", res.output).Send();
    const std::string status = classifyFailure(res, false);
    if (status.empty()) return res.error;
    print(Sprintf("Status: %s\n", status));
    return Error();
  }
  FileLogger().Info().Str("status", res.output).Send();
  auto [status, err] = readStatus(p, **client, host);
  if (err) print("Status: Down/Stopped\n");
  return Error();
}

Error ExecSarnexStatusOnSingleHost(lib::ContainerHost host, const StatusOptions& options,
                                   std::vector<std::string>& entries) {
  auto addEntry = [&entries](const nlohmann::ordered_json& entry) {
    entries.push_back(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  host.SSHQuietMode = options.quiet;
  Result<std::unique_ptr<lib::Client>> client = lib::NewClient(host);
  if (!client.ok()) {
    if (!isConnectFailure(client.error())) return client.error();
    if (options.json) {
      addEntry(sarnex::printDummyOutputToJson("Down/Failed to connect", host));
      return Error();
    }
    print("Status: Down\n");
    return answered(client.error());
  }
  ClientCloser closer{**client};

  FileLogger().Info().Str("host", host.Address).Send();
  lib::CmdResult version = (*client)->ExecCmdWithResult(sarnex::SarnexVersionCommand(host));
  FileLogger().Info().Str("status", version.output).Send();
  if (version.error) {
    const std::string status = classifyFailure(version, options.json);
    if (status.empty()) return version.error;
    if (options.json)
      addEntry(sarnex::printDummyOutputToJson(status, host));
    else
      print(Sprintf("Status: %s\n", status));
    return Error();
  }
  if (!options.json) print(Sprintf("Version: %s \t", console::EscapeControls(version.output)));
  GetClock().SleepFor(std::chrono::seconds(1));

  lib::CmdResult stats = (*client)->ExecCmdWithResult(lib::GetDockerCommand(host) + " stats --no-stream " +
                                                      lib::ShellQuote("sarnex"));
  if (!options.json) print("\n" + console::EscapeControls(stats.output));
  if (stats.error) return stats.error;
  const lib::DockerStats parsed = lib::ParseDockerStats(stats.output, {}).first;

  if (options.json) {
    addEntry(sarnex::SarnexStatusEntry(host.Address, version.output, parsed));
    return Error();
  }
  sarnex::PacStatus pac;
  if (Error err = sarnex::retrieveSarnexServiceStatus(**client, host, pac))
    MainLogger().Error().Err(err).Msg("PAC Service Status: DOWN");
  print(console::EscapeControls(sarnex::FormatPacStatusLine(pac)));
  return Error();
}

void attachStatusCommand(Command& group, const Product& p) {
  const std::string text = p.IsSarnex() ? "Get the status of the Sarnex container deployed"
                                        : p.Text("Get the status of the Pelmar containers deployed");
  AddCommand(
      group, "status", text, "",
      [&p](Command& c) {
        AddHostFlags(c, p);
        if (p.IsSarnex()) c.Flags().Bool("json", 'j', false, "Get status of Sarnex container in json format");
      },
      [&p](Command& c, const std::vector<std::string>&) { runStatus(c, p); });
}

}  // namespace quarn::cmd::product

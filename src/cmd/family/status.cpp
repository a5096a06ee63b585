/*
 * Runs the `status` command of the product groups. runStatus loads the manifest, selects the hosts
 * and hands them to StatusCmd, and only the SSH engine reaches ExecStatusCmdBySSH. There each host
 * goes through the product's own hostStatus hook, or else through ExecStatusCmdOnSingleHost. A
 * host that printed its status word but failed carries the ErrAnswered mark; only unmarked
 * failures are counted as failed hosts. In JSON mode the entries of all hosts are printed as one
 * document at the end.
 */
#include "cmd/family/status.h"

#include <chrono>
#include <memory>
#include <ostream>

#include "cmd/cli/group.h"
#include "cmd/cli/jsonOutput.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/kit/quietMode.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "common/workerPool.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::product {

using logging::FileLogger;
using logging::MainLogger;

namespace {}  // namespace

// Decided from the error's message text alone.
bool IsConnectFailure(const Error& err) {
  return lib::CheckIfConnectionDown(err.Message());
}

// The mark of a host's failure after its "Status: Down" word was printed: the host
// was answered (the error keeps its own text).
const Error ErrAnswered("host answered with its status word");

// Keeps the message and adds ErrAnswered, so err.Is(ErrAnswered) holds in ExecStatusCmdBySSH.
Error AnsweredError(const Error& err) {
  return Error(err.Message(), ErrAnswered);
}

// The status word of a docker command that failed in a known way ("" when not
// classified); the two docker daemon hints go to the console, or with `quiet`
// logging (JSON mode) to the main log only.
std::string ClassifyStatusFailure(const lib::CmdResult& res, bool mainLogOnly) {
  // The first check that matches wins: not running, then not deployed, then the daemon being down,
  // then a permissions refusal.
  if (lib::CheckIfContainerNotRunning(res.output)) return "Stopped";
  if (lib::CheckIfContainerNotDeployed(res.output)) return "Not Deployed";
  const char* hint = nullptr;
  if (lib::CheckIfDockerRunningError(res.output))
    hint = lib::DockerNotRunningMessage;
  else if (lib::CheckIfDockerPermissionsError(res.output))
    hint = lib::DockerPermissionMessage;
  // Unclassified output logs nothing and gives "", so the caller returns the command's own error.
  if (!hint) return "";
  // With mainLogOnly the hint goes to FileLogger without the command's error; otherwise to
  // MainLogger with res.error attached.
  if (mainLogOnly)
    FileLogger().Error().Msg(hint);
  else
    MainLogger().Error().Err(res.error).Msg(hint);
  return "Down";
}

namespace {

std::string header(const Product& p) {
  if (p.singular) return Sprintf("\nStatus of %s container deployed\n\n", p.displayName);
  return Sprintf("\nStatus of %s containers deployed\n\n", p.displayName);
}

// json is honoured only for a singular product. A manifest that fails to load exits with 1. When
// no host matches, a non-singular product returns quietly and a singular one ends with Fatal.
void runStatus(Command& c, const Product& p) {
  StatusOptions options;
  options.quiet = c.GetBool("quiet");
  options.json = p.singular && c.GetBool("json");
  FileLogger().Debug().Msg(StartLine(p, "status"));
  const std::string path = c.GetString("manifest-file");
  (options.json ? FileLogger() : MainLogger()).Debug().Msg("Using Manifest: " + path);

  Result<LoadedManifest> m = LoadManifest(p, path);
  if (!m.ok()) {
    MainLogger().Error().Err(m.error()).Msg("");
    ExitProcess(1);
  }
  // node-number is read only when the command defines that flag.
  const std::vector<std::string> nodes =
      c.LookupFlag("node-number") ? c.GetStringArray("node-number") : std::vector<std::string>{};
  const std::vector<lib::ContainerHost> hosts = SelectHosts(p, m->hosts, nodes, c.GetStringArray("ip"));
  if (hosts.empty()) {
    if (!p.singular) return;
    Fatal(Sprintf("No %s container matches the search criteria. Exiting", p.displayName));
  }
  if (p.warnMultiple) p.warnMultiple(m->hosts);
  PrintNonSudoWarnings(*m, hosts);

  if (Error err = StatusCmd(p, m->engine, hosts, options)) {
    // When ReportFailedHosts handles the error, the process exits with 1 without the generic
    // message.
    if (ReportFailedHosts(err)) ExitProcess(1);
    MainLogger().Error().Err(err).Msg("getting status failed");
    ExitProcess(1);
  }
}

}  // namespace

Error StatusCmd(const Product& p, lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts,
                const StatusOptions& options) {
  // Only the SSH engine gets a status; the Ansible warning is printed for singular products only.
  if (engine == lib::DeployEngine::SSH) return ExecStatusCmdBySSH(p, hosts, options);
  if (p.singular && engine == lib::DeployEngine::Ansible)
    MainLogger().Warn().Msg("Ansible engine is yet to be supported");
  return NewError("deployment type not supported");
}

Error ExecStatusCmdBySSH(const Product& p, const std::vector<lib::ContainerHost>& hosts,
                         const StatusOptions& options) {
  // The header is left out in JSON mode so the console shows only the document.
  if (!options.json) console::Print(header(p));
  if (options.quiet) FileLogger().Info().Msg(QuietModeNotice);
  // A host that got its status word or entry was answered; one that got neither
  // could not be read.
  std::vector<std::vector<std::string>> hostEntries(hosts.size());
  std::vector<bool> unanswered(hosts.size(), false);
  // Each callback writes only the slots of its own index, so entries and failures stay in host
  // order.
  RunHostsInOrder(hosts.size(), [&](size_t i) {
    const lib::ContainerHost& host = hosts[i];
    Error err;
    if (p.hostStatus) {
      err = p.hostStatus(host, options, hostEntries[i]);
    } else {
      // One-based numbering with a tab; the status word follows on the same console line.
      console::Print(Sprintf("%d. Host: %s\t", static_cast<int>(i) + 1, host.Address));
      err = ExecStatusCmdOnSingleHost(p, host, options);
    }
    if (!err) return;
    MainLogger().Error().Err(err).Msgf("failed to get status on %s", host.Address);
    // A host marked ErrAnswered is still logged but is not counted as failed.
    unanswered[i] = !err.Is(ErrAnswered);
  });
  std::vector<std::string> entries;
  std::vector<lib::ContainerHost> failed;
  for (size_t i = 0; i < hosts.size(); ++i) {
    for (std::string& e : hostEntries[i]) entries.push_back(std::move(e));
    if (unanswered[i]) failed.push_back(hosts[i]);
  }
  if (options.json) {
    console::Print(FormatCmdOutputJSON("status", entries, [](const Error& err) {
      console::Print("Error unmarshalling status JSON string: " + err.Message() + "\n");
    }));
  }
  return HostsFailed(failed);
}

Error ExecStatusCmdOnSingleHost(const Product& p, lib::ContainerHost host, const StatusOptions& options) {
  // host is a copy, so the quiet mode set here does not reach the caller's list.
  host.SSHQuietMode = options.quiet;
  Result<std::unique_ptr<lib::Client>> client = lib::NewClient(host);
  if (!client.ok()) {
    // A failure other than a lost connection is returned unmarked, so the host counts as failed.
    if (!IsConnectFailure(client.error())) return client.error();
    console::Print("Status: Down\n");
    return AnsweredError(client.error());
  }
  lib::ClientCloser closer(**client);

  FileLogger().Info().Str("host", host.Address).Send();
  lib::CmdResult res = (*client)->ExecCmdWithResult(lib::GetDockerCommand(host) + " stats --no-stream " +
                                                    lib::ShellQuote(p.containerName));
  if (res.error) {
    FileLogger().Info().Str(std::string(p.displayName) + ": docker stats", res.output).Send();
    const std::string status = ClassifyStatusFailure(res, false);
    // A classified failure prints its word and returns no error, so the host is neither logged as
    // failed nor counted.
    if (status.empty()) return res.error;
    console::Print(Sprintf("Status: %s\n", status));
    return Error();
  }
  FileLogger().Info().Str("status", res.output).Send();
  // A status document that cannot be read prints Down/Stopped and is not returned as an error.
  if (!p.readStatus(**client, host).ok()) console::Print("Status: Down/Stopped\n");
  return Error();
}

void AttachStatusCommand(Command& group, const Product& p) {
  const std::string text = p.singular ? p.Text("Get the status of the Pelmar container deployed")
                                      : p.Text("Get the status of the Pelmar containers deployed");
  // The lambdas keep a reference to p, so the Product must outlive the command; the json flag is
  // added only for a singular product, matching runStatus.
  AddCommand(
      group, "status", text, "",
      [&p](Command& c) {
        AddHostFlags(c, p);
        if (p.singular)
          c.Flags().Bool("json", 'j', false, p.Text("Get status of Pelmar container in json format"));
      },
      [&p](Command& c, const std::vector<std::string>&) { runStatus(c, p); });
}

}  // namespace quarn::cmd::product

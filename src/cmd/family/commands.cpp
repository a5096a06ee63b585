/*
 * Builds the command group that every product shares: show diagnostics, exec-shell, restart,
 * status, destroy, stop and deploy, followed by product-specific commands. Each Product supplies
 * its texts, its container name and switches such as singular, which change host selection and
 * error wording. The handlers capture the Product and the ShowSubcommand entries by reference, so
 * both must outlive the command tree. Every show subcommand uses one runner: it loads the
 * manifest, picks hosts, runs one step per host and exits with 1 when ReportFailedHosts reports
 * failures.
 */
#include "cmd/family/commands.h"

#include <functional>
#include <ostream>
#include <string>

#include "cmd/cli/group.h"
#include "cmd/family/deploy.h"
#include "cmd/family/status.h"
#include "cmd/family/teardown.h"
#include "cmd/kit/containerTeardown.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/kit/hostPicking.h"
#include "cmd/kit/quietMode.h"
#include "common/console.h"
#include "common/format.h"
#include "common/workerPool.h"
#include "logging/logging.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/showOperations.h"

namespace quarn::cmd::product {

using logging::FileLogger;
using logging::MainLogger;

namespace {

// One diagnostic on one host, with the flags of the running command.
using HostStep =
    std::function<Error(Command& c, const Product& p, bool quiet, const lib::ContainerHost& host)>;

// One show subcommand. Both help texts go through Product::Text before use, `flags` registers the
// subcommand's own flags (null when it has none), and `step` does the work on one host.
struct ShowSubcommand {
  const char* name;
  const char* shortHelp;  // Pelmar texts
  const char* longHelp;   // "" for the short help
  const char* failure;    // "failed to get ... from %s"
  void (*flags)(Command& c, const Product& p);
  HostStep step;
};

// This is a function-local static, so its entries live for the whole program; diagnosticRun and
// AttachShowCommand keep references into it.
const std::vector<ShowSubcommand>& diagnostics() {
  static const std::vector<ShowSubcommand> list = {
      {"process", "Show host load average and top CPU processes",
       "Show host load average and top 5 CPU-consuming processes on the Pelmar host",
       "failed to get process info from %s", nullptr,
       [](Command&, const Product&, bool quiet, const lib::ContainerHost& h) {
         return lib::ExecShowProcessOnHost(quiet, h);
       }},
      {"disk", "Show root filesystem disk usage of Pelmar hosts", "", "failed to get disk info from %s",
       nullptr,
       [](Command&, const Product&, bool quiet, const lib::ContainerHost& h) {
         return lib::ExecShowDiskOnHost(quiet, h);
       }},
      {"network", "Show network interface statistics for Pelmar hosts",
       "Show network I/O statistics for the default interface of Pelmar hosts",
       "failed to get network info from %s", nullptr,
       [](Command&, const Product&, bool quiet, const lib::ContainerHost& h) {
         return lib::ExecShowNetworkOnHost(quiet, h);
       }},
      {"docker", "Show Docker statistics for the Pelmar container",
       "Show Docker statistics for the Pelmar container.\n\nDefault:   docker stats --no-stream\n--ps:      "
       "docker ps (list all running containers)\n--inspect: docker inspect pelmar",
       "failed to get docker info from %s",
       [](Command& c, const Product& p) {
         // Only the docker entry registers ps and inspect; diagnosticRun reads them by name.
         c.Flags().Bool("ps", 0, false, "Run docker ps to list all running containers");
         c.Flags().Bool("inspect", 0, false, p.Text("Run docker inspect on the pelmar container"));
       },
       [](Command& c, const Product& p, bool quiet, const lib::ContainerHost& h) {
         // The container name comes from the product, so docker stats and docker inspect target
         // that product's own container.
         return lib::ExecShowDockerOnHost(p.containerName, quiet, c.GetBool("ps"), c.GetBool("inspect"), h);
       }},
      {"dns", "Show DNS configuration or resolve a hostname from the Pelmar container",
       "Show DNS configuration or resolve a hostname from the Pelmar container.\n\nDefault:        cat "
       "/etc/resolv.conf inside the pelmar container\n--host <host>:  nslookup <host> on the container host",
       "failed to get DNS info from %s",
       [](Command& c, const Product& p) {
         c.Flags().String("host", 0, "", p.Text("Resolve a hostname using nslookup on the Pelmar host"));
       },
       [](Command& c, const Product& p, bool quiet, const lib::ContainerHost& h) {
         return lib::ExecShowDnsOnHost(p.containerName, c.GetString("host"), quiet, h);
       }},
  };
  return list;
}

Command::Handler diagnosticRun(const Product& p, const ShowSubcommand& sub) {
  // Both p and the list entry sub are captured by reference and must stay alive while the command
  // can run.
  return [&p, &sub](Command& c, const std::vector<std::string>&) {
    const std::string name = sub.name;
    FileLogger().Debug().Msg(StartLine(p, "show " + name));
    MainLogger().Debug().Msg("Using Manifest: " + c.GetString("manifest-file"));
    // The name test comes first, so ps and inspect are read only on docker, the one subcommand
    // that defines them. Setting both is fatal before any host is contacted.
    if (name == "docker" && c.GetBool("ps") && c.GetBool("inspect"))
      Fatal("--ps and --inspect are mutually exclusive");
    const std::vector<lib::ContainerHost> hosts = GetShowHosts(c, p);
    const bool quiet = c.GetBool("quiet");
    // One slot per host index; each callback writes only its own slot, so the failure list keeps
    // the manifest order.
    std::vector<bool> hostFailed(hosts.size(), false);
    RunHostsInOrder(hosts.size(), [&](size_t i) {
      const lib::ContainerHost& host = hosts[i];
      // Hosts are numbered from 1 in the printed heading, e.g. "1. Host: <address>".
      console::Print(Sprintf("\n%d. Host: %s\n", static_cast<int>(i) + 1, host.Address));
      if (Error err = sub.step(c, p, quiet, host)) {
        hostFailed[i] = true;
        LogHostFailure(err, Sprintf(sub.failure, host.Address));
      }
    });
    std::vector<lib::ContainerHost> failed;
    for (size_t i = 0; i < hosts.size(); ++i) {
      if (hostFailed[i]) failed.push_back(hosts[i]);
    }
    if (ReportFailedHosts(failed)) ExitProcess(1);
  };
}

// Returns only with a loaded manifest, because a verification failure goes to Fatal; this is why
// runExecShell dereferences the result without a check.
Result<LoadedManifest> loadOrFatal(const Product& p, const std::string& path) {
  Result<LoadedManifest> m = LoadManifest(p, path);
  if (!m.ok()) Fatal("Manifest verification failed", m.error());
  return m;
}

void runExecShell(Command& c, const Product& p) {
  FileLogger().Debug().Msg(StartLine(p, "exec-shell"));
  Result<LoadedManifest> m = loadOrFatal(p, c.GetString("manifest-file"));
  // node-number is read only when LookupFlag finds it; otherwise no node filter is passed.
  const std::vector<std::string> nodes =
      c.LookupFlag("node-number") ? c.GetStringArray("node-number") : std::vector<std::string>{};
  const lib::ContainerHost host = SelectProductShellHost(p, m->hosts, nodes, c.GetStringArray("ip"));

  // The non-sudo warnings cover only the chosen host, not every host in the manifest.
  PrintNonSudoWarnings(*m, {host});
  if (p.warnMultiple) p.warnMultiple(m->hosts);
  const bool quiet = c.GetBool("quiet");
  // In quiet mode the notice goes to the file log only.
  if (quiet) FileLogger().Info().Msg(QuietModeNotice);
  Error err = lib::StartExecShell(m->engine, quiet, p.containerName, host);
  // Singular products report both a failed session and a completed one. Other products only fail
  // on a start error and print nothing on success.
  if (p.singular) {
    if (err) Fatal("Interactive shell session failed", UnshownCause(err));
    MainLogger().Info().Msg("Interactive shell session completed successfully");
    return;
  }
  if (err) Fatal("Interactive shell failed to start", UnshownCause(err));
}

void runRestart(Command& c, const Product& p) {
  // ChangePrologue supplies the loaded manifest and the selected hosts for the restart.
  ChangeRun run = ChangePrologue(c, p, Change::Restart);
  if (Error err = RestartHosts(run.manifest.engine, run.hosts, p.containerName)) {
    // A true answer from ReportFailedHosts exits with status 1; otherwise the error goes to
    // FailPass for this product's wording.
    if (ReportFailedHosts(err)) ExitProcess(1);
    FailPass(p, Change::Restart, err);
  }
}

}  // namespace

lib::ContainerHost SelectProductShellHost(const Product& p, const std::vector<lib::ContainerHost>& hosts,
                                          const std::vector<std::string>& nodes,
                                          const std::vector<std::string>& ips) {
  // Non-singular products use the general node and IP selection; for singular products the node
  // numbers are ignored.
  if (!p.singular) return SelectExecShellHost(hosts, nodes, ips);
  // A singular product accepts at most one IP. With no IP, the first manifest host is used; with
  // one, the first host that FilterHosts keeps.
  if (ips.size() > 1) Fatal("Error: Multiple IPs not allowed");
  std::vector<lib::ContainerHost> sel = ips.empty() ? hosts : lib::FilterHosts(hosts, ips);
  // An empty selection is fatal, whether the manifest lists no host or the IP matched none.
  if (sel.empty()) Fatal(Sprintf("No %s container matches the search criteria. Exiting", p.displayName));
  return sel.front();
}

std::vector<lib::ContainerHost> GetShowHosts(Command& c, const Product& p) {
  Result<LoadedManifest> m = LoadManifest(p, c.GetString("manifest-file"));
  // A manifest failure here logs the error and exits with 1 directly instead of going through
  // Fatal.
  if (!m.ok()) {
    MainLogger().Error().Err(m.error()).Msg("");
    ExitProcess(1);
  }
  std::vector<lib::ContainerHost> hosts =
      SelectShowHosts(p, m->hosts, c.GetStringArray("node-number"), c.GetStringArray("ip"));
  // Warnings are printed only when something was selected; an empty selection is returned as is.
  if (!hosts.empty()) PrintNonSudoWarnings(*m, hosts);
  return hosts;
}

void AttachShowCommand(Command& group, const Product& p) {
  // Host flags are added as persistent flags on show, so every diagnostic subcommand inherits
  // them. The show group itself has no run handler.
  Command& show = AddCommand(
      group, "show", p.Text("Show system and container diagnostics for Pelmar hosts"), "",
      [&p](Command& c) { AddHostFlags(c, p, {.sarnexNode = true, .persistent = true}); }, nullptr);
  for (const ShowSubcommand& sub : diagnostics()) {
    AddCommand(
        show, sub.name, p.Text(sub.shortHelp), p.Text(sub.longHelp),
        [&p, &sub](Command& c) {
          // Subcommands whose `flags` is null add nothing beyond the inherited host flags.
          if (sub.flags) sub.flags(c, p);
        },
        diagnosticRun(p, sub));
  }
}

void AttachExecShellCommand(Command& group, const Product& p) {
  AddCommand(
      group, "exec-shell", p.Text("Open interactive shell with Pelmar container"), "",
      [&p](Command& c) { AddHostFlags(c, p); },
      [&p](Command& c, const std::vector<std::string>&) { runExecShell(c, p); });
}

void AttachRestartCommand(Command& group, const Product& p) {
  std::string text = p.Text("Restart the Pelmar containers on given hosts");
  // When set, restartText replaces the default text as given, without passing through Text.
  if (p.restartText) text = p.restartText;
  AddCommand(
      group, "restart", text, "", [&p](Command& c) { AddHostFlags(c, p, {.yes = true}); },
      [&p](Command& c, const std::vector<std::string>&) { runRestart(c, p); });
}

std::unique_ptr<Command> NewProductGroupCommand(const Product& p,
                                                const std::function<void(Command&)>& attachOwn,
                                                const Attach& attachExtra) {
  // Shared commands are attached before attachOwn, and attachExtra runs last and only when it is
  // set; attachOwn has no such check, so it must be callable.
  return NewGroupCommand(
      p.key, p.groupText,
      [&p, &attachOwn, &attachExtra](Command& group) {
        AttachShowCommand(group, p);
        AttachExecShellCommand(group, p);
        AttachRestartCommand(group, p);
        AttachStatusCommand(group, p);
        AttachDestroyCommand(group, p);
        AttachStopCommand(group, p);
        AttachProductDeployCommand(group, p);
        attachOwn(group);
        if (attachExtra) attachExtra(group);
      },
      /*withCompletion=*/true);
}

}  // namespace quarn::cmd::product

/*
 * Registers the `show` diagnostics and `exec-shell` with the Ferrow command group. Most
 * diagnostics are rows of one static table, each holding a name, help texts, a failure format, an
 * optional flag setup and a per-host step. diagnosticRun turns a row into a handler that selects
 * the hosts, runs the step on each in order, keeps a failure flag per host index and exits with 1
 * when ReportFailedHosts reports failed hosts. addDiagnostic picks rows by name, so the calls in
 * AttachShowCommand decide which rows are attached and in what sequence, with `report` and
 * `reachability` attached between them. `exec-shell` reads the manifest itself, picks one host and
 * starts an interactive shell, ending the process on any failure.
 */
#include "cmd/ferrow/show.h"

#include <functional>
#include <ostream>

#include "cmd/ferrow/command.h"
#include "cmd/ferrow/reachability.h"
#include "cmd/ferrow/status.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/kit/hostPicking.h"
#include "cmd/kit/quietMode.h"
#include "common/console.h"
#include "common/format.h"
#include "common/workerPool.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/parse.h"
#include "quarnLib/certOperations.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/showOperations.h"

namespace quarn::cmd {

using logging::FileLogger;
using logging::MainLogger;

namespace {

// Shared by the docker, dns and cert steps and by exec-shell, so every one of them targets the
// same container.
constexpr const char* kContainer = constants::FerrowContainerName;

// One diagnostic run on a host: the flags of the running command, the quiet switch and the host.
using HostStep = std::function<Error(Command& c, bool quiet, const lib::ContainerHost& host)>;

// One row of the diagnostics table, turned into a sub-command by addDiagnostic.
struct ShowSubcommand {
  const char* name;
  const char* shortHelp;
  const char* longHelp;  // "" for the short help
  const char* failure;   // "failed to get ... from %s"
  // nullptr in the rows that add no flags of their own; passed to AddFerrowCommand unchanged.
  FlagSetup flags;
  HostStep step;
};

// The shape every diagnostic shares: start lines, selection, then host after host.
Command::Handler diagnosticRun(const ShowSubcommand& sub) {
  // The name, failure format and step are copied into the closure, so the handler keeps no
  // reference to the table row.
  const std::string name = sub.name;
  const std::string failure = sub.failure;
  HostStep step = sub.step;
  return [name, failure, step](Command& c, const std::vector<std::string>&) {
    FileLogger().Debug().Msgf("ferrow-server: show %s command start", name);
    MainLogger().Debug().Msg("Using Manifest: " + c.GetString("manifest-file"));
    // Only the docker row defines --ps and --inspect, so the check is guarded by name and runs
    // once, before any host is selected.
    if (name == "docker" && c.GetBool("ps") && c.GetBool("inspect")) {
      MainLogger().Fatal().Msg("--ps and --inspect are mutually exclusive");
      ExitProcess(1);
    }
    std::vector<lib::ContainerHost> hosts = GetShowHosts(c);
    const bool quiet = c.GetBool("quiet");
    // Indexed by host position, so the failed list below keeps the order of the selection whatever
    // the order in which steps finish.
    std::vector<bool> hostFailed(hosts.size(), false);
    RunHostsInOrder(hosts.size(), [&](size_t i) {
      const lib::ContainerHost& host = hosts[i];
      // The heading number is the 1-based selection index, e.g. the third selected host prints "3.
      // Host: <address>".
      console::Print(Sprintf("\n%d. Host: %s\n", static_cast<int>(i) + 1, host.Address));
      if (Error err = step(c, quiet, host)) {
        hostFailed[i] = true;
        LogHostFailure(err, Sprintf(failure, host.Address));
      }
    });
    std::vector<lib::ContainerHost> failed;
    for (size_t i = 0; i < hosts.size(); ++i) {
      if (hostFailed[i]) failed.push_back(hosts[i]);
    }
    // When ReportFailedHosts returns false the handler simply returns and the command ends
    // normally.
    if (ReportFailedHosts(failed)) ExitProcess(1);
  };
}

// A function-local static, so the table is built once, on the first call, and every addDiagnostic
// call reads the same rows.
const std::vector<ShowSubcommand>& diagnostics() {
  static const std::vector<ShowSubcommand> list = {
      {"process", "Show host load average and top CPU processes",
       "Show host load average and top 5 CPU-consuming processes on the Ferrow host",
       "failed to get process info from %s", nullptr,
       [](Command&, bool quiet, const lib::ContainerHost& h) {
         return lib::ExecShowProcessOnHost(quiet, h);
       }},
      {"disk", "Show root filesystem disk usage of Ferrow hosts", "", "failed to get disk info from %s",
       nullptr,
       [](Command&, bool quiet, const lib::ContainerHost& h) { return lib::ExecShowDiskOnHost(quiet, h); }},
      {"network", "Show network interface statistics for Ferrow hosts",
       "Show network I/O statistics for the default interface of Ferrow hosts",
       "failed to get network info from %s", nullptr,
       [](Command&, bool quiet, const lib::ContainerHost& h) {
         return lib::ExecShowNetworkOnHost(quiet, h);
       }},
      {"docker", "Show Docker statistics for the Ferrow container",
       "Show Docker statistics for the Ferrow container.\n\nDefault:   docker stats --no-stream\n--ps:      "
       "docker ps (list all running containers)\n--inspect: docker inspect vpnserver",
       "failed to get docker info from %s",
       [](Command& c) {
         // Both flags stay false by default, which gives `docker stats`; diagnosticRun rejects the
         // run when both are set.
         c.Flags().Bool("ps", 0, false, "Run docker ps to list all running containers");
         c.Flags().Bool("inspect", 0, false, "Run docker inspect on the vpnserver container");
       },
       [](Command& c, bool quiet, const lib::ContainerHost& h) {
         return lib::ExecShowDockerOnHost(kContainer, quiet, c.GetBool("ps"), c.GetBool("inspect"), h);
       }},
      {"dns", "Show DNS configuration or resolve a hostname from the Ferrow container",
       "Show DNS configuration or resolve a hostname from the Ferrow container.\n\nDefault:        cat "
       "/etc/resolv.conf inside the vpnserver container\n--host <host>:  nslookup <host> on the container "
       "host",
       "failed to get DNS info from %s",
       [](Command& c) {
         // Passed to the step as given, including the empty default.
         c.Flags().String("host", 0, "", "Resolve a hostname using nslookup on the Ferrow host");
       },
       [](Command& c, bool quiet, const lib::ContainerHost& h) {
         return lib::ExecShowDnsOnHost(kContainer, c.GetString("host"), quiet, h);
       }},
      {"cert", "Show TLS certificate status for the Ferrow container",
       "Show TLS certificate status for the Ferrow container.\n\nFetches and displays certificate details "
       "(type, "
       "purpose, subject, issuer,\nvalidity period, and expiry status) for the following certificates from "
       "inside\nthe vpnserver container:\n\n  vpn.crt     - Server SSL certificate\n  ca.pem      - Device "
       "CA "
       "certificate\n  kessit.crt    - API/Kessit certificate\n  cascade.crt - Zovidez certificate (backend "
       "nodes only)",
       "failed to get cert info from %s", nullptr,
       [](Command&, bool quiet, const lib::ContainerHost& h) {
         return lib::ExecShowCertOnHost(kContainer, quiet, h);
       }},
  };
  return list;
}

void addDiagnostic(Command& show, const std::string& name) {
  // The whole table is scanned: a name missing from it attaches nothing, and a name listed twice
  // would be attached twice.
  for (const ShowSubcommand& sub : diagnostics()) {
    if (name == sub.name)
      AddFerrowCommand(show, sub.name, sub.shortHelp, sub.longHelp, sub.flags, diagnosticRun(sub));
  }
}

// Logs at fatal level with the optional cause, then exits with 1.
[[noreturn]] void fatal(const std::string& message, const Error& err = Error()) {
  MainLogger().Fatal().Err(err).Msg(message);
  ExitProcess(1);  // reached only when a test replaced the exit of fatal entries
}

void runExecShell(Command& c, const std::vector<std::string>&) {
  FileLogger().Debug().Msg("ferrow-server: exec-shell command start");
  // The manifest is parsed here instead of through GetShowHosts because exactly one host is needed
  // and no label filter is offered.
  Result<manifest::Manifest> m = manifest::Parse(c.GetString("manifest-file"));
  if (!m.ok()) fatal("Manifest verification failed", m.error());
  std::vector<lib::ContainerHost> hosts =
      m->GetFerrowHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
  // One host is chosen from the node-number and ip filters.
  lib::ContainerHost host =
      SelectExecShellHost(hosts, c.GetStringArray("node-number"), c.GetStringArray("ip"));

  const lib::Permissions& p = m->Permissions;
  // The missing-sudo warnings are printed for the chosen host only.
  lib::CheckAndPrintNonSudoWarnings(p.Docker.NoSudo, p.FileOperations.NoSudo, p.System.NoSudo,
                                    p.Network.NoSudo, {host});
  const lib::DeployEngine engine = lib::ParseDeployEngine(m->Engine);
  const bool quiet = c.GetBool("quiet");
  if (quiet) FileLogger().Info().Msg(QuietModeNotice);
  // The shell runs with the manifest's deploy engine and the quiet switch; any error ends the
  // process through fatal.
  if (Error err = lib::StartExecShell(engine, quiet, kContainer, host)) {
    fatal("Interactive shell failed to start", UnshownCause(err));
  }
}

}  // namespace

// Flags set here are persistent, so every `show` sub-command inherits the manifest path, the host
// filters and --quiet; `show` itself has no handler.
void AttachShowCommand(Command& group) {
  Command& show = AddFerrowCommand(
      group, "show", "Show system and container diagnostics for Ferrow hosts", "",
      [](Command& c) {
        FlagSet& f = c.PersistentFlags();
        f.String("manifest-file", 'm', constants::FerrowManifestPath(), "Custom manifest file path");
        f.StringArray("ip", 'p', {}, "Hostname or IP as specified in the manifest for filtering");
        f.StringArray("node-number", 'n', {}, "Node number as listed in manifest for filtering");
        f.String("label", 'l', "", "Filter hosts by label");
        f.Bool("quiet", 'q', false, "Quiet mode: interactive ssh password prompts are disabled");
      },
      nullptr);
  // The sequence of these calls is the sequence in which the sub-commands are attached.
  addDiagnostic(show, "process");
  addDiagnostic(show, "disk");
  addDiagnostic(show, "network");
  addDiagnostic(show, "docker");
  AttachReportCommand(show);
  AttachReachabilityCommand(show);
  addDiagnostic(show, "dns");
  addDiagnostic(show, "cert");
}

void AttachExecShellCommand(Command& group) {
  AddFerrowCommand(
      group, "exec-shell", "Open interactive shell with Ferrow container", "",
      [](Command& c) {
        // These flags are local to exec-shell, which has no label filter, unlike `show`.
        c.Flags().String("manifest-file", 'm', constants::FerrowManifestPath(), "Custom manifest file path");
        c.Flags().StringArray("ip", 'p', {}, "Hostname or IP as specified in the manifest for filtering");
        c.Flags().StringArray("node-number", 'n', {}, "Node number as listed in manifest for filtering");
        c.Flags().Bool("quiet", 'q', false, "Quiet mode: interactive ssh password prompts are disabled");
      },
      runExecShell);
}

}  // namespace quarn::cmd

/*
 * Removes or stops a product's container on each of a list of hosts, and attaches the `destroy`
 * and `stop` commands to a product group. DestroyHostsBySSH removes the container on one host at a
 * time. After each removal that returns no error, it opens a second client and runs the plan's
 * cleanupPostDestroy over it, keeping every such client open until the pass returns.
 * StopCmdHostsBySSH runs the stop command on each host. Both collect the hosts that failed and
 * hand them to HostsFailed. The attached commands run ChangePrologue, call the product's destroy
 * or stop function, exit with status 1 when ReportFailedHosts returns true, and otherwise pass the
 * error to FailPass.
 */
#include "cmd/family/teardown.h"

#include <memory>
#include <ostream>

#include "cmd/kit/failedHosts.h"
#include "common/console.h"
#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/containerOperations.h"

namespace quarn::cmd::product {

using logging::FileLogger;
using logging::MainLogger;

Error DestroyHostsBySSH(const TeardownPlan& plan, const std::vector<lib::ContainerHost>& hosts,
                        int stopTimeout) {
  // Each clean-up client is owned here until the pass ends, so it outlives its cleanupPostDestroy
  // call and any later host's clean-up.
  std::vector<std::unique_ptr<lib::Client>> cleanupClients;
  // Declared after cleanupClients, so this guard is destroyed first and calls Close on every
  // stored client while the vector still holds them, on every way out, including the early return
  // below.
  struct CloseAll {
    std::vector<std::unique_ptr<lib::Client>>& clients;
    ~CloseAll() {
      for (auto& c : clients) c->Close();
    }
  } closeAll{cleanupClients};

  std::vector<lib::ContainerHost> failed;
  for (const lib::ContainerHost& host : hosts) {
    // A failed removal skips this host's clean-up connection; the host only joins the failed list.
    if (Error err = lib::DestroySingleHost(plan.containerName, stopTimeout, host)) {
      failed.push_back(host);
      LogHostFailure(err, Sprintf("failed to destroy on %s", host.Address));
      continue;
    }
    Result<std::unique_ptr<lib::Client>> client = lib::OpenClient(host);
    // This returns the client error in place of the HostsFailed result, and the hosts after this
    // one are not handled.
    if (!client.ok()) return client.error();
    cleanupClients.push_back(std::move(*client));
    // back() is the client pushed on the line above, so the clean-up works on this host's own
    // connection.
    plan.cleanupPostDestroy(*cleanupClients.back(), host);
  }
  return HostsFailed(failed);
}

Error StopCmdHostsBySSH(const TeardownPlan& plan, const std::vector<lib::ContainerHost>& hosts) {
  std::vector<lib::ContainerHost> failed;
  for (const lib::ContainerHost& host : hosts) {
    if (Error err = lib::ExecStopCmdOnSingleHost(plan.containerName, host)) {
      // stopFailedLine is used as a format with one %s, which gets the host address. Every error
      // is logged, but only the errors below mark the host as failed.
      LogHostFailure(err, Sprintf(plan.stopFailedLine, host.Address));
      // A container that is not there, or already stopped, leaves nothing to stop.
      if (!err.Is(lib::ErrContainerNotDeployed) && !err.Is(lib::ErrContainerNotRunning))
        failed.push_back(host);
    }
  }
  return HostsFailed(failed);
}

namespace {

void runDestroy(Command& c, const Product& p) {
  const int stopTimeout = c.GetInt("stop-timeout");
  // Refused before anything is read or asked: no host could be handled.
  if (stopTimeout < 0) {
    // The start line goes to the file log first, so a run refused for its timeout still leaves an
    // entry there.
    FileLogger().Debug().Msg(StartLine(p, "destroy"));
    Fatal(Sprintf("invalid stop timeout %d: value must be >= 0", stopTimeout));
  }
  // ChangePrologue supplies the manifest's engine, the selected hosts and the quiet switch that
  // the product's functions take.
  ChangeRun run = ChangePrologue(c, p, Change::Destroy);
  if (Error err = p.destroy(run.manifest.engine, run.hosts, stopTimeout, run.quiet)) {
    // A failure that ReportFailedHosts recognises ends the process with status 1; any other error
    // goes to FailPass.
    if (ReportFailedHosts(err)) ExitProcess(1);
    FailPass(p, Change::Destroy, err);
  }
}

void runStop(Command& c, const Product& p) {
  ChangeRun run = ChangePrologue(c, p, Change::Stop);
  if (Error err = p.stop(run.manifest.engine, run.hosts, run.quiet)) {
    if (ReportFailedHosts(err)) ExitProcess(1);
    FailPass(p, Change::Stop, err);
  }
}

}  // namespace

void AttachDestroyCommand(Command& group, const Product& p) {
  // Products marked singular get the one-host wording.
  const std::string text = p.singular ? p.Text("Destroy the Pelmar container on a given host")
                                      : p.Text("Destroy the Pelmar containers on the given hosts");
  AddCommand(
      group, "destroy", text, "",
      [&p](Command& c) {
        AddHostFlags(c, p, {.yes = true});
        // The default is 10 seconds; runDestroy refuses negative values before the manifest is
        // read.
        c.Flags().Int("stop-timeout", 0, 10,
                      "Seconds to wait for graceful shutdown before SIGKILL (docker stop -t)");
      },
      [&p](Command& c, const std::vector<std::string>&) { runDestroy(c, p); });
}

void AttachStopCommand(Command& group, const Product& p) {
  std::string text = p.Text("Stop the Pelmar containers on given hosts");
  std::string longText = p.Text(
      "Stop Pelmar containers on the given host(s) from the manifest file. To restart the containers again, "
      "you may use `quarn restart` command.");
  // For a singular product, both the short and the long help text are replaced.
  if (p.singular) {
    text = p.Text("Stop the Pelmar container on a given host");
    longText = p.Text(
        "Stop Pelmar container on a given host from the manifest file. To restart the container again, you "
        "may use quarn pelmar restart command.");
  }
  AddCommand(
      group, "stop", text, longText, [&p](Command& c) { AddHostFlags(c, p, {.yes = true}); },
      [&p](Command& c, const std::vector<std::string>&) { runStop(c, p); });
}

}  // namespace quarn::cmd::product

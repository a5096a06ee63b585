/*
 * Takes a product container down on one host, or restarts it host after host.
 * DestroyContainerOnHost and StopContainerOnHost each open their own client, run one docker
 * command and read its output. They sort the result into four cases: the container is missing or
 * already stopped (handled), the docker daemon failed (shown and marked), any other error
 * (returned), or success. Only a successful removal runs the product's `cleanupPostDestroy` hook.
 * RestartHosts visits hosts in the caller's order and gathers the failures into one HostsFailed
 * error.
 */
#include "cmd/kit/containerTeardown.h"

#include <memory>
#include <ostream>

#include "cmd/kit/failedHosts.h"
#include "common/console.h"
#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/quarnLib.h"

namespace quarn::cmd {

using logging::AuditLogger;
using logging::FileLogger;
using logging::MainLogger;

namespace {

// Closes the client when the scope ends, so every return after a successful open, early or not,
// closes the connection.
struct ClientCloser {
  lib::Client& client;
  ~ClientCloser() { client.Close(); }
};

}  // namespace

Error DestroyContainerOnHost(const ContainerTeardown& t, const TeardownSettings& s,
                             const lib::ContainerHost& hostIn) {
  const int stopTimeout = s.stopTimeout;
  // The time-out is checked before any connection is opened, so a bad flag costs no SSH round
  // trip.
  if (stopTimeout < 0) return NewError(Sprintf("invalid stop timeout %d: value must be >= 0", stopTimeout));

  // A copy of the host carries the quiet setting, leaving the caller's host unchanged.
  lib::ContainerHost host = hostIn;
  host.SSHQuietMode = s.quiet;
  Result<std::unique_ptr<lib::Client>> client = lib::OpenClient(host);
  if (!client.ok()) return client.error();
  ClientCloser closer{**client};

  FileLogger().Info().Str("Executing destroy command on host", host.Address).Send();
  const std::string docker = lib::GetDockerCommand(host);
  // Stop and removal are joined with ';', so `rm` runs even when `stop` fails. With a 10 s
  // time-out the command is "<docker> stop -t 10 vpnserver; <docker> rm vpnserver".
  lib::CmdResult res = (*client)->ExecCmdWithResult(
      Sprintf("%s stop -t %d %s; %s rm %s", docker, stopTimeout, t.containerName, docker, t.containerName));
  FileLogger().Info().Str("destroy", res.output).Send();

  // The output is checked for a missing container before `res.error`, so a host without the
  // container counts as handled even if the command exited with an error.
  if (lib::CheckIfContainerNotDeployed(res.output)) {
    console::Print(Sprintf("%s container was not deployed on %s\n", t.displayName, host.Address));
    AuditLogger().Info().Msgf("%s container was not deployed on %s", t.displayName, host.Address);
    return Error();
  }
  if (lib::LogDockerDaemonError(res)) {
    AuditLogger().Error().Err(res.error).Msgf("Destroy command unsuccessful on %s", host.Address);
    return FailureShown(res.error);
  }
  if (res.error) return res.error;

  MainLogger().Info().Msgf("%s container was successfully destroyed on %s", t.displayName, host.Address);
  AuditLogger().Info().Msgf("%s container was destroyed on %s", t.displayName, host.Address);
  // Runs only after a successful removal, on the still-open client.
  t.cleanupPostDestroy(**client, host);
  return Error();
}

Error StopContainerOnHost(const ContainerTeardown& t, const TeardownSettings& s,
                          const lib::ContainerHost& hostIn) {
  lib::ContainerHost host = hostIn;
  host.SSHQuietMode = s.quiet;
  Result<std::unique_ptr<lib::Client>> client = lib::OpenClient(host);
  if (!client.ok()) return client.error();
  ClientCloser closer{**client};

  FileLogger().Info().Str("Executing stop command on host", host.Address).Send();
  lib::CmdResult res = (*client)->ExecCmdWithResult(lib::GetDockerCommand(host) + " stop " + t.containerName);
  FileLogger().Info().Str("stop", res.output).Send();

  // "Not running" is tested before "not deployed", so an already stopped container reports as
  // stopped.
  if (lib::CheckIfContainerNotRunning(res.output)) {
    console::Print(Sprintf("%s container was already stopped on %s\n", t.displayName, host.Address));
    AuditLogger().Info().Msgf("%s container was already stopped on %s", t.displayName, host.Address);
    return Error();
  }
  if (lib::CheckIfContainerNotDeployed(res.output)) {
    console::Print(Sprintf("%s container was not deployed on %s\n", t.displayName, host.Address));
    AuditLogger().Info().Msgf("%s container was not deployed on %s", t.displayName, host.Address);
    return Error();
  }
  if (lib::LogDockerDaemonError(res)) {
    AuditLogger().Error().Err(res.error).Msgf("Stop command unsuccessful on %s", host.Address);
    return FailureShown(res.error);
  }
  if (res.error) return res.error;

  MainLogger().Info().Msgf("%s container was successfully stopped on %s", t.displayName, host.Address);
  AuditLogger().Info().Msgf("%s container was successfully stopped on %s", t.displayName, host.Address);
  return Error();
}

Error RestartHosts(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& orderedHosts,
                   const std::string& containerName) {
  // Any engine other than SSH is handed entirely to the library's RestartCmd.
  if (engine != lib::DeployEngine::SSH) return lib::RestartCmd(engine, orderedHosts, containerName);
  std::vector<lib::ContainerHost> failed;
  for (const lib::ContainerHost& host : orderedHosts) {
    Error err = lib::ExecRestartCmdOnSingleHost(containerName, host);
    if (!err) continue;
    LogHostFailure(err, Sprintf("failed to restart container on %s", host.Address));
    // Every host is tried even after a failure. A host without the container is logged but not
    // counted as failed, so it does not appear in the closing line.
    if (!err.Is(lib::ErrContainerNotDeployed)) failed.push_back(host);
  }
  return HostsFailed(failed);
}

}  // namespace quarn::cmd

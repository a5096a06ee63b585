/*
 * Runs read-only diagnostics and the container shell on one host, each over its own client from
 * NewClient. Every operation works on a copy of the host carrying the requested quiet mode, opens
 * a client, and holds a ClientCloser over it for the rest of the call. It then runs one or two
 * commands and prints their output through PrintOut. Names from the caller are quoted with
 * ShellQuote before they enter a command line. Docker and DNS failures are sorted by their output
 * into printed notices ("not deployed", "not running", no lookup tool), daemon errors that
 * LogDockerDaemonError takes, and the remaining errors returned to the caller.
 */
#include "quarnLib/showOperations.h"

#include <memory>
#include <ostream>

#include "common/console.h"
#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/client.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/shellQuote.h"

namespace quarn::lib {

using logging::FileLogger;
using logging::MainLogger;

namespace {

// Two programs answer to `ifstat`: the iproute2 one takes interface names and prints
// once; the stand-alone one takes "-i" with a delay and a count and, without a
// count, samples forever. Ask for one one-second sample from the latter, and show
// every interface when there is no default route.
constexpr const char* kShowNetworkCmd =
    "iface=$(ip route | awk '/default/ {print $5; exit}'); "
    "if ifstat -v 2>&1 | grep -q iproute2; then ifstat $iface; "
    "elif [ -n \"$iface\" ]; then ifstat -i \"$iface\" 1 1; "
    "else ifstat 1 1; fi";

// Echoed by the DNS command when none of its lookup tools exists; ExecShowDnsOnHost searches the
// failed output for it to tell a missing tool from a failed lookup.
constexpr const char* kDnsToolMissing = "__QUARN_DNS_TOOL_MISSING__";

// Everything printed here carries a host's answer: shown, not obeyed.
void PrintOut(const std::string& text) {
  console::Print(console::EscapeControls(text));
}

// Opens the client of a diagnostic for a copy of the host in the given quiet mode.
Result<std::unique_ptr<Client>> OpenShowClient(bool quiet, const ContainerHost& host) {
  // The caller's host is left untouched; only the client sees the changed quiet mode.
  ContainerHost h = host;
  h.SSHQuietMode = quiet;
  Result<std::unique_ptr<Client>> client = NewClient(h);
  // The connection error is both printed with the address and returned, so callers get the error
  // even though the user already saw a notice.
  if (!client.ok()) PrintOut(Sprintf("Error while connecting to %s\n", host.Address));
  return client;
}

// Runs one command and prints its output followed by a line feed; a failure is
// returned unprinted.
Error RunAndPrint(bool quiet, const ContainerHost& host, const std::string& cmd) {
  Result<std::unique_ptr<Client>> client = OpenShowClient(quiet, host);
  if (!client.ok()) return client.error();
  // The closer is bound to the client for the rest of the call, so every return below, early or
  // not, goes through it.
  ClientCloser closer(**client);
  CmdResult res = (*client)->ExecCmdWithResult(cmd);
  if (res.error) return res.error;
  PrintOut(res.output + "\n");
  return Error();
}

}  // namespace

// Both commands share one client, and a failure of either is only written to the file log, so the
// second still runs and the call succeeds once the client is open.
Error ExecShowProcessOnHost(bool quiet, const ContainerHost& host) {
  Result<std::unique_ptr<Client>> client = OpenShowClient(quiet, host);
  if (!client.ok()) return client.error();
  ClientCloser closer(**client);
  CmdResult up = (*client)->ExecCmdWithResult("uptime");
  if (up.error) {
    FileLogger().Error().Err(up.error).Msgf("uptime failed on %s", host.Address);
  } else {
    PrintOut(up.output + "\n");
  }
  // Sorted by descending CPU; `head -6` keeps the header line plus the top five processes.
  CmdResult ps = (*client)->ExecCmdWithResult("ps -eo pid,comm,%cpu,%mem --sort=-%cpu | head -6");
  if (ps.error) {
    FileLogger().Error().Err(ps.error).Msgf("ps failed on %s", host.Address);
  } else {
    // The leading line feed separates the process table from the uptime line.
    PrintOut("\n" + ps.output + "\n");
  }
  return Error();
}

Error ExecShowDiskOnHost(bool quiet, const ContainerHost& host) {
  return RunAndPrint(quiet, host, "df -h /");
}

Error ExecShowNetworkOnHost(bool quiet, const ContainerHost& host) {
  return RunAndPrint(quiet, host, kShowNetworkCmd);
}

// Exactly one command runs: list wins over inspect, and stats is used when both flags are false;
// containerName is only read by inspect.
Error ExecShowDockerOnHost(const std::string& containerName, bool quiet, bool list, bool inspect,
                           const ContainerHost& host) {
  Result<std::unique_ptr<Client>> client = OpenShowClient(quiet, host);
  if (!client.ok()) return client.error();
  ClientCloser closer(**client);
  std::string docker = GetDockerCommand(host);
  std::string cmd;
  if (list) {
    cmd = docker + " ps";
  } else if (inspect) {
    cmd = docker + " inspect " + ShellQuote(containerName);
  } else {
    cmd = docker + " stats --no-stream";
  }
  CmdResult res = (*client)->ExecCmdWithResult(cmd);
  if (!res.error) {
    PrintOut(res.output + "\n");
    return Error();
  }
  // The failed output is kept in the file log before it is classified.
  FileLogger().Info().Str("show docker", res.output).Send();
  // A missing container is only looked for with inspect, the one form that names a container; it
  // is printed as a notice and counts as success. A failure that LogDockerDaemonError takes
  // (returns true) also ends in success, any other returns the command's error.
  if (inspect && CheckIfContainerNotDeployed(res.output)) {
    PrintOut(Sprintf("Container is not deployed on %s\n", host.Address));
  } else if (!LogDockerDaemonError(res)) {
    return res.error;
  }
  return Error();
}

Error ExecShowDnsOnHost(const std::string& containerName, const std::string& nameToResolve, bool quiet,
                        const ContainerHost& host) {
  Result<std::unique_ptr<Client>> client = OpenShowClient(quiet, host);
  if (!client.ok()) return client.error();
  ClientCloser closer(**client);
  std::string cmd;
  if (!nameToResolve.empty()) {
    std::string q = ShellQuote(nameToResolve);
    // The whole chain runs in one shell on the host, with the name quoted once and reused in each
    // branch. When none of the three tools is found, the marker is echoed and the shell exits 127,
    // so the run fails with the marker in its output.
    cmd = "if command -v nslookup >/dev/null 2>&1; then nslookup " + q +
          "; elif command -v host >/dev/null 2>&1; then host " + q +
          "; elif command -v getent >/dev/null 2>&1; then getent hosts " + q + "; else echo '" +
          kDnsToolMissing + "'; exit 127; fi";
  } else {
    // With no name to resolve, the container's resolver file is read through docker exec instead.
    cmd = GetDockerCommand(host) + " exec -i " + ShellQuote(containerName) + " cat /etc/resolv.conf";
  }
  CmdResult res = (*client)->ExecCmdWithResult(cmd);
  if (!res.error) {
    PrintOut(res.output + "\n");
    return Error();
  }
  FileLogger().Info().Str("show dns", res.output).Send();
  if (!nameToResolve.empty()) {
    // A failure without the marker, such as a name the tool could not resolve, is returned as the
    // command's error; with the marker it becomes a printed notice and success.
    if (res.output.find(kDnsToolMissing) == std::string::npos) return res.error;
    PrintOut(Sprintf("Unable to resolve %s on %s: nslookup, host, and getent are not available\n",
                     nameToResolve, host.Address));
    return Error();
  }
  // "Not running" is checked before "not deployed"; a match on either prints a notice and returns
  // success.
  if (CheckIfContainerNotRunning(res.output)) {
    PrintOut(Sprintf("Container is not running on %s\n", host.Address));
  } else if (CheckIfContainerNotDeployed(res.output)) {
    PrintOut(Sprintf("Container is not deployed on %s\n", host.Address));
  } else if (!LogDockerDaemonError(res)) {
    return res.error;
  }
  return Error();
}

// SSH opens the shell, Ansible gets its own error, and an engine value outside both cases leaves
// the switch and gets the last error.
Error StartExecShell(DeployEngine engine, bool quiet, const std::string& containerName,
                     const ContainerHost& host) {
  switch (engine) {
    case DeployEngine::SSH:
      return StartInteractiveShell(quiet, containerName, host);
    case DeployEngine::Ansible:
      return NewError("Ansible engine type not supported for exec shell");
  }
  return NewError("Shell engine type not supported for exec shell");
}

// Unlike OpenShowClient, a connection failure here goes to the main log and is returned wrapped by
// ClientNotCreated rather than printed.
Error StartInteractiveShell(bool quiet, const std::string& containerName, const ContainerHost& host) {
  PrintOut("\n");
  ContainerHost h = host;
  h.SSHQuietMode = quiet;
  Result<std::unique_ptr<Client>> client = NewClient(h);
  if (!client.ok()) {
    MainLogger()
        .Error()
        .Err(client.error())
        .Msgf("An issue occurred while trying to connect to host %s", host.Address);
    return ClientNotCreated(client.error());
  }
  ClientCloser closer(**client);
  // Only the container name is quoted; the -t flag asks docker for a terminal, which
  // ExecuteInteractiveCmd backs with a pseudo terminal on the channel.
  std::string cmd =
      CmdBuilder().Cmd(GetDockerCommand(host)).Args({"exec -it", ShellQuote(containerName), "bash"}).Build();
  MainLogger().Info().Msgf("Starting the interactive shell with %s container in host: %s",
                           ContainerDisplayName(containerName), host.Address);
  return (*client)->ExecuteInteractiveCmd(cmd);
}

}  // namespace quarn::lib

/*
 * Runs the pre-deployment checks. VerifyHostPrerequisites opens a client to each host in turn and,
 * on it, runs the Docker or podman check, the working-directory and disk-space checks, the IPv6
 * check, a tool inventory and role-specific reachability probes, logging a ✓ or ✗ line for each. A
 * failed check marks the host and the whole run as failed, but the remaining checks and hosts
 * still run, and the result is true only when every host passed. The probe helpers turn a URL into
 * a host and port, vet both against a narrow character set, and build shell commands with quoted
 * arguments; probe output goes to the file log, and its last line is carried into the error.
 */
#include "cmd/ferrow/dryRun.h"

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "cmd/ferrow/deploySSH.h"
#include "common/format.h"
#include "common/strings.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/url.h"

namespace quarn::cmd {
namespace {

using logging::FileLogger;
using logging::LogConsoleError;
using logging::MainLogger;

// Whether `err` says the command ran and ended with a non-zero exit status (as
// opposed to a session that could not be opened or was lost).
bool endedWithExitStatus(const Error& err) {
  // Walks the whole cause chain and matches message prefixes. For example, "exit status 127" or
  // "Process exited with status 1" anywhere in the chain counts as the command having run.
  for (Error e = err; e; e = e.Cause()) {
    const std::string& m = e.Message();
    if (m.rfind("Process exited with status ", 0) == 0 || m.rfind("exit status ", 0) == 0) return true;
  }
  return false;
}

// A command the host could not run at all: it failed without output and without an
// exit status of its own.
bool couldNotRun(const lib::CmdResult& r) {
  // For example, a failure with empty output whose chain holds "exit status 1" returns false: the
  // command ran and failed. A failure with no output and no such status is treated as a session
  // problem.
  return r.error && r.output.empty() && !endedWithExitStatus(r.error);
}

lib::CmdResult runLogged(lib::Client& client, const std::string& cmd) {
  lib::CmdResult r = client.ExecCmdWithResult(cmd);
  // Output is logged for every command, including successful ones and empty output, so the file
  // log holds the full transcript.
  FileLogger().Info().Msgf("Output of '%s': %s", cmd, r.output);
  return r;
}

// Runs a probe with its output kept off the console: the output goes to the
// main log, and its last line (escaped when the error is shown) into the error.
Error runProbe(lib::Client& client, const std::string& cmd) {
  // For example, output "trying\nConnection refused\n" with error "exit status 1" gives the error
  // "\"Connection refused\": exit status 1", with the original error kept as its cause. With no
  // output, the original error is returned unchanged.
  lib::CmdResult r = runLogged(client, cmd);
  if (!r.error) return Error();
  std::string out = TrimSpace(r.output);
  if (out.empty()) return r.error;
  size_t nl = out.rfind('\n');
  if (nl != std::string::npos) out = out.substr(nl + 1);
  return Error(Sprintf("%q: %s", out, r.error.Message()), r.error);
}

// The mark is an optional prefix for the logged line; the original error is returned so callers
// can stop the check on it.
Error sessionProblem(const lib::CmdResult& r, const std::string& address, const char* mark = "") {
  MainLogger().Error().Err(r.error).Msgf("%sAn issue occurred while creating new session on %s", mark,
                                         address);
  return r.error;
}

// The error of a failed check: it holds the command's output.
Error outputError(const lib::CmdResult& r) {
  // When there is output, the new error carries only that output text and drops the original
  // error; otherwise the original error is returned.
  if (!r.output.empty() || !r.error) return NewError(r.output);
  return r.error;
}

Error consoleFailure(const std::string& text, const std::string& address, const lib::CmdResult& r) {
  LogConsoleError(text + address);
  return outputError(r);
}

// `which` reports a missing program as "no NAME in (...)" on some systems and, as on
// Debian, with no output and a non-zero exit status on others.
bool whichFound(const lib::CmdResult& r, const std::string& program) {
  // For example, "which: no docker in (/usr/bin:/bin)" counts as missing. An error with blank
  // output also counts as missing, while any non-blank output with no "no NAME" text counts as
  // found, even when an error is set.
  if (Contains(r.output, "no " + program)) return false;
  return !(r.error && TrimSpace(r.output).empty());
}

const char* kQuietNotice =
    "Quiet mode: Interactive ssh password prompts are disabled. If public key authentication is enabled and "
    "fails, it will attempt to use any password specified in the manifest file; if none is available, it "
    "will "
    "fail silently without prompting for a password. ";

}  // namespace

// ---- Probe pieces -----------------------------------------------------------------------

Result<ProbeTarget> VantorProbeTarget(const std::string& url) {
  if (url.empty()) return NewError("URL is empty");
  ProbeTarget t;
  t.url = url;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) t.url = "https://" + url;
  Result<lib::ParsedURL> parsed = lib::ParseURL(t.url);
  if (!parsed.ok()) return Errorf("failed to parse URL %s: %w", t.url, parsed.error());
  t.host = parsed->Hostname();
  if (t.host.empty()) return Errorf("no hostname found in URL: %s", t.url);
  t.port = parsed->Port();
  if (t.port.empty()) t.port = parsed->Scheme == "http" ? "80" : "443";
  return t;
}

bool IsProbeHost(const std::string& host) {
  // The host is later passed to shell commands, so only letters, digits, '.', '-', '_' and ':' are
  // allowed. A leading '-' is refused so the value cannot be read as a command option, and 253
  // characters is the length cap.
  if (host.empty() || host.size() > 253 || host[0] == '-') return false;
  for (char c : host) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

bool IsProbePort(const std::string& port) {
  // At most five digits keeps std::stoi from overflowing; "0" and "70000" are both rejected by the
  // range check.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  int n = std::stoi(port);
  return n >= 1 && n <= 65535;
}

std::string TcpProbeCommand(const std::string& host, const std::string& port) {
  // Host and port become $0 and $1 of the bash -c script instead of being spliced into its text.
  // The /dev/tcp redirection opens a TCP connection, timeout bounds it to 5 seconds, and stderr is
  // discarded, so the exit status is the result.
  return "timeout 5 bash -c ': > \"/dev/tcp/$0/$1\"' " + lib::ShellQuote(host) + " " + lib::ShellQuote(port) +
         " 2>/dev/null";
}

std::string URLProbeCommand(const ProbeTarget& target) {
  // curl runs only when the raw TCP attempt fails (for example, when bash is absent). -k skips
  // certificate checks and --head avoids a body, so any completed HTTP exchange counts as
  // reachable.
  return TcpProbeCommand(target.host, target.port) +
         " || curl -sS -k --head --connect-timeout 5 -o /dev/null " + lib::ShellQuote(target.url);
}

std::string DNSProbeCommand(const std::string& host) {
  const std::string q = lib::ShellQuote(host);
  // Resolution succeeds if any one of the three tools succeeds, each capped at 5 seconds, so a
  // host needs only one of them installed.
  return "timeout 5s nslookup " + q + " > /dev/null 2>&1 || timeout 5s host " + q +
         " > /dev/null 2>&1 || timeout 5s getent hosts " + q + " > /dev/null 2>&1";
}

// ---- Checks -----------------------------------------------------------------------------

Error RunHostConfigurationCheck(lib::Client& client, const lib::ContainerHost& host) {
  const std::string& address = host.Address;

  lib::CmdResult which = runLogged(client, "which docker");
  if (couldNotRun(which)) return sessionProblem(which, address);
  // A snap install is rejected before any other Docker test, even though the docker binary was
  // found.
  if (Contains(which.output, "/snap/")) {
    return consoleFailure("Docker snap is not supported. Please replace installation to use Docker CE on ",
                          address, which);
  }

  const std::string dockerPs = lib::GetDockerCommand(host) + " ps -a";
  // When docker is missing but podman is present and "docker ps -a" reports "docker: command not
  // found", podman is linked as /usr/bin/docker with sudo. The checks below then run "docker ps
  // -a" again.
  if (!whichFound(which, "docker")) {
    lib::CmdResult podman = runLogged(client, "which podman");
    if (couldNotRun(podman)) return sessionProblem(podman, address, "✗ ");
    if (!whichFound(podman, "podman")) {
      return consoleFailure("✗ Both podman and docker are not installed on ", address, podman);
    }
    const std::string podmanPath = TrimSpace(podman.output);
    MainLogger().Info().Msgf("Podman is installed on host: %s", address);

    lib::CmdResult ps = runLogged(client, dockerPs);
    if (couldNotRun(ps)) return sessionProblem(ps, address);
    if (Contains(ps.output, "docker: command not found")) {
      MainLogger().Info().Msg(
          "Podman is installed. Creating a softlink to /usr/bin/docker for quarn commands to work");
      lib::CmdResult link =
          runLogged(client, "sudo ln -sf " + lib::ShellQuote(podmanPath) + " /usr/bin/docker");
      if (link.error) return sessionProblem(link, address);
    }
  }

  // The output is tested against the known failure texts in this order. Only output containing the
  // "CONTAINER ID" header counts as success; anything else is logged and returned as an error
  // holding the output.
  lib::CmdResult ps = runLogged(client, dockerPs);
  if (couldNotRun(ps)) return sessionProblem(ps, address);
  const std::string& out = ps.output;
  if (Contains(out, "sudo: a terminal is required to read the password")) {
    return consoleFailure("✗ Passwordless sudo is not setup for the Linux user on ", address, ps);
  }
  if (Contains(out, "is not in the sudoers file")) {
    return consoleFailure("✗ Linux user must be configured to use sudo on ", address, ps);
  }
  if (Contains(out, "docker: command not found")) {
    return consoleFailure("✗ Docker is not installed on ", address, ps);
  }
  if (lib::CheckIfDockerRunningError(out)) return consoleFailure("✗ Docker is not running on ", address, ps);
  if (lib::CheckIfDockerPermissionsError(out)) {
    return consoleFailure(std::string(lib::DockerPermissionMessage) + " on ", address, ps);
  }
  if (Contains(out, "CONTAINER ID")) return Error();
  Error err = outputError(ps);
  MainLogger().Error().Err(err).Msgf("An issue occurred while verifying prerequisites on %s", address);
  return err;
}

void CheckNetworkUtilitiesAvailable(lib::Client& client, const lib::ContainerHost& host) {
  const std::string& address = host.Address;
  // A non-zero result from ExecCmd means `command -v` did not find the tool. Every result here is
  // only a warning, and the function returns nothing, so missing tools never fail the host by
  // themselves.
  if (client.ExecCmd("command -v bash > /dev/null 2>&1")) {
    MainLogger().Warn().Msgf("⚠ 'bash' not found on host %s. Reachability checks using /dev/tcp may fail.",
                             address);
  }
  if (client.ExecCmd("command -v timeout > /dev/null 2>&1")) {
    MainLogger().Warn().Msgf("⚠ 'timeout' command not found on host %s. Please install coreutils package",
                             address);
  }
  if (client.ExecCmd("command -v curl > /dev/null 2>&1")) {
    MainLogger().Warn().Msgf("⚠ 'curl' command not found on host %s. Please install curl package", address);
  }
  bool nslookup = !client.ExecCmd("command -v nslookup > /dev/null 2>&1");
  bool hostTool = !client.ExecCmd("command -v host > /dev/null 2>&1");
  bool getent = !client.ExecCmd("command -v getent > /dev/null 2>&1");
  // The DNS probe needs only one of the three tools, so the warning appears only when all three
  // are missing.
  if (!nslookup && !hostTool && !getent) {
    MainLogger().Warn().Msgf(
        "⚠ None of 'nslookup', 'host', or 'getent' commands found on host %s. Please install bind-utils, "
        "dnsutils, or glibc-common package",
        address);
  }
}

Error CheckURLReachabilityFromRemote(lib::Client& client, const std::string& url) {
  Result<ProbeTarget> target = VantorProbeTarget(url);
  if (!target.ok()) return target.error();
  // Host and port are vetted before URLProbeCommand is built, so a bad value is reported without
  // running anything on the host.
  if (!IsProbeHost(target->host)) return Errorf("invalid host name %q in URL %s", target->host, target->url);
  if (!IsProbePort(target->port)) return Errorf("invalid port %q in URL %s", target->port, target->url);
  const std::string cmd = URLProbeCommand(*target);
  MainLogger().Debug().Msgf("Checking reachability of URL %s from remote host using command: %s", url, cmd);
  if (Error err = runProbe(client, cmd)) {
    return Errorf("unable to connect to %s:%s: %w", target->host, target->port, err);
  }
  return Error();
}

Error CheckHostReachabilityFromRemote(lib::Client& client, const std::string& target) {
  if (target.empty()) return NewError("target host is empty");
  if (!IsProbeHost(target)) return Errorf("invalid host name %q", target);
  // Port 22 is fixed here, so this checks that the target host's SSH port can be reached from the
  // remote host.
  const std::string cmd = TcpProbeCommand(target, "22");
  MainLogger().Debug().Msgf("Checking reachability of host %s from remote host using command: %s", target,
                            cmd);
  if (Error err = runProbe(client, cmd)) return Errorf("unable to connect to %s: %w", target, err);
  return Error();
}

Error CheckDNSReachabilityFromRemote(lib::Client& client, const std::string& url) {
  Result<ProbeTarget> target = VantorProbeTarget(url);
  if (!target.ok()) return target.error();
  if (!IsProbeHost(target->host)) return Errorf("invalid host name %q in URL %s", target->host, target->url);
  // Only the host part of the URL is resolved; its port is neither checked nor used.
  if (Error err = runProbe(client, DNSProbeCommand(target->host))) {
    return Errorf("unable to resolve DNS for %s: %w", target->host, err);
  }
  return Error();
}

bool VerifyHostPrerequisites(const manifest::Manifest& manifest,
                             const std::vector<lib::ContainerHost>& hosts) {
  bool allPassed = true;
  MainLogger().Debug().Msg("Verifying remote host deployment prerequisites");
  if (CurrentFerrowDeployState().quiet) FileLogger().Info().Msg(kQuietNotice);
  const std::string vantorURL = manifest.GetVantorInfo().Url;
  // Backends come from every host in the manifest, not only the selected ones, so a frontend is
  // checked against each role "2" host even when that host was filtered out.
  std::vector<lib::ContainerHost> backends;
  for (const lib::ContainerHost& h :
       manifest.GetFerrowHosts(manifest.GetSSHCredsUserName(), manifest.GetSSHCredsKeyPath())) {
    if (h.ServerRole == "2") backends.push_back(h);
  }

  for (const lib::ContainerHost& host : hosts) {
    const std::string& address = host.Address;
    bool hostOk = true;
    // Marks both this host and the whole run as failed; checks after it still run so that every
    // problem is reported.
    auto fail = [&] { hostOk = allPassed = false; };

    MainLogger().Info().Msgf("\nVerifying deployment prerequisites on %s", address);
    MainLogger().Info().Msgf("Checking ssh connectivity to host: %s", address);
    Result<std::unique_ptr<lib::Client>> opened = lib::NewClient(host);
    // Without a connection, no other check can run, so the host is reported as not ready and the
    // loop moves on without a client to close.
    if (!opened.ok()) {
      allPassed = false;
      MainLogger().Error().Err(opened.error()).Msgf("✗ SSH connectivity failed to host %s", address);
      MainLogger().Error().Msgf(
          "\n✗ Host %s is NOT ready for deployment. Please act on the error/warning messages above", address);
      continue;
    }
    std::unique_ptr<lib::Client> client = std::move(*opened);
    lib::Client& c = *client;
    MainLogger().Info().Msgf("✓ SSH connectivity successful to host %s", address);

    if (cmd::RunHostConfigurationCheck(c, host)) {
      MainLogger().Error().Msgf("✗ Docker verification failed on %s", address);
      fail();
    } else {
      MainLogger().Info().Msgf("✓ Docker is installed and running on %s", address);
    }

    const std::string& workDir = host.HostWorkingDir;
    MainLogger().Info().Msgf("\nChecking for host working directory: %s", workDir);
    Result<bool> exists = lib::CheckIfRemoteDirExists(c, workDir);
    bool dirPresent = false;
    if (!exists.ok()) {
      MainLogger()
          .Error()
          .Err(exists.error())
          .Msgf("✗ Failed to check host working directory %s on host %s", workDir, address);
      fail();
    } else if (!*exists) {
      MainLogger().Error().Msgf(
          "✗ Host working directory %s does not exist on host %s. Please create the directory and ensure the "
          "Linux user has read/write permissions to it",
          workDir, address);
      fail();
    } else {
      dirPresent = true;
      MainLogger().Info().Msgf("✓ Host working directory %s exists on host %s", workDir, address);
    }

    // Disk space is checked only when the working directory was found to exist.
    if (dirPresent) {
      MainLogger().Info().Msgf(
          "\nChecking for availability of sufficient free disk space in the host working directory: %s",
          workDir);
      Result<bool> low = lib::CheckForDiskSpace(c, host);
      if (!low.ok()) {
        MainLogger().Error().Err(low.error()).Msgf("✗ Failed to check disk space on %s", address);
        fail();
      } else if (*low) {
        MainLogger().Warn().Msgf(
            "⚠ Insufficient disk space on host %s. Please free up space to avoid problems during deployment",
            address);
        fail();
      } else {
        MainLogger().Info().Msgf("✓ Sufficient disk space available on %s", address);
      }
    }

    MainLogger().Info().Msgf("\nChecking if IPV6 module is loaded/enabled in host: %s", address);
    Result<bool> ipv6 = lib::CheckIPv6Enabled(c, host);
    if (!ipv6.ok()) {
      MainLogger().Error().Err(ipv6.error()).Msgf("✗ Failed to check if IPV6 is enabled on %s", address);
      fail();
    } else if (!*ipv6) {
      MainLogger().Error().Msgf(
          "✗ IPV6 module is not enabled on host %s. This is required for Ferrow container to function "
          "properly",
          address);
      fail();
    } else {
      MainLogger().Info().Msgf("✓ IPV6 module is enabled on host %s", address);
    }

    MainLogger().Info().Msg("\n=== Reachability Checks ===");
    MainLogger().Debug().Msgf("Checking for required network utilities on host %s", address);
    CheckNetworkUtilitiesAvailable(c, host);

    MainLogger().Info().Msgf("Checking reachability of Vantor URL %s from host %s", vantorURL, address);
    if (Error err = CheckURLReachabilityFromRemote(c, vantorURL)) {
      MainLogger().Error().Err(err).Msgf("✗ Vantor API connectivity failed from host %s", address);
      fail();
    } else {
      MainLogger().Info().Msgf("✓ Vantor API connectivity successful from host %s", address);
    }

    // Role "1" hosts probe port 22 on every backend, and roles "2" and "0" resolve the host of the
    // GetVantorInfo URL. Any other role gets neither check.
    if (host.ServerRole == "1") {
      if (backends.empty()) {
        MainLogger().Warn().Msg("No backend servers found in manifest for frontend server");
      }
      for (const lib::ContainerHost& be : backends) {
        MainLogger().Info().Msgf("Checking reachability of backend server %s (Node %d) from frontend %s",
                                 be.Address, be.NodeNumber, address);
        if (Error err = CheckHostReachabilityFromRemote(c, be.Address)) {
          MainLogger().Error().Err(err).Msgf(
              "✗ Backend host %s not reachable from frontend %s (applies only to FE server)", be.Address,
              address);
          fail();
        } else {
          MainLogger().Info().Msgf("✓ Backend host %s reachable from frontend %s (applies only to FE server)",
                                   be.Address, address);
        }
      }
    } else if (host.ServerRole == "2" || host.ServerRole == "0") {
      MainLogger().Info().Msgf("Checking DNS reachability from backend server %s", address);
      if (Error err = CheckDNSReachabilityFromRemote(c, vantorURL)) {
        MainLogger().Error().Err(err).Msgf("✗ DNS not reachable from backend %s (applies only to BE server)",
                                           address);
        fail();
      } else {
        MainLogger().Info().Msgf("✓ DNS reachable from backend %s (applies only to BE server)", address);
      }
    }

    if (hostOk) {
      MainLogger().Info().Msgf("\n✓ Host %s is good to deploy", address);
    } else {
      MainLogger().Info().Msgf(
          "\n✗ Host %s is NOT ready for deployment. Please act on the error/warning messages above", address);
    }
    // The connection is closed explicitly at the end of each iteration, and the unique_ptr then
    // releases the client.
    c.Close();
  }
  return allPassed;
}

}  // namespace quarn::cmd

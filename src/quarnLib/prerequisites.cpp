/*
 * Runs the pre-deployment checks on remote hosts through a Client that runs shell commands and
 * returns their output and error together. VerifyHostPrerequisites opens one client per host with
 * NewClient. It then runs RunHostConfigurationCheck and the working-directory check, and runs
 * CheckForDiskSpace only when the directory exists, closing the client before moving to the next
 * host. The docker check sorts each command result in one of two ways. A result with an error, no
 * output and no exit status anywhere in its error chain counts as a session problem; otherwise the
 * output text is matched against known messages. The remaining functions are single probes (IPv6,
 * Podman alias) and the non-sudo warning.
 */
#include "quarnLib/prerequisites.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/format.h"
#include "common/strings.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::lib {
namespace {

using logging::FileLogger;
using logging::LogConsoleError;
using logging::MainLogger;

// Lowercases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127. IsDockerAliasedToPodman uses it so that "Podman" in --version output also matches.
std::string toLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether `err` says that the command ran on the host and ended with a non-zero
// exit status (as opposed to a session that could not be opened or was lost).
bool endedWithExitStatus(const Error& err) {
  // Walks the whole cause chain, so an exit status wrapped inside another error is still found;
  // rfind(prefix, 0) == 0 is a starts-with test.
  for (Error e = err; e; e = e.Cause()) {
    const std::string& m = e.Message();
    if (m.rfind("Process exited with status ", 0) == 0 || m.rfind("exit status ", 0) == 0) return true;
  }
  return false;
}

// A command that could not be run at all: it failed without output and without an
// exit status of its own.
bool isSessionProblem(const CmdResult& r) {
  // For example, `which docker` on a host without docker gives an error whose chain holds "exit
  // status 1" and empty output: that is a failed command, not a session problem.
  return r.error && r.output.empty() && !endedWithExitStatus(r.error);
}

// Runs one command of the docker check and logs its output to the main log.
CmdResult runLogged(Client& client, const std::string& cmd) {
  // The output is logged even when the command failed, so the file log keeps the text that the
  // later Contains checks judge.
  CmdResult r = client.ExecCmdWithResult(cmd);
  FileLogger().Info().Msgf("Output of '%s': %s", cmd, r.output);
  return r;
}

Error sessionProblem(const CmdResult& r, const std::string& address) {
  MainLogger().Error().Err(r.error).Msgf("✗ An issue occurred while creating new session on %s", address);
  // Returns the command's own error unchanged, so the caller sees the transport failure rather
  // than a new message.
  return r.error;
}

// The error of a failed check: the command's output, or the command's own error
// when the output is empty.
Error outputError(const CmdResult& r) {
  // The output becomes the message whenever there is any, and also when there is no error at all,
  // in which case the message may be empty.
  if (!r.output.empty() || !r.error) return NewError(r.output);
  return r.error;
}

Error consoleFailure(const std::string& text, const std::string& address, const CmdResult& r) {
  // The address is appended directly, so every caller's text ends in "on ".
  LogConsoleError(text + address);
  return outputError(r);
}

}  // namespace

bool VerifyHostPrerequisites(const std::vector<ContainerHost>& hosts) {
  MainLogger().Info().Msg("Verifying remote host deployment prerequisites");
  // Only cleared, never set back; the loop goes on after failures so that every host gets a
  // report.
  bool allPassed = true;
  for (const ContainerHost& host : hosts) {
    const std::string& address = host.Address;
    MainLogger().Info().Msgf("\nVerifying deployment prerequisites on %s", address);
    MainLogger().Info().Msgf("Checking ssh connectivity to host: %s", address);

    Result<std::unique_ptr<Client>> opened = NewClient(host);
    if (!opened.ok()) {
      MainLogger().Error().Err(opened.error()).Msgf("✗ SSH connectivity failed to host %s", address);
      allPassed = false;
      // An unreachable host skips all further checks; there is no client to close.
      continue;
    }
    std::unique_ptr<Client> client = std::move(*opened);
    MainLogger().Info().Msgf("✓ SSH connectivity successful to host %s", address);

    bool dockerOk = true;
    // The reason is logged inside RunHostConfigurationCheck; here only the summary line is
    // written.
    if (Error err = RunHostConfigurationCheck(*client, host)) {
      MainLogger().Error().Msgf("✗ Docker verification failed on %s", address);
      dockerOk = false;
      allPassed = false;
    } else {
      MainLogger().Info().Msgf("✓ Docker is installed and running on %s", address);
    }

    const std::string& workDir = host.HostWorkingDir;
    MainLogger().Info().Msgf("\nChecking for host working directory: %s", workDir);
    // Gates the disk check below, since df on a missing folder has no valid number to parse.
    bool dirPresent = false;
    Result<bool> exists = CheckIfRemoteDirExists(*client, workDir);
    if (!exists.ok()) {
      MainLogger()
          .Error()
          .Err(exists.error())
          .Msgf("✗ Failed to check host working directory %s on host %s", workDir, address);
      allPassed = false;
    } else if (*exists) {
      dirPresent = true;
      MainLogger().Info().Msgf("✓ Host working directory %s exists on host %s", workDir, address);
    } else {
      MainLogger().Error().Msgf(
          "✗ Host working directory %s does not exist on host %s. Please create the directory and ensure the "
          "Linux user has read/write permissions to it",
          workDir, address);
      allPassed = false;
    }

    // Starts false so that a skipped disk check (missing folder) also makes the verdict "NOT
    // ready".
    bool diskOk = false;
    if (dirPresent) {
      MainLogger().Info().Msgf(
          "\nChecking for availability of sufficient free disk space in the host working directory: %s",
          workDir);
      Result<bool> low = CheckForDiskSpace(*client, host);
      if (!low.ok()) {
        MainLogger().Error().Err(low.error()).Msgf("✗ Failed to check disk space on %s", address);
        allPassed = false;
      } else if (*low) {
        MainLogger().Warn().Msgf(
            "⚠ Insufficient disk space on host %s. Please free up space to avoid problems during deployment",
            address);
        allPassed = false;
      } else {
        diskOk = true;
        MainLogger().Info().Msgf("✓ Sufficient disk space available on %s", address);
      }
    }

    if (dockerOk && dirPresent && diskOk) {
      MainLogger().Info().Msgf("\n✓ Host %s is good to deploy", address);
    } else {
      MainLogger().Info().Msgf(
          "\n✗ Host %s is NOT ready for deployment. Please act on the error/warning messages above", address);
    }
    // Reached after every check once the connection succeeded, whatever their results.
    client->Close();
  }
  return allPassed;
}

// Order: `which docker`, rejecting a snap install; if docker is missing, `which podman`, and when
// docker still does not resolve, a link from /usr/bin/docker to podman; then `docker ps -a` again,
// whose output is matched against the sudo, missing, not-running and permission messages in that
// order. The first match decides, and the "CONTAINER ID" header means success.
Error RunHostConfigurationCheck(Client& client, const ContainerHost& host) {
  const std::string& address = host.Address;
  MainLogger().Info().Msgf("Verifying docker is installed and running on %s", address);

  CmdResult which = runLogged(client, "which docker");
  if (isSessionProblem(which)) return sessionProblem(which, address);
  // Tested before the missing-docker case, so a snap path fails even though docker resolves.
  if (Contains(which.output, "/snap/")) {
    LogConsoleError("✗ Docker snap is not supported. Please replace installation to use Docker CE on " +
                    address);
    return NewError(which.output);
  }

  // Built once; on the Podman path it runs twice, once to see whether docker resolves and once
  // more after the link.
  const std::string dockerPs = GetDockerCommand(host) + " ps -a";
  // `which` reports a missing program either as "no docker in (...)" or, as on
  // Debian, with no output and a non-zero exit status.
  bool dockerMissing =
      Contains(which.output, "no docker") || (which.error && TrimSpace(which.output).empty());
  if (dockerMissing) {
    CmdResult podman = runLogged(client, "which podman");
    if (isSessionProblem(podman)) return sessionProblem(podman, address);
    bool podmanMissing =
        Contains(podman.output, "no podman") || (podman.error && TrimSpace(podman.output).empty());
    if (podmanMissing) {
      return consoleFailure("✗ Both podman and docker are not installed on ", address, podman);
    }
    // The trimmed path is quoted so that a path with spaces stays one argument to ln.
    std::string podmanPath = TrimSpace(podman.output);
    MainLogger().Debug().Msgf("Podman is installed on host: %s", address);

    CmdResult ps = runLogged(client, dockerPs);
    if (isSessionProblem(ps)) return sessionProblem(ps, address);
    if (Contains(ps.output, "docker: command not found")) {
      MainLogger().Debug().Msg(
          "Podman is installed. Creating a softlink to /usr/bin/docker for quarn commands to work");
      CmdResult link = runLogged(client, "sudo ln -sf " + ShellQuote(podmanPath) + " /usr/bin/docker");
      // Any error of the link command, with or without output, ends the check with that error.
      if (link.error) return sessionProblem(link, address);
    }
  }

  // On a host with docker this is the first `ps` run; on the Podman path it runs after the
  // possible link.
  CmdResult ps = runLogged(client, dockerPs);
  if (isSessionProblem(ps)) return sessionProblem(ps, address);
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
  if (CheckIfDockerRunningError(out)) {
    return consoleFailure("✗ Docker is not running on ", address, ps);
  }
  if (CheckIfDockerPermissionsError(out)) {
    return consoleFailure(
        "✗ Please ensure the Linux user is added to the docker group or has sufficient permissions to access "
        "the "
        "Docker daemon socket on ",
        address, ps);
  }
  // The header line of `docker ps -a` means the daemon answered; any other unrecognised output is
  // returned as an error.
  if (Contains(out, "CONTAINER ID")) return Error();
  Error err = outputError(ps);
  MainLogger().Error().Err(err).Msgf("✗ An issue occurred while verifying prerequisites on %s", address);
  return err;
}

Result<bool> CheckForDiskSpace(Client& client, const ContainerHost& host) {
  // tail -n 1 drops df's header line and keeps the value line. The value is read as 1 KiB blocks:
  // 5242880 / 1024 / 1024 = 5.00 GB.
  std::string cmd = "df --output=avail " + ShellQuote(ToRemotePath(host.HostWorkingDir)) + " | tail -n 1";
  CmdResult r = client.ExecCmdWithResult(cmd);
  if (r.error) return Errorf("error while running df command to check for disk space: %w", r.error);
  FileLogger().Info().Msg(r.output);

  std::string text = TrimSpace(r.output);
  int64_t blocks = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), blocks);
  // Rejects empty text, text that is not a number, and trailing characters: "12G" stops at 'G' and
  // is reported as invalid syntax.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    return Errorf("failed to parse disk space: %w", NewError(Sprintf("parsing %q: %s", text, why)));
  }
  double availableGB = static_cast<double>(blocks) / 1024 / 1024;
  FileLogger().Info().Str("Available space in GB:", Sprintf("%.2f", availableGB)).Send();
  // Strictly below: exactly 3145728 blocks is 3.00 GB and does not count as low.
  if (availableGB < MinFreeDiskSpaceGB) {
    MainLogger().Warn().Msgf("Warning: insufficient disk space : %.2f GB available, %.2f GB recommended.",
                             availableGB, MinFreeDiskSpaceGB);
    return true;
  }
  return false;
}

Result<bool> CheckIPv6Enabled(Client& client, const ContainerHost& host) {
  const std::string& address = host.Address;
  auto run = [&](const std::string& cmd, const std::string& file) -> CmdResult {
    CmdResult r = client.ExecCmdWithResult(cmd);
    MainLogger().Debug().Msgf("Output of checking %s on host %s: %s", cmd, address, r.output);
    if (r.error) MainLogger().Error().Msgf("Error while checking %s on host %s: %v", file, address, r.error);
    return r;
  };

  const std::string inet6 = "/proc/net/if_inet6";
  const std::string q = ShellQuote(inet6);
  // The shell line always echoes one word, so an error here comes from running the command rather
  // than from the test. A missing or empty if_inet6 reads as disabled.
  CmdResult r = run(Sprintf("test -f %s && [ \"$(cat %s)\" ] && echo enabled || echo disabled", q, q), inet6);
  if (r.error) return r.error;
  if (TrimSpace(r.output) == "disabled") return false;

  // Each file that reads "1" means IPv6 is off; "not_found" is only logged, and any other value
  // (such as "0") moves on. True only after both files pass.
  for (const std::string file :
       {"/sys/module/ipv6/parameters/disable", "/proc/sys/net/ipv6/conf/all/disable_ipv6"}) {
    const std::string qf = ShellQuote(file);
    r = run(Sprintf("test -f %s && cat %s || echo not_found", qf, qf), file);
    if (r.error) return r.error;
    std::string value = TrimSpace(r.output);
    if (value == "1") return false;
    if (value == "not_found") {
      MainLogger().Debug().Msgf("%s not found on host %s. Skipping this check.", file, address);
    }
  }
  return true;
}

// Three probes in order, and the first that names podman wins. The errors of the first two are
// ignored (readlink fails on a non-link); only the error of the --version probe is returned.
Result<bool> IsDockerAliasedToPodman(Client& client) {
  CmdResult r = client.ExecCmdWithResult("readlink /usr/bin/docker 2>/dev/null");
  if (!r.error && Contains(TrimSpace(r.output), "podman")) return true;
  r = client.ExecCmdWithResult("readlink -f $(which docker) 2>/dev/null");
  if (!r.error && Contains(TrimSpace(r.output), "podman")) return true;
  r = client.ExecCmdWithResult("docker --version 2>/dev/null");
  if (!r.error && Contains(toLower(TrimSpace(r.output)), "podman")) return true;
  if (r.error) return r.error;
  return false;
}

// Classes are listed in a fixed order: docker and network alone give "Docker commands, Network
// commands".
void CheckAndPrintNonSudoWarnings(bool dockerNoSudo, bool fileOperationsNoSudo, bool systemNoSudo,
                                  bool networkNoSudo, const std::vector<ContainerHost>& hosts) {
  std::vector<std::string> classes;
  if (dockerNoSudo) classes.push_back("Docker commands");
  if (fileOperationsNoSudo) classes.push_back("File operations");
  if (systemNoSudo) classes.push_back("System commands");
  if (networkNoSudo) classes.push_back("Network commands");
  if (!classes.empty()) {
    std::string joined;
    for (size_t i = 0; i < classes.size(); ++i) joined += (i ? ", " : "") + classes[i];
    MainLogger().Warn().Msgf("⚠️  Non-sudo operations enabled for: %s", joined);
  }
  if (fileOperationsNoSudo) {
    for (const ContainerHost& host : hosts) {
      MainLogger().Debug().Msgf(
          "Host %s: using base dir %s. Ensure user '%s' has appropriate permissions for the directory (%s)",
          host.Address, host.HostWorkingDir, host.SSHUser, host.HostWorkingDir);
    }
  }
}

}  // namespace quarn::lib

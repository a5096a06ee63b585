/*
 * Implements the SSH client on libssh. SshConnect probes TCP reachability and logs in through
 * CombinedAuthMethods, which may reuse the probe's socket. It then publishes the session as a Conn
 * under opMu_ and checks how sudo can be used. Every remote operation holds an OpGuard, which
 * counts it in activeOps_ and refuses to start once closed_ is set. Close raises the Conn's
 * interrupt, waits for the count to reach zero (cutting the socket after three seconds), and only
 * then destroys the Conn. When passwordless sudo is missing, prepareSudoStdin rewrites sudo calls
 * to read a cached password from stdin, and redact masks the passwords in logged output.
 */
#include "quarnLib/sshClient.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "common/clock.h"
#include "common/console.h"
#include "common/env.h"
#include "common/format.h"
#include "common/strings.h"
#include "logging/logging.h"
#include "quarnLib/commandOutput.h"
#include "quarnLib/connectPrompt.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/interactiveShell.h"
#include "quarnLib/knownHosts.h"
#include "quarnLib/loginChain.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/reachabilityProbe.h"
#include "quarnLib/remoteRunner.h"
#include "quarnLib/scpCopy.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/sshSession.h"
#include "quarnLib/sudoPipe.h"

namespace quarn::lib {

using namespace detail;
using logging::FileLogger;
using logging::MainLogger;

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Milliseconds since `start`, for the timing lines of the main log (Debug).
int64_t msSince(SteadyTime start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

// Owns one logged-in session and the descriptors tied to it; it is created only by SshConnect and
// destroyed only after Close has waited out all operations.
struct SSHClient::Conn {
  detail::SessionPtr session;
  int shutdownFd = -1;     // a second descriptor of the socket, to stop a blocked copy from Close
  int probeFd = -1;        // the probe's socket when the session runs on it (libssh leaves it open)
  detail::Interrupt intr;  // raised by Close while an operation runs
  std::string remoteAddr;  // the peer's address and port
  ~Conn() {
    // The session is released first, so libssh is done with the socket before probeFd, the
    // descriptor it may run on, is closed.
    session.reset();
    if (shutdownFd >= 0) close(shutdownFd);
    if (probeFd >= 0) close(probeFd);
  }
};

// Scoped registration of one running operation: while any guard is ok, Close waits instead of
// destroying the Conn, which keeps session() and intr() valid.
class SSHClient::OpGuard {
 public:
  explicit OpGuard(SSHClient* c) : c_(c) {
    std::lock_guard<std::mutex> g(c->opMu_);
    // A guard made after Close, or before a Conn exists, is not ok and takes no count, so its
    // destructor does nothing.
    ok_ = !c->closed_ && c->client_ != nullptr;
    if (ok_) ++c->activeOps_;
  }
  ~OpGuard() {
    if (!ok_) return;
    std::lock_guard<std::mutex> g(c_->opMu_);
    // The last operation to end wakes Close, which waits on opCv_ for the count to reach zero.
    if (--c_->activeOps_ == 0) c_->opCv_.notify_all();
  }
  bool ok() const { return ok_; }
  ssh_session session() const { return c_->client_->session.get(); }
  const detail::Interrupt* intr() const { return &c_->client_->intr; }
  // True when Close interrupted the operation.
  bool interrupted() const {
    std::lock_guard<std::mutex> g(c_->opMu_);
    // Close sets closed_ before it fires the interrupt, so a true value after a failed run means
    // Close caused the failure.
    return c_->closed_;
  }

 private:
  SSHClient* c_;
  bool ok_ = false;
};

SSHClient::SSHClient(const ContainerHost& host) : host_(host) {}

SSHClient::~SSHClient() {
  Close();
}

// A client with no Conn and a preset sudo state, so prepareSudoStdin and redact can run without a
// host; OpGuard on it is never ok.
std::unique_ptr<SSHClient> SSHClient::ForTest(const ContainerHost& host, const std::string& sudoPassword,
                                              bool needsSudoPipe) {
  std::unique_ptr<SSHClient> c(new SSHClient(host));
  c->sudoPassword_ = sudoPassword;
  c->needsSudoPipe_ = needsSudoPipe;
  return c;
}

Result<std::unique_ptr<SSHClient>> NewSSHClient(const ContainerHost& host) {
  static std::once_flag initOnce;
  // ssh_init runs once per process; call_once makes concurrent first connections wait for it.
  std::call_once(initOnce, [] { ssh_init(); });
  std::unique_ptr<SSHClient> c(new SSHClient(host));
  // On failure the unique_ptr still runs the destructor, whose Close finds no Conn and returns.
  if (Error e = c->SshConnect()) return e;
  return c;
}

Error SSHClient::SshConnect() {
  // connAddr is "address:port" with 22 filled in when no port is set, used in messages and host
  // key checks; the bare port goes separately to the probe and the login.
  std::string connAddr = AddDefaultPort22IfNoUserDefinedPort(host_.Address, host_.SSHPort);
  std::string port = host_.SSHPort.empty() ? "22" : host_.SSHPort;

  const SteadyTime probeStart = std::chrono::steady_clock::now();
  Result<int> probed = ProbeTcp(host_.Address, port, connAddr);
  if (!probed.ok()) {
    return Errorf("connectivity check failed: unable to reach %s: %w", connAddr, probed.error());
  }
  // The probe's connection carries the first login attempt: one TCP connection, not two.
  // It is closed here unless the session that logged in runs on it (then with the session).
  struct ProbeSocket {
    int fd;
    int offered;  // set to -1 by the handshake that takes it
    ~ProbeSocket() {
      if (fd >= 0) close(fd);
    }
  } probeSocket{*probed, *probed};
  FileLogger().Info().Msgf("Connectivity check passed for %s", connAddr);
  FileLogger().Debug().Msgf("SSH timing %s: connectivity probe %d ms", connAddr, msSince(probeStart));

  HostKeyContext hk;
  // Checking is on for any value but "0", an empty value included.
  hk.check = host_.HostKeyCheck != "0";
  hk.connAddr = connAddr;
  hk.host = host_.Address;
  // atoi gives 0 for a port that is not a number.
  hk.port = std::atoi(port.c_str());
  if (hk.check) {
    Result<std::string> path = GetKnownHostsFile();
    if (!path.ok()) return Errorf("error while getting known hosts file:%w", path.error());
    hk.knownHostsPath = *path;
    Result<std::vector<std::string>> lines = PrepareKnownHosts(*path);
    if (!lines.ok()) return lines.error();
    hk.lines = std::move(*lines);
  }

  Result<std::string> keyPath = ExpandShellEnvAndTilde(host_.SSHKeyPath);
  if (!keyPath.ok()) return Errorf("error while creating client config:%w", keyPath.error());

  LoginChainInput login;
  login.host = host_.Address;
  login.port = port;
  // User and password go through ExpandWholeEnvReference before the login.
  login.user = ExpandWholeEnvReference(host_.SSHUser);
  login.password = ExpandWholeEnvReference(host_.SSHPassword);
  login.quiet = host_.SSHQuietMode;
  login.keyPath = *keyPath;
  login.connAddr = AddDefaultPort22IfNoUserDefinedPort(host_.Address, host_.SSHPort);
  login.hostKey = &hk;
  login.connectedSocket = &probeSocket.offered;
  // Not after a prompt that kept it idle: the server may have given up on it by then.
  login.connectedSocketUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // loginUser_ is kept for the sudo prompt and loginPassword_ for redact.
  loginUser_ = login.user;
  loginPassword_ = login.password;

  const SteadyTime loginStart = std::chrono::steady_clock::now();
  // The session comes back already connected, host-key checked and logged in.
  Result<SessionPtr> session = CombinedAuthMethods(login);
  if (!session.ok()) return Errorf("error while creating client config:%w", session.error());
  FileLogger().Debug().Msgf("SSH timing %s: connect, handshake and login %d ms", connAddr,
                            msSince(loginStart));

  auto conn = std::make_unique<Conn>();
  conn->session = std::move(*session);
  // When the session runs on the probe's socket, Conn takes it (closing it after the session) and
  // probeSocket is left with -1; otherwise probeSocket closes the unused probe connection when
  // this function returns.
  if (ssh_get_fd(conn->session.get()) == probeSocket.fd) std::swap(conn->probeFd, probeSocket.fd);
  int fd = ssh_get_fd(conn->session.get());
  // The duplicate lets Close shut the socket down from another thread while a copy is blocked on
  // it; CLOEXEC keeps it out of child processes. If fcntl fails the field holds -1 and Close skips
  // the shutdown.
  if (fd >= 0) conn->shutdownFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  auto [peerIp, peerPort] = PeerAddress(conn->session.get());
  conn->remoteAddr = peerIp.find(':') != std::string::npos ? "[" + peerIp + "]:" + std::to_string(peerPort)
                                                           : peerIp + ":" + std::to_string(peerPort);
  {
    // Published under opMu_, the lock OpGuard and Close read client_ under.
    std::lock_guard<std::mutex> g(opMu_);
    client_ = std::move(conn);
  }
  const SteadyTime sudoStart = std::chrono::steady_clock::now();
  // Sudo set-up never fails the connection; it only decides needsSudoPipe_ and sudoPassword_.
  setupSudoAccess();
  FileLogger().Debug().Msgf("SSH timing %s: sudo set-up %d ms", connAddr, msSince(sudoStart));
  return Error();
}

// Leaves needsSudoPipe_ true with a password only when passwordless sudo fails and a password was
// found or typed, and the check with it did not show it wrong.
void SSHClient::setupSudoAccess() {
  OpGuard op(this);
  if (!op.ok()) return;
  ssh_session s = op.session();
  const std::string& addr = host_.Address;

  // -n makes sudo fail at once instead of prompting, so exit 0 means passwordless sudo works.
  RunOutcome test = RunRemote(s, op.intr(), "sudo -n true 2>/dev/null", "", nullptr, nullptr);
  // If no channel opens, nothing is changed and sudo commands run as given.
  if (test.openError) {
    FileLogger().Warn().Msgf("Could not test sudo access: %v", test.openError);
    return;
  }
  if (!test.runError && test.exitStatus == 0) {
    FileLogger().Info().Msgf("Passwordless sudo is available on %s", addr);
    return;
  }
  FileLogger().Info().Msgf("Passwordless sudo not available on %s. Will use sudo -S.", addr);
  needsSudoPipe_ = true;

  // The cache is keyed by address, so connections to the same host share one password.
  std::optional<std::string> cached = CurrentSudoPasswordCache().Get(addr);
  if (cached) {
    FileLogger().Info().Msgf("Using cached sudo password for host %s", addr);
  } else if (host_.SSHQuietMode) {
    MainLogger().Warn().Msg(
        "Passwordless sudo not available and quiet mode is enabled. Commands requiring sudo may fail.");
    needsSudoPipe_ = false;
    return;
  } else {
    // The prompt lock lives to the end of this block, so one connection at a time asks for a
    // password.
    std::unique_lock<std::mutex> prompt = TakeConnectPrompt();
    // Another connection to the same host may have asked while this one waited.
    cached = CurrentSudoPasswordCache().Get(addr);
    if (cached) {
      FileLogger().Info().Msgf("Using cached sudo password for host %s", addr);
    } else {
      console::Print(Sprintf("\nPasswordless sudo is not configured on %s.\n", addr));
      Result<std::string> typed = PromptSecret(Sprintf("Enter sudo password for %s@%s: ", loginUser_, addr));
      if (!typed.ok()) {
        MainLogger().Warn().Msg("Could not read sudo password. Commands requiring sudo may fail.");
        needsSudoPipe_ = false;
        return;
      }
      cached = *typed;
    }
  }
  // Stored on the client and in the cache before it is checked; a wrong one is removed again
  // below.
  sudoPassword_ = *cached;
  CurrentSudoPasswordCache().Set(addr, sudoPassword_);

  std::string verifyErr;
  // Stderr is kept only until it passes 4096 bytes, enough to find sudo's message.
  Sink keepErr = [&verifyErr](const char* p, size_t n) {
    if (verifyErr.size() < 4096) verifyErr.append(p, n);
  };
  // -p '' keeps sudo's prompt out of the output; the password arrives on stdin followed by a line
  // feed.
  RunOutcome verify = RunRemote(s, op.intr(), "sudo -S -p '' true", sudoPassword_ + "\n", nullptr, keepErr);
  // When the check cannot open a channel, the unverified password stays in use.
  if (verify.openError) return;
  // The password was right but the user has no sudo rights: later commands keep
  // getting it, so that sudo itself says why they fail.
  bool rightsMissing = verifyErr.find("is not in the sudoers file") != std::string::npos;
  // Here the password and the pipe are kept, as the comment above explains; only the warning is
  // logged.
  if (verify.runError && rightsMissing) {
    MainLogger().Warn().Msgf("Sudo password verification failed on %s. Commands requiring sudo may fail.",
                             addr);
  } else if (verify.runError) {
    MainLogger().Warn().Msgf("Sudo password verification failed on %s. Commands requiring sudo may fail.",
                             addr);
    // A wrong password is not kept for the run (the next connection asks again) and
    // is never fed to a later command on this connection.
    CurrentSudoPasswordCache().Erase(addr);
    sudoPassword_.clear();
    needsSudoPipe_ = false;
  } else {
    FileLogger().Info().Msgf("Sudo password verified successfully on %s", addr);
  }
}

// With the pipe off or no password, the command goes as given with empty input. Otherwise
// RewriteSudoCommand rewrites it and one password line is queued per sudo it found: two sudo calls
// get "pw\npw\n". A command with no sudo goes unchanged.
SSHClient::SudoStdin SSHClient::prepareSudoStdin(const std::string& cmd) const {
  if (!needsSudoPipe_ || sudoPassword_.empty()) return {cmd, ""};
  SudoRewrite r = RewriteSudoCommand(cmd);
  if (r.occurrences == 0) return {cmd, ""};
  std::string input;
  for (int k = 0; k < r.occurrences; ++k) input += sudoPassword_ + "\n";
  return {r.command, input};
}

// Every occurrence of either password becomes "****"; empty passwords are skipped.
std::string SSHClient::redact(const std::string& text) const {
  std::string out = text;
  for (const std::string* secret : {&sudoPassword_, &loginPassword_}) {
    if (secret->empty()) continue;
    size_t pos = 0;
    while ((pos = out.find(*secret, pos)) != std::string::npos) {
      out.replace(pos, secret->size(), "****");
      // The search resumes after the mask, so a secret that the mask itself contains, such as "*",
      // cannot be found again and loop forever.
      pos += 4;
    }
  }
  return out;
}

std::string SSHClient::remoteAddress() const {
  // Before a connection exists, the configured address stands in for the peer's.
  return client_ ? client_->remoteAddr : host_.Address;
}

// Only the first call does anything: closed_ makes later calls return at once and stops new
// OpGuards from starting.
void SSHClient::Close() {
  std::unique_ptr<Conn> conn;
  {
    std::unique_lock<std::mutex> l(opMu_);
    if (closed_) return;
    closed_ = true;
    if (activeOps_ > 0 && client_) {
      // The operation stops its remote command and returns; a copy blocked in the
      // SCP exchange is cut off at the socket after a grace period.
      client_->intr.Fire();
      // Waits up to three seconds for the running operations to stop; if some remain and a
      // duplicate socket exists, shuts the socket down to break blocked I/O, then waits with no
      // limit.
      if (!opCv_.wait_for(l, std::chrono::seconds(3), [this] { return activeOps_ == 0; }) &&
          client_->shutdownFd >= 0) {
        shutdown(client_->shutdownFd, SHUT_RDWR);
      }
      opCv_.wait(l, [this] { return activeOps_ == 0; });
    }
    // The Conn is moved out under the lock and destroyed at the next line after the lock is
    // released.
    conn = std::move(client_);
  }
  conn.reset();
}

// Remote stdout is echoed to this process's stderr, and remote stderr goes through the sudo noise
// filter; both are logged with the host after redact, with one trailing line feed trimmed.
Error SSHClient::ExecCmd(const std::string& cmd) {
  OpGuard op(this);
  if (!op.ok()) return Errorf("failed to create ssh session: %w", ErrClientClosed);
  SudoStdin prepared = prepareSudoStdin(cmd);
  std::string remote = remoteAddress();
  auto logPiece = [this, &remote](const char* p, size_t n, const char* stream) {
    std::string piece(p, n);
    if (!piece.empty() && piece.back() == '\n') piece.pop_back();
    FileLogger().Log().Str("host", remote).Str("output", stream).Msg(redact(piece));
  };
  // The writer reports whether std::cerr is still usable after each line.
  sudoNoiseFilterWriter filter([](const std::string& line) {
    std::cerr << line << std::flush;
    return static_cast<bool>(std::cerr);
  });
  RunOutcome out = RunRemote(
      op.session(), op.intr(), prepared.command, prepared.input,
      [&](const char* p, size_t n) {
        std::cerr.write(p, static_cast<std::streamsize>(n));
        std::cerr.flush();
        logPiece(p, n, "stdout");
      },
      [&](const char* p, size_t n) {
        filter.Write(std::string(p, n));
        logPiece(p, n, "stderr");
      });
  // Flushes a partial line still held by the filter before the result is decided.
  filter.flush();
  if (out.openError) return Errorf("failed to create ssh session: %w", out.openError);
  // Once Close has been called, ErrClientClosed is returned even if the command itself succeeded.
  if (op.interrupted()) return Errorf("failed to execute command: %w", ErrClientClosed);
  if (out.runError) return Errorf("failed to execute command: %w", out.runError);
  return Error();
}

CmdResult SSHClient::ExecCmdWithResult(const std::string& cmd) {
  OpGuard op(this);
  if (!op.ok()) return {"", Errorf("failed to create ssh session: %w", ErrClientClosed)};
  SudoStdin prepared = prepareSudoStdin(cmd);
  std::string output;
  // Stdout and stderr land in one string in the order they arrive.
  Sink collect = [&output](const char* p, size_t n) { output.append(p, n); };
  const SteadyTime runStart = std::chrono::steady_clock::now();
  RunOutcome out = RunRemote(op.session(), op.intr(), prepared.command, prepared.input, collect, collect);
  FileLogger().Debug().Msgf("SSH timing %s: command channel %d ms", remoteAddress(), msSince(runStart));
  if (out.openError) return {"", Errorf("failed to create ssh session: %w", out.openError)};
  output = StripSudoNoiseLines(output);
  // The podman message is filtered only when the command text contains "docker".
  if (Contains(cmd, "docker")) output = FilterPodmanMessage(output);
  // Unlike ExecCmd, ErrClientClosed is reported only when the run also failed; output gathered so
  // far is returned with any error.
  if (op.interrupted() && out.runError)
    return {output, Errorf("failed to execute command: %w", ErrClientClosed)};
  if (out.runError) return {output, Errorf("failed to execute command: %w", out.runError)};
  return {output, Error()};
}

// Stdout goes straight to the console; no stderr sink is given, and a console write error is
// logged without stopping the command.
Error SSHClient::ExecuteCmdWithContOutput(const std::string& cmd) {
  OpGuard op(this);
  if (!op.ok()) return ErrClientClosed;
  SudoStdin prepared = prepareSudoStdin(cmd);
  RunOutcome out = RunRemote(
      op.session(), op.intr(), prepared.command, prepared.input,
      [](const char* p, size_t n) {
        if (!console::Write(std::string_view(p, n), /*clearFailure=*/true)) {
          MainLogger().Error().Err(NewError("write error")).Msg("Error copying remote command output");
        }
      },
      nullptr);
  if (out.openError) return out.openError;
  if (op.interrupted()) return ErrClientClosed;
  // An empty runError means success.
  return out.runError;
}

// Runs the command and, with showLogs, a `docker logs` channel alongside it on the same session.
// Stdout lines overwrite the console's current line, stderr lines are printed, and log lines are
// prefixed "[LOGS]".
Error SSHClient::ExecCmdWithStreaming(const std::string& cmd, const std::string& containerName,
                                      bool showLogs) {
  OpGuard op(this);
  if (!op.ok()) return Errorf("failed to create SSH session: %w", ErrClientClosed);
  ssh_session s = op.session();
  RemoteRun run(s, op.intr());
  if (Error e = run.Open()) return Errorf("failed to create SSH session: %w", e);
  SudoStdin prepared = prepareSudoStdin(cmd);

  LineSplitter outLines([](const std::string& l) { console::PrintOver(l + "\n"); }, "Error reading stdout");
  LineSplitter errLines([](const std::string& l) { console::Print(l + "\n"); }, "Error reading stderr");
  run.onOut = [&](const char* p, size_t n) { outLines.Feed(p, n); };
  run.onErr = [&](const char* p, size_t n) { errLines.Feed(p, n); };
  if (Error e = run.Exec(prepared.command)) return Errorf("failed to start command: %w", e);
  // Closing stdin after the passwords lets sudo -S read them and gives the command end of input.
  if (Error e = run.FeedAndClose(prepared.input)) return Errorf("failed to start command: %w", e);

  std::string logsCmd = GetDockerCommand(host_) + " logs " + ShellQuote(containerName);
  std::unique_ptr<RemoteRun> logRun;
  LineSplitter logLines([](const std::string& l) { console::PrintFromLineStart("[LOGS] " + l + "\n"); },
                        "Error reading docker logs");
  // The spinner starts only without logs, since log lines would be printed over it.
  console::Spinner spinner(ProcessingSpinner());
  if (showLogs) {
    logRun = std::make_unique<RemoteRun>(s, op.intr());
    SudoStdin logPrepared = prepareSudoStdin(logsCmd);
    if (Error e = logRun->Open()) {
      MainLogger().Error().Err(e).Msg("Failed to create SSH session for fetching logs");
      // A logs channel that fails to open or start is only logged; the command runs on without it.
      logRun.reset();
    } else if (Error e2 = logRun->Exec(logPrepared.command)) {
      MainLogger().Error().Err(e2).Msg("Failed to start docker logs command");
      logRun.reset();
    } else {
      logRun->FeedAndClose(logPrepared.input);
      logRun->onOut = [&](const char* p, size_t n) { logLines.Feed(p, n); };
    }
  } else {
    spinner.Start();
  }
  console::Print("\n");

  std::vector<RemoteRun*> others;
  if (logRun) others.push_back(logRun.get());
  // Reads the main channel until it is done, serving the logs channel as well.
  PumpUntilDone(s, run, others);
  outLines.Finish();
  errLines.Finish();
  Result<int> status = run.ExitStatus();
  spinner.Stop();

  if (logRun) {
    // The one fetch started with the command is read to its end (bounded).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // After the command ends, the logs channel is read until its output ends, ten seconds pass, or
    // it is interrupted, with 100 ms waits between empty reads.
    while (!logRun->OutputDone() && std::chrono::steady_clock::now() < until && !logRun->Interrupted()) {
      if (!logRun->Drain()) WaitReadable(s, op.intr(), -1, 100);
    }
    logLines.Finish();
    if (logRun->ioError) MainLogger().Error().Err(logRun->ioError).Msg("Error reading docker logs");
    logRun.reset();
  }
  if (showLogs) {
    // A second, complete log fetch follows after a fixed five second pause and is printed in one
    // block; it runs even when the first logs channel never started.
    GetClock().SleepFor(std::chrono::seconds(5));
    CmdResult logs = ExecCmdWithResult(logsCmd);
    if (logs.error) {
      MainLogger().Error().Err(logs.error).Msg("Failed to fetch Docker logs after command completion");
    } else {
      console::Print("[LOGS] Container logs while initializing:\n" + logs.output + "\n");
    }
  }
  // A missing exit status after Close is reported as ErrClientClosed; a non-zero status is turned
  // into text by ExitStatusText.
  if (!status.ok())
    return Errorf("command execution failed: %w", op.interrupted() ? ErrClientClosed : status.error());
  if (*status != 0) return Errorf("command execution failed: %w", NewError(ExitStatusText(*status)));
  return Error();
}

// Fails before running anything unless a channel opens, stdin is a terminal, a pseudo terminal of
// the current size is granted, and raw mode is set, in that order.
Error SSHClient::ExecuteInteractiveCmd(const std::string& cmd) {
  OpGuard op(this);
  if (!op.ok()) return Errorf("failed to create SSH session: %w", ErrClientClosed);
  ssh_session s = op.session();
  RemoteRun run(s, op.intr());
  if (Error e = run.Open()) return Errorf("failed to create SSH session: %w", e);
  if (!console::StdinIsTerminal()) return NewError("stdin is not a terminal");
  Result<TerminalSize> size = GetTerminalSize();
  if (!size.ok()) return Errorf("failed to get size of pseudo terminal: %w", size.error());
  if (Error e = run.RequestPty("xterm", size->width, size->height)) {
    return Errorf("failed to request pseudo terminal: %w", e);
  }
  RawModeGuard raw;
  if (Error e = raw.MakeRaw(STDIN_FILENO)) return Errorf("failed to MakeRaw pseudo terminal: %w", e);
  if (Error e = run.Exec(cmd)) return Errorf("failed to start command: %w", e);

  // Retries on EINTR and after partial writes; any other error or a zero-byte write drops the rest
  // of the chunk.
  auto writeAll = [](int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  };
  run.onOut = [&](const char* p, size_t n) { writeAll(STDOUT_FILENO, p, n); };
  run.onErr = [&](const char* p, size_t n) { writeAll(STDERR_FILENO, p, n); };
  bool stdinOpen = true;
  char keys[4096];
  // Remote output is drained first, and keys are waited for only when nothing arrived; each wait
  // lasts up to 100 ms and watches stdin only while it is still open.
  while (!run.OutputDone()) {
    if (run.Interrupted()) {
      run.Abort();
      break;
    }
    bool any = run.Drain();
    if (run.OutputDone()) break;
    if (any) continue;
    bool keyReady = false;
    WaitReadable(s, op.intr(), stdinOpen ? STDIN_FILENO : -1, 100, &keyReady);
    if (keyReady) {
      ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
      if (n > 0) {
        // A failed write to the channel stops forwarding keys.
        if (run.Write(keys, static_cast<size_t>(n))) stdinOpen = false;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        stdinOpen = false;
        run.FeedAndClose("");
      }
    }
  }
  Result<int> status = run.ExitStatus();
  // The terminal leaves raw mode before the result is returned.
  raw.Restore();
  if (!status.ok())
    return Errorf("command execution failed: %w", op.interrupted() ? ErrClientClosed : status.error());
  // Exit status 1 also counts as success, e.g. a shell whose last command failed.
  if (*status == 0 || *status == 1) return Error();
  return Errorf("command execution failed with exit code %d: %w", *status, NewError(ExitStatusText(*status)));
}

Error SSHClient::ScpCopy(const std::string& localPath, const std::string& remotePath, bool showProgress,
                         unsigned mode) {
  std::string remote = ToRemotePath(remotePath);
  FileLogger().Info().Msgf("Scp copy:Local path: %s Remote path:%s", localPath, remote);
  OpGuard op(this);
  if (!op.ok()) return Errorf("failed to connect to remote: %w", ErrClientClosed);
  ssh_session s = op.session();

  // Only for modes with no group or other bits: 0600 gives 0, so an existing file is narrowed
  // first, while 0644 gives 044 and skips this.
  if ((mode & 077) == 0) {
    // The copy does not change the mode of a file that is already there: narrow it
    // first, so a secret never lands in a file others can read.
    std::string q = ShellQuote(remote);
    char octal[16];
    // Bits above 07777 are masked off; 0600 is written as "0600".
    std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
    // The result is ignored; `test ! -e` makes a missing file succeed without any chmod.
    RunRemote(s, op.intr(), "test ! -e " + q + " || chmod " + octal + " " + q, "", nullptr, nullptr);
  }
  // ScpPush polls the callback to learn that Close was called.
  return ScpPush(s, localPath, remote, showProgress, mode, [&op] { return op.interrupted(); });
}

Error SSHClient::ScpCopyFromRemote(const std::string& localPath, const std::string& remotePath) {
  std::string remote = ToRemotePath(remotePath);
  FileLogger().Info().Msgf("Scp from remote: local path: %s, remote path: %s", localPath, remote);
  OpGuard op(this);
  if (!op.ok()) return Errorf("failed to connect to remote: %w", ErrClientClosed);
  ssh_session s = op.session();
  // As in ScpCopy, the callback lets a pull stop once Close is called.
  return ScpPull(s, localPath, remote, [&op] { return op.interrupted(); });
}

}  // namespace quarn::lib

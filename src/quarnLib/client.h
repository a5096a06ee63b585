// The one road to a host: the Client interface, its SSH implementation (connection,
// host-key check, login chain, sudo set-up, command execution, SCP copies), the
// local implementation for the workstation itself and the factory NewClient.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::lib {

// The output of a command run with ExecCmdWithResult and its error; the output is
// returned also when the command failed, so callers can classify it.
struct CmdResult {
  std::string output;
  Error error;
};

// The error of an operation on a client that was closed (also of one that Close
// interrupted on another thread).
extern const Error ErrClientClosed;

// Mode of files copied to a host unless the caller asks for another; files that
// hold secrets are copied with SecretFileMode.
inline constexpr unsigned DefaultFileMode = 0644;
inline constexpr unsigned SecretFileMode = 0600;

// The one interface through which commands touch a host. A client is made for one
// host operation and closed by its caller on every way out.
class Client {
 public:
  virtual ~Client() = default;

  // Ends the client; a command still running on another thread is stopped.
  virtual void Close() = 0;
  // Runs the route-removal script at `scriptPath` when it exists, then deletes it.
  virtual Error ExecCleanupScript(const std::string& scriptPath) = 0;
  // Runs a command line with its output on the console and in the main log.
  virtual Error ExecCmd(const std::string& cmd) = 0;
  // Runs a command line and returns its combined output.
  virtual CmdResult ExecCmdWithResult(const std::string& cmd) = 0;
  // Runs a long command printing its output lines, with a spinner or the container's logs.
  virtual Error ExecCmdWithStreaming(const std::string& cmd, const std::string& containerName,
                                     bool showLogs) = 0;
  // Runs a host set-up script already copied to the host, then deletes it.
  virtual Error ExecScript(const std::string& scriptPath) = 0;
  // Copies a script from ScriptsDir to the host, runs it, deletes the copy.
  virtual Error ExecScriptWithMode(const std::string& scriptName, bool l3Vpn) = 0;
  // Runs a command copying its standard output to the console until it ends.
  virtual Error ExecuteCmdWithContOutput(const std::string& cmd) = 0;
  // Runs a command attached to the user's console.
  virtual Error ExecuteInteractiveCmd(const std::string& cmd) = 0;
  // A copy of the host record the client was made for.
  virtual ContainerHost GetHost() const = 0;
  // Copies a local file to the host, creating it with `mode`.
  virtual Error ScpCopy(const std::string& localPath, const std::string& remotePath, bool showProgress,
                        unsigned mode = DefaultFileMode) = 0;
  // Copies a file from the host to the workstation.
  virtual Error ScpCopyFromRemote(const std::string& localPath, const std::string& remotePath) = 0;
};

// Closes a client on every way out of a scope.
class ClientCloser {
 public:
  explicit ClientCloser(Client& client) : client_(client) {}
  ~ClientCloser() { client_.Close(); }
  ClientCloser(const ClientCloser&) = delete;
  ClientCloser& operator=(const ClientCloser&) = delete;

 private:
  Client& client_;
};

// Returns a LocalClient for a host that is the workstation itself, else a connected
// SSHClient, or the connection error.
Result<std::unique_ptr<Client>> NewClient(const ContainerHost& host);

// Test seam: replaces what NewClient returns (nullptr restores the real factory).
using ClientFactory = std::function<Result<std::unique_ptr<Client>>(const ContainerHost&)>;
void SetClientFactoryForTest(ClientFactory factory);
class ScopedClientFactory {
 public:
  explicit ScopedClientFactory(ClientFactory factory) { SetClientFactoryForTest(std::move(factory)); }
  ~ScopedClientFactory() { SetClientFactoryForTest(nullptr); }
  ScopedClientFactory(const ScopedClientFactory&) = delete;
  ScopedClientFactory& operator=(const ScopedClientFactory&) = delete;
};

// ---- Connection helpers -------------------------------------------------------

// The lock under which every console prompt of connection set-up is taken.
std::mutex& connectPromptLock();

// "address:port", or "address:22" when `port` is empty (with a debug line).
std::string addDefaultPort22IfNoUserDefinedPort(const std::string& address, const std::string& port);

// A value "${NAME}" (at least four characters) is replaced by the environment
// variable NAME (unset: empty); any other value is returned unchanged.
std::string PoorMansExpandEnv(const std::string& text);

// $NAME and ${NAME} anywhere in `path` expanded (unset: empty), then a leading "~"
// (alone or before "/" or "\") replaced by the user's home folder; "~user" is an error.
Result<std::string> ExpandKeyPath(const std::string& path);

// The user's home folder: $HOME, else the account's entry.
Result<std::string> userHomeDir();

// The user's known-hosts file: the home folder joined with ".ssh/known_hosts".
Result<std::string> getKnownHostsFile();

// A host name in the known-hosts form: bare for port 22, "[host]:port" otherwise.
std::string knownHostsNormalize(const std::string& host, int port);

// The connection timeout of the SSH handshake and login (30 s); tests shorten it.
int SSHConnectTimeoutSeconds();
void SetSSHConnectTimeoutForTest(int seconds);  // 0 restores the default

// ---- Command lines -------------------------------------------------------------

// The sudo rewrite: each word "sudo" at the start of a command (at the start of the
// line, after a blank or after one of ; & | ( ), outside quotes and followed by a
// blank, becomes "sudo -S -p ''". `occurrences` counts the rewritten words.
struct SudoRewrite {
  std::string command;
  int occurrences = 0;
};
SudoRewrite RewriteSudoCommand(const std::string& cmd);

// Whether a line is sudo's complaint about its configuration file.
bool isSudoNoiseLine(const std::string& line);
// The text without its sudo noise lines.
std::string stripSudoNoiseLines(const std::string& text);

// Passes whole lines to `sink` and drops sudo noise lines.
class sudoNoiseFilterWriter {
 public:
  using Sink = std::function<bool(const std::string&)>;  // false: write error
  explicit sudoNoiseFilterWriter(Sink sink) : w_(std::move(sink)) {}
  // Takes `data`; returns false (nothing taken) when the sink failed.
  bool Write(const std::string& data);
  void flush();

 private:
  Sink w_;
  std::string buf_;
};
sudoNoiseFilterWriter newSudoNoiseFilterWriter(sudoNoiseFilterWriter::Sink sink);

// The text without the notice lines of Podman's docker emulation.
std::string FilterPodmanMessage(const std::string& text);

// The command line that runs a script copied to `sharedFolder`/tmp/`scriptName`.
std::string GeneratePerfScriptCmd(const std::string& sharedFolder, const std::string& scriptName,
                                  const ContainerHost& host);
// The command line that runs a host set-up script at `scriptPath` under sudo.
std::string GenerateExecScriptCmd(const std::string& scriptPath);

// ---- SSH client ------------------------------------------------------------------

class SSHClient : public Client {
 public:
  ~SSHClient() override;
  SSHClient(const SSHClient&) = delete;
  SSHClient& operator=(const SSHClient&) = delete;

  // Makes the connection: reachability probe, host-key check, login chain, sudo set-up.
  Error SshConnect();

  void Close() override;
  Error ExecCleanupScript(const std::string& scriptPath) override;
  Error ExecCmd(const std::string& cmd) override;
  CmdResult ExecCmdWithResult(const std::string& cmd) override;
  Error ExecCmdWithStreaming(const std::string& cmd, const std::string& containerName,
                             bool showLogs) override;
  Error ExecScript(const std::string& scriptPath) override;
  Error ExecScriptWithMode(const std::string& scriptName, bool l3Vpn) override;
  Error ExecuteCmdWithContOutput(const std::string& cmd) override;
  Error ExecuteInteractiveCmd(const std::string& cmd) override;
  ContainerHost GetHost() const override { return host_; }
  Error ScpCopy(const std::string& localPath, const std::string& remotePath, bool showProgress,
                unsigned mode = DefaultFileMode) override;
  Error ScpCopyFromRemote(const std::string& localPath, const std::string& remotePath) override;

  // The line to send and the text to feed on standard input for a command line.
  struct SudoStdin {
    std::string command;
    std::string input;
  };
  SudoStdin prepareSudoStdin(const std::string& cmd) const;

  bool NeedsSudoPipe() const { return needsSudoPipe_; }
  bool HasSudoPassword() const { return !sudoPassword_.empty(); }

  // Test seam: a client that is not connected, with the given sudo state.
  static std::unique_ptr<SSHClient> ForTest(const ContainerHost& host, const std::string& sudoPassword,
                                            bool needsSudoPipe);

  struct Conn;  // the open SSH connection (libssh session)

 private:
  friend Result<std::unique_ptr<SSHClient>> NewSSHClient(const ContainerHost& host);
  explicit SSHClient(const ContainerHost& host);

  void setupSudoAccess();
  // Hides the secrets this client knows in a text bound for a log.
  std::string redact(const std::string& text) const;
  std::string remoteAddress() const;

  // Guards an operation against a concurrent Close.
  class OpGuard;

  ContainerHost host_;
  std::unique_ptr<Conn> client_;
  std::string sudoPassword_;
  bool needsSudoPipe_ = false;

  std::string loginUser_;      // the SSH user as logged in (environment reference expanded)
  std::string loginPassword_;  // the SSH password used, for redaction only
  std::mutex opMu_;
  std::condition_variable opCv_;
  int activeOps_ = 0;
  bool closed_ = false;
};

// An SSHClient connected to the host, or the connection error.
Result<std::unique_ptr<SSHClient>> NewSSHClient(const ContainerHost& host);

// ---- Local client ------------------------------------------------------------------

// Runs command lines through the local shell (sh -c) for a host that is the
// workstation itself; no sudo pipe, no noise filtering, no file copies.
class LocalClient : public Client {
 public:
  explicit LocalClient(const ContainerHost& host);
  ~LocalClient() override;
  LocalClient(const LocalClient&) = delete;
  LocalClient& operator=(const LocalClient&) = delete;

  void Close() override;
  Error ExecCleanupScript(const std::string& scriptPath) override;
  Error ExecCmd(const std::string& cmd) override;
  CmdResult ExecCmdWithResult(const std::string& cmd) override;
  Error ExecCmdWithStreaming(const std::string& cmd, const std::string& containerName,
                             bool showLogs) override;
  Error ExecScript(const std::string& scriptPath) override;
  Error ExecScriptWithMode(const std::string& scriptName, bool l3Vpn) override;
  Error ExecuteCmdWithContOutput(const std::string& cmd) override;
  Error ExecuteInteractiveCmd(const std::string& cmd) override;
  ContainerHost GetHost() const override { return host_; }
  Error ScpCopy(const std::string& localPath, const std::string& remotePath, bool showProgress,
                unsigned mode = DefaultFileMode) override;
  Error ScpCopyFromRemote(const std::string& localPath, const std::string& remotePath) override;

  struct Cancel;  // stops readers and children when the client is closed

 private:
  ContainerHost host_;
  std::shared_ptr<Cancel> cancel_;
};

std::unique_ptr<LocalClient> NewLocalClient(const ContainerHost& host);

}  // namespace quarn::lib

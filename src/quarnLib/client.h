// The one road to a host: the Client interface. Its implementations are SSHClient
// (sshClient.h) and LocalClient (localClient.h); NewClient (clientFactory.h) makes one.
#pragma once

#include <memory>
#include <string>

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

}  // namespace quarn::lib

// The SSH implementation of Client: connection (reachability probe, host-key check,
// login chain, sudo set-up), command runs with the sudo pipe, and SCP copies.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::lib {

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

}  // namespace quarn::lib

// The local implementation of Client, for a host that is the workstation itself.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/localShell.h"
#include "quarnLib/model.h"

namespace quarn::lib {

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

  using Cancel = detail::ShellCancel;

 private:
  ContainerHost host_;
  std::shared_ptr<Cancel> cancel_;
};

std::unique_ptr<LocalClient> NewLocalClient(const ContainerHost& host);

}  // namespace quarn::lib

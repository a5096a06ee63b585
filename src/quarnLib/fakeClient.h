// A recording Client for unit tests of the layers above the clients: it records
// every call and answers command lines from a script of rules, without a host.
//
//   auto script = std::make_shared<lib::FakeClientScript>();
//   script->On("docker inspect", "[{\"State\":{\"Running\":true}}]");
//   script->On("docker stop", "", NewError("failed to execute command: exit status 1"));
//   lib::ScopedClientFactory factory(lib::FakeClientFactory(script));
//   ... code under test calls NewClient(host) and runs commands ...
//   EXPECT_EQ(script->Commands(), (std::vector<std::string>{...}));
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/model.h"

namespace quarn::lib {

// One recorded call of a FakeClient.
struct FakeCall {
  std::string op;     // operation name: "ExecCmd", "ScpCopy", "Close", ...
  std::string host;   // the client's host address
  std::string arg;    // command line, script path or name, local path
  std::string arg2;   // remote path (SCP), container name (streaming)
  bool flag = false;  // progress / show-logs / layer-3 switch
  unsigned mode = 0;  // ScpCopy's file mode
};

// The rules and records shared by the test and every FakeClient made from it.
class FakeClientScript {
 public:
  // Command lines containing `contains` (first matching rule wins) answer with
  // `output` and `error`. `times` > 0 uses the rule that many times only.
  void On(const std::string& contains, std::string output, Error error = Error(), int times = 0) {
    std::lock_guard<std::mutex> g(mu_);
    rules_.push_back({contains, std::move(output), std::move(error), times, {}});
  }
  // The same, only for a host with that address.
  void OnHost(const std::string& address, const std::string& contains, std::string output,
              Error error = Error(), int times = 0) {
    std::lock_guard<std::mutex> g(mu_);
    rules_.push_back({contains, std::move(output), std::move(error), times, address});
  }
  // Answers every command line no rule matched (default: empty output, no error).
  void SetDefault(std::function<CmdResult(const std::string& host, const std::string& cmd)> fn) {
    std::lock_guard<std::mutex> g(mu_);
    default_ = std::move(fn);
  }
  // NewClient fails for this address with `error`.
  void FailConnect(const std::string& address, Error error) {
    std::lock_guard<std::mutex> g(mu_);
    connectFailures_.push_back({address, std::move(error)});
  }
  // Errors returned by the SCP operations (default none).
  void SetScpError(Error error) {
    std::lock_guard<std::mutex> g(mu_);
    scpError_ = std::move(error);
  }

  std::vector<FakeCall> Calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  // Every command line given to a command operation, in order.
  std::vector<std::string> Commands() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> out;
    for (const FakeCall& c : calls_) {
      if (isCommandOp(c.op)) out.push_back(c.arg);
    }
    return out;
  }
  // The command lines run on one host.
  std::vector<std::string> CommandsOn(const std::string& address) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> out;
    for (const FakeCall& c : calls_) {
      if (c.host == address && isCommandOp(c.op)) out.push_back(c.arg);
    }
    return out;
  }
  std::vector<ContainerHost> ConnectedHosts() const {
    std::lock_guard<std::mutex> g(mu_);
    return connected_;
  }
  int OpenClients() const {
    std::lock_guard<std::mutex> g(mu_);
    return open_;
  }

  // ---- used by FakeClient ----
  void Record(FakeCall call) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(std::move(call));
  }
  CmdResult Answer(const std::string& host, const std::string& cmd) {
    std::function<CmdResult(const std::string&, const std::string&)> fallback;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (Rule& r : rules_) {
        if (r.exhausted || (!r.host.empty() && r.host != host)) continue;
        if (cmd.find(r.contains) == std::string::npos) continue;
        if (r.times > 0 && --r.times == 0) r.exhausted = true;
        return {r.output, r.error};
      }
      fallback = default_;
    }
    if (fallback) return fallback(host, cmd);
    return {"", Error()};
  }
  std::optional<Error> ConnectFailure(const std::string& address) const {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& f : connectFailures_) {
      if (f.first == address) return f.second;
    }
    return std::nullopt;
  }
  void Connected(const ContainerHost& host) {
    std::lock_guard<std::mutex> g(mu_);
    connected_.push_back(host);
    ++open_;
  }
  void Closed() {
    std::lock_guard<std::mutex> g(mu_);
    --open_;
  }
  Error ScpError() const {
    std::lock_guard<std::mutex> g(mu_);
    return scpError_;
  }

 private:
  struct Rule {
    std::string contains;
    std::string output;
    Error error;
    int times = 0;
    std::string host;
    bool exhausted = false;
  };
  static bool isCommandOp(const std::string& op) {
    return op == "ExecCmd" || op == "ExecCmdWithResult" || op == "ExecCmdWithStreaming" ||
           op == "ExecuteCmdWithContOutput" || op == "ExecuteInteractiveCmd";
  }
  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  std::function<CmdResult(const std::string&, const std::string&)> default_;
  std::vector<std::pair<std::string, Error>> connectFailures_;
  Error scpError_;
  std::vector<FakeCall> calls_;
  std::vector<ContainerHost> connected_;
  int open_ = 0;
};

class FakeClient : public Client {
 public:
  FakeClient(const ContainerHost& host, std::shared_ptr<FakeClientScript> script)
      : host_(host), script_(std::move(script)) {
    script_->Connected(host_);
  }
  ~FakeClient() override { Close(); }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    script_->Record(call("Close"));
    script_->Closed();
  }
  Error ExecCleanupScript(const std::string& scriptPath) override {
    script_->Record(call("ExecCleanupScript", scriptPath));
    return Error();
  }
  Error ExecCmd(const std::string& cmd) override {
    script_->Record(call("ExecCmd", cmd));
    return script_->Answer(host_.Address, cmd).error;
  }
  CmdResult ExecCmdWithResult(const std::string& cmd) override {
    script_->Record(call("ExecCmdWithResult", cmd));
    return script_->Answer(host_.Address, cmd);
  }
  Error ExecCmdWithStreaming(const std::string& cmd, const std::string& containerName,
                             bool showLogs) override {
    script_->Record(call("ExecCmdWithStreaming", cmd, containerName, showLogs));
    return script_->Answer(host_.Address, cmd).error;
  }
  Error ExecScript(const std::string& scriptPath) override {
    script_->Record(call("ExecScript", scriptPath));
    return script_->Answer(host_.Address, "ExecScript " + scriptPath).error;
  }
  Error ExecScriptWithMode(const std::string& scriptName, bool l3Vpn) override {
    script_->Record(call("ExecScriptWithMode", scriptName, "", l3Vpn));
    return script_->Answer(host_.Address, "ExecScriptWithMode " + scriptName).error;
  }
  Error ExecuteCmdWithContOutput(const std::string& cmd) override {
    script_->Record(call("ExecuteCmdWithContOutput", cmd));
    return script_->Answer(host_.Address, cmd).error;
  }
  Error ExecuteInteractiveCmd(const std::string& cmd) override {
    script_->Record(call("ExecuteInteractiveCmd", cmd));
    return script_->Answer(host_.Address, cmd).error;
  }
  ContainerHost GetHost() const override { return host_; }
  Error ScpCopy(const std::string& localPath, const std::string& remotePath, bool showProgress,
                unsigned mode = DefaultFileMode) override {
    script_->Record(call("ScpCopy", localPath, remotePath, showProgress, mode));
    return script_->ScpError();
  }
  Error ScpCopyFromRemote(const std::string& localPath, const std::string& remotePath) override {
    script_->Record(call("ScpCopyFromRemote", localPath, remotePath));
    return script_->ScpError();
  }

 private:
  FakeCall call(std::string op, std::string arg = "", std::string arg2 = "", bool flag = false,
                unsigned mode = 0) const {
    FakeCall c;
    c.op = std::move(op);
    c.host = host_.Address;
    c.arg = std::move(arg);
    c.arg2 = std::move(arg2);
    c.flag = flag;
    c.mode = mode;
    return c;
  }

  ContainerHost host_;
  std::shared_ptr<FakeClientScript> script_;
  bool closed_ = false;
};

// A factory for ScopedClientFactory that makes FakeClients sharing `script`.
inline ClientFactory FakeClientFactory(std::shared_ptr<FakeClientScript> script) {
  return [script](const ContainerHost& host) -> Result<std::unique_ptr<Client>> {
    if (std::optional<Error> e = script->ConnectFailure(host.Address)) return *e;
    return std::unique_ptr<Client>(std::make_unique<FakeClient>(host, script));
  };
}

}  // namespace quarn::lib

/*
 * Tests the show operations (process, disk, network, docker, dns) and the interactive shell start
 * against a scripted fake SSH client. The FakeClientTest fixture installs script_ as the client
 * factory and captures console output in out_. Each test scripts command replies with On or
 * SetDefault, runs an operation against TestHost, then checks the printed text, the commands sent,
 * the connections made, the logs, and whether an error came back. Some cases swap in a fresh
 * script through ScopedClientFactory for the current scope.
 */
#include "quarnLib/showOperations.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "common/console.h"
#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/fakeClient.h"
#include "support/fakeClientTest.h"

namespace quarn::lib {
namespace {

using logging::Level;
using logging::testing::CaptureScope;

// Builds the wrapped "exit status" error that a failed remote command carries. Tests compare only
// its message with what the operations return.
Error Exit(int status) {
  return Errorf("failed to execute command: %w", NewError(Sprintf("exit status %d", status)));
}

ContainerHost TestHost() {
  ContainerHost h;
  h.Address = "10.0.0.5";
  h.SSHUser = "qsudo";
  return h;
}

class ShowOpsFake : public testsupport::FakeClientTest {};

TEST_F(ShowOpsFake, EveryOperationConnectsInQuietModeAndCloses) {
  // Each entry takes the quiet flag and calls one operation against a fresh TestHost.
  std::vector<std::function<Error(bool)>> ops = {
      [](bool q) { return ExecShowProcessOnHost(q, TestHost()); },
      [](bool q) { return ExecShowDiskOnHost(q, TestHost()); },
      [](bool q) { return ExecShowNetworkOnHost(q, TestHost()); },
      [](bool q) { return ExecShowDockerOnHost("vpnserver", q, false, false, TestHost()); },
      [](bool q) { return ExecShowDnsOnHost("vpnserver", "", q, TestHost()); },
  };
  for (bool quiet : {true, false}) {
    // quiet is true on the first pass, so the first five recorded connections must be quiet and
    // the last five not.
    for (auto& op : ops) EXPECT_FALSE(op(quiet));
  }
  std::vector<ContainerHost> hosts = script_->ConnectedHosts();
  ASSERT_EQ(hosts.size(), 10u);
  // SSHQuietMode on each connected host shows that the quiet argument was copied onto the host
  // used to connect.
  for (size_t i = 0; i < hosts.size(); ++i) EXPECT_EQ(hosts[i].SSHQuietMode, i < 5) << i;
  // Zero open clients means every operation closed the client it opened.
  EXPECT_EQ(script_->OpenClients(), 0);
}

TEST_F(ShowOpsFake, ConnectionFailure) {
  Error refused = NewError("connectivity check failed: unable to reach 10.0.0.5:22: connection refused");
  script_->FailConnect("10.0.0.5", refused);
  std::vector<std::function<Error()>> ops = {
      [] { return ExecShowProcessOnHost(false, TestHost()); },
      [] { return ExecShowDiskOnHost(false, TestHost()); },
      [] { return ExecShowNetworkOnHost(false, TestHost()); },
      [] { return ExecShowDockerOnHost("vpnserver", false, true, false, TestHost()); },
      [] { return ExecShowDnsOnHost("vpnserver", "example.com", false, TestHost()); },
  };
  for (auto& op : ops) {
    out_.str("");
    // The connect error is returned unchanged, and a single line names the host.
    EXPECT_EQ(op(), refused);
    EXPECT_EQ(out_.str(), "Error while connecting to 10.0.0.5\n");
  }
}

TEST_F(ShowOpsFake, ProcessKeepsGoingAfterAFailure) {
  // A reply is matched by the start of the command, so "ps -eo" catches the full ps pipeline.
  script_->On("uptime", " 10:00:01 up 3 days,  load average: 0.00, 0.01, 0.05");
  script_->On("ps -eo", "sh: 1: ps: not found\n", Exit(127));
  CaptureScope logs;
  // The ps failure is logged, not returned, and its error text is not printed. The uptime output
  // is still shown.
  EXPECT_FALSE(ExecShowProcessOnHost(false, TestHost()));
  EXPECT_EQ(out_.str(), " 10:00:01 up 3 days,  load average: 0.00, 0.01, 0.05\n");
  EXPECT_EQ(script_->Commands(),
            (std::vector<std::string>{"uptime", "ps -eo pid,comm,%cpu,%mem --sort=-%cpu | head -6"}));
  EXPECT_TRUE(logs.Has("file", Level::Error, "ps failed on 10.0.0.5"));

  // A fresh script under its own factory replaces the fixture's for the rest of the test, so the
  // earlier replies no longer apply.
  auto script = std::make_shared<FakeClientScript>();
  ScopedClientFactory factory(FakeClientFactory(script));
  script->On("uptime", "", Exit(127));
  script->On("ps -eo", "  PID COMMAND  %CPU %MEM\n    1 init      0.0  0.0");
  out_.str("");
  EXPECT_FALSE(ExecShowProcessOnHost(false, TestHost()));
  // A failed uptime prints an empty line, and the ps output still follows.
  EXPECT_EQ(out_.str(), "\n  PID COMMAND  %CPU %MEM\n    1 init      0.0  0.0\n");
  EXPECT_TRUE(logs.Has("file", Level::Error, "uptime failed on 10.0.0.5"));
}

TEST_F(ShowOpsFake, DiskAndNetworkReturnFailures) {
  script_->On("df -h /", "Filesystem  Size  Used Avail Use% Mounted on\n/dev/sda1 20G 5G 15G 25% /");
  // The df output is printed, and success returns no error.
  EXPECT_FALSE(ExecShowDiskOnHost(false, TestHost()));
  EXPECT_EQ(out_.str(), "Filesystem  Size  Used Avail Use% Mounted on\n/dev/sda1 20G 5G 15G 25% /\n");

  script_->On("ifstat", "ifstat: command not found", Exit(127));
  out_.str("");
  Error err = ExecShowNetworkOnHost(false, TestHost());
  ASSERT_TRUE(err);
  // Unlike the process view, a failed network command is returned, and its output is not printed.
  EXPECT_EQ(err.Message(), Exit(127).Message());
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ShowOpsFake, DockerCommandBySwitches) {
  // Every command answers "out" with no error, so only the command text differs between calls.
  script_->SetDefault([](const std::string&, const std::string&) { return CmdResult{"out", {}}; });
  ContainerHost noSudo = TestHost();
  noSudo.Permissions.Docker.NoSudo = true;
  EXPECT_FALSE(ExecShowDockerOnHost("vpnserver", false, true, true, TestHost()));
  EXPECT_FALSE(ExecShowDockerOnHost("vpnserver", false, false, true, TestHost()));
  EXPECT_FALSE(ExecShowDockerOnHost("vpnserver", false, false, false, noSudo));
  // With both switches set, the list command runs. Inspect runs only when list is off. With both
  // off, stats runs. The Docker NoSudo flag drops the sudo prefix.
  EXPECT_EQ(script_->Commands(), (std::vector<std::string>{"sudo docker ps", "sudo docker inspect vpnserver",
                                                           "docker stats --no-stream"}));
  EXPECT_EQ(out_.str(), "out\nout\nout\n");
}

TEST_F(ShowOpsFake, DockerFailures) {
  const char* down =
      "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?";
  const char* denied = "permission denied while trying to connect to the Docker daemon socket at unix:///x";
  // printed is the console text, mainError is the single message expected on the "main" logger,
  // and returnsError says whether the call returns an error.
  struct Case {
    bool list, inspect;
    std::string output;
    std::string printed;
    std::string mainError;  // "" for none
    bool returnsError;
  } cases[] = {
      {false, true, "Error: No such object: vpnserver", "Container is not deployed on 10.0.0.5\n", "", false},
      // Only the inspect switch looks for a missing container, whichever command ran.
      {true, true, "", "Container is not deployed on 10.0.0.5\n", "", false},
      {true, false, "", "", "", true},
      {false, false, "Error: No such container: vpnserver", "", "", true},
      {false, false, down, "", "Check if docker is installed and running on the remote host", false},
      {true, false, denied, "",
       "Please ensure the Linux user is added to the docker group or has sufficient permissions to access "
       "the "
       "Docker daemon socket",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.output));
    auto script = std::make_shared<FakeClientScript>();
    ScopedClientFactory factory(FakeClientFactory(script));
    // Every command exits with status 1 and prints this case's output.
    script->SetDefault([&c](const std::string&, const std::string&) { return CmdResult{c.output, Exit(1)}; });
    out_.str("");
    CaptureScope logs;
    Error err = ExecShowDockerOnHost("vpnserver", false, c.list, c.inspect, TestHost());
    EXPECT_EQ(static_cast<bool>(err), c.returnsError);
    EXPECT_EQ(out_.str(), c.printed);
    EXPECT_EQ(logs.Messages("main"),
              c.mainError.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.mainError});
    // Whatever the outcome, each run must log a "file" record carrying a field named "show
    // docker".
    bool logged = false;
    for (const auto& r : logs.Records()) {
      for (const auto& f : r.entry.fields) logged = logged || (r.logger == "file" && f.name == "show docker");
    }
    EXPECT_TRUE(logged);
  }
}

TEST_F(ShowOpsFake, DnsLookupLineQuotesTheName) {
  // The name is shell-quoted in all three lookup branches, so a plain name stays bare and a name
  // with shell syntax becomes one quoted word.
  script_->On("nslookup", "Name: example.com\nAddress: 93.184.216.34");
  EXPECT_FALSE(ExecShowDnsOnHost("vpnserver", "example.com", false, TestHost()));
  EXPECT_FALSE(ExecShowDnsOnHost("vpnserver", "a.example; rm -rf /", false, TestHost()));
  EXPECT_EQ(
      script_->Commands(),
      (std::vector<std::string>{
          "if command -v nslookup >/dev/null 2>&1; then nslookup example.com; elif command -v host "
          ">/dev/null 2>&1; then host example.com; elif command -v getent >/dev/null 2>&1; then getent hosts "
          "example.com; else echo '__QUARN_DNS_TOOL_MISSING__'; exit 127; fi",
          "if command -v nslookup >/dev/null 2>&1; then nslookup 'a.example; rm -rf /'; elif command -v host "
          ">/dev/null 2>&1; then host 'a.example; rm -rf /'; elif command -v getent >/dev/null 2>&1; then "
          "getent hosts 'a.example; rm -rf /'; else echo '__QUARN_DNS_TOOL_MISSING__'; exit 127; fi"}));
}

// An empty name reads resolv.conf inside the container through sudo docker exec instead of running
// a lookup. Container-not-running, missing-container and daemon messages are then reported or
// swallowed, and other failures are returned.
TEST_F(ShowOpsFake, DnsFailures) {
  struct Case {
    std::string name;
    std::string output;
    std::string printed;
    bool returnsError;
  } cases[] = {
      {"example.com", "__QUARN_DNS_TOOL_MISSING__\n",
       "Unable to resolve example.com on 10.0.0.5: nslookup, host, and getent are not available\n", false},
      {"example.com", "** server can't find example.com: NXDOMAIN", "", true},
      {"", "Error response from daemon: Container 3f1c is not running",
       "Container is not running on 10.0.0.5\n", false},
      {"", "Error: can only create exec sessions on running containers: container state improper",
       "Container is not running on 10.0.0.5\n", false},
      {"", "Error: No such container: vpnserver", "Container is not deployed on 10.0.0.5\n", false},
      {"", "", "Container is not deployed on 10.0.0.5\n", false},
      {"", "Cannot connect to the Docker daemon at unix:///var/run/docker.sock.", "", false},
      {"", "cat: can't open '/etc/resolv.conf': No such file or directory", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.output));
    auto script = std::make_shared<FakeClientScript>();
    ScopedClientFactory factory(FakeClientFactory(script));
    script->SetDefault([&c](const std::string&, const std::string&) { return CmdResult{c.output, Exit(1)}; });
    out_.str("");
    CaptureScope logs;
    Error err = ExecShowDnsOnHost("vpnserver", c.name, false, TestHost());
    EXPECT_EQ(static_cast<bool>(err), c.returnsError);
    EXPECT_EQ(out_.str(), c.printed);
    if (c.name.empty()) {
      EXPECT_EQ(script->Commands(),
                std::vector<std::string>{"sudo docker exec -i vpnserver cat /etc/resolv.conf"});
    }
  }
}

TEST_F(ShowOpsFake, ExecShell) {
  CaptureScope logs;
  // Ansible is refused before any connection is made.
  Error err = StartExecShell(DeployEngine::Ansible, false, "vpnserver", TestHost());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Ansible engine type not supported for exec shell");
  // An engine value outside those handled gets its own refusal, again without connecting.
  err = StartExecShell(static_cast<DeployEngine>(5), false, "vpnserver", TestHost());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Shell engine type not supported for exec shell");
  EXPECT_TRUE(script_->ConnectedHosts().empty());
  EXPECT_EQ(out_.str(), "");

  script_->On("exec -it", "", Exit(2));
  // With the SSH engine the shell runs as an interactive docker exec under sudo, a newline is
  // printed first, and the client is closed afterwards.
  err = StartExecShell(DeployEngine::SSH, true, "vpnserver", TestHost());
  EXPECT_EQ(err.Message(), Exit(2).Message());
  EXPECT_EQ(out_.str(), "\n");
  ASSERT_EQ(script_->ConnectedHosts().size(), 1u);
  EXPECT_TRUE(script_->ConnectedHosts()[0].SSHQuietMode);
  std::vector<std::string> ops;
  for (const FakeCall& c : script_->Calls()) ops.push_back(c.op + " " + (c.op == "Close" ? c.host : c.arg));
  // Only two calls are recorded: the interactive command, with its trailing space, and then the
  // close.
  EXPECT_EQ(ops, (std::vector<std::string>{"ExecuteInteractiveCmd sudo docker exec -it vpnserver bash ",
                                           "Close 10.0.0.5"}));
  EXPECT_TRUE(logs.Has("main", Level::Info,
                       "Starting the interactive shell with Ferrow container in host: 10.0.0.5"));

  Error refused = NewError("connectivity check failed");
  script_->FailConnect("10.0.0.5", refused);
  out_.str("");
  // Shown here with its cause, and marked so that the command does not repeat it.
  Error failed = StartInteractiveShell(false, "vpnserver", TestHost());
  EXPECT_TRUE(failed.Is(ErrClientNotCreated));
  EXPECT_EQ(failed.Message(), refused.Message());
  EXPECT_EQ(out_.str(), "\n");
  EXPECT_TRUE(logs.Has("main", Level::Error, "An issue occurred while trying to connect to host 10.0.0.5"));
}

}  // namespace
}  // namespace quarn::lib

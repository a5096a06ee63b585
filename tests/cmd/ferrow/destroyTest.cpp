/*
 * Unit tests for the per-host destroy and stop steps and the multi-host commands, run against a
 * scripted fake client instead of a real connection. Each case installs a FakeClientScript through
 * a ScopedClientFactory, then checks the commands, calls, connected hosts and open-client count it
 * recorded. Console input and output go to string streams, and log records go to a capture scope,
 * so each step's printed lines and its main- and audit-log entries can be compared. The destroy
 * and stop settings are reset around every test because the code under test reads them globally.
 */
#include "cmd/ferrow/destroy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/kit/failedHosts.h"
#include "cmd/teardownSupport.h"
#include "common/console.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/fakeClient.h"

namespace quarn::cmd {
namespace {

using testsupport::TestHost;
using Level = logging::Level;

// Canned docker outputs that the teardown steps classify: no such container, daemon not running,
// and socket permission denied.
const char* kNoSuch = "Error response from daemon: No such container: vpnserver\n";
const char* kDaemonDown =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?\n";
const char* kNoPermission =
    "permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock\n";
// The exact quiet-mode notice that DestroyCmd logs once when the quiet setting is on.
const char* kQuietNotice =
    "Quiet mode: Interactive ssh password prompts are disabled. If public key authentication is enabled and "
    "fails, it will attempt to use any password specified in the manifest file; if none is available, it "
    "will "
    "fail silently without prompting for a password. ";

// What a per-host step gives back: done (nothing to report), a failure whose lines
// were written where it happened, or a failure for the caller to report.
enum class Outcome { Done, ShownFailure, Failure };

// Checks a step's result against the command error that was scripted. ShownFailure must carry
// ErrFailureShown and keep the command's message. Failure must be the command error unchanged.
// ASSERT_TRUE leaves only this helper, so the caller's case loop carries on.
void expectOutcome(const Error& err, Outcome want, const Error& commandError) {
  switch (want) {
    case Outcome::Done:
      EXPECT_FALSE(err) << err.Message();
      break;
    case Outcome::ShownFailure:
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.Is(ErrFailureShown));
      EXPECT_EQ(err.Message(), commandError.Message());
      break;
    case Outcome::Failure:
      EXPECT_EQ(err, commandError);
      break;
  }
}

class TeardownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are process-wide, so clearing them in SetUp and TearDown keeps one test's
    // timeout or quiet flag from reaching the next.
    DestroySettings() = {};
    StopSettings() = {};
  }
  void TearDown() override {
    DestroySettings() = {};
    StopSettings() = {};
  }
  // Gives each table case a fresh script and factory, an empty console buffer and no captured
  // logs.
  void reset() {
    script = std::make_shared<lib::FakeClientScript>();
    factory.reset();  // its destructor clears the factory: drop it before installing the next
    factory = std::make_unique<lib::ScopedClientFactory>(lib::FakeClientFactory(script));
    out.str("");
    logs.Clear();
  }
  bool audit(Level level, const std::string& message) const { return logs.Has("audit", level, message); }
  // Whether the main-log entry with `message` carries an error field.
  bool mainEntryHasError(const std::string& message) const {
    for (const auto& r : logs.Records()) {
      if (r.logger != "main" || r.entry.message != message) continue;
      for (const auto& f : r.entry.fields)
        if (f.name == "error") return true;
    }
    return false;
  }
  // Arguments of the recorded calls named op, in call order.
  std::vector<std::string> calls(const std::string& op) const {
    std::vector<std::string> v;
    for (const auto& c : script->Calls()) {
      if (c.op == op) v.push_back(c.arg);
    }
    return v;
  }

  // The initializers install a fake factory for tests that never call reset.
  std::shared_ptr<lib::FakeClientScript> script = std::make_shared<lib::FakeClientScript>();
  std::unique_ptr<lib::ScopedClientFactory> factory =
      std::make_unique<lib::ScopedClientFactory>(lib::FakeClientFactory(script));
  std::istringstream in;
  std::ostringstream out;
  // Routes console input and output to in and out for the fixture's lifetime.
  console::ScopedStreams streams{&in, &out};
  logging::testing::CaptureScope logs;
};

TEST_F(TeardownTest, DestroyOutcomes) {
  const Error failed = NewError("failed to execute command: exit status 1");
  struct Case {
    const char* name;
    std::string output;
    Error error;
    std::string console;  // standard output
    Level mainLevel;      // a MainLogger line of this level with `mainLine`
    std::string mainLine;
    Level auditLevel;
    std::string auditLine;
    bool cleanup;
    Outcome outcome;
  };
  // Output of kNoSuch twice (stop and rm) and an empty success both count as not deployed. Daemon
  // and permission errors are logged and returned as shown failures. Two "vpnserver" lines mean
  // destroyed, which triggers cleanup. Any other error is returned untouched with no audit entry.
  const std::vector<Case> cases = {
      {"absent container", std::string(kNoSuch) + kNoSuch, failed,
       "Ferrow container was not deployed on 10.0.0.1\n", Level::NoLevel, "", Level::Info,
       "Ferrow container was not deployed on 10.0.0.1", false, Outcome::Done},
      {"success with empty output", "", Error(), "Ferrow container was not deployed on 10.0.0.1\n",
       Level::NoLevel, "", Level::Info, "Ferrow container was not deployed on 10.0.0.1", false,
       Outcome::Done},
      {"docker daemon down", kDaemonDown, failed, "", Level::Error, lib::DockerNotRunningMessage,
       Level::Error, "Destroy command unsuccessful on 10.0.0.1", false, Outcome::ShownFailure},
      {"no docker permission", kNoPermission, failed, "", Level::Error, lib::DockerPermissionMessage,
       Level::Error, "Destroy command unsuccessful on 10.0.0.1", false, Outcome::ShownFailure},
      {"destroyed", "vpnserver\nvpnserver\n", Error(), "", Level::Info,
       "Ferrow container was successfully destroyed on 10.0.0.1", Level::Info,
       "Ferrow container was destroyed on 10.0.0.1", true, Outcome::Done},
      {"unclassified failure", "Error: device or resource busy", failed, "", Level::NoLevel, "",
       Level::NoLevel, "", false, Outcome::Failure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    script->On("docker stop", c.output, c.error);
    Error err = DestroySingleHost(TestHost("10.0.0.1"));
    expectOutcome(err, c.outcome, c.error);
    EXPECT_EQ(out.str(), c.console);
    if (!c.mainLine.empty()) {
      EXPECT_TRUE(logs.Has("main", c.mainLevel, c.mainLine));
    }
    if (!c.auditLine.empty()) {
      EXPECT_TRUE(audit(c.auditLevel, c.auditLine));
    } else {
      EXPECT_TRUE(logs.Messages("audit").empty());
    }
    // The default settings give a timeout of 10 and sudo, with stop and rm joined in a single
    // command line.
    std::vector<std::string> want = {"sudo docker stop -t 10 vpnserver; sudo docker rm vpnserver"};
    // Cleanup runs only after a real destroy: it removes the vpn_config files under the host's
    // base directory and runs del_route.sh.
    if (c.cleanup) want.push_back("sudo rm -f /srv/base/var/lib/quarn/'vpn_config'*");
    EXPECT_EQ(script->Commands(), want);
    EXPECT_EQ(calls("ExecCleanupScript"),
              c.cleanup ? std::vector<std::string>{"/srv/base/var/lib/quarn/del_route.sh"}
                        : std::vector<std::string>{});
    // Each client is closed whatever the outcome.
    EXPECT_EQ(script->OpenClients(), 0);
  }
}

TEST_F(TeardownTest, DestroySettingsAndConnection) {
  // Timeout 0, docker without sudo, quiet mode handed to the connection.
  DestroySettings() = {0, true};
  lib::ContainerHost host = TestHost("10.0.0.2");
  // Each NoSudo flag drops sudo for its own kind of command: docker, and the file removal.
  host.Permissions.Docker.NoSudo = true;
  host.Permissions.FileOperations.NoSudo = true;
  script->On("docker stop", "vpnserver\nvpnserver\n");
  ASSERT_FALSE(DestroySingleHost(host));
  EXPECT_EQ(script->Commands(), (std::vector<std::string>{"docker stop -t 0 vpnserver; docker rm vpnserver",
                                                          "rm -f /srv/base/var/lib/quarn/'vpn_config'*"}));
  ASSERT_EQ(script->ConnectedHosts().size(), 1u);
  // The quiet setting reaches the connection as SSHQuietMode.
  EXPECT_TRUE(script->ConnectedHosts()[0].SSHQuietMode);

  // A negative timeout fails without a connection.
  reset();
  DestroySettings() = {-3, false};
  Error err = DestroySingleHost(host);
  ASSERT_TRUE(err);
  // The timeout is validated before any connection is opened.
  EXPECT_EQ(err.Message(), "invalid stop timeout -3: value must be >= 0");
  EXPECT_TRUE(script->ConnectedHosts().empty());

  // A host that cannot be reached.
  reset();
  DestroySettings() = {};
  script->FailConnect("10.0.0.2", NewError("dial tcp 10.0.0.2:22: i/o timeout"));
  err = DestroySingleHost(host);
  ASSERT_TRUE(err);
  // A connect failure is printed with the "Failed to create client: " prefix.
  EXPECT_EQ(out.str(), "Failed to create client: dial tcp 10.0.0.2:22: i/o timeout\n");
}

TEST_F(TeardownTest, CleanupReportsAFailedScriptCheck) {
  // ExecCleanupScript of the fake never fails; a client whose script check fails:
  struct FailingCleanup : lib::FakeClient {
    using FakeClient::FakeClient;
    Error ExecCleanupScript(const std::string& path) override {
      // Still records the call through the fake, then reports the failure.
      FakeClient::ExecCleanupScript(path);
      return NewError("exit status 255");
    }
  };
  lib::ContainerHost host = TestHost("10.0.0.3");
  // An apostrophe in the working directory exercises the quoting of the removal path.
  host.HostWorkingDir = "/srv/it's here";
  FailingCleanup client(host, script);
  CleanupPostDestroy(client, host);
  EXPECT_EQ(script->Commands(),
            (std::vector<std::string>{"sudo rm -f '/srv/it'\"'\"'s here/var/lib/quarn'/'vpn_config'*"}))
      << "the folder part quoted, the star left to the shell";
  // The failed script check shows up as an error in the main log.
  EXPECT_TRUE(logs.Has("main", Level::Error, "Unable to run script to delete subnet range"));
}

TEST_F(TeardownTest, StopOutcomes) {
  const Error failed = NewError("failed to execute command: exit status 1");
  struct Case {
    const char* name;
    std::string output;
    Error error;
    std::string console;
    std::string mainLine;
    Level auditLevel;
    std::string auditLine;
    Outcome outcome;
  };
  // Stop reads "container state improper" as already stopped. Other outputs map as in destroy,
  // except that a successful stop prints nothing to the console.
  const std::vector<Case> cases = {
      {"already stopped", "Error: container state improper", failed,
       "Ferrow container was already stopped on 10.0.0.1\n", "", Level::Info,
       "Ferrow container was already stopped on 10.0.0.1", Outcome::Done},
      {"absent", kNoSuch, failed, "Ferrow container was not deployed on 10.0.0.1\n", "", Level::Info,
       "Ferrow container was not deployed on 10.0.0.1", Outcome::Done},
      {"daemon down", kDaemonDown, failed, "", lib::DockerNotRunningMessage, Level::Error,
       "Stop command unsuccessful on 10.0.0.1", Outcome::ShownFailure},
      {"no permission", kNoPermission, failed, "", lib::DockerPermissionMessage, Level::Error,
       "Stop command unsuccessful on 10.0.0.1", Outcome::ShownFailure},
      {"stopped", "vpnserver\n", Error(), "", "Ferrow container was successfully stopped on 10.0.0.1",
       Level::Info, "Ferrow container was successfully stopped on 10.0.0.1", Outcome::Done},
      {"unclassified failure", "Error: timeout", failed, "", "", Level::NoLevel, "", Outcome::Failure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    script->On("docker stop", c.output, c.error);
    Error err = ExecStopCmdOnSingleHost(TestHost("10.0.0.1"));
    expectOutcome(err, c.outcome, c.error);
    EXPECT_EQ(out.str(), c.console);
    if (!c.mainLine.empty()) {
      const std::vector<std::string> main = logs.Messages("main");
      EXPECT_NE(std::find(main.begin(), main.end(), c.mainLine), main.end());
    }
    if (!c.auditLine.empty()) {
      EXPECT_TRUE(audit(c.auditLevel, c.auditLine));
    } else {
      EXPECT_TRUE(logs.Messages("audit").empty());
    }
    // Stop sends a bare stop with sudo: no -t timeout and no rm.
    EXPECT_EQ(script->Commands(), (std::vector<std::string>{"sudo docker stop vpnserver"}));
    EXPECT_EQ(script->OpenClients(), 0);
  }
}

TEST_F(TeardownTest, CascadeMessages) {
  // The second TestHost argument is the role: "2" is Backend, "1" Frontend and "0" Basic, while
  // "7" falls in no group.
  const std::vector<lib::ContainerHost> mixed = {TestHost("b1", "2"), TestHost("f1", "1"),
                                                 TestHost("f2", "1"), TestHost("z", "0"),
                                                 TestHost("odd", "7")};
  struct Case {
    std::string action;
    std::vector<lib::ContainerHost> hosts;
    std::vector<std::string> lines;
  };
  // A cascade line appears only when both Frontend and Backend hosts are present. Destroy and stop
  // put Frontend first, restart puts Backend first, and Basic hosts always get their own line. A
  // host with role 7 produces no line.
  const std::vector<Case> cases = {
      {"destroy",
       mixed,
       {"Destroy will proceed in cascade mode order: Frontend containers first [f1, f2], then Backend "
        "containers [b1]",
        "Destroying Basic mode container(s) [z]"}},
      {"stop",
       mixed,
       {"Stop will proceed in cascade mode order: Frontend containers first [f1, f2], then Backend "
        "containers [b1]",
        "Stopping Basic mode container(s) [z]"}},
      {"restart",
       mixed,
       {"Restart will proceed in cascade mode order: Backend containers first [b1], then Frontend containers "
        "[f1, f2]",
        "Restarting Basic mode container(s) [z]"}},
      {"destroy",
       {TestHost("b1", "2"), TestHost("z", "0")},
       {"Destroying Backend container(s) [b1]", "Destroying Basic mode container(s) [z]"}},
      {"stop", {TestHost("f1", "1")}, {"Stopping Frontend container(s) [f1]"}},
      {"restart", {TestHost("b1", "2")}, {"Restarting Backend container(s) [b1]"}},
      {"restart", {TestHost("odd", "7")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(CascadeOrderMessages(c.action, c.hosts), c.lines);
  }
}

TEST_F(TeardownTest, HostsInTeardownOrderAndAFailedHostDoesNotStopTheRun) {
  DestroySettings().quiet = true;
  const std::vector<lib::ContainerHost> hosts = {TestHost("10.0.0.1", "2", 1), TestHost("10.0.0.2", "1", 2),
                                                 TestHost("10.0.0.3", "0", 3), TestHost("10.0.0.4", "1", 4)};
  script->FailConnect("10.0.0.2", NewError("connection refused"));
  script->On("docker stop", "vpnserver\nvpnserver\n");
  // The resulting order is Frontend (.2, .4), then Backend (.1), then Basic (.3). The failed .2
  // never connects, so the visited list starts at .4.
  Error err = DestroyCmd(lib::DeployEngine::SSH, hosts);
  EXPECT_TRUE(err.Is(ErrHostsFailed));
  // The failed hosts are joined into the error message.
  EXPECT_EQ(err.Message(), "Failed on hosts: 10.0.0.2");
  // The connection failure is printed once, its cause not repeated on the console.
  EXPECT_EQ(out.str(), "Failed to create client: connection refused\n");
  EXPECT_FALSE(mainEntryHasError("failed to destroy on 10.0.0.2"));

  std::vector<std::string> visited;
  for (const auto& h : script->ConnectedHosts()) visited.push_back(h.Address);
  EXPECT_EQ(visited, (std::vector<std::string>{"10.0.0.4", "10.0.0.1", "10.0.0.3"}));
  // The failed host is still logged at error level and audited, just without the repeated cause.
  EXPECT_TRUE(logs.Has("main", Level::Error, "failed to destroy on 10.0.0.2"));
  EXPECT_TRUE(audit(Level::Error, "Destroy command failed on 10.0.0.2"));
  EXPECT_TRUE(audit(Level::Info, "Ferrow container was destroyed on 10.0.0.3"));

  // The grouping line comes first, then the quiet-mode notice, then the hosts.
  std::vector<std::string> messages = logs.Messages();
  // Index of the message, or messages.size() if it is absent. The ASSERT_LT below therefore proves
  // the cascade line was logged before any positions are compared.
  auto at = [&](const std::string& m) {
    return std::find(messages.begin(), messages.end(), m) - messages.begin();
  };
  const auto cascade =
      at("Destroy will proceed in cascade mode order: Frontend containers first [10.0.0.2, "
         "10.0.0.4], then Backend containers [10.0.0.1]");
  ASSERT_LT(cascade, static_cast<long>(messages.size()));
  EXPECT_LT(cascade, at(kQuietNotice));
  EXPECT_LT(at(kQuietNotice), at("Ferrow container was successfully destroyed on 10.0.0.4"));
}

TEST_F(TeardownTest, StopRunsInTeardownOrder) {
  const std::vector<lib::ContainerHost> hosts = {TestHost("10.0.0.1", "2", 1), TestHost("10.0.0.2", "0", 2),
                                                 TestHost("10.0.0.3", "1", 3)};
  script->On("docker stop", "vpnserver\n");
  ASSERT_FALSE(StopCmd(lib::DeployEngine::SSH, hosts));
  std::vector<std::string> visited;
  for (const auto& h : script->ConnectedHosts()) visited.push_back(h.Address);
  EXPECT_EQ(visited, (std::vector<std::string>{"10.0.0.3", "10.0.0.1", "10.0.0.2"}));
  EXPECT_TRUE(logs.Messages("main").size() > 0);
  // Quiet is not set here, so no quiet notice is logged.
  EXPECT_FALSE(logs.Has("file", Level::Info, kQuietNotice));
}

TEST_F(TeardownTest, AnsibleEngineIsRefused) {
  // Both commands refuse the Ansible engine with the same message and never open a connection.
  Error d = DestroyCmd(lib::DeployEngine::Ansible, {TestHost("10.0.0.1")});
  Error s = StopCmd(lib::DeployEngine::Ansible, {TestHost("10.0.0.1")});
  ASSERT_TRUE(d);
  ASSERT_TRUE(s);
  EXPECT_EQ(d.Message(), "deployment type not supported");
  EXPECT_EQ(s.Message(), "deployment type not supported");
  EXPECT_TRUE(logs.Has("main", Level::Warn, "Ansible engine is yet to be supported for destroy"));
  EXPECT_TRUE(logs.Has("main", Level::Warn, "Ansible engine is yet to be supported"));
  EXPECT_TRUE(script->ConnectedHosts().empty());
}

}  // namespace
}  // namespace quarn::cmd

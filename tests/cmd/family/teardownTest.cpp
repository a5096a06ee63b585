// `destroy` and `stop` of the product groups run through their group with fake clients.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/dovrel/dovrel.h"
#include "cmd/family/group.h"
#include "cmd/orvalt/orvalt.h"
#include "cmd/pelmar/pelmar.h"
#include "cmd/productCommandLine.h"
#include "cmd/productManifests.h"
#include "cmd/sarnex/sarnex.h"
#include "cmd/sarnex/teardown.h"
#include "cmd/support.h"
#include "common/console.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"
#include "quarnLib/model.h"

namespace quarn::cmd {
namespace {

using testsupport::ExitCalled;
using Level = logging::Level;

// Returned as the error of a command rule, so the matched command looks as if it ran and exited
// with status 1.
const Error kExit1 = NewError("failed to execute command: exit status 1");

// Each test gets its own temp dir, a manifest case with a key file and three hosts, and a new
// client script that the factory member puts in place for the test's lifetime. The exact-match
// checks on out.str() after later runs rely on each run leaving only its own output there.
class ProductTeardownTest : public ::testing::Test {
 protected:
  // Prompts are auto-accepted so that a destroy confirmation never waits on input.
  void SetUp() override {
    lib::EnableAutoAcceptPrompts();
    manifestCase.keyPath = dir.Write("id_rsa", "key");
    manifestCase.addresses = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    // DestroySettings() and StopSettings() return shared settings that are assigned here, so flags
    // such as --stop-timeout from an earlier test would otherwise still be set.
    sarnex::DestroySettings() = {};
    sarnex::StopSettings() = {};
    // Every file and directory existence check on every host passes unless a test adds its own
    // rule.
    script->On("test -f", "File exists");
    script->On("test -d", "Dir exists");
  }
  // Turns auto-accept off again, so the next test starts with prompts that ask.
  void TearDown() override { lib::ResetAutoAcceptPromptsForTest(); }

  // The manifest is written again from manifestCase on each call, so a test can change
  // manifestCase (for example, cut it to one address) before any run.
  int run(const product::Product& p, std::vector<std::string> words) {
    const std::string manifest = dir.Write("m.yml", testsupport::ProductManifestText(p, manifestCase));
    return testsupport::RunProductCommandLine(p, words, manifest, "", out, logs);
  }

  // Keeps the argument of each recorded call whose host and operation both match, in call order.
  // It is used for operations such as ExecCleanupScript rather than shell lines.
  std::vector<std::string> opsOn(const std::string& address, const std::string& op) const {
    std::vector<std::string> v;
    for (const lib::FakeCall& c : script->Calls()) {
      if (c.host == address && c.op == op) v.push_back(c.arg);
    }
    return v;
  }

  testsupport::TempDir dir;
  testsupport::ProductManifestCase manifestCase;
  std::shared_ptr<lib::FakeClientScript> script = std::make_shared<lib::FakeClientScript>();
  // Declared after script because its initializer reads script.
  lib::ScopedClientFactory factory{lib::FakeClientFactory(script)};
  std::ostringstream out;
  logging::testing::CaptureScope logs;
};

// The pass goes host by host. Host 1 is destroyed and cleaned up, host 2 gets its stop line but
// its clean-up connection fails, and the run ends before host 3.
TEST_F(ProductTeardownTest, CleanupConnectionFailingEndsThePass) {
  // The second connection to host 2 (the one for the clean-up) fails.
  std::atomic<int> connects{0};
  lib::ScopedClientFactory failing(
      [this, &connects](const lib::ContainerHost& h) -> Result<std::unique_ptr<lib::Client>> {
        if (h.Address == "10.0.0.2" && ++connects == 2)
          return NewError("dial tcp 10.0.0.2:22: connection refused");
        return lib::FakeClientFactory(script)(h);
      });
  EXPECT_EQ(run(pelmar::Record(), {"destroy"}), 1);
  EXPECT_TRUE(logs.Has("main", Level::Fatal, "Destroying Pelmar containers has failed"));
  EXPECT_NE(out.str().find("Failed to create client: dial tcp 10.0.0.2:22: connection refused"),
            std::string::npos);
  EXPECT_EQ(opsOn("10.0.0.1", "ExecCleanupScript"),
            (std::vector<std::string>{"/opt/base/var/lib/quarn/pelmar/revoke_port_redirect.sh"}));
  EXPECT_EQ(script->CommandsOn("10.0.0.2"),
            (std::vector<std::string>{"sudo docker stop -t 10 pelmar; sudo docker rm pelmar"}));
  EXPECT_TRUE(script->CommandsOn("10.0.0.3").empty());
  // Zero open clients shows that the clients of hosts 1 and 2 were closed although the pass
  // failed.
  EXPECT_EQ(script->OpenClients(), 0);
}

// The default stop timeout shows as "-t 10" in the other tests; -1 is refused and 0 is passed
// through as "-t 0".
TEST_F(ProductTeardownTest, StopTimeoutAndNotDeployedHosts) {
  manifestCase.addresses = {"10.0.0.1"};
  // Refused before any host is touched.
  EXPECT_EQ(run(pelmar::Record(), {"destroy", "--stop-timeout", "-1"}), 1);
  EXPECT_TRUE(logs.Has("main", Level::Fatal, "invalid stop timeout -1: value must be >= 0"));
  EXPECT_TRUE(script->Calls().empty());

  // A container that was never there: reported, and the clean-up still runs.
  script->On("docker stop", "Error response from daemon: No such container: pelmar", kExit1);
  EXPECT_EQ(run(pelmar::Record(), {"destroy", "--stop-timeout", "0"}), 0);
  EXPECT_EQ(script->CommandsOn("10.0.0.1").front(), "sudo docker stop -t 0 pelmar; sudo docker rm pelmar");
  EXPECT_EQ(out.str(), "Pelmar container was not deployed on 10.0.0.1\n");
  EXPECT_EQ(opsOn("10.0.0.1", "ExecCleanupScript").size(), 1u);

  // Sarnex in the same situation leaves proxy.pac alone.
  EXPECT_EQ(run(sarnex::Record(), {"destroy"}), 0);
  EXPECT_EQ(out.str(), "Sarnex container was not deployed on 10.0.0.1\n");
  // Commands() here includes the earlier Pelmar runs as well. None of those lines mention
  // proxy.pac either, so the loop still isolates Sarnex's choice.
  for (const std::string& c : script->Commands()) EXPECT_EQ(c.find("proxy.pac"), std::string::npos) << c;
}

TEST_F(ProductTeardownTest, CleanupsAfterARemoval) {
  manifestCase.addresses = {"10.0.0.1"};
  // Searches all commands recorded so far, across all three runs. Each check therefore shows only
  // that the line ran at some point after the matching destroy.
  auto ran = [&](const std::string& part) {
    for (const std::string& c : script->Commands()) {
      if (c.find(part) != std::string::npos) return true;
    }
    return false;
  };
  // This output, with no error, is a successful removal, which is what triggers each product's own
  // clean-up.
  script->On("docker stop", "removed\n");
  EXPECT_EQ(run(dovrel::Record(), {"destroy"}), 0);
  EXPECT_TRUE(ran("sudo docker volume rm secure-creds"));
  EXPECT_EQ(run(orvalt::Record(), {"destroy"}), 0);
  EXPECT_TRUE(ran("rm -rf /opt/base/var/lib/quarn/orvalt-config"));
  EXPECT_EQ(run(sarnex::Record(), {"destroy"}), 0);
  EXPECT_TRUE(ran("rm /opt/base/var/lib/quarn/proxy.pac"));
  EXPECT_TRUE(logs.Has("audit", Level::Info, "Sarnex container was destroyed on 10.0.0.1"));
  EXPECT_EQ(script->OpenClients(), 0);
}

// One "No such container" rule gives three different outcomes. Orvalt logs a per-host error,
// Sarnex logs none, and Pelmar logs its own message, yet each stop exits 0.
TEST_F(ProductTeardownTest, StopOutcomesPerProduct) {
  manifestCase.addresses = {"10.0.0.1"};
  script->On("docker stop", "Error response from daemon: No such container: x", kExit1);
  EXPECT_EQ(run(orvalt::Record(), {"stop"}), 0);
  EXPECT_EQ(out.str(), "Orvalt container was not deployed on 10.0.0.1\n");
  EXPECT_TRUE(logs.Has("main", Level::Error, "failed to stop on 10.0.0.1"));

  EXPECT_EQ(run(sarnex::Record(), {"stop"}), 0);
  EXPECT_EQ(out.str(), "Sarnex container was not deployed on 10.0.0.1\n");
  EXPECT_FALSE(logs.Has("main", Level::Error, "failed to stop on 10.0.0.1"));

  EXPECT_EQ(run(pelmar::Record(), {"stop"}), 0);
  EXPECT_TRUE(logs.Has("main", Level::Error, "failed to execute stop Pelmar container command on 10.0.0.1"));
}

// Under the ansible engine, destroy fails for both products but only Sarnex warns. Sarnex's stop
// warns and fails too, and no run opens a host client.
TEST_F(ProductTeardownTest, EnginesOtherThanSSH) {
  manifestCase.addresses = {"10.0.0.1"};
  manifestCase.engine = "ansible";
  EXPECT_EQ(run(orvalt::Record(), {"destroy"}), 1);
  EXPECT_TRUE(logs.Has("main", Level::Fatal, "Destroying Orvalt containers has failed"));
  EXPECT_FALSE(logs.Has("main", Level::Warn, "Ansible engine is yet to be supported for destroy"));
  EXPECT_EQ(run(sarnex::Record(), {"destroy"}), 1);
  EXPECT_TRUE(logs.Has("main", Level::Warn, "Ansible engine is yet to be supported for destroy"));
  EXPECT_TRUE(logs.Has("main", Level::Fatal, "Destroying Sarnex container has failed"));
  EXPECT_EQ(run(sarnex::Record(), {"stop"}), 1);
  EXPECT_TRUE(logs.Has("main", Level::Warn, "Ansible engine is yet to be supported"));
  EXPECT_TRUE(script->Calls().empty());
}

TEST_F(ProductTeardownTest, DaemonDownFailsTheHostAndNamesIt) {
  manifestCase.addresses = {"10.0.0.1", "10.0.0.2"};
  script->OnHost("10.0.0.2", "docker stop",
                 "Cannot connect to the Docker daemon at unix:///var/run/docker.sock", kExit1);
  script->On("docker stop", "removed\n");
  // Both products go through the same rules. SCOPED_TRACE labels any failure with the product key.
  for (const product::Product* p : {&sarnex::Record(), &pelmar::Record()}) {
    SCOPED_TRACE(p->key);
    EXPECT_EQ(run(*p, {"destroy"}), 1);
    EXPECT_TRUE(logs.Has("main", Level::Error, "failed to destroy on 10.0.0.2"));
    EXPECT_TRUE(logs.Has("main", Level::Error, "Failed on hosts: 10.0.0.2"));
    EXPECT_FALSE(logs.Has("main", Level::Error, "Failed on hosts: 10.0.0.1, 10.0.0.2"));
  }
  EXPECT_TRUE(logs.Has("audit", Level::Error, "Destroy command not executed on 10.0.0.2"));
}

}  // namespace
}  // namespace quarn::cmd

// The product `status`, `show`, `restart` and `exec-shell` commands run through
// their group with fake clients.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/dovrel/dovrel.h"
#include "cmd/family/group.h"
#include "cmd/orvalt/orvalt.h"
#include "cmd/pelmar/pelmar.h"
#include "cmd/productCommandLine.h"
#include "cmd/productManifests.h"
#include "cmd/sarnex/sarnex.h"
#include "cmd/support.h"
#include "common/clock.h"
#include "common/console.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"

namespace quarn::cmd {
namespace {

using testsupport::ExitCalled;
using Level = logging::Level;

// Every scripted command failure in this file that stands for a remote exit status 1 reuses this
// one error value.
const Error kExit1 = NewError("failed to execute command: exit status 1");
// A `docker stats` table with one container row. The Sarnex status test reads its CPU %, MEM USAGE
// / LIMIT and MEM % columns back as "0.15%", "3.5MiB / 1.9GiB" and "0.18%".
const char* kStats =
    "CONTAINER ID   NAME     CPU %     MEM USAGE / LIMIT     MEM %     NET I/O   BLOCK I/O   PIDS\n"
    "0123456789ab   sarnex   0.15%     3.5MiB / 1.9GiB       0.18%     0B / 0B   0B / 0B     3\n";

// Each test gets its own temp dir and a fake clock, and its output and logs are captured. The test
// also gets a scripted fake client, installed as the client factory for the fixture's lifetime.
// Member order matters: `script` is built before `factory`, which takes it, and `clock` before
// `scopedClock`, which points at it.
class ProductCommandTest : public ::testing::Test {
 protected:
  // Resetting the auto-accept prompt state keeps a `-y` seen by an earlier run from answering this
  // test's questions. Writing the key file gives the manifest a key path that exists.
  void SetUp() override {
    lib::ResetAutoAcceptPromptsForTest();
    manifestCase.keyPath = dir.Write("id_rsa", "key");
    manifestCase.addresses = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  }
  void TearDown() override { lib::ResetAutoAcceptPromptsForTest(); }

  // Rewrites m.yml from the current `manifestCase` on every call, so a test can edit
  // `manifestCase` and call again. `input` is fed to the console as the user's answers, and the
  // return value is the command's exit status. The later expectations read `out` as holding only
  // the latest run's output.
  int run(const product::Product& p, std::vector<std::string> words, const std::string& input = "") {
    const std::string manifest = dir.Write("m.yml", testsupport::ProductManifestText(p, manifestCase));
    return testsupport::RunProductCommandLine(p, words, manifest, input, out, logs);
  }

  // Every command the fake clients ran on any host, in the order the script recorded them.
  std::vector<std::string> commands() const { return script->Commands(); }

  testsupport::TempDir dir;
  testsupport::ProductManifestCase manifestCase;
  // Held by shared pointer so the factory and the test see the same script. A test that swaps in a
  // new script must also install a factory built on it, as the exec-shell loop does.
  std::shared_ptr<lib::FakeClientScript> script = std::make_shared<lib::FakeClientScript>();
  lib::ScopedClientFactory factory{lib::FakeClientFactory(script)};
  FakeClock clock;
  ScopedClock scopedClock{&clock};
  std::ostringstream out;
  logging::testing::CaptureScope logs;
};

// Four hosts, each in a different state. Host 1 answers the diagnostic, host 2's `stats` fails
// with a stopped-container message and prints "Stopped", host 3 cannot be reached and prints
// "Down", and host 4's diagnostic exits 7 and prints "Down/Stopped".
TEST_F(ProductCommandTest, PelmarStatusHostByHost) {
  const std::string doc =
      R"({"policyDataStats":{"devicePolicySizeInActiveCache":4},"serverStats":[{"mailServerConnectivity":)"
      R"({"serverReachable":true},"buildInfo":{"pelmarVersion":"24.12"}}]})";
  // Four addresses so that `-n 1-4` covers every host in the manifest.
  manifestCase.addresses = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
  script->OnHost("10.0.0.1", "api/diagnostic", doc);
  script->OnHost("10.0.0.2", "stats", "Error response from daemon: container abc is not running", kExit1);
  script->FailConnect("10.0.0.3", NewError("dial tcp: i/o timeout"));
  script->OnHost("10.0.0.4", "api/diagnostic", "", NewError("failed to execute command: exit status 7"));
  EXPECT_EQ(run(pelmar::Record(), {"status", "-n", "1-4"}), 0);
  // Fields the diagnostic document lacks show up as "REST API Connectivity: DOWN" and "Requests
  // since startup: 0", while the version 24.12 and cache size 4 come from the document.
  EXPECT_EQ(out.str(),
            "\nStatus of Pelmar containers deployed\n\n"
            "1. Host: 10.0.0.1\tVersion: 24.12\tMail Server Connectivity: UP\tREST API Connectivity: DOWN\t"
            "Requests since startup: 0\tDevice Policy Size in Active Cache: 4\n"
            "2. Host: 10.0.0.2\tStatus: Stopped\n"
            "3. Host: 10.0.0.3\tStatus: Down\n"
            "4. Host: 10.0.0.4\tStatus: Down/Stopped\n");
  EXPECT_TRUE(logs.Has("main", Level::Error, "failed to get status on 10.0.0.3"));
  // The `docker stats` call is the first command sent to host 1, before the diagnostic query.
  EXPECT_EQ(script->CommandsOn("10.0.0.1").front(), "sudo docker stats --no-stream pelmar");

  // Nothing selected: no header, status 0.
  EXPECT_EQ(run(pelmar::Record(), {"status", "-n", "9"}), 0);
  EXPECT_EQ(out.str(), "");
}

// A Dovrel health body parsed as JSON with "IsSuccess" reads as UP, and an HTML error page reads
// as Down. Orvalt turns a 503 health reply into a "Health check failed" line with status
// "Down/Stopped".
TEST_F(ProductCommandTest, DovrelAndOrvaltStatusLines) {
  manifestCase.addresses = {"10.0.0.1", "10.0.0.2"};
  script->OnHost("10.0.0.1", "hxhealth", R"({"IsSuccess": "yes"})");
  script->OnHost("10.0.0.2", "hxhealth", "<html>bad gateway</html>");
  EXPECT_EQ(run(dovrel::Record(), {"status"}), 0);
  EXPECT_EQ(
      out.str(),
      "\nStatus of Dovrel containers deployed\n\n1. Host: 10.0.0.1\tStatus: UP\n2. Host: 10.0.0.2\tStatus: "
      "Down\n");

  manifestCase.addresses = {"10.0.0.1"};
  // `On` without a host answers that command on every host.
  script->On("inspect", R"([{"Config":{"Labels":{"orvaltVersion":"3.8.2","buildResultKey":"K"}}}])");
  script->On("api/health", R"({"status":503,"title":"Service Unavailable","detail":"warming up"})");
  EXPECT_EQ(run(orvalt::Record(), {"status"}), 0);
  // Only this line is searched for, because the output also holds the header.
  EXPECT_NE(
      out.str().find("1. Host: 10.0.0.1\tHealth check failed: 503 Service Unavailable (warming up)\tStatus: "
                     "Down/Stopped\n"),
      std::string::npos)
      << out.str();

  // Orvalt reads the engine field. With "ansible", status gives up with exit 1 instead of querying
  // hosts.
  manifestCase.engine = "ansible";
  EXPECT_EQ(run(orvalt::Record(), {"status"}), 1);
  EXPECT_TRUE(logs.Has("main", Level::Error, "getting status failed"));
}

// `-j` prints the multiple-containers warning and then a JSON document with one entry per host in
// manifest order. Host 1 is healthy and has an empty Status. Host 2 cannot be connected, so its
// Status is "Down/Failed to connect" and its CPU is "Unknown". Host 3's version call reports no
// such container, so it is "Not Deployed".
TEST_F(ProductCommandTest, SarnexStatusJson) {
  manifestCase.addresses = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  script->OnHost("10.0.0.3", "./sarnex version", "Error response from daemon: No such container: sarnex",
                 kExit1);
  script->On("./sarnex version", "25.06.0.2");
  script->On("stats --no-stream", kStats);
  script->FailConnect("10.0.0.2", NewError("failed to connect to 10.0.0.2:22"));
  EXPECT_EQ(run(sarnex::Record(), {"status", "-j"}), 0);
  const std::string text = out.str();
  // The JSON begins at the first "{\n"; the warning text comes before it and would break parsing.
  const size_t start = text.find("{\n");
  ASSERT_NE(start, std::string::npos) << text;
  EXPECT_NE(text.find("Multiple Sarnex containers"), std::string::npos);
  nlohmann::json doc = nlohmann::json::parse(text.substr(start));
  EXPECT_EQ(doc["command"], "status");
  ASSERT_EQ(doc["values"].size(), 3u);
  EXPECT_EQ(doc["values"][0]["Version"], "25.06.0.2");
  EXPECT_EQ(doc["values"][0]["CPU"], "0.15%");
  EXPECT_EQ(doc["values"][0]["Memory"], "3.5MiB / 1.9GiB");
  EXPECT_EQ(doc["values"][0]["MemPercent"], "0.18%");
  EXPECT_EQ(doc["values"][0]["Status"], "");
  EXPECT_EQ(doc["values"][1]["Status"], "Down/Failed to connect");
  EXPECT_EQ(doc["values"][1]["CPU"], "Unknown");
  EXPECT_EQ(doc["values"][2]["Status"], "Not Deployed");
  // In JSON mode the plain-text header is not printed.
  EXPECT_EQ(text.find("Status of Sarnex"), std::string::npos);

  // Addresses compare whole: a comma-joined value matches nothing.
  EXPECT_EQ(run(sarnex::Record(), {"status", "-p", "10.0.0.1,10.0.0.2"}), 1);
  EXPECT_TRUE(logs.Has("main", Level::Fatal, "No Sarnex container matches the search criteria. Exiting"));
}

TEST_F(ProductCommandTest, ShowNumbersTheSelectedHosts) {
  script->OnHost("10.0.0.2", "df -h", "", NewError("failed to execute command: exit status 2"));
  // Both hosts are shown; the failed one is named again in the closing line (status 1).
  EXPECT_EQ(run(pelmar::Record(), {"show", "disk", "-p", "10.0.0.3,10.0.0.2"}), 1);
  EXPECT_NE(out.str().find("\n1. Host: 10.0.0.3\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\n2. Host: 10.0.0.2\n"), std::string::npos) << out.str();
  EXPECT_TRUE(logs.Has("main", Level::Error, "failed to get disk info from 10.0.0.2"));
  EXPECT_TRUE(logs.Has("main", Level::Error, "Failed on hosts: 10.0.0.2"));
  // The file log gets the lowercase start line that `show` subcommands use.
  EXPECT_TRUE(logs.Has("file", Level::Debug, "pelmar: show disk command start"));

  EXPECT_EQ(run(sarnex::Record(), {"show", "process", "-n", "1", "-p", "10.0.0.2"}), 0);
  EXPECT_NE(out.str().find("\n1. Host: 10.0.0.1\n"), std::string::npos);
  EXPECT_EQ(out.str().find("10.0.0.2"), std::string::npos);

  // -n 7 on three hosts: nothing shown, status 0.
  EXPECT_EQ(run(dovrel::Record(), {"show", "network", "-n", "7"}), 0);
  EXPECT_EQ(out.str().find("Host:"), std::string::npos);

  // The key path names a file that is never written. The run is expected to end on the
  // `--ps`/`--inspect` conflict.
  manifestCase.keyPath = dir.Join("absent-key");
  EXPECT_EQ(run(orvalt::Record(), {"show", "docker", "--ps", "--inspect"}), 1);
  EXPECT_TRUE(logs.Has("main", Level::Fatal, "--ps and --inspect are mutually exclusive"));
}

// With "y" answered and `-n 2`, exactly one command runs, the container restart on node 2.
TEST_F(ProductCommandTest, RestartRunsAfterTheQuestion) {
  EXPECT_EQ(run(dovrel::Record(), {"restart", "-n", "2"}, "y\n"), 0);
  EXPECT_EQ(commands(), std::vector<std::string>{"sudo docker restart dovrel"});
  EXPECT_TRUE(logs.Has("file", Level::Debug, "Dovrel: restart command start"));

  // Orvalt with the ansible engine warns and then fails the restart pass with exit 1.
  manifestCase.engine = "ansible";
  EXPECT_EQ(run(orvalt::Record(), {"restart", "-n", "1"}, "y\n"), 1);
  EXPECT_TRUE(logs.Has("main", Level::Warn, "Ansible engine is yet to be supported"));
  EXPECT_TRUE(logs.Has("main", Level::Fatal, "Restarting Orvalt containers has failed"));
}

TEST_F(ProductCommandTest, ExecShellChoosesOneHost) {
  // `host` is empty when no shell should open, and `fatal` is empty when no fatal log is expected.
  struct Case {
    const product::Product& p;
    std::vector<std::string> flags;
    int exit;
    std::string host;   // the shell's host
    std::string fatal;  // the fatal entry
  };
  const std::vector<Case> cases = {
      {pelmar::Record(), {"-n", "1", "-n", "2"}, 1, "", "Error: Multiple Node numbers not allowed"},
      {pelmar::Record(), {"-n", "1,2"}, 1, "", "Error: Failed to get valid node number from manifest"},
      {dovrel::Record(), {"-n", "2", "-p", "10.0.0.1"}, 0, "10.0.0.2", ""},
      {orvalt::Record(), {}, 1, "", "Error: Node Number or IP must be provided to open exec shell"},
      {sarnex::Record(), {}, 0, "10.0.0.1", ""},
      {sarnex::Record(), {"-p", "a", "-p", "b"}, 1, "", "Error: Multiple IPs not allowed"},
      {sarnex::Record(), {"-p", "10.0.0.3"}, 0, "10.0.0.3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.p.key) + " " + (c.flags.empty() ? "" : c.flags.front()));
    // A fresh script per case keeps `CommandsOn` from seeing commands from earlier cases, and `f`
    // installs a factory on it for this iteration.
    script = std::make_shared<lib::FakeClientScript>();
    lib::ScopedClientFactory f{lib::FakeClientFactory(script)};
    std::vector<std::string> words = {"exec-shell"};
    words.insert(words.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(run(c.p, words), c.exit);
    if (!c.fatal.empty()) {
      EXPECT_TRUE(logs.Has("main", Level::Fatal, c.fatal));
    }
    if (!c.host.empty()) {
      const std::vector<std::string> ran = script->CommandsOn(c.host);
      ASSERT_EQ(ran.size(), 1u);
      // `rfind` with position 0 is a prefix test: the single command must start with the `docker
      // exec` of this product's container.
      EXPECT_EQ(ran[0].rfind("sudo docker exec -it " + std::string(c.p.containerName) + " bash", 0), 0u)
          << ran[0];
    }
    // On success, a singular product prints the multiple-containers warning and logs that the
    // shell session completed.
    if (c.p.singular && c.exit == 0) {
      EXPECT_NE(out.str().find("Multiple Sarnex containers"), std::string::npos);
      EXPECT_TRUE(logs.Has("main", Level::Info, "Interactive shell session completed successfully"));
    }
  }
}

}  // namespace
}  // namespace quarn::cmd

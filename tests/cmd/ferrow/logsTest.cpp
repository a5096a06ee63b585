// `quarn ferrow logs` and `log-override` over recording fake clients: the bundle
// steps and their failures, the console-log fallback, the option checks, the six
// questions and the report tool's answers.
#include "cmd/ferrow/logs.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/kit/failedHosts.h"
#include "cmd/support.h"
#include "cmd/teardownSupport.h"
#include "common/console.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"

namespace quarn::cmd {
namespace {

using logging::Level;
using testsupport::TestHost;

// Shared error for a command that exits with status 1. Cases compare the returned message with it,
// and the last override check expects this same error back unchanged.
const Error kExit1 = NewError("failed to execute command: Process exited with status 1");

// The fixture points the install directory at a fresh temp dir, so downloads land under dir/logs.
// It routes console input and output to the in/out strings, captures log records, and installs a
// fake client factory so every connection is a recording fake.
class LogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    constants::SetInstallDirForTest(dir.path());
    // The logs and log-override settings are process-wide. Clearing them in both SetUp and
    // TearDown keeps one test's flags out of the next.
    CurrentLogsSettings() = {};
    CurrentLogOverrideSettings() = {};
  }
  void TearDown() override {
    CurrentLogsSettings() = {};
    CurrentLogOverrideSettings() = {};
  }
  // Called between table cases. The fresh script starts with no recorded calls and no canned
  // answers. The old scoped factory is released before the new one is built, so the two scopes
  // never overlap.
  void reset() {
    script = std::make_shared<lib::FakeClientScript>();
    factory.reset();
    factory = std::make_unique<lib::ScopedClientFactory>(lib::FakeClientFactory(script));
    out.str("");
    logs.Clear();
  }
  // Keeps only the recorded calls whose operation is `op`, in recorded order. For example,
  // "ScpCopyFromRemote" yields the download's local path (arg) and remote path (arg2).
  std::vector<lib::FakeCall> calls(const std::string& op) const {
    std::vector<lib::FakeCall> v;
    for (const auto& c : script->Calls()) {
      if (c.op == op) v.push_back(c);
    }
    return v;
  }

  // Declared first, so the temp dir exists before the other members are built and is destroyed
  // after them.
  testsupport::TempDir dir;
  std::shared_ptr<lib::FakeClientScript> script = std::make_shared<lib::FakeClientScript>();
  std::unique_ptr<lib::ScopedClientFactory> factory =
      std::make_unique<lib::ScopedClientFactory>(lib::FakeClientFactory(script));
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams{&in, &out};
  logging::testing::CaptureScope logs;
};

// Happy path: each On pairs a command fragment with its canned answer. The pwd answer carries
// surrounding spaces, yet the expected docker cp path has none, so the working directory is
// trimmed before use.
TEST_F(LogsTest, BundleOfARemoteHost) {
  script->On("test -d", "Dir does not exist\n");
  script->On("id -gn", "qgroup\n");
  script->On("test -f ferrow_snap.tar.gz", "File exists\n");
  script->On("echo -n $(pwd)", " /opt/morvane/ferrow/vpnd/bin \n");
  script->On("cp vpnserver:", "File copied\n");
  script->On("test -f /srv/base/var/lib/quarn/tmp/ferrow_snap.tar.gz ", "File exists\n");
  lib::ContainerHost host = TestHost("10.0.0.5");
  ASSERT_FALSE(ExecLogsCmdOnSingleHost(host));
  // Expected order: the tmp dir is missing, so it is created and chowned to the group from id -gn.
  // Then the container's snapshot script runs, the bundle is checked, copied out, re-chowned,
  // verified, downloaded and finally removed.
  const std::string copy = "/srv/base/var/lib/quarn/tmp/ferrow_snap.tar.gz";
  EXPECT_EQ(
      script->Commands(),
      (std::vector<std::string>{
          "test -d /srv/base/var/lib/quarn/tmp && echo Dir exists || echo Dir does not exist",
          "id -gn admin",
          "sudo mkdir -p /srv/base/var/lib/quarn/tmp && sudo chown admin:qgroup /srv/base/var/lib/quarn/tmp",
          "sudo docker exec vpnserver bash -c ../ferrow_snap.sh",
          "sudo docker exec vpnserver bash -c 'test -f ferrow_snap.tar.gz' && echo File exists || echo File "
          "does not exist ",
          "sudo docker exec vpnserver bash -c 'echo -n $(pwd)' 2>/dev/null",
          "sudo docker cp vpnserver:/opt/morvane/ferrow/vpnd/bin/ferrow_snap.tar.gz " + copy +
              " && test -f " + copy + " && echo File copied || echo Error copying",
          "id -gn admin",
          "sudo chown admin:qgroup " + copy,
          "test -f " + copy + " && echo File exists || echo File does not exist ",
          "sudo rm " + copy,
      }));
  std::vector<lib::FakeCall> scp = calls("ScpCopyFromRemote");
  ASSERT_EQ(scp.size(), 1u);
  EXPECT_EQ(scp[0].arg2, copy);
  // The local file name carries the host address and a 14-digit stamp, e.g. ferrow_snap.10.0.0.5_
  // followed by 14 digits and .tar.gz.
  EXPECT_TRUE(
      std::regex_match(scp[0].arg, std::regex(".*/logs/ferrow_snap\\.10\\.0\\.0\\.5_[0-9]{14}\\.tar\\.gz")))
      << scp[0].arg;
  EXPECT_TRUE(logs.Has("main", Level::Info, "Logs from 10.0.0.5 downloaded at: " + scp[0].arg + "\n"));
  // Zero open clients means every client the command opened was closed again, on this path as on
  // the failing ones below.
  EXPECT_EQ(script->OpenClients(), 0);
}

TEST_F(LogsTest, BundleFailuresAndTheConsoleLogFallback) {
  struct Case {
    const char* name;
    std::string failOn;  // the command that fails (or answers `output`)
    std::string output;
    Error error;
    std::string printed;
    std::string wantError;  // "" for none
  };
  // Not running and not deployed print a status line and fall back to the console log, returning
  // no error. Daemon down prints Down and returns the exec error. A failing script returns the
  // error silently. A missing bundle and a failed copy each give their own message.
  const std::vector<Case> cases = {
      {"not running", "ferrow_snap.sh", "Error response from daemon: Container abc is not running", kExit1,
       "Status: Not Running\nFetching logs of Ferrow container... \n", ""},
      {"not deployed", "ferrow_snap.sh", "Error: No such container: vpnserver", kExit1,
       "Status: Not Deployed\nFetching logs of Ferrow container... \n", ""},
      {"daemon down", "ferrow_snap.sh", "Cannot connect to the Docker daemon at unix:///var/run/docker.sock",
       kExit1, "Status: Down\n", kExit1.Message()},
      {"script fails", "ferrow_snap.sh", "ferrow_snap: snapshot failed", kExit1, "", kExit1.Message()},
      {"no bundle", "test -f ferrow_snap.tar.gz", "File does not exist\n", Error(), "",
       "log bundle not found"},
      {"copy out fails", "cp vpnserver:", "Error copying\n", Error(), "",
       "failed to copy log from container"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // The case's answer is registered before the generic ones. In the no-bundle and copy-out cases
    // it shares a key with a later line, and the expected error shows the case's answer is the one
    // used.
    script->On("test -d", "Dir exists\n");
    script->On(c.failOn, c.output, c.error);
    script->On("test -f ferrow_snap.tar.gz", "File exists\n");
    script->On("cp vpnserver:", "File copied\n");
    // Canned answer for the fallback's own existence check on the container log archive.
    script->On("logs vpnserver", "File exists\n");
    Error err = ExecLogsCmdOnSingleHost(TestHost("10.0.0.5"));
    EXPECT_EQ(err ? err.Message() : "", c.wantError);
    EXPECT_EQ(out.str(), c.printed);
    // Only the two fallback cases print "Fetching", so that word tells which download to expect.
    bool fallback = c.printed.find("Fetching") != std::string::npos;
    std::vector<lib::FakeCall> scp = calls("ScpCopyFromRemote");
    if (fallback) {
      ASSERT_EQ(scp.size(), 1u);
      // The fallback archive is named after the container and the host address, and is fetched
      // from the remote tmp dir into dir/logs.
      EXPECT_EQ(scp[0].arg, dir.Join("logs/vpnserver.10.0.0.5.log.tar.gz"));
      EXPECT_EQ(scp[0].arg2, "/srv/base/var/lib/quarn/tmp/vpnserver.log.tar.gz");
    } else {
      EXPECT_TRUE(scp.empty());
    }
    EXPECT_EQ(script->OpenClients(), 0);
  }
}

// In these cases a clear with level 2 or duration 5 is refused, and only 0/30 passes. Without
// clear, level 0 asks for -l, while 5 and -1 give the range message. Durations -1 and 0 are both
// accepted.
TEST(LogOverrideOptions, Checks) {
  const std::string invalid = "Invalid input options. Please run the help command for usage";
  const std::string ask =
      "Please input log level to be set with -l option (1: Error | 2: Warn | 3: Info | 4: Debug)";
  const std::string range =
      "Invalid value for log level. Please input correct value for log level to be set with -l option (1: "
      "Error | "
      "2: Warn | 3: Info | 4: Debug)";
  struct Case {
    bool clear;
    int level, duration;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{true, 2, 30, invalid},
                                         {true, 0, 5, invalid},
                                         {true, 0, 30, ""},
                                         {false, 0, 30, ask},
                                         {false, 5, 30, range},
                                         {false, -1, 30, range},
                                         {false, 4, -1, ""},
                                         {false, 1, 0, ""}}) {
    // Prints the case's fields on failure, since the table has no names.
    EXPECT_EQ(CheckLogOverrideOptions(c.clear, c.level, c.duration), c.want)
        << c.clear << " " << c.level << " " << c.duration;
  }
}

// The first flag picks a prompt that lists the hosts ("ip : … node-number : …", one per line) over
// one that asks about all containers. Level 1..4 is shown as Error, Warn, Info or Debug. Duration
// -1 reads "indefinitely", any other value "for N mins", 0 included.
TEST(LogOverrideOptions, SixQuestions) {
  // The third argument is the node number printed in the host list.
  std::vector<lib::ContainerHost> hosts = {TestHost("10.0.0.1", "0", 1), TestHost("10.0.0.2", "0", 2)};
  const std::string list = "ip : 10.0.0.1 node-number : 1\nip : 10.0.0.2 node-number : 2";
  EXPECT_EQ(LogOverridePrompt(true, true, 0, 30, hosts),
            "\nAre you sure you want to clear log override in the Ferrow containers deployed in the "
            "following hosts: "
            "\n" +
                list + " \nPlease confirm (y/n): ");
  EXPECT_EQ(
      LogOverridePrompt(true, false, 4, -1, hosts),
      "\nAre you sure you want to set log level in the Ferrow containers deployed in the following hosts to "
      "\"Debug\" indefinitely? \n" +
          list + " \nPlease confirm (y/n)");
  EXPECT_EQ(
      LogOverridePrompt(true, false, 2, 0, hosts),
      "\nAre you sure you want to set log level in the Ferrow containers deployed in the following hosts to "
      "\"Warn\" for 0 mins? \n" +
          list + " \nPlease confirm (y/n): ");
  EXPECT_EQ(LogOverridePrompt(false, true, 0, 30, hosts),
            "\nAre you sure you want to clear log override on all the Ferrow containers deployed? (y/n): ");
  EXPECT_EQ(LogOverridePrompt(false, false, 1, -1, hosts),
            "\nAre you sure you want to set log level on all the Ferrow containers deployed to \"Error\" "
            "indefinitely? (y/n): ");
  EXPECT_EQ(LogOverridePrompt(false, false, 3, 30, hosts),
            "\nAre you sure you want to set log level on all the Ferrow containers deployed to \"Info\" for "
            "30 mins? "
            "(y/n): ");
}

TEST_F(LogsTest, OverrideOnOneHost) {
  struct Case {
    const char* name;
    bool clear;
    std::string output;
    Error error;
    Level level;
    std::string message;
    bool failed;  // the host counts as failed (its lines already written)
  };
  // Output starting "File created" or "File deleted" is success at Info. Other output with no
  // error is a refusal logged at Error, and the host counts as failed. Exec errors naming a
  // stopped container fail with an Info line, while a missing container is only reported.
  const std::vector<Case> cases = {
      {"set", false, "File created: x", Error(), Level::Info,
       "Log level was successfully set to \"Debug\" in Ferrow container on 10.0.0.1", false},
      {"set refused", false, "nope", Error(), Level::Error,
       "Error (nope) while setting the log-level to \"Debug\" in Ferrow container on 10.0.0.1", true},
      {"cleared", true, "File deleted: x", Error(), Level::Info,
       "Restored log level to default value set by Vantor Console on 10.0.0.1", false},
      {"clear refused", true, "No log level override is set\n", Error(), Level::Error,
       "Error (No log level override is set\n) while restoring log level to default set by Vantor Console on "
       "10.0.0.1",
       true},
      {"not running", false, "container abc is not running", kExit1, Level::Info,
       "Ferrow container was not running on 10.0.0.1\n", true},
      {"not deployed", true, "No such container: vpnserver", kExit1, Level::Info,
       "Ferrow container was not deployed on 10.0.0.1\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Clear cases use level 0 and duration 30, set cases level 4 and duration -1, both accepted by
    // CheckLogOverrideOptions. The expected command echoes --level=4 --duration=-1.
    CurrentLogOverrideSettings() = {true, c.clear, c.clear ? 0 : 4, c.clear ? 30 : -1};
    script->On("vpnreport", c.output, c.error);
    Error err = ExecLogOverrideCmdOnSingleHost(TestHost("10.0.0.1"));
    EXPECT_EQ(static_cast<bool>(err), c.failed);
    // Every failure here is ErrFailureShown, because its lines were already written.
    EXPECT_EQ(err.Is(ErrFailureShown), c.failed);
    EXPECT_EQ(script->Commands(),
              std::vector<std::string>{c.clear ? "sudo docker exec -i vpnserver ./vpnreport log --clear "
                                               : "sudo docker exec -i vpnserver ./vpnreport log "
                                                 "--level=4 --duration=-1"});
    EXPECT_TRUE(logs.Has("main", c.level, c.message));
    EXPECT_TRUE(script->ConnectedHosts().at(0).SSHQuietMode);
  }
  reset();
  // An exec error whose output matches no known container state is returned as is.
  script->On("vpnreport", "weird", kExit1);
  EXPECT_EQ(ExecLogOverrideCmdOnSingleHost(TestHost("10.0.0.1")), kExit1);
}

}  // namespace
}  // namespace quarn::cmd

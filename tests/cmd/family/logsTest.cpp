// The product log bundles over recording fake clients: the Pelmar folder bundle and
// its partial copy, the Orvalt archive name read from the container, the console-log
// fallback into an existing scratch folder, and the Sarnex update's checks.
#include "cmd/family/logs.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/orvalt/logs.h"
#include "cmd/pelmar/logs.h"
#include "cmd/sarnex/update.h"
#include "cmd/support.h"
#include "cmd/teardownSupport.h"
#include "common/console.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"

namespace quarn::cmd {
namespace {

using testsupport::TestHost;

// Error text the scripts attach to a failed remote command. The orvalt cases pair it with the
// archiver's printed text, so the command sees both the message and the failure.
const Error kExit1 = NewError("failed to execute command: Process exited with status 1");
// Remote scratch folder where the commands are expected to stage archives. The expected tar,
// chown, rm and mkdir lines are all built from it, so it has to match the path the code under test
// uses.
constexpr const char* kScratch = "/srv/base/var/lib/quarn/tmp";

// Each test gets a temporary install dir, a fresh script installed through the client factory,
// captured console streams and captured logging. Members are built in declaration order, so script
// exists before factory takes it.
class ProductLogsTest : public ::testing::Test {
 protected:
  // Points the install dir at the temp folder, so downloaded bundles land under dir.Join("logs/")
  // and are checked there.
  void SetUp() override { constants::SetInstallDirForTest(dir.path()); }
  // Keeps the recorded calls whose operation equals op, in recorded order, for example every
  // "ScpCopyFromRemote". The result is empty when no such call happened.
  std::vector<lib::FakeCall> calls(const std::string& op) const {
    std::vector<lib::FakeCall> v;
    for (const auto& c : script->Calls()) {
      if (c.op == op) v.push_back(c);
    }
    return v;
  }
  // Plain substring search over every recorded command, so an expected fragment must match spacing
  // and quoting exactly.
  bool ran(const std::string& part) const {
    for (const std::string& c : script->Commands()) {
      if (c.find(part) != std::string::npos) return true;
    }
    return false;
  }

  testsupport::TempDir dir;
  // The test keeps this pointer to script replies before a run and to read the recorded commands
  // and calls after it.
  std::shared_ptr<lib::FakeClientScript> script = std::make_shared<lib::FakeClientScript>();
  // Declared after script so the factory is built around the already-created script.
  lib::ScopedClientFactory factory{lib::FakeClientFactory(script)};
  std::istringstream in;
  std::ostringstream out;
  // Routes console input and output to in and out, so printed status text can be compared.
  console::ScopedStreams streams{&in, &out};
  logging::testing::CaptureScope logs;
};

// The folder exists and tar reports success. The bundle is tarred into scratch, chowned to admin
// and the group reported by id -gn, copied exactly once, and no client is left open.
TEST_F(ProductLogsTest, PelmarFolderBundleOfARemoteHost) {
  script->On("test -d", "Dir exists\n");
  script->On("tar -czf", "File copied\n");
  script->On("id -gn", "qgroup\n");
  ASSERT_FALSE(pelmar::ExecLogsCmdOnSingleHost(TestHost("10.0.0.5")));
  const std::string copy = std::string(kScratch) + "/pelmar_logs_dir.tar.gz";
  // The expected line chains tar, a test -f check and echo markers. The scripted reply "File
  // copied" is the success marker of this chain.
  EXPECT_TRUE(ran("sudo tar -czf " + copy + " -C /srv/base/var/lib/quarn/pelmar logs && test -f " + copy +
                  " && echo File copied || echo Error copying"));
  EXPECT_TRUE(ran("sudo chown admin:qgroup " + copy));
  std::vector<lib::FakeCall> scp = calls("ScpCopyFromRemote");
  ASSERT_EQ(scp.size(), 1u);
  EXPECT_EQ(scp[0].arg2, copy);
  // The local name carries the host and then fourteen digits, so the check does not depend on the
  // exact time of the run.
  EXPECT_TRUE(std::regex_match(
      scp[0].arg, std::regex(dir.Join("logs/") + R"(pelmar_logs_dir\.10\.0\.0\.5_\d{14}\.tar\.gz)")))
      << scp[0].arg;
  EXPECT_EQ(script->OpenClients(), 0);
}

// tar prints "Error copying", so the command fails with "failed to copy log from container".
// Because the probe answers "File exists", the partial archive is removed, and nothing is copied
// down.
TEST_F(ProductLogsTest, APartialFolderCopyIsRemoved) {
  script->On("test -d", "Dir exists\n");
  script->On("tar -czf", "tar: logs: Cannot stat: No such file or directory\nError copying\n");
  script->On("echo File exists ||", "File exists\n");
  Error err = pelmar::ExecLogsCmdOnSingleHost(TestHost("10.0.0.5"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "failed to copy log from container");
  EXPECT_TRUE(ran("sudo rm " + std::string(kScratch) + "/pelmar_logs_dir.tar.gz"));
  EXPECT_TRUE(calls("ScpCopyFromRemote").empty());
}

// The archive name is the last word the archiver prints, and it is used only if it is a plain file
// name. Traversal, command substitution, ".." and quotes all end with "log bundle not found".
TEST_F(ProductLogsTest, OrvaltArchiveNameFromTheContainer) {
  struct Case {
    std::string printed;  // the archiver's last line
    bool used;
  };
  const std::vector<Case> cases = {
      {"Archive created: orvalt_logs_1.tar.gz", true}, {"Archive created: ../../etc/passwd", false},
      {"Archive created: $(reboot)", false},           {"Archive created: ..", false},
      {"Archive created: a'b.tar.gz", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    // A fresh script and factory are made for each case, so commands from earlier cases are not
    // counted. calls() and ran() read the reassigned script member.
    script = std::make_shared<lib::FakeClientScript>();
    lib::ScopedClientFactory f{lib::FakeClientFactory(script)};
    script->On("log_archiver.sh", "Orvalt log archiver\n" + c.printed + "\n\n");
    script->On("test -f /opt", "File exists\n");
    script->On("test -d", "Dir exists\n");
    script->On(" cp ", "File copied\n");
    Error err = orvalt::ExecLogsCmdOnSingleHost(TestHost("10.0.0.5"));
    if (!c.used) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), "log bundle not found");
      // Only the archiver command was recorded, so a refused name stops the flow before any cp or
      // copy.
      EXPECT_EQ(script->Commands().size(), 1u);  // nothing after the archiver
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    std::vector<lib::FakeCall> scp = calls("ScpCopyFromRemote");
    ASSERT_EQ(scp.size(), 1u);
    // The host is inserted before .tar.gz: orvalt_logs_1.tar.gz becomes
    // orvalt_logs_1.10.0.0.5.tar.gz.
    EXPECT_EQ(scp[0].arg, dir.Join("logs/orvalt_logs_1.10.0.0.5.tar.gz"));
    EXPECT_TRUE(ran("sudo chown admin " + std::string(kScratch) + "/orvalt_logs_1.tar.gz"));
  }
}

// A "not running" archiver failure falls back to the container's console log. Because the scratch
// folder is reported missing, it must be created before the logs redirect writes into it.
TEST_F(ProductLogsTest, StoppedOrvaltContainerGivesItsConsoleLogIntoAnExistingScratchFolder) {
  script->On("log_archiver.sh", "Error response from daemon: Container abc is not running", kExit1);
  script->On("test -d", "Dir does not exist\n");
  script->On("id -gn", "qgroup\n");
  script->On(" logs ", "File exists\n");
  ASSERT_FALSE(orvalt::ExecLogsCmdOnSingleHost(TestHost("10.0.0.5")));
  EXPECT_EQ(out.str(), "Status: Not Running\nFetching container logs of Orvalt... \n");
  const std::vector<std::string> cmds = script->Commands();
  // Both indexes start at cmds.size(), meaning not found. mkdir keeps the first match and logsCmd
  // the last.
  size_t mkdir = cmds.size(), logsCmd = cmds.size();
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (cmds[i].find("mkdir -p " + std::string(kScratch)) != std::string::npos && mkdir == cmds.size())
      mkdir = i;
    if (cmds[i].find(" logs orvalt > ") != std::string::npos) logsCmd = i;
  }
  ASSERT_LT(logsCmd, cmds.size());
  EXPECT_LT(mkdir, logsCmd);
  std::vector<lib::FakeCall> scp = calls("ScpCopyFromRemote");
  ASSERT_EQ(scp.size(), 1u);
  EXPECT_EQ(scp[0].arg, dir.Join("logs/orvalt-pe.10.0.0.5.log.tar.gz"));
}

// "No such container" only prints Not Deployed, and no command runs after the archiver.
TEST_F(ProductLogsTest, MissingOrvaltContainerOnlySaysSo) {
  script->On("log_archiver.sh", "Error: No such container: orvalt", kExit1);
  ASSERT_FALSE(orvalt::ExecLogsCmdOnSingleHost(TestHost("10.0.0.5")));
  EXPECT_EQ(out.str(), "Status: Not Deployed\n");
  EXPECT_EQ(script->Commands().size(), 1u);
}

// LastWordOfOutput skips trailing blank lines and spaces, and whitespace-only input gives "". The
// name cases show a leading run of dots is accepted, while empty, "." and "..", separators,
// spaces, ';' and non-ASCII are refused.
TEST(ProductLogsText, LastWordAndPlainNames) {
  EXPECT_EQ(LastWordOfOutput("a\nArchive created: x.tar.gz  \n\n \n"), "x.tar.gz");
  EXPECT_EQ(LastWordOfOutput("one"), "one");
  EXPECT_EQ(LastWordOfOutput("\n  \n"), "");
  for (const char* ok : {"a.tar.gz", "A-b_c.9", "...x"}) EXPECT_TRUE(IsPlainArchiveName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "a b", "a;b", "é"})
    EXPECT_FALSE(IsPlainArchiveName(bad)) << bad;
}

// CheckUpdateUsage returns "" when the input is fine, the "none" text when no flag is set, and
// "Invalid Input:" with a stray argument.
TEST(SarnexUpdateChecks, UsageAndLevels) {
  struct Case {
    std::vector<std::string> args;
    bool level, refresh, proxy;
    std::string want;
  };
  const std::string none = "At least one of --log-level, --refresh, or --proxy-auth must be provided.";
  const std::vector<Case> cases = {
      {{}, false, false, false, none}, {{"extra"}, true, false, false, "Invalid Input: extra"},
      {{}, true, false, false, ""},    {{}, false, true, false, ""},
      {{}, false, false, true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sarnex::CheckUpdateUsage(c.args, c.level, c.refresh, c.proxy), c.want);
  // Levels print in ascending key order; 1 has no entry.
  EXPECT_EQ(sarnex::LogLevelTableText(), "map[0:off 2:error 3:warn 4:info 5:debug 6:trace]");
  // Only the exact keys 0 and 2 to 6 pass. 1, 7, padding, a leading zero, names and negatives are
  // refused.
  for (const char* ok : {"0", "2", "3", "4", "5", "6"}) EXPECT_TRUE(sarnex::IsValidSarnexLogLevel(ok)) << ok;
  for (const char* bad : {"1", "7", "", "04", "4 ", "info", "-1"})
    EXPECT_FALSE(sarnex::IsValidSarnexLogLevel(bad)) << bad;
}

}  // namespace
}  // namespace quarn::cmd

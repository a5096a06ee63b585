/*
 * Tests the remote file helpers against a FakeClient that records every command and answers from a
 * shared FakeClientScript. Each test registers replies for matching commands with On, calls the
 * helpers, and compares the recorded command strings and logs. The cases cover backslash-to-slash
 * conversion, quoting of paths with blanks or quotes, the existence check that must come before
 * any removal, and whether sudo is used per the host's NoSudo permission.
 */
#include "quarnLib/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/clock.h"
#include "common/console.h"
#include "common/env.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"
#include "quarnLib/hostScripts.h"
#include "quarnLib/knownHosts.h"
#include "quarnLib/localClient.h"
#include "quarnLib/loginChain.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/sshClient.h"
#include "quarnLib/sudoPipe.h"
#include "support/scopedEnv.h"
#include "support/tempDir.h"

namespace quarn::lib {
namespace {

namespace fs = std::filesystem;
using logging::Level;
using logging::testing::CaptureScope;

using testsupport::ScopedEnv;
using testsupport::TempDir;

// ---- Remote file helpers (through the recording client) -----------------------------------

class RemoteFilesTest : public ::testing::Test {
 protected:
  // The script is shared, so commands sent through any client copy are visible to the test.
  RemoteFilesTest() : script_(std::make_shared<FakeClientScript>()) {
    host_.Address = "10.0.0.5";
    host_.SSHUser = "deploy";
  }
  FakeClient client() { return FakeClient(host_, script_); }
  ContainerHost host_;
  std::shared_ptr<FakeClientScript> script_;
};

// rm runs only after the test reports "File exists". Quoted segments keep the blank intact, while
// "*" stays outside the quotes so the remote shell still expands it.
TEST_F(RemoteFilesTest, RemoveFileTestsThenRemovesWithSlashesAndPatterns) {
  script_->On("test -f", "File exists\n");
  FakeClient c = client();
  CaptureScope logs;
  RemoveRemoteFilesCopied(c, "var\\lib\\quarn\\tmp\\x.sh");
  RemoveRemoteFilesCopied(c, "/srv/my dir/vpn_config*");
  EXPECT_EQ(script_->Commands(),
            (std::vector<std::string>{
                "test -f var/lib/quarn/tmp/x.sh && echo File exists || echo File does not exist ",
                "sudo rm var/lib/quarn/tmp/x.sh",
                "test -f '/srv/my dir'/'vpn_config'* && echo File exists || echo File does not exist ",
                "sudo rm '/srv/my dir'/'vpn_config'*",
            }));
  EXPECT_TRUE(logs.Has("file", Level::Debug, "Deleted var/lib/quarn/tmp/x.sh in host"));
  EXPECT_TRUE(logs.Has("file", Level::Info, "file to remove: var/lib/quarn/tmp/x.sh"));
}

// Neither "File does not exist" nor a failed test command leads to rm, so only the two test
// commands are recorded.
TEST_F(RemoteFilesTest, MissingFileOrFailedTestRemovesNothing) {
  script_->On("test -f /a", "File does not exist\n");
  script_->On("test -f /b", "", NewError("failed to execute command: x"));
  FakeClient c = client();
  CaptureScope logs;
  RemoveRemoteFilesCopied(c, "/a");
  RemoveRemoteFilesCopied(c, "/b");
  EXPECT_EQ(script_->Commands().size(), 2u);
  EXPECT_TRUE(logs.Has("file", Level::Error, "Error while checking for shared file:/b"));
  for (const auto& m : logs.Messages()) EXPECT_EQ(m.find("Deleted"), std::string::npos);
}

// A single quote becomes '"'"' inside single quotes. CreateRemoteDir takes the sudo choice from
// its host argument, so toggling NoSudo affects the same client. It looks up the user's primary
// group with id -gn before mkdir and chown.
TEST_F(RemoteFilesTest, DirectoryOperationsQuoteAndFollowPermissions) {
  script_->On("test -d", "Dir exists\n");
  script_->On("id -gn", "staff\n");
  host_.Permissions.FileOperations.NoSudo = true;
  FakeClient c = client();
  RemoveRemoteDirCopied(c, "/srv/it's", host_);
  Result<bool> exists = CheckIfRemoteDirExists(c, "C:\\x y");
  ASSERT_TRUE(exists.ok());
  EXPECT_TRUE(*exists);
  EXPECT_FALSE(CreateRemoteDir(c, "/opt/gw/var", host_));
  host_.Permissions.FileOperations.NoSudo = false;
  EXPECT_FALSE(CreateRemoteDir(c, "/opt/gw/var", host_));
  EXPECT_EQ(script_->Commands(),
            (std::vector<std::string>{
                "test -d '/srv/it'\"'\"'s' && echo Dir exists || echo Dir does not exist ",
                "rm -rf '/srv/it'\"'\"'s'",
                "test -d 'C:/x y' && echo Dir exists || echo Dir does not exist",
                "id -gn deploy",
                "mkdir -p /opt/gw/var && chown deploy:staff /opt/gw/var",
                "id -gn deploy",
                "sudo mkdir -p /opt/gw/var && sudo chown deploy:staff /opt/gw/var",
            }));
}

// A failed group lookup returns a wrapped error and sends no mkdir. "Dir does not exist" gives ok
// with false, so exactly two commands are recorded.
TEST_F(RemoteFilesTest, PrimaryGroupFailureCreatesNothing) {
  script_->On("id -gn", "id: 'deploy': no such user\n", NewError("failed to execute command: exit status 1"));
  script_->On("test -d", "Dir does not exist\n");
  FakeClient c = client();
  Error e = CreateRemoteDir(c, "/opt/gw", host_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(),
            "failed to fetch primary group for user deploy: failed to execute command: exit status 1");
  Result<bool> exists = CheckIfRemoteDirExists(c, "/nope");
  ASSERT_TRUE(exists.ok());
  EXPECT_FALSE(*exists);
  EXPECT_EQ(script_->Commands().size(), 2u);
}

}  // namespace
}  // namespace quarn::lib

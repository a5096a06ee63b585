/*
 * Tests the SSH connection helpers and NewSSHClient's failure paths without a real SSH server.
 * Pure helpers for ports, environment references, tilde expansion and known_hosts names are
 * checked against expected strings. SilentListener opens a loopback TCP port that accepts
 * connections but never sends anything, so a login stalls until the test timeout set by
 * SetSSHConnectTimeoutForTest. The connection tests then check the error text, the elapsed time,
 * leaked descriptors, known_hosts creation and its modes, quiet-mode prompting, and a FIFO given
 * as the key file.
 */
#include "quarnLib/client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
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

// ---- Connection helpers -----------------------------------------------------------------

TEST(ConnectionHelpers, AddressPortAndEnvironmentReferences) {
  CaptureScope logs;
  // An empty port falls back to 22, while a given port is used as it is. Both log a debug line
  // ending in a space.
  EXPECT_EQ(AddDefaultPort22IfNoUserDefinedPort("10.0.0.5", ""), "10.0.0.5:22");
  EXPECT_EQ(AddDefaultPort22IfNoUserDefinedPort("10.0.0.5", "2222"), "10.0.0.5:2222");
  EXPECT_TRUE(logs.Has("file", Level::Debug, "Using default SSH port 22 to connect to 10.0.0.5 "));
  EXPECT_TRUE(logs.Has("file", Level::Debug, "Using user defined SSH port 2222 to connect to 10.0.0.5 "));

  ScopedEnv user("QUARN_TEST_USER", "ops");
  ScopedEnv unset("QUARN_TEST_UNSET", nullptr);
  struct Case {
    std::string in, out;
  } cases[] = {{"${QUARN_TEST_USER}", "ops"},
               {"${QUARN_TEST_UNSET}", ""},
               {"${}", "${}"},
               {"$QUARN_TEST_USER", "$QUARN_TEST_USER"},
               {"x${QUARN_TEST_USER}", "x${QUARN_TEST_USER}"},
               {"plain", "plain"}};
  // Only a value that is exactly ${NAME} is expanded, and an unset name gives an empty string. The
  // $NAME form and embedded references are left untouched.
  for (const auto& c : cases) EXPECT_EQ(ExpandWholeEnvReference(c.in), c.out) << c.in;

  EXPECT_EQ(KnownHostsNormalize("10.0.0.5", 22), "10.0.0.5");
  // Port 22 gives the bare host. Any other port gives the bracketed [host]:port form used in
  // known_hosts files.
  EXPECT_EQ(KnownHostsNormalize("10.0.0.5", 2222), "[10.0.0.5]:2222");
}

TEST(ConnectionHelpers, KeyPathExpansion) {
  ScopedEnv home("HOME", "/home/tester");
  ScopedEnv dir("QUARN_TEST_KEYS", "/keys");
  ScopedEnv unset("QUARN_TEST_UNSET", nullptr);
  struct Case {
    std::string in, out;
  } cases[] = {
      {"~/.ssh/id_rsa", "/home/tester/.ssh/id_rsa"},
      {"~", "/home/tester"},
      {"~\\.ssh\\id", "/home/tester\\.ssh\\id"},
      {"$HOME/.ssh/id_rsa", "/home/tester/.ssh/id_rsa"},
      {"${QUARN_TEST_KEYS}/id", "/keys/id"},
      {"$QUARN_TEST_KEYS/id", "/keys/id"},
      {"/a/$QUARN_TEST_UNSET/b", "/a//b"},
      {"%USERPROFILE%\\.ssh\\id", "%USERPROFILE%\\.ssh\\id"},
      {"", ""},
  };
  // A leading "~", $NAME and ${NAME} expand, and an unset variable gives an empty string.
  // Backslashes and %NAME% are left as they are.
  for (const auto& c : cases) {
    Result<std::string> r = ExpandShellEnvAndTilde(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r, c.out) << c.in;
  }
  // "~user" is refused rather than looked up.
  EXPECT_FALSE(ExpandShellEnvAndTilde("~ops/.ssh/id").ok());
  Result<std::string> kh = GetKnownHostsFile();
  ASSERT_TRUE(kh.ok());
  EXPECT_EQ(*kh, "/home/tester/.ssh/known_hosts");
}

// ---- Connection failures against local listeners ---------------------------------------

// A TCP listener on 127.0.0.1 that accepts connections and never says a word.
class SilentListener {
 public:
  SilentListener() {
    // Non-blocking, so Accepted can drain the backlog and return instead of waiting.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is zero, so the kernel picks a free port, which getsockname then reads back.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }
  // Takes the connections made so far (closed ones included) and counts them.
  int Accepted() {
    int n = 0;
    // The loop keeps accepting until accept4 fails with something other than EINTR, such as no
    // pending connection. EINTR retries.
    for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0 || errno == EINTR;) {
      if (c >= 0) {
        close(c);
        ++n;
      }
    }
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

ContainerHost loopbackHost(int port) {
  ContainerHost h;
  h.Address = "127.0.0.1";
  h.SSHPort = std::to_string(port);
  h.SSHUser = "nobody";
  h.SSHPassword = "not-used";
  h.SSHQuietMode = true;
  return h;
}

TEST(SSHConnect, ClosedPortFailsTheReachabilityProbe) {
  int port;
  {
    // Destroying the listener closes the port, so the connect below is refused.
    SilentListener l;  // a port that was just free and is closed again
    port = l.port();
  }
  Result<std::unique_ptr<SSHClient>> c = NewSSHClient(loopbackHost(port));
  ASSERT_FALSE(c.ok());
  std::string addr = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(c.error().Message(), "connectivity check failed: unable to reach " + addr + ": dial tcp " + addr +
                                     ": connect: connection refused");
}

TEST(SSHConnect, StalledHandshakeTimesOutAndKnownHostsIsCreatedOwnerOnly) {
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
  // A one-second connect timeout keeps the stalled handshake short. It is set back to 0 before any
  // ASSERT can end the test early.
  SetSSHConnectTimeoutForTest(1);
  SilentListener l;
  CaptureScope logs;
  // Counts entries under /proc/self/fd. The iterator's own descriptor is counted in both
  // measurements alike.
  const auto openFds = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
  const auto fdsBefore = openFds();
  auto start = std::chrono::steady_clock::now();
  Result<std::unique_ptr<SSHClient>> c = NewSSHClient(loopbackHost(l.port()));
  auto took = std::chrono::steady_clock::now() - start;
  SetSSHConnectTimeoutForTest(0);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(
      c.error().Message().rfind("error while creating client config:authentication failure: dial tcp", 0), 0u)
      << c.error().Message();
  EXPECT_LT(took, std::chrono::seconds(15));
  // The probe's connection is the one the login attempt used, and none is left open.
  EXPECT_EQ(l.Accepted(), 1);
  EXPECT_EQ(openFds(), fdsBefore);

  std::string kh = home.path() + "/.ssh/known_hosts";
  struct stat st {};
  ASSERT_EQ(stat(kh.c_str(), &st), 0);
  // known_hosts is created with mode 0600 and its .ssh directory with mode 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home.path() + "/.ssh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(logs.Has("main", Level::Info, "\nCreated known hosts file: " + kh + " "));
  EXPECT_TRUE(logs.Has("file", Level::Info, "SSH: Trying password authentication"));
  // The password "not-used" must not appear in any log message.
  for (const auto& m : logs.Messages()) EXPECT_EQ(m.find("not-used"), std::string::npos) << m;
}

TEST(SSHConnect, HostKeyCheckOffLeavesTheKnownHostsFileAlone) {
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
  SetSSHConnectTimeoutForTest(1);
  SilentListener l;
  ContainerHost host = loopbackHost(l.port());
  host.HostKeyCheck = "0";
  Result<std::unique_ptr<SSHClient>> c = NewSSHClient(host);
  SetSSHConnectTimeoutForTest(0);
  ASSERT_FALSE(c.ok());
  // With HostKeyCheck set to "0", no .ssh directory is created at all.
  EXPECT_FALSE(fs::exists(home.path() + "/.ssh"));
}

TEST(SSHConnect, QuietModeWithoutPasswordFailsWithoutPrompt) {
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
  SilentListener l;
  ContainerHost host = loopbackHost(l.port());
  host.SSHPassword = "";
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out);
  Result<std::unique_ptr<SSHClient>> c = NewSSHClient(host);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(
      c.error().Message(),
      "error while creating client config:password authentication failure: interactive ssh password prompts "
      "are disabled in quiet mode");
  // Quiet mode fails on the empty password instead of prompting, so nothing is written to the
  // swapped console streams.
  EXPECT_EQ(out.str(), "");
}

// A pipe named as the key file is refused at once instead of holding the login.
TEST(SSHConnect, KeyFileThatIsAPipeIsRefusedWithoutWaiting) {
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
  const std::string fifo = home.path() + "/id_fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SetSSHConnectTimeoutForTest(1);
  SilentListener l;
  ContainerHost host = loopbackHost(l.port());
  host.SSHKeyPath = fifo;
  host.SSHPassword = "";
  CaptureScope logs;
  // The login runs on its own thread, so a login blocked opening the FIFO shows up as a timeout
  // and not as a hung test.
  auto login = std::async(std::launch::async, [&] { return NewSSHClient(host); });
  if (login.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the login waited on the pipe";
    // Let each blocked open of the pipe go (it then reads an empty file), so the test ends instead of
    // hanging.
    for (int i = 0; i < 200 && login.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
         ++i) {
      // Opening the write end releases a reader blocked in open. Closing it at once lets that
      // reader see end of file.
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
    }
  }
  Result<std::unique_ptr<SSHClient>> c = login.get();
  SetSSHConnectTimeoutForTest(0);
  ASSERT_FALSE(c.ok());
  // The FIFO is reported as not a regular file in a warning, and the login still fails.
  EXPECT_TRUE(logs.Has("file", Level::Warn, "Error loading private key: " + fifo + " is not a regular file"));
}

}  // namespace
}  // namespace quarn::lib

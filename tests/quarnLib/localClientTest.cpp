/*
 * Exercises the local client against real sh processes. It covers captured results,
 * console-printing variants, interactive runs, continuous and streaming output, Close from another
 * thread, no-op copies and a missing shell. The fixture builds a local host and a client from it.
 * Tests that change host_ afterwards must rebuild client_ for the change to count.
 * console::ScopedStreams points console input and output at string streams, so printed text can be
 * compared exactly.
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

// ---- Local client ---------------------------------------------------------------------

class LocalClientTest : public ::testing::Test {
 protected:
  LocalClientTest() {
    host_.Address = "127.0.0.1";
    host_.IsLocalHost = true;
    client_ = NewLocalClient(host_);
  }
  ContainerHost host_;
  std::unique_ptr<LocalClient> client_;
};

TEST_F(LocalClientTest, ResultCombinesStreamsAndReturnsBareErrors) {
  CmdResult r = client_->ExecCmdWithResult("echo out; echo err >&2; exit 3");
  EXPECT_EQ(r.output, "out\nerr\n");
  ASSERT_TRUE(r.error);
  // ExecCmdWithResult returns the bare exit status, with no prefix, while the output still holds
  // both streams in the order written.
  EXPECT_EQ(r.error.Message(), "exit status 3");

  // $0 is "sh", showing the command runs as an sh -c script.
  r = client_->ExecCmdWithResult("printf 'x%s' \"$0\"");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "xsh");

  // Sudo noise stays; the Podman notice goes only for docker lines.
  std::string notice = "Emulate Docker CLI using podman. Create /etc/containers/nodocker to quiet msg.";
  // This command text contains "docker", so the Podman notice line is dropped while the sudoers
  // line is kept. At the next call the command text has no "docker", so the same notice printed
  // through the variable stays.
  r = client_->ExecCmdWithResult("echo '" + notice + "'; echo '/etc/sudoers: bad'; echo docker-ok");
  EXPECT_EQ(r.output, "/etc/sudoers: bad\ndocker-ok\n");
  ScopedEnv n("QUARN_NOTICE", notice.c_str());
  r = client_->ExecCmdWithResult("echo \"$QUARN_NOTICE\"");
  EXPECT_EQ(r.output, notice + "\n");
}

TEST_F(LocalClientTest, ExecCmdShowsOutputOnTheConsoleAndWrapsErrors) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // ExecCmd sends stdout and stderr to the process's own streams, which the capture catches
  // separately.
  Error ok = client_->ExecCmd("echo hi; echo oops >&2");
  Error bad = client_->ExecCmd("exit 4");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "hi\n");
  EXPECT_EQ(err, "oops\n");
  ASSERT_TRUE(bad);
  // Failures from ExecCmd carry the "failed to execute command: " prefix around the bare status.
  EXPECT_EQ(bad.Message(), "failed to execute command: exit status 4");
}

TEST_F(LocalClientTest, InteractiveCommandCountsExitOneAsFailure) {
  EXPECT_FALSE(client_->ExecuteInteractiveCmd("true"));
  // Interactive failures quote the command text inside the message.
  Error e = client_->ExecuteInteractiveCmd("exit 1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "failed to execute command 'exit 1': exit status 1");
}

TEST_F(LocalClientTest, ContinuousOutputGoesToTheConsoleWithoutStderr) {
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out);
  // Only stdout reaches the console stream; "hidden" on stderr is dropped, and the error is the
  // bare exit status.
  Error e = client_->ExecuteCmdWithContOutput("echo a; echo hidden >&2; echo b; exit 2");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "exit status 2");
  EXPECT_EQ(out.str(), "a\nb\n");
}

TEST_F(LocalClientTest, CloseStopsAFollowerRunningOnAnotherThread) {
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out);
  std::atomic<bool> returned{false};
  Error result;
  // The follower keeps its pipe open in a child of the shell as well, and the
  // calling thread blocks SIGTERM (as a thread waiting for signals does).
  std::thread worker([&] {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    // The background sleep holds the output pipe after the foreground sleep dies, so Close must
    // end the whole process group, not just the shell, for the follower to return.
    result = client_->ExecuteCmdWithContOutput("echo started; sleep 30 & sleep 30; wait");
    returned = true;
  });
  // This polls up to 100 × 20 ms = 2 s for "started", so Close hits a command that is already
  // running.
  for (int k = 0; k < 100 && out.str().find("started") == std::string::npos; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto start = std::chrono::steady_clock::now();
  client_->Close();
  worker.join();
  EXPECT_TRUE(returned);
  // Returning within 5 s, though each sleep runs 30 s, shows Close ended the command early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(result);
  // Once closed, the client rejects further commands with ErrClientClosed.
  EXPECT_TRUE(client_->ExecCmdWithResult("true").error.Is(ErrClientClosed));
}

TEST_F(LocalClientTest, CloseKillsACommandThatIgnoresSigterm) {
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out);
  Error result;
  std::thread worker(
      [&] { result = client_->ExecuteCmdWithContOutput("trap '' TERM; echo started; sleep 30"); });
  for (int k = 0; k < 100 && out.str().find("started") == std::string::npos; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto start = std::chrono::steady_clock::now();
  client_->Close();
  worker.join();
  // The wider 8 s bound leaves room for the wait between the ignored SIGTERM and the kill, which
  // shows up as "signal: killed".
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(result.Message(), "signal: killed");
}

TEST_F(LocalClientTest, StreamingPrintsLinesAndSpinnerAndWrapsFailure) {
  std::istringstream in;
  std::ostringstream out;
  {
    // With a terminal as output, the client draws a spinner using carriage returns and the
    // clear-line escape.
    console::ScopedStreams streams(&in, &out, /*outIsTerminal=*/true);
    Error e = client_->ExecCmdWithStreaming("echo one; echo two >&2; sleep 0.3; exit 5", "vpnserver", false);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), "command execution failed: exit status 5");
  }
  std::string s = out.str();
  // Output opens with a newline before any streamed line.
  EXPECT_EQ(s.rfind("\n", 0), 0u);
  // Each streamed line first clears the spinner's line with \r\x1b[K.
  EXPECT_NE(s.find("\r\x1b[Kone\n"), std::string::npos) << s;
  EXPECT_NE(s.find("two\n"), std::string::npos) << s;
  // The 0.3 s sleep gives the spinner time to show at least its "-" and "\" frames.
  EXPECT_NE(s.find("\rProcessing... -"), std::string::npos) << s;
  EXPECT_NE(s.find("\rProcessing... \\"), std::string::npos) << s;
  // The last five bytes clear the spinner line and end it, so the terminal is left on a fresh
  // line.
  EXPECT_EQ(s.substr(s.size() - 5), "\r\x1b[K\n");

  // Piped: plain lines, the spinner's message once.
  out.str("");
  {
    // Without a terminal, the output has no control bytes.
    console::ScopedStreams streams(&in, &out);
    client_->ExecCmdWithStreaming("echo one; echo two >&2; sleep 0.3; exit 5", "vpnserver", false);
  }
  s = out.str();
  EXPECT_EQ(s.find('\r'), std::string::npos) << s;
  EXPECT_EQ(s.find('\x1b'), std::string::npos) << s;
  EXPECT_NE(s.find("one\n"), std::string::npos) << s;
  EXPECT_NE(s.find("two\n"), std::string::npos) << s;
  EXPECT_NE(s.find("Processing...\n"), std::string::npos) << s;
  // The first and last positions match, so "Processing..." was printed only once.
  EXPECT_EQ(s.find("Processing..."), s.rfind("Processing...")) << s;
}

TEST_F(LocalClientTest, StreamingSurvivesAnOverlongLine) {
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out);
  CaptureScope logs;
  // A 70000-byte line is too long for the line reader, so reading stops with a logged error.
  // Nothing after it, "after" included, is shown, yet the command's own result is still nil.
  Error e =
      client_->ExecCmdWithStreaming("head -c 70000 /dev/zero | tr '\\0' x; echo; echo after", "x", false);
  EXPECT_FALSE(e);
  EXPECT_TRUE(logs.Has("main", Level::Error, "Error reading stdout"));
  EXPECT_EQ(out.str().find("after"), std::string::npos) << out.str();
}

TEST_F(LocalClientTest, StreamingWithLogsRunsTheLogCommand) {
  // A docker stand-in on the search path answers the log command.
  TempDir bin;
  // This docker script prints its arguments after "log-line", showing exactly how the log command
  // was called.
  std::ofstream(bin.path() + "/docker") << "#!/bin/sh\necho \"log-line $*\"\n";
  fs::permissions(bin.path() + "/docker", fs::perms::owner_all);
  std::string path = bin.path() + ":" + std::getenv("PATH");
  ScopedEnv p("PATH", path.c_str());
  // With NoSudo, docker is called directly, and client_ is rebuilt because the constructor copied
  // the old host_.
  host_.Permissions.Docker.NoSudo = true;
  client_ = NewLocalClient(host_);
  FakeClock clock;
  ScopedClock scoped(&clock);
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out, /*outIsTerminal=*/true);
  Error e = client_->ExecCmdWithStreaming("echo run", "vpnserver", true);
  EXPECT_FALSE(e);
  std::string s = out.str();
  // While the command runs, log lines show on the spinner line after a "[LOGS]" prefix. When it
  // ends, the collected logs are printed once more in a block.
  EXPECT_NE(s.find("\r[LOGS] log-line logs vpnserver\n"), std::string::npos) << s;
  EXPECT_NE(s.find("[LOGS] Container logs while initializing:\nlog-line logs vpnserver\n\n"),
            std::string::npos)
      << s;
  // With logs on, no "Processing" spinner text is drawn.
  EXPECT_EQ(s.find("Processing"), std::string::npos);
}

TEST_F(LocalClientTest, CopiesDoNothingAndMissingFilesAreQuiet) {
  TempDir dir;
  std::string local = dir.path() + "/a.txt";
  std::ofstream(local) << "data";
  // Both copy calls report success but create no file.
  EXPECT_FALSE(client_->ScpCopy(local, dir.path() + "/b.txt", true));
  EXPECT_FALSE(client_->ScpCopyFromRemote(dir.path() + "/c.txt", local));
  EXPECT_FALSE(fs::exists(dir.path() + "/b.txt"));
  EXPECT_FALSE(fs::exists(dir.path() + "/c.txt"));

  CaptureScope logs;
  // A missing cleanup script returns nil and writes no log record.
  EXPECT_FALSE(client_->ExecCleanupScript(dir.path() + "/missing.sh"));
  EXPECT_TRUE(logs.Records().empty());

  // The install folder is redirected, so script lookup happens under dir/scripts, where nothing
  // exists.
  constants::SetInstallDirForTest(dir.path());
  Error e = client_->ExecScriptWithMode("perf_tune.sh", false);
  ASSERT_TRUE(e);
  EXPECT_TRUE(
      logs.Has("main", Level::Error,
               "The script 'perf_tune.sh' was not found at: " + dir.path() + "/scripts/perf_tune.sh"));
}

TEST_F(LocalClientTest, MissingShellFailsEveryCommand) {
  // With no sh on PATH, every call fails at start-up. ExecCmd adds its usual prefix to that error.
  ScopedEnv p("PATH", "/nonexistent");
  CmdResult r = client_->ExecCmdWithResult("true");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(), "exec: \"sh\": executable file not found in $PATH");
  EXPECT_EQ(client_->ExecCmd("true").Message(),
            "failed to execute command: exec: \"sh\": executable file not found in $PATH");
}

}  // namespace
}  // namespace quarn::lib

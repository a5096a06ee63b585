/*
 * Tests the sudo password pipe and the output filters around it. RewriteSudoCommand turns each
 * sudo that starts a command into a form that reads its password from stdin, and
 * SSHClient::prepareSudoStdin pairs that rewrite with one password line per rewritten occurrence.
 * The noise filters remove sudo configuration complaints and a fixed notice line from command
 * output. The streaming filter is fed chunks split mid-line to show that it judges only whole
 * lines and releases a trailing partial line only on flush.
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

// ---- Sudo pipe ------------------------------------------------------------------

TEST(RewriteSudoCommand, RewritesOnlyTheWordAtCommandStarts) {
  // Each case pairs an input with the expected rewritten text and the number of sudo words
  // rewritten. That count decides how many password lines are fed on stdin, as the next test
  // shows.
  struct Case {
    std::string in, out;
    int n;
  } cases[] = {
      {"sudo docker ps | sudo tee x", "sudo -S -p '' docker ps | sudo -S -p '' tee x", 2},
      {"sudo docker ps", "sudo -S -p '' docker ps", 1},
      {"a;sudo b&&sudo c||sudo d|sudo e",
       "a;sudo -S -p '' b&&sudo -S -p '' c||sudo -S -p '' d|sudo -S -p '' e", 4},
      {"(sudo x) && $(sudo y)", "(sudo -S -p '' x) && $(sudo -S -p '' y)", 2},
      {"test -d x\nsudo rm x", "test -d x\nsudo -S -p '' rm x", 1},
      {"visudo -c", "visudo -c", 0},
      {"echo pseudo x", "echo pseudo x", 0},
      {"echo 'sudo x' \"sudo y\"", "echo 'sudo x' \"sudo y\"", 0},
      {"echo 'it'\"'\"'s sudo x'", "echo 'it'\"'\"'s sudo x'", 0},
      {"echo \\'sudo x", "echo \\'sudo x", 0},
      {"sudo sh -c 'sudo x'", "sudo -S -p '' sh -c 'sudo x'", 1},
      {"sudo", "sudo", 0},
      {"docker ps", "docker ps", 0},
  };
  // Separators ;, &&, ||, |, a newline and subshell openers each start a new command. Words that
  // only contain sudo, text inside single or double quotes (including the '"'"' idiom), an escaped
  // quote, a nested sh -c string and a bare sudo with nothing after it are left alone.
  for (const auto& c : cases) {
    SudoRewrite r = RewriteSudoCommand(c.in);
    EXPECT_EQ(r.command, c.out) << c.in;
    EXPECT_EQ(r.occurrences, c.n) << c.in;
  }
}

TEST(PrepareSudoStdin, FeedsThePasswordOncePerRewrittenSudo) {
  ContainerHost host;
  host.Address = "10.0.0.5";
  // Only a non-empty password together with a true third argument turns rewriting on, as the loop
  // at the end of this test shows.
  auto withPassword = SSHClient::ForTest(host, "s3cret", true);
  // Two rewritten sudo words give two newline-terminated password lines, so each sudo -S reads its
  // own line from the shared stdin.
  SSHClient::SudoStdin p = withPassword->prepareSudoStdin("sudo docker ps | sudo tee x");
  EXPECT_EQ(p.command, "sudo -S -p '' docker ps | sudo -S -p '' tee x");
  EXPECT_EQ(p.input, "s3cret\ns3cret\n");
  // The password travels only on stdin and must never appear in the command text.
  EXPECT_EQ(p.command.find("s3cret"), std::string::npos);

  // With no sudo to rewrite, nothing is fed and input stays empty.
  p = withPassword->prepareSudoStdin("docker ps");
  EXPECT_EQ(p.command, "docker ps");
  EXPECT_EQ(p.input, "");

  // An empty password or a false third argument leaves the command exactly as written and stdin
  // empty, so sudo runs unchanged.
  for (auto& c : {SSHClient::ForTest(host, "", false), SSHClient::ForTest(host, "s3cret", false),
                  SSHClient::ForTest(host, "", true)}) {
    p = c->prepareSudoStdin("sudo docker ps");
    EXPECT_EQ(p.command, "sudo docker ps");
    EXPECT_EQ(p.input, "");
  }
}

// ---- Output filters ---------------------------------------------------------------

TEST(SudoNoise, FilterDropsConfigurationComplaintsOnly) {
  // Noise is a sudoers syntax-error line, a caret marker on its own with or without leading
  // blanks, and alias definition lines with any indentation.
  for (const char* noise :
       {"/etc/sudoers: syntax error near line 28 <<<", "   ^", "^", "Cmnd_Alias FOO = /bin/x",
        "  User_Alias X = a", "Host_Alias H = h", "Runas_Alias R = r"}) {
    EXPECT_TRUE(IsSudoNoiseLine(noise)) << noise;
  }
  // Near misses are kept: a double caret, an empty line, a sudoers path that does not start the
  // line, and an alias keyword with extra letters.
  for (const char* line : {"permission denied", "", "^^", "x /etc/sudoers", "Cmnd_Aliases"}) {
    EXPECT_FALSE(IsSudoNoiseLine(line)) << line;
  }
  // The caret line here is indented; only the plain error text survives StripSudoNoiseLines, and
  // it keeps its newline.
  std::string text = "/etc/sudoers: syntax error near line 28 <<<\n        ^\npermission denied\n";
  EXPECT_EQ(StripSudoNoiseLines(text), "permission denied\n");

  std::string shown;
  // The sink collects whatever the writer passes on; returning true reports a successful write.
  sudoNoiseFilterWriter w = NewSudoNoiseFilterWriter([&](const std::string& s) {
    shown += s;
    return true;
  });
  // Pieces arrive split anywhere; only whole lines are judged.
  EXPECT_TRUE(w.Write("/etc/sudo"));
  EXPECT_TRUE(w.Write("ers: syntax error near line 28 <<<\n     "));
  EXPECT_TRUE(w.Write("   ^\npermission den"));
  // No complete non-noise line has arrived yet: both noise lines were dropped, and the partial
  // "permission den" is still held back.
  EXPECT_EQ(shown, "");
  EXPECT_TRUE(w.Write("ied\ntail"));
  // Completing the line releases it, while "tail" has no newline and stays buffered.
  EXPECT_EQ(shown, "permission denied\n");
  // flush emits the held partial line even though it has no line feed.
  w.flush();
  EXPECT_EQ(shown, "permission denied\ntail");

  // A sink that returns false makes Write return false, so a caller can stop when the output side
  // fails.
  sudoNoiseFilterWriter failing = NewSudoNoiseFilterWriter([](const std::string&) { return false; });
  EXPECT_FALSE(failing.Write("line\n"));
}

TEST(FilterPodmanMessage, RemovesTheNoticeLines) {
  std::string notice = "Emulate Docker CLI using podman. Create /etc/containers/nodocker to quiet msg.";
  // Every notice line is removed, including a last one with no trailing newline, and the other
  // lines keep their newlines.
  EXPECT_EQ(FilterPodmanMessage(notice + "\nCONTAINER ID\n" + notice + "\nabc\n" + notice),
            "CONTAINER ID\nabc\n");
  // Text without the notice passes through unchanged.
  EXPECT_EQ(FilterPodmanMessage("nothing here\n"), "nothing here\n");
}

}  // namespace
}  // namespace quarn::lib

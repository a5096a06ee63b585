/*
 * Tests the helpers that build shell text for remote hosts: single-word quoting, remote paths and
 * glob patterns, sudo prefixes, home directory expansion and option splitting. Most cases compare
 * strings with expected text. Some tests also pass the result to a real shell through
 * RunTestCommand, to check that the shell reads back the original text as one word and that
 * unquoted syntax never runs. SplitOptionWords is checked for the inputs it accepts and for each
 * kind of shell syntax and control character it must refuse.
 */
#include "common/strings.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/ipAddress.h"
#include "quarnLib/localFiles.h"
#include "quarnLib/manifestCheck.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/url.h"
#include "quarnLib/validators.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "support/fileIo.h"
#include "support/runCommand.h"
#include "support/scopedEnv.h"
#include "support/tempDir.h"

namespace quarn::lib {
namespace {

namespace fs = std::filesystem;
using logging::Level;
using logging::testing::CaptureScope;

using testsupport::ReadFile;
using testsupport::RunTestCommand;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

// ---- Shell quoting, remote paths, prefixes -------------------------------------

TEST(ShellQuoteTest, QuotesAsOneWord) {
  // Words made only of the characters in the second case stay bare. Anything else, including the
  // empty string, is wrapped in single quotes. An embedded single quote closes the quoting,
  // appears inside double quotes, and reopens it, so "it's" becomes 'it' then "'" then 's',
  // joined.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"abc", "abc"},
      {"A-Z_a.z/0:9,@%+=", "A-Z_a.z/0:9,@%+="},
      {"", "''"},
      {" ", "' '"},
      {"base dir", "'base dir'"},
      {"it's", "'it'\"'\"'s'"},
      {"'", "''\"'\"''"},
      {"h\xC3\xA9llo", "'h\xC3\xA9llo'"},
      {"$(touch x); rm -rf ~", "'$(touch x); rm -rf ~'"},
      {"a*b", "'a*b'"},
  };
  for (const auto& c : cases) {
    // Streaming c.in names the failing input in the failure message.
    EXPECT_EQ(ShellQuote(c.in), c.want) << c.in;
  }
}

TEST(ShellQuoteTest, ShellReadsQuotedWordBack) {
  // The host's shell must see exactly one word holding the original text.
  for (std::string v : {"", " ", "a b", "it's", "''", "\"x\"", "$HOME `id` $(id)", "tab\there",
                        "h\xC3\xA9llo", "back\\slash", "new\nline", "*"}) {
    // printf '%s|' prints each argument followed by a bar. A value that split into two words would
    // print two bars, and an empty value that vanished would print a bare bar. Exactly the text
    // plus one bar proves the shell saw one word.
    std::string out = RunTestCommand("printf '%s|' " + ShellQuote(v));
    EXPECT_EQ(out, v + "|") << v;
  }
}

TEST(RemotePathTest, BackslashesBecomeSlashes) {
  // Every backslash becomes a forward slash, and nothing else changes.
  EXPECT_EQ(ToRemotePath("var\\lib\\quarn\\tmp\\x.sh"), "var/lib/quarn/tmp/x.sh");
  EXPECT_EQ(ToRemotePath("/already/fine"), "/already/fine");
}

// The directory part is quoted as a whole only when it needs it. Each literal run in the last
// segment is quoted on its own, while the stars between the runs stay bare so the shell expands
// them. A star in a directory part, or a path with no star, is quoted like a plain word.
TEST(RemotePathTest, QuoteRemotePattern) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/srv/base/var/lib/quarn/vpn_config*", "/srv/base/var/lib/quarn/'vpn_config'*"},
      {"C:\\base dir\\var\\lib\\quarn\\vpn_config*", "'C:/base dir/var/lib/quarn'/'vpn_config'*"},
      {"/d/it's*", "/d/'it'\"'\"'s'*"},
      {"/d/*x*y", "/d/*'x'*'y'"},
      {"vpn_config*", "'vpn_config'*"},
      {"/srv/tmp/x.sh", "/srv/tmp/x.sh"},
      {"var\\lib\\quarn\\tmp\\x.sh", "var/lib/quarn/tmp/x.sh"},
      {"/base dir/x.sh", "'/base dir/x.sh'"},
      {"/star*dir/file", "'/star*dir/file'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteRemotePattern(c.in), c.want) << c.in;
  }
}

TEST(RemotePathTest, PatternExpandsOnlyTheStarInTheShell) {
  TempDir tmp;
  // A folder name with a blank and shell syntax stays one literal word.
  std::string dir = tmp / "base dir;touch pwned";
  fs::create_directories(dir);
  WriteFile(dir + "/vpn_config_a.json", "{}");
  WriteFile(dir + "/other.json", "{}");
  std::string out = RunTestCommand("cd " + ShellQuote(tmp.path()) + " && ls -d " +
                                   QuoteRemotePattern(dir + "/vpn_config*"));
  EXPECT_EQ(out, dir + "/vpn_config_a.json\n");
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
  // The existence test of a single file succeeds for exactly one match.
  std::string test = "test -f " + QuoteRemotePattern(dir + "/vpn_config*") +
                     " && echo File exists || echo File does not exist ";
  // With one match the pattern expands to a single file, so test -f succeeds.
  EXPECT_EQ(RunTestCommand(test), "File exists\n");
  WriteFile(dir + "/vpn_config_b.json", "{}");
  // A second match hands test an extra argument, so it fails. The braces let the 2>/dev/null apply
  // to the whole list and drop test's complaint, leaving only the echo.
  EXPECT_EQ(RunTestCommand("{ " + test + "; } 2>/dev/null"), "File does not exist\n");
}

// A default host gets sudo on every command. The file NoSudo flag drops it from file, mkdir,
// chown, cp and rm, but not from docker or network. The Docker, Network and System flags leave rm
// under sudo.
TEST(CommandPrefixTest, SudoUnlessNoSudo) {
  ContainerHost withSudo;
  EXPECT_EQ(GetDockerCommand(withSudo), "sudo docker");
  EXPECT_EQ(GetFileCommand(withSudo, "tar -xzf a"), "sudo tar -xzf a");
  EXPECT_EQ(GetMkdirCommand(withSudo), "sudo mkdir");
  EXPECT_EQ(GetChownCommand(withSudo), "sudo chown");
  EXPECT_EQ(GetCpCommand(withSudo), "sudo cp");
  EXPECT_EQ(GetRmCommand(withSudo), "sudo rm");
  EXPECT_EQ(GetNetworkCommand(withSudo, "ip route add x"), "sudo ip route add x");

  ContainerHost fileOnly;
  fileOnly.Permissions.FileOperations.NoSudo = true;
  EXPECT_EQ(GetDockerCommand(fileOnly), "sudo docker");
  EXPECT_EQ(GetFileCommand(fileOnly, "tar -xzf a"), "tar -xzf a");
  EXPECT_EQ(GetMkdirCommand(fileOnly), "mkdir");
  EXPECT_EQ(GetChownCommand(fileOnly), "chown");
  EXPECT_EQ(GetCpCommand(fileOnly), "cp");
  EXPECT_EQ(GetRmCommand(fileOnly), "rm");
  EXPECT_EQ(GetNetworkCommand(fileOnly, "ip route"), "sudo ip route");

  ContainerHost dockerAndNet;
  dockerAndNet.Permissions.Docker.NoSudo = true;
  dockerAndNet.Permissions.Network.NoSudo = true;
  dockerAndNet.Permissions.System.NoSudo = true;
  EXPECT_EQ(GetDockerCommand(dockerAndNet), "docker");
  EXPECT_EQ(GetNetworkCommand(dockerAndNet, "ip route"), "ip route");
  EXPECT_EQ(GetRmCommand(dockerAndNet), "sudo rm");
}

// The user root maps to /root and any other user maps to /home/<user>. Every "~" and every "$HOME"
// is replaced, not only a leading one, as the case with three replacements shows.
TEST(ExpandHomeDirTest, RemoteHosts) {
  ContainerHost root;
  root.SSHUser = "root";
  ContainerHost ops;
  ops.SSHUser = "ops";
  struct Case {
    std::string path;
    // A reference member, bound to the locals root and ops, which outlive the array.
    const ContainerHost& host;
    std::string want;
  } cases[] = {
      {"~/work", root, "/root/work"},
      {"~/work", ops, "/home/ops/work"},
      {"$HOME/a", ops, "/home/ops/a"},
      {"$HOME/a", root, "/root/a"},
      {"/opt/quarn", ops, "/opt/quarn"},
      {"/opt/~x", ops, "/opt/~x"},                                // no leading "~" and no $HOME: unchanged
      {"~/a/~b/$HOME", ops, "/home/ops/a//home/opsb//home/ops"},  // every "~" is replaced
      {"~", ops, "/home/ops"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandHomeDir(c.path, c.host), c.want) << c.path;
  }
}

TEST(ExpandHomeDirTest, LocalHostUsesWorkstationHome) {
  ContainerHost local;
  local.IsLocalHost = true;
  local.SSHUser = "root";  // ignored for the workstation itself
  {
    ScopedEnv home("HOME", "/tmp/ws-home");
    // For a local host, the workstation's HOME variable supplies the directory, and SSHUser plays
    // no part.
    EXPECT_EQ(ExpandHomeDir("~/work", local), "/tmp/ws-home/work");
    EXPECT_EQ(ExpandHomeDir("$HOME/x", local), "/tmp/ws-home/x");
  }
  {
    // Without $HOME the password database answers.
    ScopedEnv home("HOME", nullptr);
    // The password database's answer differs between machines, so the test only checks that "~"
    // was replaced and that the suffix is kept.
    std::string got = ExpandHomeDir("~/work", local);
    EXPECT_NE(got, "~/work");
    EXPECT_TRUE(got.size() > 5 && got.substr(got.size() - 5) == "/work") << got;
  }
}

TEST(SplitOptionWordsTest, OptionsSplitLikeAShellWithoutExpansion) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V words;
  } cases[] = {
      {"", {}},
      {"  --memory 2g  -e 'A=b c' ", {"--memory", "2g", "-e", "A=b c"}},
      {"-e \"A=b \\\"c\\\" $HOME\" -e B=x\\ y", {"-e", "A=b \"c\" $HOME", "-e", "B=x y"}},
      {"-e ''", {"-e", ""}},
      {"--env=A=1\t--cpus 2", {"--env=A=1", "--cpus", "2"}},
  };
  for (const auto& c : cases) {
    // Each accepted text must split with no expansion, and quotes and backslashes are removed as a
    // shell would remove them.
    Result<V> got = SplitOptionWords(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.words) << c.text;
  }
  // Single quotes keep $( ), ;, | and & as literal text, so the split succeeds.
  EXPECT_EQ(*SplitOptionWords("-e 'A=$(not run);|&'"), (V{"-e", "A=$(not run);|&"}));
  // Unquoted or double-quoted operators, command substitutions, redirections, line breaks,
  // backslash-newline, parentheses, unclosed quotes and a trailing backslash all make the split
  // fail.
  for (const char* hostile : {"--memory 2g; touch /tmp/x", "-e A=$(id)", "-e \"A=$(id)\"", "-e A=`id`",
                              "-e \"A=`id`\"", "a | b", "a && b", "a & b", "a > /etc/x", "a < x", "a\nrm x",
                              "a\\\nb", "(a)", "-e 'unclosed", "-e \"unclosed", "x\\"}) {
    Result<V> got = SplitOptionWords(hostile);
    EXPECT_FALSE(got.ok()) << hostile;
  }
  // Control characters anywhere, quoted or not, and a backslash and line break
  // that a shell would drop to join "$" and "(id)".
  const std::pair<std::string, std::string> controls[] = {
      {"-e \"A=$\\\n(id)\"", "a line break"},
      {"-e 'a\nb'", "a line break"},
      {"-e \"a\rb\"", "a line break"},
      {std::string("-e 'A=\0'", 8), "a control character"},
      {"-e A=\x1b[2J", "a control character"},
      {"-e \"A=\x07\"", "a control character"},
      {"-e 'A=\xc2\x9b'", "a control character"},
      {"-e 'A=\xe2\x80\xae'", "a control character"},    // a right-to-left override
      {"-e A=\xe2\x80\xa8", "a control character"},      // a line separator
      {"-e \"A=\xe2\x81\xa6\"", "a control character"},  // an isolate
  };
  for (const auto& [text, what] : controls) {
    Result<V> got = SplitOptionWords(text);
    ASSERT_FALSE(got.ok()) << text;
    // The message names the kind of character found, followed by the same fixed explanation for
    // every case.
    EXPECT_EQ(got.error().Message(), what + " is not allowed in an option string: it may only hold options");
  }
}

}  // namespace
}  // namespace quarn::lib

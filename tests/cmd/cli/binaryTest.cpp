// Start-up through the real program, copied into a temporary install folder.
// The program is found through the environment variable QUARN_BIN (or the
// build's own path when the build defines QUARN_BIN_DEFAULT).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "cmd/cli/root.h"
#include "cmd/groups.h"
#include "cmd/quarnBinary.h"
#include "cmd/support.h"
#include "constants/constants.h"
#include "support/runCommand.h"
#include "support/tarArchive.h"
#include "support/tmuxServer.h"

// Declared so that posix_spawn can hand the test's own environment to the program in
// PasswordsAreRemovedFromTheProcessList.
extern char** environ;

namespace quarn::cmd {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using Words = std::vector<std::string>;

using Outcome = quarn::testsupport::ProgramOutcome;

// Each test gets two fresh folders: `install`, holding a copy of the program and an empty logs
// folder, and `io`, holding inputs, outputs and scripts. The program resolves its logs and default
// manifests against `install`, so tests never see each other's files.
class BinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bin = testsupport::QuarnBinaryPath();
    // An empty path or a missing file skips the test rather than failing it.
    if (bin.empty() || !fs::exists(bin)) GTEST_SKIP() << "set QUARN_BIN to the quarn program";
    exe = install.Join("quarn");
    // A copy, not a link: the messages checked below name `install.Join("logs")`, so the program
    // must see `install` as its installation.
    fs::copy_file(bin, exe);
    // The logs folder lets ordinary commands pass the installation check; tests that want it
    // missing remove it themselves.
    fs::create_directory(install.Join("logs"));
  }

  // Runs the program with `args`, standard input read from `input`.
  Outcome Run(const Words& args, const std::string& input = "") {
    // `input` is fed as standard input; the returned status, `out` and `err` are what every test
    // checks.
    return quarn::testsupport::RunProgram(exe, args, input, io.path());
  }

  std::string mainLog() const { return ReadFile(install.Join("logs/quarn.log")); }
  std::string auditLog() const { return ReadFile(install.Join("logs/quarn-audit.log")); }
  // Removing both logs before a run means later finds only match lines written by that run;
  // fs::remove just returns false when a file is already absent.
  void clearLogs() const {
    fs::remove(install.Join("logs/quarn.log"));
    fs::remove(install.Join("logs/quarn-audit.log"));
  }
  // A default manifest that names its product (deliberately incomplete, so
  // that no command can reach a host with it).
  std::string writeDefault(const std::string& name, const std::string& section) const {
    // For example, writeDefault("fr_manifest.yml", "ferrow_server") writes the section key, then
    // an empty image_name, and returns the path, which callers later remove or pass with -m.
    return install.Write(name, section + ":\n  image_name: ''\n");
  }

  // The command tree as the installed program builds it (its defaults name the install folder).
  std::unique_ptr<Command> installedTree() const {
    // Pointing the in-process install folder at `install` makes the help texts built here name the
    // same default paths as the program's own, so they can be compared byte for byte.
    constants::SetInstallDirForTest(install.path());
    return NewQuarnCommand();
  }

  TempDir install;
  TempDir io;
  std::string exe;
};

// Compared with rfind(..., 0) == 0, which is a prefix test on the group's help output.
const std::string ferrowHelpStart = "CLI to deploy and manage Ferrow containers\n\nUsage:\n";

TEST_F(BinaryTest, SpecialWordsWorkWithoutTheLogsFolder) {
  // The first pass keeps the logs folder; the second removes it, and it stays removed, so version,
  // help and about are shown to need no logs folder.
  for (bool withLogs : {true, false}) {
    SCOPED_TRACE(withLogs ? "with logs" : "without logs");
    if (!withLogs) fs::remove_all(install.Join("logs"));
    Outcome version = Run({"version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Morvane CLI - quarn\n4.0.0.1162\n");

    // An unknown flag after help is ignored, not refused.
    Outcome help = Run({"help", "--whatever"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("CLI to deploy and manage containers based on the manifest file\n", 0), 0u);
    for (const char* listed : {"  about ", "  dovrel ", "  ferrow ", "  orvalt ", "  pelmar ", "  sarnex ",
                               "  version ", "-h, --help   Print help information"})
      EXPECT_NE(help.out.find(listed), std::string::npos) << listed;
    // The root help must not list a completion command.
    EXPECT_EQ(help.out.find("completion"), std::string::npos);

    Outcome about = Run({"about"});
    EXPECT_EQ(about.status, 0);
    EXPECT_EQ(about.out, AboutNotice());
  }
  // Guards against AboutNotice itself being empty, which would make the equality above trivially
  // true.
  EXPECT_NE(std::string(AboutNotice()).find("Morvane CLI - quarn"), std::string::npos);
}

TEST_F(BinaryTest, LeafRefusesUnknownFlag) {
  // A leaf command refuses an unknown flag with status 1, prints nothing on standard output, and
  // puts the error and its usage on standard error.
  Outcome about = Run({"about", "--nosuch"});
  EXPECT_EQ(about.status, 1);
  EXPECT_EQ(about.out, "");
  EXPECT_EQ(about.err.rfind("Error: unknown flag: --nosuch\nUsage:\n  quarn about [flags]\n", 0), 0u)
      << about.err;
}

TEST_F(BinaryTest, InstallationChecks) {
  writeDefault("fr_manifest.yml", "ferrow_server");
  // With a default manifest present, only the missing logs folder can stop the command, and its
  // message goes to standard output, not standard error.
  fs::remove_all(install.Join("logs"));
  Outcome o = Run({"ferrow"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "Directory: " + install.Join("logs") +
                       " does not exist. Please check if the quarn package is installed properly\n");
}

TEST_F(BinaryTest, GroupRunsPrintItsHelpAndDefaultsAreFound) {
  // With no arguments and no manifest at all, the error names the install folder that was
  // searched.
  Outcome none = Run({});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("No manifest file found in " + install.path()), std::string::npos) << none.err;

  // Only the other product's default exists, so a status for this product reports the exact
  // default path it expected.
  const std::string sx = writeDefault("sx_manifest.yml", "sarnex");
  Outcome missing = Run({"ferrow", "status"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Default manifest file not found for container 'ferrow': " +
                             install.Join("fr_manifest.yml")),
            std::string::npos)
      << missing.err;
  // Removed so that, from here on, the default written next is the only manifest.
  fs::remove(sx);

  const std::string fr = writeDefault("fr_manifest.yml", "ferrow_server");
  // With a single default manifest, an empty line, the group alone, an unknown group flag, a lone
  // -v and an explicit -h all print the group's help with status 0.
  for (const Words& line :
       {Words{}, Words{"ferrow"}, Words{"ferrow", "--zz"}, Words{"-v"}, Words{"ferrow", "-h"}}) {
    SCOPED_TRACE(::testing::PrintToString(line));
    clearLogs();
    Outcome o = Run(line);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind(ferrowHelpStart, 0), 0u) << o.out;
  }
  clearLogs();
  // An unknown word is logged as a product command: the program has inserted the product key and
  // `-m` with the default manifest's path before logging.
  Run({"nosuch"});
  EXPECT_NE(mainLog().find(exe + " ferrow nosuch -m " + fr), std::string::npos) << mainLog();
}

// A help request is answered before the installation and any manifest are looked
// at: at every depth, for every group, without a manifest and without the logs folder.
TEST_F(BinaryTest, HelpNeedsNoManifestAndNoLogsFolder) {
  fs::remove_all(install.Join("logs"));
  const std::unique_ptr<Command> tree = installedTree();
  const std::string mainLogPath = install.Join("logs/quarn.log");
  // The exact console warning printed once per run when the main log cannot be opened; every help
  // case expects it as the whole of standard error.
  const std::string warning = "failed to open " + mainLogPath +
                              " for write, falling back to console-only logging error=\"open " + mainLogPath +
                              ": no such file or directory\"\n";
  struct Case {
    Words line;
    Words command;  // whose help is printed (none: the root)
  };
  // Cases with -m nosuch.yml prove the manifest is never opened; "-vh" shows that a help letter
  // inside a cluster of short flags still counts as help.
  const std::vector<Case> cases = {
      {{"-h"}, {}},
      {{"--help"}, {}},
      {{"-v", "-h"}, {}},
      {{"deploy", "-h"}, {}},  // the product would come from a manifest: there is none
      {{"deploy", "-m", "nosuch.yml", "--help"}, {}},
      {{"ferrow", "-h"}, {"ferrow"}},
      {{"ferrow", "deploy", "--help"}, {"ferrow", "deploy"}},
      {{"ferrow", "show", "-h"}, {"ferrow", "show"}},
      {{"ferrow", "show", "report", "-h"}, {"ferrow", "show", "report"}},
      {{"ferrow", "-v", "status", "-m", "nosuch.yml", "-h"}, {"ferrow", "status"}},
      {{"ferrow", "deploy", "-y", "-u", "s3cr3t", "-h"}, {"ferrow", "deploy"}},
      {{"ferrow", "status", "-vh"}, {"ferrow", "status"}},
      {{"ferrow", "init", "-h"}, {"ferrow", "init"}},
      {{"orvalt", "-h"}, {"orvalt"}},
      {{"sarnex", "--help"}, {"sarnex"}},
      {{"pelmar", "-h"}, {"pelmar"}},
      {{"dovrel", "-h"}, {"dovrel"}},
      {{"pelmar", "status", "-h"}, {"pelmar", "status"}},
      {{"dovrel", "show", "docker", "--help"}, {"dovrel", "show", "docker"}},
      {{"sarnex", "init", "-h"}, {"sarnex", "init"}},
      {{"about", "-h"}, {"about"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    Outcome o = Run(c.line);
    EXPECT_EQ(o.status, 0);
    // The program's output must equal the help of the command the line resolves to, built
    // in-process from the same tree.
    EXPECT_EQ(o.out, Resolve(*tree, c.command).HelpText());
    EXPECT_EQ(o.err, warning);  // the missing logs folder, told once
  }

  Outcome version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Morvane CLI - quarn\n4.0.0.1162\n");
  EXPECT_EQ(version.err, warning);

  // A help switch read as a value, or after "--", is no help request: the line
  // needs the installation, and the missing folder is the one message.
  for (const Words& line : {Words{"ferrow", "deploy", "-m", "-h"}, Words{"ferrow", "status", "--", "-h"},
                            Words{"deploy", "--manifest-file", "-h"}, Words{"ferrow", "status"}}) {
    SCOPED_TRACE(::testing::PrintToString(line));
    Outcome o = Run(line);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Directory: " + install.Join("logs") +
                         " does not exist. Please check if the quarn package is installed properly\n");
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(BinaryTest, HelpWithoutAProductKeyTakesTheProductFromTheManifest) {
  // The single default manifest supplies the product for a line that has none.
  writeDefault("fr_manifest.yml", "ferrow_server");
  const std::unique_ptr<Command> tree = installedTree();
  Outcome o = Run({"deploy", "-h"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, Resolve(*tree, {"ferrow", "deploy"}).HelpText());
  // The logged command is normalised to the product key, the command path and --help, whatever
  // help switch was typed.
  EXPECT_NE(mainLog().find("command=\"" + exe + " ferrow deploy --help\""), std::string::npos) << mainLog();

  // The line is logged as the help it asks for: nothing typed after the command reaches the log.
  clearLogs();
  // Flags and values typed after the command, including a password value, are dropped from the
  // logged line.
  o = Run({"ferrow", "show", "report", "-m", "nosuch.yml", "-u", "s3cr3t", "-h"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, Resolve(*tree, {"ferrow", "show", "report"}).HelpText());
  EXPECT_NE(mainLog().find("command=\"" + exe + " ferrow show report --help\""), std::string::npos)
      << mainLog();
  EXPECT_EQ(mainLog().find("s3cr3t"), std::string::npos) << mainLog();
}

// Whether `text` redraws a line: a carriage return that is not the terminal's own
// line end ("\r\n").
bool rewritesALine(const std::string& text) {
  // Visits each '\r'; a bare one, or one at the very end, counts. For example, "10%\r20%" gives
  // true, while "a\r\nb" gives false.
  for (size_t k = text.find('\r'); k != std::string::npos; k = text.find('\r', k + 1))
    if (k + 1 >= text.size() || text[k + 1] != '\n') return true;
  return false;
}

// An Orvalt deploy on the workstation itself (a stand-in `docker` on the PATH that
// refuses the container start) draws its spinners on a terminal; a terminal whose
// TERM is "dumb" or unset gets plain lines on both streams, as a pipe does.
TEST_F(BinaryTest, DumbOrUnsetTermGetsPlainLinesOnATerminal) {
  // Skips when tmux is missing; the test needs a real terminal, which a tmux pane provides.
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  // A manifest aimed at the local host with a key file that is not a real key, and a
  // global_base_dir inside `install` so each case can reset it.
  install.Write("orvalt_manifest.yml",
                "version: \"4.0.0.1162\"\npermissions:\n  docker:\n    no_sudo: true\n"
                "orvalt_policy_engine:\n  image_name: orvalt.tar.gz\n"
                "  ssh_login_credentials:\n    ssh_user: admin\n    ssh_key_path: " +
                    install.Write("key", "not a key\n") +
                    "\n    ssh_port: 22\n  ssh_host_key_check: 0\n"
                    "  container_logging:\n    max_size: \"20M\"\n    max_num_files: \"3\"\n"
                    "  global_base_dir: " +
                    install.Join("base") +
                    "\n  java_heap_size:\n    xms: \"512m\"\n    xmx: \"1g\"\n"
                    "  hosts:\n    - address: 127.0.0.1\n      api_port: 9099\n");
  fs::create_directories(install.Join("images"));
  // An image archive whose only entry is a manifest.json naming one repo tag; the deploy loads it
  // before trying the container start.
  ASSERT_EQ(::quarn::testsupport::WriteTarArchive(
                install.Join("images/orvalt.tar.gz"),
                {{"manifest.json", R"([{"RepoTags":["orvalt:25.03.0.1"],"Layers":[]}])"}}),
            ARCHIVE_OK);
  fs::create_directories(install.Join("orvalt-config"));
  install.Write("orvalt-config/policies.json", "{}\n");
  fs::create_directories(io.Join("bin"));
  // The script exits 1 with a message on standard error only for "run"; every other subcommand
  // sleeps 0.4 s and succeeds, which gives the spinners time to draw.
  const std::string docker =
      io.Write("bin/docker",
               "#!/bin/sh\ncase \"$1\" in run) echo 'start refused' >&2; exit 1;; esac\n"
               "sleep 0.4\n");
  // owner_all includes the execute bit, so the PATH lookup can run the script.
  fs::permissions(docker, fs::perms::owner_all);

  struct Case {
    std::string name, termLine;
    bool animates;
  };
  // NO_COLOR is unset in every case, so only TERM decides whether the output animates.
  const std::vector<Case> cases = {
      {"xterm", "export TERM=xterm-256color; unset NO_COLOR", true},
      {"dumb", "export TERM=dumb; unset NO_COLOR", false},
      {"unset", "unset TERM NO_COLOR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the base folder the previous deploy may have created.
    fs::remove_all(install.Join("base"));
    const std::string raw = io.Join("raw-" + c.name);
    const std::string go = io.Join("go-" + c.name);
    // The script waits for the `go` file so that pipe-pane is attached before any output appears.
    // It then runs the deploy from `install` with `io`/bin first on PATH, echoes the exit status
    // as a marker, and sleeps so the pane stays open while it is read.
    const std::string script = io.Write(
        "run-" + c.name + ".sh", "while [ ! -e " + go + " ]; do sleep 0.05; done\ncd " + install.path() +
                                     "\nexport PATH=" + io.Join("bin") + ":$PATH\n" + c.termLine +
                                     "\n./quarn orvalt deploy -y\necho QUARN_EXIT=$?\nsleep 60\n");
    // Each case uses its own tmux server through a private socket.
    const ::quarn::testsupport::TmuxServer server(io.Join("tmux-" + c.name + ".sock"));
    // The session is 160 by 50 so that output lines do not wrap.
    ASSERT_EQ(server.Run("new-session -d -s t -x 160 -y 50 'bash " + script + "'"), 0);
    ::quarn::testsupport::TmuxKillAtExit kill{server};
    // -o toggles piping on for this pane; every byte the pane shows is appended to `raw`.
    ASSERT_EQ(server.Run("pipe-pane -t t -o 'cat >>" + raw + "'"), 0);
    // Creating the `go` file releases the waiting script.
    io.Write("go-" + c.name, "");
    std::string out;
    // Polls every 100 ms for up to 300 rounds (about 30 s) until the exit marker shows up.
    for (int k = 0; k < 300 && out.find("QUARN_EXIT=") == std::string::npos; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      out = ReadFile(raw);
    }
    // The refused start must end the deploy with status 1.
    ASSERT_NE(out.find("QUARN_EXIT=1"), std::string::npos) << out;
    EXPECT_NE(out.find("Loading the docker image"), std::string::npos) << out;
    EXPECT_NE(out.find("start refused"), std::string::npos) << out;
    // Animation is detected two ways: a carriage return that redraws a line, and any escape byte
    // at all.
    EXPECT_EQ(rewritesALine(out), c.animates) << out;
    EXPECT_EQ(out.find('\x1b') != std::string::npos, c.animates) << out;
  }
}

TEST_F(BinaryTest, PasswordsNeverReachLogsOrConsole) {
  writeDefault("fr_manifest.yml", "ferrow_server");
  const std::string sx = install.Write("sx.yml", "sarnex:\n  image_name: ''\n");
  const std::string secret = "s3cr3t";
  struct Case {
    Words line;
    // Only the product key followed by deploy puts the line in the audit log, as the last two
    // cases show.
    bool audited;  // the word after the product key is deploy
  };
  // Covers a separate value, a glued value, the = form, -u last in a short-flag cluster, both long
  // spellings, a second password flag, and lines where the product comes from a manifest.
  const std::vector<Case> cases = {
      {{"ferrow", "deploy", "-u", secret}, true},
      {{"ferrow", "deploy", "-u" + secret}, true},
      {{"ferrow", "deploy", "-u=" + secret}, true},
      {{"ferrow", "deploy", "-yu", secret}, true},
      {{"ferrow", "deploy", "-yu" + secret}, true},
      {{"ferrow", "deploy", "-dyu=" + secret}, true},
      {{"ferrow", "deploy", "--vantor-password=" + secret}, true},
      {{"ferrow", "deploy", "--vantor-password", secret}, true},
      {{"ferrow", "deploy", "-o", secret, "--outbound-proxy-password=" + secret}, true},
      {{"deploy", "-y", "--vantor-password", secret}, true},
      {{"deploy", "--pfx-password=" + secret, "-m", sx}, true},
      {{"ferrow", "-u", secret, "deploy"}, false},
      {{"-qu" + secret, "stop"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    clearLogs();
    Outcome o = Run(c.line);
    const std::string main = mainLog();
    const std::string audit = auditLog();
    // Every case, audited or not, leaves the redaction marker in the main log.
    EXPECT_NE(main.find("<REDACTED>"), std::string::npos) << main;
    // The secret must be absent from both logs and from both streams.
    for (const std::string* text : std::vector<const std::string*>{&main, &audit, &o.out, &o.err})
      EXPECT_EQ(text->find(secret), std::string::npos) << *text;
    if (c.audited) {
      EXPECT_NE(audit.find("---quarn ver 4.0.0.1162 started---"), std::string::npos) << audit;
      EXPECT_NE(audit.find("command : " + exe + " "), std::string::npos) << audit;
      EXPECT_NE(audit.find("<REDACTED>"), std::string::npos) << audit;
    } else {
      // Only deploy, destroy, restart and stop as the third word put the command line in the audit log.
      EXPECT_EQ(audit.find("command : "), std::string::npos) << audit;
    }
  }

  clearLogs();
  // With list, the -u value is not a password: it is logged as typed, and nothing reaches the
  // audit log.
  Run({"ferrow", "list", "-u", "alice"});
  EXPECT_NE(mainLog().find("ferrow list -u alice -m "), std::string::npos) << mainLog();
  EXPECT_EQ(auditLog(), "");

  // -u with no value, at the end of the line or followed by another flag, fails with status 1.
  for (const Words& line : {Words{"ferrow", "deploy", "-u"}, Words{"sarnex", "deploy", "-u", "-m", sx}}) {
    SCOPED_TRACE(::testing::PrintToString(line));
    Outcome o = Run(line);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Invalid or missing value for argument: -u"), std::string::npos) << o.err;
  }
}

TEST_F(BinaryTest, PasswordsAreRemovedFromTheProcessList) {
  writeDefault("fr_manifest.yml", "ferrow_server");
  writeDefault("sx_manifest.yml", "sarnex");
  // The manifest menu keeps the program waiting on its input (a pipe) while
  // its argument list is read back.
  std::signal(SIGPIPE, SIG_IGN);  // the program may be gone before its input is written
  // The program reads standard input from this pipe; the test keeps the write end, so the program
  // blocks at the manifest menu.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const std::string outPath = io.Join("out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard input refers to the read end in the child; closing both originals there means
  // that closing `writer` here gives the program end of input.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  // Standard output goes to a file that is polled for the menu prompt.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Passwords given three ways: as a separate value, glued inside a short-flag cluster, and in the
  // long = form.
  Words args = {exe, "status", "-u", "s3cr3t", "-yus3cr3t", "--vantor-password=s3cr3t", "-v"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[0]);
  const int writer = pipeFds[1];
  // Polls every 10 ms for up to 500 rounds (about 5 s) until the prompt shows the program is
  // waiting.
  for (int k = 0; k < 500 && ReadFile(outPath).find("Enter the number") == std::string::npos; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Read while the program is still blocked, so the rewritten argument list is the one on view.
  std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  // Answering the menu and closing the pipe lets the program finish before waitpid collects it.
  EXPECT_EQ(write(writer, "1\n", 2), 2);
  close(writer);
  int status = 0;
  waitpid(pid, &status, 0);
  // /proc cmdline separates words with NULs and ends with one, hence the trailing space in the
  // expected text.
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  // Each password value reads as six asterisks, the same count as the value's own characters here;
  // every other word is unchanged.
  EXPECT_EQ(cmdline, exe + " status -u ****** -yu****** --vantor-password=****** -v ");
}

TEST_F(BinaryTest, InitMenuReadsStandardInput) {
  // "7" is refused and the prompt repeats; "2" then selects the second container type.
  Outcome o = Run({"init"}, "7\n2\n");
  EXPECT_EQ(
      o.out.rfind("Select a container type to initialize:\n1. Ferrow\n2. Orvalt\n3. Sarnex\n4. Pelmar\n"
                  "5. Dovrel\nEnter the number of the container type: Invalid selection. Please enter 1, 2, "
                  "or 3, 4 or 5.\nEnter the number of the container type: ",
                  0),
      0u)
      << o.out;
  const std::string main = mainLog();
  // The log records the refused raw answer as well as the command line built from the valid
  // choice.
  EXPECT_NE(main.find("User selected container type: 7"), std::string::npos) << main;
  EXPECT_NE(main.find(exe + " orvalt init"), std::string::npos) << main;

  // One invalid answer followed by end of input ends the program with status 1.
  Outcome eof = Run({"init"}, "9\n");
  EXPECT_EQ(eof.status, 1);
  EXPECT_NE(eof.err.find("No container type selected: end of input"), std::string::npos) << eof.err;
}

TEST_F(BinaryTest, ManifestMenuReadsStandardInput) {
  writeDefault("fr_manifest.yml", "ferrow_server");
  const std::string sx = writeDefault("sx_manifest.yml", "sarnex");
  // "abc" is refused, and "2" picks the second manifest in the menu.
  Outcome o = Run({"status", "-y"}, "abc\n2\n");
  EXPECT_NE(o.out.find("Multiple manifests found. Please select a container type:\n1. Ferrow ("),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("Invalid choice. Please try again."), std::string::npos) << o.out;
  const std::string main = mainLog();
  // The command is logged with the chosen product key, -y, and -m pointing at the selected
  // manifest.
  EXPECT_NE(main.find(exe + " sarnex status -y -m " + sx), std::string::npos) << main;
  EXPECT_NE(main.find("User selected container number: 2"), std::string::npos) << main;
  EXPECT_NE(main.find("Auto-accept prompts setting has been enabled"), std::string::npos) << main;

  // Empty input means end of input at the first prompt, which fails with status 1.
  Outcome eof = Run({"status"}, "");
  EXPECT_EQ(eof.status, 1);
  EXPECT_NE(eof.err.find("No manifest selected: end of input"), std::string::npos) << eof.err;
}

}  // namespace
}  // namespace quarn::cmd

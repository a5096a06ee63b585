/*
 * Exercises the client layer end to end: sudo rewriting and password feeding, the filters for sudo
 * configuration noise and the Podman notice, generated script command lines, and the address,
 * environment and key-path helpers. It also covers SSH connect failures against loopback
 * listeners, the client factory, the local shell client, and the remote file helpers driven
 * through a recording fake. Process-wide settings such as PATH, HOME, console streams, logging,
 * the clock and the factory are changed only through scoped objects declared inside each test.
 * Tests that shorten the SSH connect timeout set it back to 0 before their assertions run.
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
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::lib {
namespace {

namespace fs = std::filesystem;
using logging::Level;
using logging::testing::CaptureScope;

using testsupport::ScopedEnv;
using testsupport::TempDir;

// ---- Sudo pipe ------------------------------------------------------------------

TEST(RewriteSudoCommand, RewritesOnlyTheWordAtCommandStarts) {
  // Each case gives the input, the expected rewrite and how many sudo words were rewritten. Only a
  // sudo at a command start (line start, or after ;, &&, ||, |, ( or $( ) gains -S -p ''. A sudo
  // inside quotes, inside a word such as visudo or pseudo, after an escaped quote, or standing
  // bare with no command is left as is.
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
  for (const auto& c : cases) {
    // The sudo nested in sh -c '...' sits inside single quotes, so only the outer one is rewritten
    // and occurrences is 1.
    SudoRewrite r = RewriteSudoCommand(c.in);
    EXPECT_EQ(r.command, c.out) << c.in;
    EXPECT_EQ(r.occurrences, c.n) << c.in;
  }
}

TEST(PrepareSudoStdin, FeedsThePasswordOncePerRewrittenSudo) {
  ContainerHost host;
  host.Address = "10.0.0.5";
  // ForTest takes a host, a sudo password and a flag; the loop below shows that the password is
  // fed only when it is non-empty and the flag is true.
  auto withPassword = SSHClient::ForTest(host, "s3cret", true);
  SSHClient::SudoStdin p = withPassword->prepareSudoStdin("sudo docker ps | sudo tee x");
  EXPECT_EQ(p.command, "sudo -S -p '' docker ps | sudo -S -p '' tee x");
  // Two rewritten sudo words mean the password is written twice on standard input, each copy
  // followed by a newline, while the command text never carries it.
  EXPECT_EQ(p.input, "s3cret\ns3cret\n");
  EXPECT_EQ(p.command.find("s3cret"), std::string::npos);

  // With no sudo in the command, nothing is rewritten and no input is prepared.
  p = withPassword->prepareSudoStdin("docker ps");
  EXPECT_EQ(p.command, "docker ps");
  EXPECT_EQ(p.input, "");

  // An empty password, a false flag, or both leaves the command untouched and the input empty.
  for (auto& c : {SSHClient::ForTest(host, "", false), SSHClient::ForTest(host, "s3cret", false),
                  SSHClient::ForTest(host, "", true)}) {
    p = c->prepareSudoStdin("sudo docker ps");
    EXPECT_EQ(p.command, "sudo docker ps");
    EXPECT_EQ(p.input, "");
  }
}

// ---- Output filters ---------------------------------------------------------------

TEST(SudoNoise, FilterDropsConfigurationComplaintsOnly) {
  // Noise means the sudoers syntax-error report, a caret line made of blanks and a single ^, and
  // lines that start, after leading blanks, with one of the four Alias keywords followed by a
  // space.
  for (const char* noise :
       {"/etc/sudoers: syntax error near line 28 <<<", "   ^", "^", "Cmnd_Alias FOO = /bin/x",
        "  User_Alias X = a", "Host_Alias H = h", "Runas_Alias R = r"}) {
    EXPECT_TRUE(isSudoNoiseLine(noise)) << noise;
  }
  // Near misses stay: a doubled caret, an empty line, /etc/sudoers appearing mid-line, and a
  // keyword with extra letters such as Cmnd_Aliases.
  for (const char* line : {"permission denied", "", "^^", "x /etc/sudoers", "Cmnd_Aliases"}) {
    EXPECT_FALSE(isSudoNoiseLine(line)) << line;
  }
  // Whole noise lines are dropped together with their newline, and the remaining lines keep their
  // order.
  std::string text = "/etc/sudoers: syntax error near line 28 <<<\n        ^\npermission denied\n";
  EXPECT_EQ(stripSudoNoiseLines(text), "permission denied\n");

  std::string shown;
  // The writer buffers partial lines and passes each finished line that is not noise to the
  // callback.
  sudoNoiseFilterWriter w = newSudoNoiseFilterWriter([&](const std::string& s) {
    shown += s;
    return true;
  });
  // Pieces arrive split anywhere; only whole lines are judged.
  EXPECT_TRUE(w.Write("/etc/sudo"));
  EXPECT_TRUE(w.Write("ers: syntax error near line 28 <<<\n     "));
  EXPECT_TRUE(w.Write("   ^\npermission den"));
  // Nothing has been forwarded yet: both lines completed so far are noise, and "permission den" is
  // still partial.
  EXPECT_EQ(shown, "");
  EXPECT_TRUE(w.Write("ied\ntail"));
  EXPECT_EQ(shown, "permission denied\n");
  // flush hands over the leftover tail even though it has no trailing newline.
  w.flush();
  EXPECT_EQ(shown, "permission denied\ntail");

  // A callback returning false makes Write report failure.
  sudoNoiseFilterWriter failing = newSudoNoiseFilterWriter([](const std::string&) { return false; });
  EXPECT_FALSE(failing.Write("line\n"));
}

TEST(FilterPodmanMessage, RemovesTheNoticeLines) {
  std::string notice = "Emulate Docker CLI using podman. Create /etc/containers/nodocker to quiet msg.";
  // Every copy of the notice is removed along with its newline where one follows; the last copy
  // has none, so the result ends right after abc\n.
  EXPECT_EQ(FilterPodmanMessage(notice + "\nCONTAINER ID\n" + notice + "\nabc\n" + notice),
            "CONTAINER ID\nabc\n");
  EXPECT_EQ(FilterPodmanMessage("nothing here\n"), "nothing here\n");
}

// ---- Script command lines -------------------------------------------------------------

TEST(ScriptCommands, PerfScriptLineFollowsFileOperationPermissions) {
  ContainerHost host;
  // With NoSudo set for file operations, the carriage-return strip, the rename and the chmod run
  // as the user, and only the script itself runs under sudo.
  host.Permissions.FileOperations.NoSudo = true;
  // The expected path is the shared folder for /opt/gw with tmp/perf_tune.sh appended.
  std::string shared = constants::GetSharedFolderAtRemote("/opt/gw");
  std::string p = "/opt/gw/var/lib/quarn/tmp/perf_tune.sh";
  EXPECT_EQ(GeneratePerfScriptCmd(shared, "perf_tune.sh", host), "tr -d '\\r' < " + p + " > " + p +
                                                                     ".tmp && mv " + p + ".tmp " + p +
                                                                     " && chmod 0744 " + p + " && sudo " + p);

  // Under sudo the steps run in one sudo: a password fed on standard input is read
  // once, never through the script's redirected input.
  host.Permissions.FileOperations.NoSudo = false;
  // The whole chain is wrapped in a single sudo sh -c. Each single quote of the inner text is
  // written as '"'"', so the rewriter finds exactly one sudo to feed.
  std::string line = GeneratePerfScriptCmd(shared, "perf_tune.sh", host);
  EXPECT_EQ(line, "sudo sh -c 'tr -d '\"'\"'\\r'\"'\"' < " + p + " > " + p + ".tmp && mv " + p + ".tmp " + p +
                      " && chmod 0744 " + p + " && " + p + "'");
  EXPECT_EQ(RewriteSudoCommand(line).occurrences, 1);

  // Backslashes and blanks in the folder.
  std::string odd = GeneratePerfScriptCmd("C:\\my dir\\var\\lib\\quarn", "x.sh", host);
  // Backslashes in the folder become slashes, and the check below shows that no backslash is left
  // before the m of "my dir".
  EXPECT_NE(odd.find("/my dir/var/lib/quarn/tmp/x.sh"), std::string::npos) << odd;
  EXPECT_EQ(odd.find('\\' + std::string("m")), std::string::npos) << odd;
}

TEST(ScriptCommands, ExecScriptLineRunsTheScriptWithCarriageReturnsRemoved) {
  // Run the line through a real shell with a stand-in sudo that runs its arguments.
  TempDir dir;
  std::string bin = dir.path() + "/bin";
  fs::create_directories(bin);
  // A sudo script that only execs its arguments lets the generated line run through a real shell
  // without privileges.
  std::ofstream(bin + "/sudo") << "#!/bin/sh\nexec \"$@\"\n";
  fs::permissions(bin + "/sudo", fs::perms::owner_all);
  // The folder name holds a single quote, which the generated line must quote correctly for the
  // shell to find the script.
  std::string folder = dir.path() + "/it's here";
  fs::create_directories(folder);
  std::string script = folder + "/setup.sh";
  // The script has CRLF line endings, so it prints ran:x only once its carriage returns have been
  // stripped.
  std::ofstream(script) << "#!/bin/sh\r\necho \"ran:$(printf x)\"\r\n";
  // The directory holding that sudo script goes first on PATH, so the shell finds it before any
  // other sudo.
  std::string path = bin + ":" + std::getenv("PATH");
  ScopedEnv p("PATH", path.c_str());

  std::string line = GenerateExecScriptCmd(script);
  // Exactly one sudo stands at a command start, so a password would be fed once.
  EXPECT_EQ(RewriteSudoCommand(line).occurrences, 1) << line;
  ContainerHost local;
  local.IsLocalHost = true;
  CmdResult r = NewLocalClient(local)->ExecCmdWithResult(line);
  ASSERT_FALSE(r.error) << r.output << line;
  EXPECT_EQ(r.output, "ran:x\n");
  std::ifstream cleaned(script);
  std::string text((std::istreambuf_iterator<char>(cleaned)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The generated line leaves the script at mode 0744 and removes the .tmp file through the
  // rename.
  EXPECT_EQ(static_cast<unsigned>(fs::status(script).permissions()) & 0777, 0744u);
  EXPECT_FALSE(fs::exists(script + ".tmp"));
}

// ---- Connection helpers -----------------------------------------------------------------

TEST(ConnectionHelpers, AddressPortAndEnvironmentReferences) {
  CaptureScope logs;
  // An empty port falls back to 22, and any given port is appended unchanged; each choice is
  // logged at debug level to the "file" log.
  EXPECT_EQ(addDefaultPort22IfNoUserDefinedPort("10.0.0.5", ""), "10.0.0.5:22");
  EXPECT_EQ(addDefaultPort22IfNoUserDefinedPort("10.0.0.5", "2222"), "10.0.0.5:2222");
  EXPECT_TRUE(logs.Has("file", Level::Debug, "Using default SSH port 22 to connect to 10.0.0.5 "));
  EXPECT_TRUE(logs.Has("file", Level::Debug, "Using user defined SSH port 2222 to connect to 10.0.0.5 "));

  ScopedEnv user("QUARN_TEST_USER", "ops");
  ScopedEnv unset("QUARN_TEST_UNSET", nullptr);
  // Only a value that is exactly ${NAME} is expanded, and to empty when unset. A bare $NAME, empty
  // braces, or text around the reference comes back unchanged.
  struct Case {
    std::string in, out;
  } cases[] = {{"${QUARN_TEST_USER}", "ops"},
               {"${QUARN_TEST_UNSET}", ""},
               {"${}", "${}"},
               {"$QUARN_TEST_USER", "$QUARN_TEST_USER"},
               {"x${QUARN_TEST_USER}", "x${QUARN_TEST_USER}"},
               {"plain", "plain"}};
  for (const auto& c : cases) EXPECT_EQ(PoorMansExpandEnv(c.in), c.out) << c.in;

  EXPECT_EQ(knownHostsNormalize("10.0.0.5", 22), "10.0.0.5");
  // Port 22 keeps the bare address, while any other port uses the [host]:port form that
  // known_hosts entries use for non-default ports.
  EXPECT_EQ(knownHostsNormalize("10.0.0.5", 2222), "[10.0.0.5]:2222");
}

TEST(ConnectionHelpers, KeyPathExpansion) {
  ScopedEnv home("HOME", "/home/tester");
  ScopedEnv dir("QUARN_TEST_KEYS", "/keys");
  ScopedEnv unset("QUARN_TEST_UNSET", nullptr);
  // Unlike PoorMansExpandEnv, key paths expand a leading ~ as well as $NAME and ${NAME} anywhere,
  // with unset variables becoming empty. In ~\.ssh only the ~ is resolved and the backslashes
  // stay, and %VAR% syntax is left alone.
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
  for (const auto& c : cases) {
    Result<std::string> r = ExpandKeyPath(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r, c.out) << c.in;
  }
  // The ~user form is refused rather than resolved.
  EXPECT_FALSE(ExpandKeyPath("~ops/.ssh/id").ok());
  // The known_hosts path is built from HOME, here /home/tester.
  Result<std::string> kh = getKnownHostsFile();
  ASSERT_TRUE(kh.ok());
  EXPECT_EQ(*kh, "/home/tester/.ssh/known_hosts");
}

// ---- Connection failures against local listeners ---------------------------------------

// A TCP listener on 127.0.0.1 that accepts connections and never says a word.
class SilentListener {
 public:
  // Binding with sin_port left at zero lets the kernel pick a free port, which getsockname reads
  // back. Connections queue in the backlog of 8 but are never accepted or answered.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Closing the socket frees the port, and ClosedPortFailsTheReachabilityProbe relies on that to
  // get a refused connection.
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Quiet mode keeps every test away from an interactive prompt, and the password text lets a test
// check that it never reaches the logs.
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
    SilentListener l;  // a port that was just free and is closed again
    port = l.port();
  }
  // The reachability probe fails before any SSH configuration is built, so the error names the
  // probe and the refused TCP dial.
  Result<std::unique_ptr<SSHClient>> c = NewSSHClient(loopbackHost(port));
  ASSERT_FALSE(c.ok());
  std::string addr = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(c.error().Message(), "connectivity check failed: unable to reach " + addr + ": dial tcp " + addr +
                                     ": connect: connection refused");
}

TEST(SSHConnect, StalledHandshakeTimesOutAndKnownHostsIsCreatedOwnerOnly) {
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  // With no agent socket, password authentication is what gets tried, as the log check below
  // confirms.
  ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
  // A 1-second connect timeout bounds the stalled handshake, and it is set back to 0 before any
  // assertion can end the test early.
  SetSSHConnectTimeoutForTest(1);
  SilentListener l;
  CaptureScope logs;
  auto start = std::chrono::steady_clock::now();
  Result<std::unique_ptr<SSHClient>> c = NewSSHClient(loopbackHost(l.port()));
  auto took = std::chrono::steady_clock::now() - start;
  SetSSHConnectTimeoutForTest(0);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(
      c.error().Message().rfind("error while creating client config:authentication failure: dial tcp", 0), 0u)
      << c.error().Message();
  // The 15-second bound leaves ample room above the 1-second timeout while still catching a hang.
  EXPECT_LT(took, std::chrono::seconds(15));

  // Even though the handshake fails, ~/.ssh is created at 0700 and known_hosts at 0600 under the
  // temporary HOME.
  std::string kh = home.path() + "/.ssh/known_hosts";
  struct stat st {};
  ASSERT_EQ(stat(kh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home.path() + "/.ssh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(logs.Has("main", Level::Info, "\nCreated known hosts file: " + kh + " "));
  EXPECT_TRUE(logs.Has("file", Level::Info, "SSH: Trying password authentication"));
  // The password from loopbackHost must appear in no log message.
  for (const auto& m : logs.Messages()) EXPECT_EQ(m.find("not-used"), std::string::npos) << m;
}

TEST(SSHConnect, HostKeyCheckOffLeavesTheKnownHostsFileAlone) {
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
  SetSSHConnectTimeoutForTest(1);
  SilentListener l;
  ContainerHost host = loopbackHost(l.port());
  // HostKeyCheck set to "0" skips known-hosts handling, so not even the .ssh directory is created.
  host.HostKeyCheck = "0";
  Result<std::unique_ptr<SSHClient>> c = NewSSHClient(host);
  SetSSHConnectTimeoutForTest(0);
  ASSERT_FALSE(c.ok());
  EXPECT_FALSE(fs::exists(home.path() + "/.ssh"));
}

TEST(SSHConnect, QuietModeWithoutPasswordFailsWithoutPrompt) {
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
  SilentListener l;
  ContainerHost host = loopbackHost(l.port());
  // No password under quiet mode fails while the client config is being created, and the empty
  // captured output shows that no prompt was printed.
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
  EXPECT_EQ(out.str(), "");
}

// ---- Factory ---------------------------------------------------------------------------

TEST(NewClient, LocalHostGivesLocalClientWithoutProbing) {
  ContainerHost host;
  host.Address = "203.0.113.1";  // never reached: nothing is probed for a local host
  host.IsLocalHost = true;
  CaptureScope logs;
  // A local host bypasses probing, so the unroutable address is never used and the capture stays
  // empty.
  Result<std::unique_ptr<Client>> c = NewClient(host);
  ASSERT_TRUE(c.ok());
  EXPECT_NE(dynamic_cast<LocalClient*>(c->get()), nullptr);
  EXPECT_EQ((*c)->GetHost(), host);
  EXPECT_TRUE(logs.Records().empty());
}

TEST(NewClient, FactorySeamServesFakes) {
  auto script = std::make_shared<FakeClientScript>();
  script->FailConnect("10.0.0.9", NewError("connectivity check failed"));
  script->On("id -gn", "staff\n");
  ScopedClientFactory seam(FakeClientFactory(script));
  ContainerHost a;
  a.Address = "10.0.0.8";
  ContainerHost b;
  b.Address = "10.0.0.9";
  {
    // The inner scope destroys this client, so the open-client count can be seen to drop back to
    // 0.
    Result<std::unique_ptr<Client>> c = NewClient(a);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ((*c)->ExecCmdWithResult("id -gn x").output, "staff\n");
    EXPECT_EQ(script->OpenClients(), 1);
  }
  EXPECT_EQ(script->OpenClients(), 0);
  EXPECT_FALSE(NewClient(b).ok());
  // Only the command run on the connected client is recorded, and the prefix rule for "id -gn"
  // answered "id -gn x".
  EXPECT_EQ(script->Commands(), std::vector<std::string>{"id -gn x"});
}

// ---- Local client ---------------------------------------------------------------------

class LocalClientTest : public ::testing::Test {
 protected:
  // Each test gets a fresh client for a host flagged as local; a test that changes host_ must
  // build client_ again for the change to apply.
  LocalClientTest() {
    host_.Address = "127.0.0.1";
    host_.IsLocalHost = true;
    client_ = NewLocalClient(host_);
  }
  ContainerHost host_;
  std::unique_ptr<LocalClient> client_;
};

TEST_F(LocalClientTest, ResultCombinesStreamsAndReturnsBareErrors) {
  // Standard output and error are merged into output, and a non-zero exit becomes a bare "exit
  // status N" error.
  CmdResult r = client_->ExecCmdWithResult("echo out; echo err >&2; exit 3");
  EXPECT_EQ(r.output, "out\nerr\n");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(), "exit status 3");

  // $0 expands to sh, showing that commands are run by sh -c.
  r = client_->ExecCmdWithResult("printf 'x%s' \"$0\"");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "xsh");

  // Sudo noise stays; the Podman notice goes only for docker lines.
  std::string notice = "Emulate Docker CLI using podman. Create /etc/containers/nodocker to quiet msg.";
  // This command text contains "docker", so the notice line is removed while the sudoers line is
  // kept.
  r = client_->ExecCmdWithResult("echo '" + notice + "'; echo '/etc/sudoers: bad'; echo docker-ok");
  EXPECT_EQ(r.output, "/etc/sudoers: bad\ndocker-ok\n");
  ScopedEnv n("QUARN_NOTICE", notice.c_str());
  // This command text has no "docker", so the same notice passes through unfiltered.
  r = client_->ExecCmdWithResult("echo \"$QUARN_NOTICE\"");
  EXPECT_EQ(r.output, notice + "\n");
}

TEST_F(LocalClientTest, ExecCmdShowsOutputOnTheConsoleAndWrapsErrors) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Output goes straight to the process stdout and stderr; success returns no error, and failures
  // are prefixed with "failed to execute command".
  Error ok = client_->ExecCmd("echo hi; echo oops >&2");
  Error bad = client_->ExecCmd("exit 4");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "hi\n");
  EXPECT_EQ(err, "oops\n");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.Message(), "failed to execute command: exit status 4");
}

TEST_F(LocalClientTest, InteractiveCommandCountsExitOneAsFailure) {
  // A command that exits with 1 is a failure, and the message quotes the command.
  EXPECT_FALSE(client_->ExecuteInteractiveCmd("true"));
  Error e = client_->ExecuteInteractiveCmd("exit 1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "failed to execute command 'exit 1': exit status 1");
}

TEST_F(LocalClientTest, ContinuousOutputGoesToTheConsoleWithoutStderr) {
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out);
  // Standard error is dropped, only stdout reaches the console, and the exit status comes back
  // without a prefix.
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
    // A signal mask is inherited across fork and exec, so the shell started from this thread also
    // has SIGTERM blocked.
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    result = client_->ExecuteCmdWithContOutput("echo started; sleep 30 & sleep 30; wait");
    returned = true;
  });
  // This waits up to about 2 seconds (100 rounds of 20 ms) for "started", so that Close hits a
  // running command.
  for (int k = 0; k < 100 && out.str().find("started") == std::string::npos; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto start = std::chrono::steady_clock::now();
  client_->Close();
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The follower returns an error, and after Close any later command fails with ErrClientClosed.
  EXPECT_TRUE(result);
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
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(result.Message(), "signal: killed");
}

TEST_F(LocalClientTest, StreamingPrintsLinesAndSpinnerAndWrapsFailure) {
  std::istringstream in;
  std::ostringstream out;
  {
    // With output marked as a terminal, each line overwrites the spinner using \r and an
    // erase-line sequence, and the spinner cycles through its characters.
    console::ScopedStreams streams(&in, &out, /*outIsTerminal=*/true);
    Error e = client_->ExecCmdWithStreaming("echo one; echo two >&2; sleep 0.3; exit 5", "vpnserver", false);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), "command execution failed: exit status 5");
  }
  std::string s = out.str();
  // Terminal output starts with a newline and ends by erasing the spinner line and moving to a new
  // one.
  EXPECT_EQ(s.rfind("\n", 0), 0u);
  EXPECT_NE(s.find("\r\x1b[Kone\n"), std::string::npos) << s;
  EXPECT_NE(s.find("two\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\rProcessing... -"), std::string::npos) << s;
  EXPECT_NE(s.find("\rProcessing... \\"), std::string::npos) << s;
  EXPECT_EQ(s.substr(s.size() - 5), "\r\x1b[K\n");

  // Piped: plain lines, the spinner's message once.
  out.str("");
  {
    // Without the terminal flag, no carriage returns or escapes are written, and "Processing..."
    // appears exactly once as a plain line.
    console::ScopedStreams streams(&in, &out);
    client_->ExecCmdWithStreaming("echo one; echo two >&2; sleep 0.3; exit 5", "vpnserver", false);
  }
  s = out.str();
  EXPECT_EQ(s.find('\r'), std::string::npos) << s;
  EXPECT_EQ(s.find('\x1b'), std::string::npos) << s;
  EXPECT_NE(s.find("one\n"), std::string::npos) << s;
  EXPECT_NE(s.find("two\n"), std::string::npos) << s;
  EXPECT_NE(s.find("Processing...\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("Processing..."), s.rfind("Processing...")) << s;
}

TEST_F(LocalClientTest, StreamingSurvivesAnOverlongLine) {
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out);
  CaptureScope logs;
  Error e =
      client_->ExecCmdWithStreaming("head -c 70000 /dev/zero | tr '\\0' x; echo; echo after", "x", false);
  EXPECT_FALSE(e);
  EXPECT_TRUE(logs.Has("main", Level::Error, "Error reading stdout"));
  EXPECT_EQ(out.str().find("after"), std::string::npos) << out.str();
}

TEST_F(LocalClientTest, StreamingWithLogsRunsTheLogCommand) {
  // A docker stand-in on the search path answers the log command.
  TempDir bin;
  // The docker script echoes its arguments, so the console shows that the log command was called
  // with "logs vpnserver".
  std::ofstream(bin.path() + "/docker") << "#!/bin/sh\necho \"log-line $*\"\n";
  fs::permissions(bin.path() + "/docker", fs::perms::owner_all);
  std::string path = bin.path() + ":" + std::getenv("PATH");
  ScopedEnv p("PATH", path.c_str());
  host_.Permissions.Docker.NoSudo = true;
  client_ = NewLocalClient(host_);
  // A fake clock is installed for the run; with logs requested, no "Processing" spinner text
  // appears.
  FakeClock clock;
  ScopedClock scoped(&clock);
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out, /*outIsTerminal=*/true);
  Error e = client_->ExecCmdWithStreaming("echo run", "vpnserver", true);
  EXPECT_FALSE(e);
  std::string s = out.str();
  // Each log line is printed live with a [LOGS] prefix, and the collected logs are printed again
  // as a block after the run.
  EXPECT_NE(s.find("\r[LOGS] log-line logs vpnserver\n"), std::string::npos) << s;
  EXPECT_NE(s.find("[LOGS] Container logs while initializing:\nlog-line logs vpnserver\n\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("Processing"), std::string::npos);
}

TEST_F(LocalClientTest, CopiesDoNothingAndMissingFilesAreQuiet) {
  TempDir dir;
  std::string local = dir.path() + "/a.txt";
  std::ofstream(local) << "data";
  // On a local client both copy directions return no error and create no file.
  EXPECT_FALSE(client_->ScpCopy(local, dir.path() + "/b.txt", true));
  EXPECT_FALSE(client_->ScpCopyFromRemote(dir.path() + "/c.txt", local));
  EXPECT_FALSE(fs::exists(dir.path() + "/b.txt"));
  EXPECT_FALSE(fs::exists(dir.path() + "/c.txt"));

  CaptureScope logs;
  // A missing cleanup script returns no error and logs nothing.
  EXPECT_FALSE(client_->ExecCleanupScript(dir.path() + "/missing.sh"));
  EXPECT_TRUE(logs.Records().empty());

  // With the install directory set, scripts are looked up under its scripts folder, and a missing
  // one is both an error and a logged message on main.
  constants::SetInstallDirForTest(dir.path());
  Error e = client_->ExecScriptWithMode("perf_tune.sh", false);
  ASSERT_TRUE(e);
  EXPECT_TRUE(
      logs.Has("main", Level::Error,
               "The script 'perf_tune.sh' was not found at: " + dir.path() + "/scripts/perf_tune.sh"));
}

TEST_F(LocalClientTest, MissingShellFailsEveryCommand) {
  // The shell is looked up on PATH. When it is missing, ExecCmdWithResult returns the bare lookup
  // error and ExecCmd wraps it.
  ScopedEnv p("PATH", "/nonexistent");
  CmdResult r = client_->ExecCmdWithResult("true");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(), "exec: \"sh\": executable file not found in $PATH");
  EXPECT_EQ(client_->ExecCmd("true").Message(),
            "failed to execute command: exec: \"sh\": executable file not found in $PATH");
}

// ---- Remote file helpers (through the recording client) -----------------------------------

class RemoteFilesTest : public ::testing::Test {
 protected:
  // Every FakeClient built by client() shares script_, so rules and recorded commands stay
  // together across clients.
  RemoteFilesTest() : script_(std::make_shared<FakeClientScript>()) {
    host_.Address = "10.0.0.5";
    host_.SSHUser = "deploy";
  }
  FakeClient client() { return FakeClient(host_, script_); }
  ContainerHost host_;
  std::shared_ptr<FakeClientScript> script_;
};

TEST_F(RemoteFilesTest, RemoveFileTestsThenRemovesWithSlashesAndPatterns) {
  // The test -f rule answers every file check with "File exists", so each check is followed by a
  // removal.
  script_->On("test -f", "File exists\n");
  FakeClient c = client();
  CaptureScope logs;
  RemoveRemoteFilesCopied(c, "var\\lib\\quarn\\tmp\\x.sh");
  // A path with a blank gets its directory and its file name quoted separately, with the trailing
  // * left outside the quotes so the glob still expands.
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

TEST_F(RemoteFilesTest, MissingFileOrFailedTestRemovesNothing) {
  script_->On("test -f /a", "File does not exist\n");
  // A failed check logs an error and, like a missing file, issues no rm, so only the two test
  // commands are recorded.
  script_->On("test -f /b", "", NewError("failed to execute command: x"));
  FakeClient c = client();
  CaptureScope logs;
  RemoveRemoteFilesCopied(c, "/a");
  RemoveRemoteFilesCopied(c, "/b");
  EXPECT_EQ(script_->Commands().size(), 2u);
  EXPECT_TRUE(logs.Has("file", Level::Error, "Error while checking for shared file:/b"));
  for (const auto& m : logs.Messages()) EXPECT_EQ(m.find("Deleted"), std::string::npos);
}

TEST_F(RemoteFilesTest, DirectoryOperationsQuoteAndFollowPermissions) {
  script_->On("test -d", "Dir exists\n");
  script_->On("id -gn", "staff\n");
  // With NoSudo set, rm -rf, mkdir and chown run without sudo; CreateRemoteDir first asks id -gn
  // for the user's primary group to use in chown.
  host_.Permissions.FileOperations.NoSudo = true;
  FakeClient c = client();
  RemoveRemoteDirCopied(c, "/srv/it's", host_);
  // The existence check turns backslashes into slashes and quotes the path, and unlike the check
  // made before removal its command has no trailing blank.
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

TEST_F(RemoteFilesTest, PrimaryGroupFailureCreatesNothing) {
  // A failed id -gn stops CreateRemoteDir before mkdir, and its error wraps the command error
  // together with the user name.
  script_->On("id -gn", "id: 'deploy': no such user\n", NewError("failed to execute command: exit status 1"));
  script_->On("test -d", "Dir does not exist\n");
  FakeClient c = client();
  Error e = CreateRemoteDir(c, "/opt/gw", host_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(),
            "failed to fetch primary group for user deploy: failed to execute command: exit status 1");
  // Any answer other than "Dir exists" yields false rather than an error.
  Result<bool> exists = CheckIfRemoteDirExists(c, "/nope");
  ASSERT_TRUE(exists.ok());
  EXPECT_FALSE(*exists);
  EXPECT_EQ(script_->Commands().size(), 2u);
}

}  // namespace
}  // namespace quarn::lib

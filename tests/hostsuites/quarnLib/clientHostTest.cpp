// The clients against the test hosts of tests/hosts: real sshd, sudo, agent and
// known-hosts files. Bring the hosts up with tests/hosts/up first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "hosts/hostEnv.h"
#include "logging/logging.h"
#include "quarnLib/client.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/model.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/sshClient.h"
#include "support/fileIo.h"
#include "support/runCommand.h"
#include "support/scopedEnv.h"
#include "support/tempDir.h"
#include "support/tmuxServer.h"

namespace quarn::lib {
namespace {

namespace fs = std::filesystem;
using logging::Level;
using logging::testing::CaptureScope;

// ---- Test-host state ----------------------------------------------------------------------

std::string envFilePath() {
  // The host environment file's default location, used only to name it in messages and to pass it
  // to a child process.
  return testhosts::HostEnv::DefaultPath();
}

// Reads one key of the shared test-host environment; the tests treat an empty value as a host or
// setting that is not there.
std::string E(const std::string& key) {
  return testhosts::SharedHostEnv().Value(key);
}

using testsupport::ReadFile;
using testsupport::RunTestCommand;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;
// How hostFor sets up a login. Key sets the plain key file, Passphrase sets the
// passphrase-protected key, Password sets the user's password, and Agent sets none of these,
// leaving only the agent.
enum class Method { Key, Agent, Passphrase, Password };
const char* methodName(Method m) {
  switch (m) {
    case Method::Key:
      return "key";
    case Method::Agent:
      return "agent";
    case Method::Passphrase:
      return "passphrase";
    case Method::Password:
      return "password";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

// Every test gets a fresh home (with the harness's known-hosts file unless told
// otherwise), no agent, an empty sudo cache and the auto-accept switch off.
class HostTest : public ::testing::Test {
 protected:
  // Every test starts from a new temporary HOME, so known-hosts changes and created folders never
  // carry over between tests.
  void SetUp() override {
    // Without the hosts the suite fails rather than passing unseen (QUARN_SKIP_HOST_TESTS=1 skips it).
    if (E("QH_HOST1_ADDR").empty()) {
      // With QUARN_SKIP_HOST_TESTS set to any value the test is skipped; otherwise missing hosts
      // are a failure.
      if (std::getenv("QUARN_SKIP_HOST_TESTS")) GTEST_SKIP() << "test hosts are not up";
      FAIL() << "test hosts are not up (no " << envFilePath() << "): run tests/hosts/up";
    }
    home_ = std::make_unique<TempDir>();
    std::string h = home_->path();
    homeEnv_ = std::make_unique<ScopedEnv>("HOME", h);
    // Unsetting SSH_AUTH_SOCK means no agent is reachable unless a test sets the variable itself.
    agentEnv_ = std::make_unique<ScopedEnv>("SSH_AUTH_SOCK", nullptr);
    fs::create_directories(h + "/.ssh");
    // owner_all gives the `.ssh` folder mode 0700.
    fs::permissions(h + "/.ssh", fs::perms::owner_all);
    fs::copy_file(E("QH_KNOWN_HOSTS"), knownHosts());
    // The sudo password cache and the auto-accept switch are process-wide, so they are reset both
    // before and after each test.
    CurrentSudoPasswordCache().ClearForTest();
    ResetAutoAcceptPromptsForTest();
  }
  void TearDown() override {
    CurrentSudoPasswordCache().ClearForTest();
    ResetAutoAcceptPromptsForTest();
  }

  std::string knownHosts() const { return home_->path() + "/.ssh/known_hosts"; }
  static std::string addr(int n) { return E("QH_HOST" + std::to_string(n) + "_ADDR"); }
  // Any user other than the two sudo users gets the docker-group user's password.
  static std::string password(const std::string& user) {
    if (user == E("QH_USER_SUDO")) return E("QH_USER_SUDO_PASSWORD");
    if (user == E("QH_USER_PWSUDO")) return E("QH_USER_PWSUDO_PASSWORD");
    return E("QH_USER_DOCKER_PASSWORD");
  }

  // Host key checking is on and quiet mode is off, so the prompts for unknown hosts, passphrases
  // and sudo all go through the console streams that `connect` swaps in.
  static ContainerHost hostFor(const std::string& address, const std::string& user, Method m = Method::Key) {
    ContainerHost h;
    h.Address = address;
    h.SSHUser = user;
    h.HostKeyCheck = "1";
    h.SSHQuietMode = false;
    if (m == Method::Key) h.SSHKeyPath = E("QH_KEY_PLAIN");
    if (m == Method::Passphrase) h.SSHKeyPath = E("QH_KEY_PASS");
    if (m == Method::Password) h.SSHPassword = password(user);
    return h;
  }

  // Connects with `input` as the console's answers; the console output lands in `out`.
  Result<std::unique_ptr<SSHClient>> connect(const ContainerHost& h, const std::string& input,
                                             std::string* out = nullptr) {
    // The console streams are swapped only for the duration of NewSSHClient. Prompts read their
    // answers line by line from `input`, and everything printed is collected into `out`.
    std::istringstream in(input);
    std::ostringstream o;
    console::ScopedStreams streams(&in, &o);
    Result<std::unique_ptr<SSHClient>> c = NewSSHClient(h);
    if (out) *out = o.str();
    return c;
  }

  // A connected client for qh1 as the password-less sudo user.
  std::unique_ptr<SSHClient> sudoClient(int n = 1) {
    // EXPECT rather than ASSERT because the helper returns a value; it returns nullptr on failure
    // and callers ASSERT on that.
    Result<std::unique_ptr<SSHClient>> c = connect(hostFor(addr(n), E("QH_USER_SUDO")), "");
    EXPECT_TRUE(c.ok()) << c.error().Message();
    return c.ok() ? std::move(*c) : nullptr;
  }

  std::unique_ptr<TempDir> home_;
  std::unique_ptr<ScopedEnv> homeEnv_, agentEnv_;
};

// Looks for the secret in each record's message, in each field's text and in each field's JSON
// dump.
bool anyRecordHolds(const CaptureScope& logs, const std::string& secret) {
  for (const auto& r : logs.Records()) {
    if (r.entry.message.find(secret) != std::string::npos) return true;
    for (const auto& f : r.entry.fields) {
      if (f.text.find(secret) != std::string::npos || f.json.dump().find(secret) != std::string::npos)
        return true;
    }
  }
  return false;
}

// ---- Login chain -------------------------------------------------------------------------

TEST_F(HostTest, LoginTableOverHostsUsersAndMethods) {
  std::string agentSock = E("QH_AGENT_SOCK");
  const std::vector<std::string> users = {E("QH_USER_SUDO"), E("QH_USER_PWSUDO"), E("QH_USER_DOCKER")};
  int hostCount = std::atoi(E("QH_HOST_COUNT").c_str());
  ASSERT_GE(hostCount, 1);
  // Counts entries in /proc/self/fd. The iterator's own descriptor is open during both counts, so
  // it cancels out.
  const auto openFds = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); };
  const auto fdsBefore = openFds();
  for (int n = 1; n <= hostCount; ++n) {
    for (const std::string& user : users) {
      for (Method m : {Method::Key, Method::Agent, Method::Passphrase, Method::Password}) {
        SCOPED_TRACE(addr(n) + " " + user + " " + methodName(m));
        // Clearing the cache for every combination makes the sudo-password user be asked again
        // each time, which is why `input` carries that password on every pass.
        CurrentSudoPasswordCache().ClearForTest();
        std::unique_ptr<ScopedEnv> agent;
        if (m == Method::Agent) agent = std::make_unique<ScopedEnv>("SSH_AUTH_SOCK", agentSock);
        std::string input;
        // The passphrase line comes first and the sudo password second; each prompt takes the next
        // line of input.
        if (m == Method::Passphrase) input += E("QH_KEY_PASS_PASSPHRASE") + "\n";
        if (user == E("QH_USER_PWSUDO")) input += password(user) + "\n";
        CaptureScope logs;
        std::string out;
        Result<std::unique_ptr<SSHClient>> c = connect(hostFor(addr(n), user, m), input, &out);
        ASSERT_TRUE(c.ok()) << c.error().Message() << "\n" << out;
        bool triedAgent = logs.Has("file", Level::Info, "SSH: Trying ssh-agent authentication");
        bool triedPhrase = logs.Has("file", Level::Info, "SSH: Trying private key with passphrase");
        bool triedPassword = logs.Has("file", Level::Info, "SSH: Trying password authentication");
        // A plain key succeeds without an agent attempt being logged, while every other method
        // logs one. Only a Passphrase login logs the passphrase step, and only a Password login
        // logs the password step.
        EXPECT_EQ(triedAgent, m != Method::Key);
        EXPECT_EQ(triedPhrase, m == Method::Passphrase);
        EXPECT_EQ(triedPassword, m == Method::Password);
        if (m == Method::Passphrase) {
          EXPECT_NE(out.find("Enter passphrase for SSH private key (" + E("QH_KEY_PASS") + "): "),
                    std::string::npos);
        }
        CmdResult who = (*c)->ExecCmdWithResult("id -un");
        EXPECT_FALSE(who.error) << who.output;
        EXPECT_EQ(who.output, user + "\n");
        if (user == E("QH_USER_DOCKER")) {
          // The docker-group user is given no sudo pipe.
          EXPECT_FALSE((*c)->NeedsSudoPipe());  // no sudo at all; the prompt read nothing
        } else {
          CmdResult root = (*c)->ExecCmdWithResult("sudo id -u");
          EXPECT_EQ(root.output, "0\n") << root.error.Message();
          // Only the user whose sudo asks for a password needs the password piped in for sudo.
          EXPECT_EQ((*c)->NeedsSudoPipe(), user == E("QH_USER_PWSUDO"));
        }
        EXPECT_FALSE(anyRecordHolds(logs, password(user)));
        EXPECT_FALSE(anyRecordHolds(logs, E("QH_KEY_PASS_PASSPHRASE")));
        EXPECT_EQ(out.find(password(user)), std::string::npos);
      }
    }
  }
  // Every connection's sockets went with its client.
  EXPECT_EQ(openFds(), fdsBefore);
}

TEST_F(HostTest, EnvironmentReferenceInUserAndWrongPassword) {
  std::string user = E("QH_USER_SUDO");
  ScopedEnv u("QUARN_HOSTTEST_USER", user);
  // The user is written as an environment reference; the login uses its value, while GetHost keeps
  // the reference unexpanded.
  ContainerHost h = hostFor(addr(1), "${QUARN_HOSTTEST_USER}");
  Result<std::unique_ptr<SSHClient>> c = connect(h, "");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ((*c)->ExecCmdWithResult("id -un").output, user + "\n");
  EXPECT_EQ((*c)->GetHost().SSHUser, "${QUARN_HOSTTEST_USER}");

  ContainerHost bad = hostFor(addr(1), user, Method::Password);
  bad.SSHPassword = "definitely-wrong";
  CaptureScope logs;
  c = connect(bad, "");
  ASSERT_FALSE(c.ok());
  // `rfind(prefix, 0) == 0` is a starts-with test.
  EXPECT_EQ(c.error().Message().rfind("error while creating client config:authentication failure: ", 0), 0u)
      << c.error().Message();
  EXPECT_EQ(c.error().Message().find("definitely-wrong"), std::string::npos);
  EXPECT_FALSE(anyRecordHolds(logs, "definitely-wrong"));
}

TEST_F(HostTest, QuietModeWithPassphraseKeyFailsWithoutAnyPrompt) {
  ContainerHost h = hostFor(addr(1), E("QH_USER_SUDO"), Method::Passphrase);
  h.SSHQuietMode = true;
  CaptureScope logs;
  std::string out;
  Result<std::unique_ptr<SSHClient>> c = connect(h, E("QH_KEY_PASS_PASSPHRASE") + "\n", &out);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(
      c.error().Message(),
      "error while creating client config:password authentication failure: interactive ssh password prompts "
      "are disabled in quiet mode");
  // Quiet mode printed nothing, so the passphrase given as input was never asked for.
  EXPECT_EQ(out, "");
  EXPECT_TRUE(logs.Has(
      "file", Level::Warn,
      "SSH: Private key is passphrase-protected but interactive prompts are disabled in quiet mode"));
}

// ---- Host keys ------------------------------------------------------------------------------

std::string hostKeyLine(int n) {
  // A public key file reads "type key comment"; keeping the first two fields gives the form a
  // known_hosts line uses after the address.
  std::string pub = ReadFile(E("QH_STATE_DIR") + "/run/" + E("QH_HOST" + std::to_string(n) + "_NAME") +
                             "/ssh_host_ed25519_key.pub");
  std::istringstream in(pub);
  std::string type, key;
  in >> type >> key;
  return type + " " + key;
}

std::string fingerprint(int n) {
  std::string pub =
      E("QH_STATE_DIR") + "/run/" + E("QH_HOST" + std::to_string(n) + "_NAME") + "/ssh_host_ed25519_key.pub";
  // `ssh-keygen -l` prints the bit count first and the fingerprint second, so the second field is
  // the SHA256 fingerprint.
  std::istringstream in(RunTestCommand("ssh-keygen -l -E sha256 -f " + ShellQuote(pub)));
  std::string bits, fp;
  in >> bits >> fp;
  return fp;
}

TEST_F(HostTest, UnknownHostAcceptedIsAppendedAndKnownAfterwards) {
  // With `.ssh` gone, the known-hosts file has to be created, and its creation is logged.
  fs::remove_all(home_->path() + "/.ssh");
  CaptureScope logs;
  std::string out;
  Result<std::unique_ptr<SSHClient>> c = connect(hostFor(addr(1), E("QH_USER_SUDO")), "yes\n", &out);
  ASSERT_TRUE(c.ok()) << c.error().Message() << out;
  // The prompt and the added line name the address with the default port 22.
  std::string dialled = addr(1) + ":22";
  EXPECT_EQ(out, "\nThe authenticity of host '" + dialled +
                     "' can't be established.\nFingerprint of the host's key:" + fingerprint(1) +
                     "\nDo you want to continue connecting? (yes/no): Added host " + dialled +
                     " to known_hosts\n");
  EXPECT_TRUE(logs.Has("main", Level::Info, "\nCreated known hosts file: " + knownHosts() + " "));
  EXPECT_EQ(ReadFile(knownHosts()), addr(1) + " " + hostKeyLine(1) + "\n");
  struct stat st {};
  ASSERT_EQ(stat(knownHosts().c_str(), &st), 0);
  // The created known-hosts file is readable and writable only by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  c = connect(hostFor(addr(1), E("QH_USER_SUDO")), "", &out);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  // The key is now known, so the second connection prints nothing.
  EXPECT_EQ(out, "");
}

TEST_F(HostTest, UnknownHostDeclinedOrUnreadableIsRefused) {
  // An empty file means the host is unknown, with no earlier key to compare against.
  WriteFile(knownHosts(), "");
  struct Case {
    std::string answer, reason;
  } cases[] = {
      {"no\n", "host key verification failed. Reason:User declined"},
      {"maybe\n",
       "host key verification failed. Reason: User response could not be read for host key verification"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.answer);
    // The refusal ends the attempt: no other method, no password prompt.
    ContainerHost h = hostFor(addr(1), E("QH_USER_SUDO"));
    std::string out;
    // The extra "secret" line would be taken by a password prompt if one came after the refusal.
    Result<std::unique_ptr<SSHClient>> c = connect(h, k.answer + "secret\n", &out);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().Message(), "error while creating client config:ssh: handshake failed: " + k.reason);
    EXPECT_NE(out.find("Do you want to continue connecting? (yes/no): "), std::string::npos);
    EXPECT_EQ(out.find("Enter SSH password"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(knownHosts()), "");
  }
}

TEST_F(HostTest, AutoAcceptRefusesUnknownHostWithoutAsking) {
  WriteFile(knownHosts(), "");
  // With auto-accept on, an unknown host key is refused outright; the tests expect no question and
  // no password prompt.
  EnableAutoAcceptPrompts();
  // No key and no stored password: the handshake's refusal comes before any password prompt.
  ContainerHost h = hostFor(addr(1), E("QH_USER_SUDO"), Method::Password);
  h.SSHPassword.clear();
  std::string out;
  Result<std::unique_ptr<SSHClient>> c = connect(h, "yes\nyes\n", &out);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Message(),
            "error while creating client config:authentication failure: ssh: handshake failed: host key "
            "verification "
            "failed. auto accept cancelled for security");
  EXPECT_NE(out.find("The authenticity of host '" + addr(1) + ":22' can't be established."),
            std::string::npos);
  EXPECT_EQ(out.find("Do you want"), std::string::npos);
  EXPECT_EQ(out.find("Enter SSH password"), std::string::npos);
  EXPECT_EQ(ReadFile(knownHosts()), "");
}

TEST_F(HostTest, ChangedKeyIsReportedAndAcceptedLineIsAddedBesideTheOldOne) {
  // qh1's address listed with qh2's key, and no final line end.
  std::string old = addr(1) + " " + hostKeyLine(2);
  WriteFile(knownHosts(), old);
  std::string out;
  Result<std::unique_ptr<SSHClient>> c = connect(hostFor(addr(1), E("QH_USER_SUDO")), "y\n", &out);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(out.rfind("\nREMOTE HOST IDENTIFICATION HAS CHANGED for host " + addr(1) +
                          ":22! Please verify the fingerprint.\nFingerprint of the host's key:" +
                          fingerprint(1) + "\n",
                      0),
            0u)
      << out;
  // The accepted key goes on a new line after the old one, with a line end added after the old
  // line, which had none, and the old line stays.
  EXPECT_EQ(ReadFile(knownHosts()), old + "\n" + addr(1) + " " + hostKeyLine(1) + "\n");
  c = connect(hostFor(addr(1), E("QH_USER_SUDO")), "", &out);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(out, "");

  // A revoked key is refused without a question.
  WriteFile(knownHosts(),
            "@revoked " + addr(1) + " " + hostKeyLine(1) + "\n" + addr(1) + " " + hostKeyLine(1) + "\n");
  ContainerHost h = hostFor(addr(1), E("QH_USER_SUDO"));
  c = connect(h, "yes\n", &out);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(out, "");
  EXPECT_EQ(c.error().Message(),
            "error while creating client config:ssh: handshake failed: knownhosts: key is revoked");
}

TEST_F(HostTest, HostKeyCheckOffAcceptsAnyKey) {
  WriteFile(knownHosts(), addr(1) + " " + hostKeyLine(2) + "\n");
  ContainerHost h = hostFor(addr(1), E("QH_USER_SUDO"));
  // "0" turns host key checking off: the wrong key is accepted without a prompt and the file is
  // left as it was.
  h.HostKeyCheck = "0";
  std::string out;
  Result<std::unique_ptr<SSHClient>> c = connect(h, "", &out);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(out, "");
  EXPECT_EQ(ReadFile(knownHosts()), addr(1) + " " + hostKeyLine(2) + "\n");
}

// ---- Sudo -----------------------------------------------------------------------------------

TEST_F(HostTest, SudoPasswordAskedOncePerHostAndFedOnStandardInput) {
  std::string user = E("QH_USER_PWSUDO");
  std::string pw = password(user);
  CaptureScope logs;
  std::string out;
  Result<std::unique_ptr<SSHClient>> c = connect(hostFor(addr(1), user), pw + "\n", &out);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  // The prompt names both user and host, since the cache keeps one password per host.
  EXPECT_EQ(out, "\nPasswordless sudo is not configured on " + addr(1) + ".\nEnter sudo password for " +
                     user + "@" + addr(1) + ": \n");
  EXPECT_TRUE(logs.Has("file", Level::Info, "Sudo password verified successfully on " + addr(1)));
  EXPECT_TRUE((*c)->NeedsSudoPipe());
  // Each sudo reads its own line (the hosts keep no sudo time stamps for this user).
  CmdResult r = (*c)->ExecCmdWithResult("sudo id -u && echo mid && sudo id -un");
  EXPECT_EQ(r.output, "0\nmid\nroot\n") << r.error.Message();
  ::testing::internal::CaptureStderr();
  Error e = (*c)->ExecCmd("sudo id -u");
  std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(e) << e.Message();
  EXPECT_EQ(shown, "0\n");
  // The command line never holds the password; a command that reads standard input
  // after its own sudo gets nothing of it either.
  r = (*c)->ExecCmdWithResult("sudo cat /proc/self/cmdline | tr '\\0' ' '; echo; cat");
  EXPECT_EQ(r.output.find(pw), std::string::npos) << r.output;

  // A second operation on the same host asks nothing; another host asks again.
  c = connect(hostFor(addr(1), user), "", &out);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(out, "");
  EXPECT_TRUE(logs.Has("file", Level::Info, "Using cached sudo password for host " + addr(1)));
  EXPECT_EQ((*c)->ExecCmdWithResult("sudo id -u").output, "0\n");
  // An empty address means only one test host is up, so the check for a second host is skipped.
  if (!addr(2).empty()) {
    c = connect(hostFor(addr(2), user), pw + "\n", &out);
    ASSERT_TRUE(c.ok());
    EXPECT_NE(out.find("Enter sudo password for " + user + "@" + addr(2) + ": "), std::string::npos);
  }
  EXPECT_FALSE(anyRecordHolds(logs, pw));
}

TEST_F(HostTest, WrongSudoPasswordWarnsAndIsAskedAgainNextTime) {
  std::string user = E("QH_USER_PWSUDO");
  CaptureScope logs;
  std::string out;
  Result<std::unique_ptr<SSHClient>> c = connect(hostFor(addr(1), user), "not-the-password\n", &out);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_TRUE(
      logs.Has("main", Level::Warn,
               "Sudo password verification failed on " + addr(1) + ". Commands requiring sudo may fail."));
  EXPECT_FALSE(CurrentSudoPasswordCache().Get(addr(1)).has_value());
  // The rejected password is not fed again: a sudo that never runs leaves standard
  // input to `cat`, which would print it.
  EXPECT_FALSE((*c)->NeedsSudoPipe());
  // `false &&` keeps sudo from running. If the rejected password were still piped in, `cat` would
  // print it.
  EXPECT_EQ((*c)->ExecCmdWithResult("false && sudo true; cat").output, "");
  c = connect(hostFor(addr(1), user), password(user) + "\n", &out);
  ASSERT_TRUE(c.ok());
  EXPECT_NE(out.find("Enter sudo password for "), std::string::npos);
  EXPECT_TRUE(logs.Has("file", Level::Info, "Sudo password verified successfully on " + addr(1)));
  EXPECT_FALSE(anyRecordHolds(logs, "not-the-password"));
}

TEST_F(HostTest, QuietModeSkipsTheSudoPrompt) {
  ContainerHost h = hostFor(addr(1), E("QH_USER_PWSUDO"));
  h.SSHQuietMode = true;
  CaptureScope logs;
  std::string out;
  Result<std::unique_ptr<SSHClient>> c = connect(h, password(h.SSHUser) + "\n", &out);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(out, "");
  // Quiet mode skips the prompt, so there is no password to pipe and only a warning is logged.
  EXPECT_FALSE((*c)->NeedsSudoPipe());
  EXPECT_TRUE(logs.Has(
      "main", Level::Warn,
      "Passwordless sudo not available and quiet mode is enabled. Commands requiring sudo may fail."));
}

// ---- Commands ----------------------------------------------------------------------------------

TEST_F(HostTest, ExecCmdShowsOutputOnStderrAndLogsItUnfiltered) {
  auto c = sudoClient();
  ASSERT_TRUE(c);
  CaptureScope logs;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The run's stderr must show "hi" and "permission denied" but not the sudoers syntax lines,
  // while the log must keep every line.
  Error e = c->ExecCmd(
      "echo hi; echo '/etc/sudoers: syntax error near line 28 <<<' >&2; echo '      ^' >&2; "
      "echo 'permission denied' >&2");
  Error bad = c->ExecCmd("exit 3");
  std::string stdoutText = ::testing::internal::GetCapturedStdout();
  std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(e);
  EXPECT_EQ(stdoutText, "");
  EXPECT_EQ(stderrText, "hi\npermission denied\n");
  ASSERT_TRUE(bad);
  // A non-zero exit comes back as an error carrying the exit status.
  EXPECT_EQ(bad.Message(), "failed to execute command: Process exited with status 3");
  std::string logged;
  for (const auto& r : logs.Records()) {
    // Command output is logged by the file logger at NoLevel, with a `host` field and an `output`
    // field naming the stream.
    if (r.logger != "file" || r.entry.level != Level::NoLevel) continue;
    std::map<std::string, std::string> f;
    for (const auto& field : r.entry.fields) f[field.name] = field.text;
    EXPECT_EQ(f["host"], addr(1) + ":22");
    logged += f["output"] + ":" + r.entry.message + "\n";
  }
  EXPECT_NE(logged.find("stdout:hi\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("/etc/sudoers: syntax error near line 28 <<<"), std::string::npos) << logged;
  EXPECT_NE(logged.find("permission denied"), std::string::npos) << logged;
}

TEST_F(HostTest, ResultStreamingAndContinuousOutput) {
  auto c = sudoClient();
  ASSERT_TRUE(c);
  // The result joins stdout and stderr; the sleep keeps "out" ahead of "err".
  CmdResult r = c->ExecCmdWithResult("echo out; sleep 0.1; echo err >&2; exit 4");
  EXPECT_EQ(r.output, "out\nerr\n");
  EXPECT_EQ(r.error.Message(), "failed to execute command: Process exited with status 4");
  // Large outputs arrive whole.
  r = c->ExecCmdWithResult("head -c 3000000 /dev/zero | tr '\\0' a");
  EXPECT_EQ(r.output.size(), 3000000u);

  std::istringstream in;
  std::ostringstream out;
  {
    console::ScopedStreams streams(&in, &out);
    // Continuous output prints only stdout, and its error has no "failed to execute command"
    // prefix.
    Error e = c->ExecuteCmdWithContOutput("echo a; echo hidden >&2; echo b; exit 2");
    EXPECT_EQ(e.Message(), "Process exited with status 2");
  }
  EXPECT_EQ(out.str(), "a\nb\n");

  out.str("");
  {
    // On a terminal, each output line starts with carriage return and erase-line (ESC [K), and a
    // "Processing..." spinner is drawn with carriage returns.
    console::ScopedStreams streams(&in, &out, /*outIsTerminal=*/true);
    Error e = c->ExecCmdWithStreaming("echo one; echo two >&2; sleep 0.3; exit 5", "vpnserver", false);
    EXPECT_EQ(e.Message(), "command execution failed: Process exited with status 5");
  }
  std::string s = out.str();
  EXPECT_NE(s.find("\r\x1b[Kone\n"), std::string::npos) << s;
  EXPECT_NE(s.find("two\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\rProcessing... -"), std::string::npos) << s;

  // With logs: a container that does not exist; the 5 s settle runs on a fake clock.
  FakeClock clock;
  ScopedClock scoped(&clock);
  CaptureScope logs;
  out.str("");
  {
    console::ScopedStreams streams(&in, &out, /*outIsTerminal=*/true);
    // Although the docker logs fetch fails for a container that does not exist, the command's own
    // success is what is returned.
    Error e = c->ExecCmdWithStreaming("echo started", "quarn-no-such-container", true);
    EXPECT_FALSE(e) << e.Message();
  }
  EXPECT_TRUE(logs.Has("main", Level::Error, "Failed to fetch Docker logs after command completion"));
  EXPECT_NE(out.str().find("\r\x1b[Kstarted\n"), std::string::npos) << out.str();
}

TEST_F(HostTest, CloseStopsACommandRunningOnAnotherThread) {
  auto c = sudoClient();
  ASSERT_TRUE(c);
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out);
  Error result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = c->ExecuteCmdWithContOutput("echo started; sleep 30");
    done = true;
  });
  // Waits up to 200 × 20 ms, about 4 s, for the remote command to have started.
  for (int k = 0; k < 200 && out.str().find("started") == std::string::npos; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto start = std::chrono::steady_clock::now();
  c->Close();
  worker.join();
  // Close must end the 30 s sleep, with the worker returning in under 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(result.Is(ErrClientClosed)) << result.Message();
  EXPECT_TRUE(c->ExecCmd("true").Is(ErrClientClosed));
}

TEST_F(HostTest, InteractiveCommandNeedsATerminal) {
  auto c = sudoClient();
  ASSERT_TRUE(c);
  std::istringstream in("exit\n");
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out);
  // Without a terminal on standard input, the interactive command is refused before any remote
  // shell starts.
  EXPECT_EQ(c->ExecuteInteractiveCmd("sh").Message(), "stdin is not a terminal");
}

// Run inside tmux by InteractiveCommandUnderTmux: connects, runs an interactive
// shell and writes the result and whether the terminal mode came back.
TEST_F(HostTest, DISABLED_InteractiveChild) {
  const char* result = std::getenv("QH_CHILD_RESULT");
  ASSERT_NE(result, nullptr);
  termios before{}, after{};
  // The terminal flags are read before connecting and after the shell ends, so the child can
  // report whether the mode came back.
  tcgetattr(STDIN_FILENO, &before);
  auto c = sudoClient();
  std::string text;
  if (!c) {
    text = "connect failed";
  } else {
    Error e = c->ExecuteInteractiveCmd(std::getenv("QH_CHILD_CMD"));
    text = e ? e.Message() : "ok";
  }
  tcgetattr(STDIN_FILENO, &after);
  bool same =
      before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag;
  // Written to a .tmp file and then renamed, so the parent, which waits for the result file to
  // exist, never reads a partly written one.
  WriteFile(std::string(result) + ".tmp", text + "\n" + (same ? "restored" : "changed") + "\n");
  fs::rename(std::string(result) + ".tmp", result);
}

// Owns a tmux server on a socket inside the given folder and kills that server when destroyed, so
// each case's session goes away with it.
class Tmux {
 public:
  explicit Tmux(const std::string& dir) : sock_(dir + "/tmux.sock") {}
  ~Tmux() { testsupport::TmuxServer(sock_).Kill(); }
  int run(const std::string& args) {
    // Exit status of the tmux command; its output is discarded.
    return std::system(("tmux -S " + ShellQuote(sock_) + " " + args + " >/dev/null 2>&1").c_str());
  }
  std::string capture() {
    return RunTestCommand("tmux -S " + ShellQuote(sock_) + " capture-pane -p 2>/dev/null");
  }
  // Checks every 50 ms, `seconds` × 20 times, then checks once more after the last sleep.
  bool waitFor(const std::function<bool()>& cond, int seconds = 30) {
    for (int k = 0; k < seconds * 20; ++k) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cond();
  }

 private:
  std::string sock_;
};

TEST_F(HostTest, InteractiveCommandUnderTmux) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
  TempDir dir;
  struct Case {
    std::string finalKeys, want;
  } cases[] = {
      {"exit 1", "ok"},
      {"exit 2", "command execution failed with exit code 2: Process exited with status 2"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.finalKeys);
    // "exit 1" gives "1", so each case writes its own result file.
    std::string result = dir.path() + "/result-" + k.finalKeys.substr(5);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // The child is this same test binary run only for the disabled child test. It gets this test's
    // HOME and the host environment file, and runs `sh` as its interactive command.
    std::string cmd = "env HOME=" + ShellQuote(home_->path()) + " QH_CHILD_RESULT=" + ShellQuote(result) +
                      " QH_CHILD_CMD=sh QUARN_HOSTS_ENV=" + ShellQuote(envFilePath()) + " " +
                      ShellQuote(self) +
                      " --gtest_also_run_disabled_tests --gtest_filter=HostTest.DISABLED_InteractiveChild";
    Tmux tmux(dir.path());
    ASSERT_EQ(tmux.run("new-session -d -s t -x 120 -y 30 " + ShellQuote(cmd)), 0);
    // A "$" on screen means the remote shell's prompt is up.
    ASSERT_TRUE(tmux.waitFor([&] { return tmux.capture().find("$") != std::string::npos; }))
        << tmux.capture();
    tmux.run("send-keys -t t " + ShellQuote("echo hello-$((6*7))") + " Enter");
    EXPECT_TRUE(tmux.waitFor([&] { return tmux.capture().find("hello-42") != std::string::npos; }))
        << tmux.capture();
    tmux.run("send-keys -t t " + ShellQuote(k.finalKeys) + " Enter");
    ASSERT_TRUE(tmux.waitFor([&] { return fs::exists(result); })) << tmux.capture();
    // Exit status 1 from the shell is reported as "ok" and 2 as an error; in both cases the
    // terminal mode must come back.
    EXPECT_EQ(ReadFile(result), k.want + "\nrestored\n");
  }
}

// ---- Copies ------------------------------------------------------------------------------------

TEST_F(HostTest, ScpCopiesBothWaysWithModes) {
  auto c = sudoClient();
  ASSERT_TRUE(c);
  TempDir dir;
  std::string local = dir.path() + "/payload.bin";
  // 3 MiB plus 17 bytes, filled from a generator with a fixed seed, so every run sends the same
  // bytes.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(7);
  for (char& ch : data) ch = static_cast<char>(rng());
  WriteFile(local, data);
  ASSERT_FALSE(c->ExecCmd("rm -rf scp-test && mkdir -p scp-test"));

  // A backslash in the remote path is taken as a path separator.
  ASSERT_FALSE(c->ScpCopy(local, "scp-test\\plain.bin", false));
  ASSERT_FALSE(c->ScpCopy(local, "scp-test/secret.bin", false, SecretFileMode));
  ASSERT_FALSE(c->ExecCmd("echo old > scp-test/existing.bin && chmod 644 scp-test/existing.bin"));
  // The existing 644 file is made 600 as well, not only new files.
  ASSERT_FALSE(c->ScpCopy(local, "scp-test/existing.bin", false, SecretFileMode));
  CmdResult modes =
      c->ExecCmdWithResult("cd scp-test && stat -c '%n %a %s' plain.bin secret.bin existing.bin");
  // The host's umask applies to a new file, as with any scp.
  unsigned umaskBits = static_cast<unsigned>(std::stoul(c->ExecCmdWithResult("umask").output, nullptr, 8));
  char plainMode[8];
  std::snprintf(plainMode, sizeof plainMode, "%o", 0644u & ~umaskBits);
  EXPECT_EQ(modes.output, Sprintf("plain.bin %s %d\nsecret.bin 600 %d\nexisting.bin 600 %d\n", plainMode,
                                  data.size(), data.size(), data.size()));

  std::string back = dir.path() + "/back.bin";
  ASSERT_FALSE(c->ScpCopyFromRemote(back, "scp-test\\plain.bin"));
  // Compares every byte of the copy brought back with the original data.
  EXPECT_TRUE(ReadFile(back) == data);

  Error missing = c->ScpCopyFromRemote(dir.path() + "/none.bin", "scp-test/none.bin");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.Message().rfind("failed to copy file: ", 0), 0u) << missing.Message();
  Error noLocal = c->ScpCopy(dir.path() + "/absent", "scp-test/x", false);
  ASSERT_TRUE(noLocal);
  EXPECT_EQ(noLocal.Message().rfind("failed to read local file: ", 0), 0u) << noLocal.Message();
  // A named pipe is refused at once, not waited on for a writer.
  const std::string pipe = dir.path() + "/pipe.bin";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  Error notFile = c->ScpCopy(pipe, "scp-test/pipe.bin", false);
  ASSERT_TRUE(notFile);
  EXPECT_EQ(notFile.Message(), "failed to read local file: " + pipe + " is not a regular file");
  // Nothing is created on the host for the refused pipe.
  EXPECT_TRUE(c->ExecCmdWithResult("test -e scp-test/pipe.bin").error);
  // A path with blanks and a quote.
  ASSERT_FALSE(c->ExecCmd("mkdir -p \"scp-test/it's here\""));
  ASSERT_FALSE(c->ScpCopy(local, "scp-test/it's here/f.bin", false));
  EXPECT_FALSE(c->ExecCmdWithResult("test -f \"scp-test/it's here/f.bin\"").error);
  c->ExecCmd("rm -rf scp-test");
}

// ---- Remote files ------------------------------------------------------------------------------

TEST_F(HostTest, RemoteFileHelpersWithAndWithoutSudo) {
  auto c = sudoClient();
  ASSERT_TRUE(c);
  ContainerHost h = c->GetHost();
  // The blank in the base path checks that the helpers quote their paths.
  std::string base = "/tmp/quarn-rf test";
  c->ExecCmd("sudo rm -rf " + ShellQuote(base));

  Result<std::string> group = GetPrimaryGroup(*c, h.SSHUser);
  ASSERT_TRUE(group.ok());
  // The sudo user's primary group has the user's own name on the test hosts.
  EXPECT_EQ(*group, h.SSHUser);
  EXPECT_FALSE(GetPrimaryGroup(*c, "no-such-user-quarn").ok());

  Result<bool> exists = CheckIfRemoteDirExists(*c, base);
  ASSERT_TRUE(exists.ok());
  EXPECT_FALSE(*exists);
  // The base folder is the user's own (as a host working folder is); the shared
  // folder below it is made under sudo and given to the user.
  ASSERT_FALSE(c->ExecCmd("mkdir -p " + ShellQuote(base)));
  // Backslashes are read as separators here as well.
  ASSERT_FALSE(CreateRemoteDir(*c, "\\tmp\\quarn-rf test\\shared", h));
  exists = CheckIfRemoteDirExists(*c, base + "/shared");
  ASSERT_TRUE(exists.ok());
  EXPECT_TRUE(*exists);
  EXPECT_EQ(c->ExecCmdWithResult("stat -c %U:%G " + ShellQuote(base + "/shared")).output,
            h.SSHUser + ":" + *group + "\n");

  std::string d = ShellQuote(base + "/shared");
  ASSERT_FALSE(c->ExecCmd("touch " + d + "/vpn_config_1 " + d + "/other"));
  // A single match of the pattern is removed.
  RemoveRemoteFilesCopied(*c, base + "/shared/vpn_config*");
  EXPECT_EQ(c->ExecCmdWithResult("ls " + d).output, "other\n");
  ASSERT_FALSE(c->ExecCmd("touch " + d + "/vpn_config_a " + d + "/vpn_config_b"));
  RemoveRemoteFilesCopied(*c, base + "/shared/vpn_config*");  // two matches: nothing removed
  EXPECT_EQ(c->ExecCmdWithResult("ls " + d).output, "other\nvpn_config_a\nvpn_config_b\n");
  RemoveRemoteFilesCopied(*c, base + "\\shared\\other");
  EXPECT_EQ(c->ExecCmdWithResult("ls " + d).output, "vpn_config_a\nvpn_config_b\n");

  // Removes the whole base folder, including the shared folder made under sudo.
  RemoveRemoteDirCopied(*c, base, h);
  exists = CheckIfRemoteDirExists(*c, base);
  ASSERT_TRUE(exists.ok());
  EXPECT_FALSE(*exists);

  // The docker-group user has no sudo: with file operations set to run without sudo
  // the folder is still made and owned by it.
  ContainerHost dh = hostFor(addr(1), E("QH_USER_DOCKER"));
  dh.SSHQuietMode = true;
  // The docker-group user has no sudo, so file operations are set to run without it.
  dh.Permissions.FileOperations.NoSudo = true;
  Result<std::unique_ptr<SSHClient>> dc = connect(dh, "");
  ASSERT_TRUE(dc.ok()) << dc.error().Message();
  ASSERT_FALSE(CreateRemoteDir(**dc, "work/a b", dh));
  EXPECT_EQ((*dc)->ExecCmdWithResult("stat -c %U 'work/a b'").output, dh.SSHUser + "\n");
  RemoveRemoteDirCopied(**dc, "work", dh);
  EXPECT_FALSE(*CheckIfRemoteDirExists(**dc, "work"));
}

// ---- Scripts -----------------------------------------------------------------------------------

class ScriptHostTest : public HostTest {
 protected:
  // Stops when the base SetUp skipped or failed, so no install folder is set up for a test that
  // will not run.
  void SetUp() override {
    HostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    install_ = std::make_unique<TempDir>();
    // Scripts are looked up under the install folder's `scripts` folder.
    constants::SetInstallDirForTest(install_->path());
    fs::create_directories(install_->path() + "/scripts");
    // CRLF line ends; the script reports who runs it and what reaches its input.
    WriteFile(install_->path() + "/scripts/check.sh",
              "#!/bin/sh\r\necho \"uid=$(id -u)\"\r\necho \"stdin=[$(cat)]\"\r\n");
    WriteFile(install_->path() + "/scripts/check-lf.sh", "#!/bin/sh\necho \"uid=$(id -u)\"\n");
  }
  void TearDown() override { HostTest::TearDown(); }
  std::unique_ptr<TempDir> install_;
};

TEST_F(ScriptHostTest, ScriptsRunUnderSudoForBothSudoUsersAndAreRemoved) {
  // Covers the password-less sudo user and the one whose password is piped in.
  for (const std::string& user : {E("QH_USER_SUDO"), E("QH_USER_PWSUDO")}) {
    SCOPED_TRACE(user);
    CurrentSudoPasswordCache().ClearForTest();
    ContainerHost h = hostFor(addr(1), user);
    h.HostWorkingDir = "/tmp/quarn-script-" + user;
    std::string input = user == E("QH_USER_PWSUDO") ? password(user) + "\n" : "";
    Result<std::unique_ptr<SSHClient>> c = connect(h, input);
    ASSERT_TRUE(c.ok()) << c.error().Message();
    (*c)->ExecCmd("sudo rm -rf " + ShellQuote(h.HostWorkingDir));
    // The working folder and its shared folder exist as a deployment leaves them;
    // the script's scratch folder is made by the operation.
    ASSERT_FALSE((*c)->ExecCmd("mkdir -p " + ShellQuote(h.HostWorkingDir + "/var/lib/quarn")));
    CaptureScope logs;

    Error e = (*c)->ExecScriptWithMode("check.sh", false);
    ASSERT_FALSE(e) << e.Message();
    std::string output;
    // The script's output is found in the log field of that name.
    for (const auto& r : logs.Records()) {
      for (const auto& f : r.entry.fields) {
        if (f.name == "Execution output of script") output = f.text;
      }
    }
    EXPECT_EQ(output, "uid=0\nstdin=[]\n");
    std::string remoteScript = h.HostWorkingDir + "/var/lib/quarn/tmp/check.sh";
    // The copied script is removed from the host after it runs.
    EXPECT_TRUE((*c)->ExecCmdWithResult("test -e " + ShellQuote(remoteScript)).error);
    EXPECT_EQ(
        (*c)->ExecCmdWithResult("stat -c %U " + ShellQuote(h.HostWorkingDir + "/var/lib/quarn/tmp")).output,
        user + "\n");

    // A set-up script already on the host, then the route clean-up script.
    std::string setup = h.HostWorkingDir + "/var/lib/quarn/tmp/setup it.sh";
    ASSERT_FALSE((*c)->ScpCopy(install_->path() + "/scripts/check.sh", setup, false));
    logs.Clear();
    // A script already on the host, with a blank in its name, runs under sudo and is removed
    // afterwards.
    ASSERT_FALSE((*c)->ExecScript(setup));
    for (const auto& r : logs.Records()) {
      for (const auto& f : r.entry.fields) {
        if (f.name == "Execution output of custom script ") output = f.text;
      }
    }
    EXPECT_EQ(output, "uid=0\nstdin=[]\n");
    EXPECT_TRUE((*c)->ExecCmdWithResult("test -e " + ShellQuote(setup)).error);

    std::string cleanup = h.HostWorkingDir + "/var/lib/quarn/tmp/del_route.sh";
    logs.Clear();
    // A missing cleanup script is not an error; it is only logged.
    EXPECT_FALSE((*c)->ExecCleanupScript(cleanup));
    EXPECT_TRUE(logs.Has("file", Level::Info, "Delete route script does not exist"));
    ASSERT_FALSE((*c)->ScpCopy(install_->path() + "/scripts/check.sh", cleanup, false));
    EXPECT_FALSE((*c)->ExecCleanupScript(cleanup));
    EXPECT_TRUE((*c)->ExecCmdWithResult("test -e " + ShellQuote(cleanup)).error);
    for (const auto& r : logs.Records()) {
      for (const auto& f : r.entry.fields) {
        if (f.name == "Execution output of cleanup script ") output = f.text;
      }
    }
    EXPECT_EQ(output, "uid=0\nstdin=[]\n");
    EXPECT_FALSE(anyRecordHolds(logs, password(user)));
    (*c)->ExecCmd("sudo rm -rf " + ShellQuote(h.HostWorkingDir));
  }
}

TEST_F(ScriptHostTest, MissingScriptRunsNothing) {
  auto c = sudoClient();
  ASSERT_TRUE(c);
  CaptureScope logs;
  Error e = c->ExecScriptWithMode("absent.sh", true);
  ASSERT_TRUE(e);
  EXPECT_TRUE(
      logs.Has("main", Level::Error,
               "The script 'absent.sh' was not found at: " + install_->path() + "/scripts/absent.sh"));
  // Nothing was run, so the file logger has no "Executing" message.
  for (const auto& m : logs.Messages("file")) EXPECT_EQ(m.find("Executing"), std::string::npos) << m;
}

TEST_F(ScriptHostTest, LocalClientRunsScriptsInPlaceWithSudo) {
  ContainerHost local;
  local.Address = "127.0.0.1";
  // A local host gets a client that runs commands on this machine instead of over SSH.
  local.IsLocalHost = true;
  Result<std::unique_ptr<Client>> c = NewClient(local);
  ASSERT_TRUE(c.ok());
  CaptureScope logs;
  ASSERT_FALSE((*c)->ExecScriptWithMode("check-lf.sh", false));
  std::string output;
  for (const auto& r : logs.Records()) {
    for (const auto& f : r.entry.fields) {
      if (f.name == "Execution output of script") output = f.text;
    }
  }
  // The local script is run where it lies and stays.
  EXPECT_EQ(output, "uid=0\n");
  EXPECT_TRUE(fs::exists(install_->path() + "/scripts/check-lf.sh"));

  std::string cleanup = install_->path() + "/del_route.sh";
  WriteFile(cleanup, "#!/bin/sh\necho cleaned\n");
  EXPECT_FALSE((*c)->ExecCleanupScript(cleanup));
  // A cleanup script that succeeds is deleted after it runs.
  EXPECT_FALSE(fs::exists(cleanup));
  WriteFile(cleanup, "#!/bin/sh\nexit 3\n");
  Error e = (*c)->ExecCleanupScript(cleanup);
  ASSERT_TRUE(e);
  // A failing cleanup script's exit status comes back as the error.
  EXPECT_EQ(e.Message(), "exit status 3");
}

}  // namespace
}  // namespace quarn::lib

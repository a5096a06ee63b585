// Host diagnostics and the container shell against qh1 (dockerd), qh3 (podman) and
// the workstation itself.
#include <gtest/gtest.h>

#include <sstream>

#include "common/console.h"
#include "hostsuites/quarnLib/copsHosts.h"
#include "logging/logging.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/showOperations.h"

namespace quarn::lib {
namespace {

using namespace copshosts;
using logging::Level;
using logging::testing::CaptureScope;

class ShowHosts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    COPS_REQUIRE_HOSTS();
    env_ = std::make_unique<ScopedHostEnvironment>();
    host_ = TestHost(GetParam());
    client_ = Connect(host_);
    // A fatal failure here stops gtest from running the test body, so no test runs without a
    // connected client.
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    // client_ can still be null if SetUp returned early at the host check or the assertion above.
    if (client_) client_->Close();
  }
  // Each run gets its own container names from Suffix(); for example, Name("dns") gives
  // "cops-show-dns-" followed by that suffix.
  std::string Name(const std::string& what) const { return "cops-show-" + what + "-" + Suffix(); }

  std::unique_ptr<ScopedHostEnvironment> env_;
  ContainerHost host_;
  std::unique_ptr<Client> client_;
  // The console reads in_ and writes out_ while a console::ScopedStreams is alive. Tests reset
  // out_ with str("") so that each check sees only the output of the last call.
  std::istringstream in_;
  std::ostringstream out_;
};

TEST_P(ShowHosts, ProcessDiskNetwork) {
  console::ScopedStreams streams(&in_, &out_);
  // A returned Error converts to false when the call succeeded, so EXPECT_FALSE checks for
  // success.
  EXPECT_FALSE(ExecShowProcessOnHost(true, host_));
  EXPECT_NE(out_.str().find("load average"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("PID COMMAND"), std::string::npos) << out_.str();

  out_.str("");
  EXPECT_FALSE(ExecShowDiskOnHost(true, host_));
  // rfind with position 0 only matches at the start, so this checks that the output begins with
  // "Filesystem".
  EXPECT_EQ(out_.str().rfind("Filesystem", 0), 0u) << out_.str();

  // The hosts have no default route: every interface is sampled once.
  out_.str("");
  Error err = ExecShowNetworkOnHost(true, host_);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_NE(out_.str().find("KB/s in"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("eth0"), std::string::npos) << out_.str();
}

TEST_P(ShowHosts, DockerListInspectStats) {
  TestContainer c(*client_, host_, Name("docker"));
  ASSERT_TRUE(c.Started());
  console::ScopedStreams streams(&in_, &out_);
  // The last two flags choose the view. The checks show that true/false lists the container,
  // false/true inspects it, and false/false shows its stats.
  EXPECT_FALSE(ExecShowDockerOnHost(c.Name(), true, true, false, host_));
  EXPECT_NE(out_.str().find(c.Name()), std::string::npos) << out_.str();
  out_.str("");
  EXPECT_FALSE(ExecShowDockerOnHost(c.Name(), true, false, true, host_));
  EXPECT_NE(out_.str().find("\"Running\": true"), std::string::npos) << out_.str();
  out_.str("");
  EXPECT_FALSE(ExecShowDockerOnHost(c.Name(), true, false, false, host_));
  EXPECT_NE(out_.str().find("MEM USAGE / LIMIT"), std::string::npos) << out_.str();

  out_.str("");
  CaptureScope logs;
  // A container that is absent does not count as an error: the call succeeds and prints only the
  // not-deployed line checked below.
  EXPECT_FALSE(ExecShowDockerOnHost(Name("missing"), true, false, true, host_));
  EXPECT_EQ(out_.str(), "Container is not deployed on " + host_.Address + "\n");
}

TEST_P(ShowHosts, Dns) {
  console::ScopedStreams streams(&in_, &out_);
  {
    TestContainer c(*client_, host_, Name("dns"));
    ASSERT_TRUE(c.Started());
    Error err = ExecShowDnsOnHost(c.Name(), "", true, host_);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_NE(out_.str().find("nameserver"), std::string::npos) << out_.str();

    // Stopping the container, with a one-second grace period, produces the "not running" case.
    MustRun(*client_, GetDockerCommand(host_) + " stop -t 1 " + ShellQuote(c.Name()));
    out_.str("");
    EXPECT_FALSE(ExecShowDnsOnHost(c.Name(), "", true, host_));
    EXPECT_EQ(out_.str(), "Container is not running on " + host_.Address + "\n");
  }
  out_.str("");
  // Name("dns") rebuilds the name c had, which is now gone.
  EXPECT_FALSE(ExecShowDnsOnHost(Name("dns"), "", true, host_));
  EXPECT_EQ(out_.str(), "Container is not deployed on " + host_.Address + "\n");

  // The hosts reach no name server: the look-up tool's failure is returned as it is.
  out_.str("");
  CaptureScope logs;
  // A non-empty second argument is a name to resolve inside the container; an empty one, as above,
  // prints its resolver settings.
  Error err = ExecShowDnsOnHost(Name("dns"), "cops.invalid", true, host_);
  EXPECT_TRUE(err);
  EXPECT_EQ(out_.str(), "");
  bool logged = false;
  for (const auto& r : logs.Records()) {
    // Once any record has a "show dns" field with text, logged stays true.
    for (const auto& f : r.entry.fields) logged = logged || (f.name == "show dns" && !f.text.empty());
  }
  EXPECT_TRUE(logged);
}

INSTANTIATE_TEST_SUITE_P(Engines, ShowHosts, ::testing::Values("qh1", "qh3"));

TEST(ShowLocalHost, NetworkOfDefaultRoute) {
  COPS_REQUIRE_HOSTS();
  ScopedHostEnvironment env;
  int status = -1;
  // Field 5 of the first "default via ... dev IFACE" route line is the interface name.
  std::string iface = testsupport::RunTestCommand("ip route | awk '/default/ {print $5; exit}'", &status);
  ASSERT_EQ(status, 0);
  while (!iface.empty() && iface.back() == '\n') iface.pop_back();
  if (iface.empty()) GTEST_SKIP() << "the workstation has no default route";
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out);
  // LocalHost points the same network display at the workstation rather than at a test host.
  EXPECT_FALSE(ExecShowNetworkOnHost(true, LocalHost(env.Dir())));
  EXPECT_NE(out.str().find(iface), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("KB/s in"), std::string::npos) << out.str();
}

// ---- The container shell under a terminal ---------------------------------------------------------

// Runs in a child process inside tmux: a shell in the container named by the environment.
TEST(ShowShellChild, DISABLED_Shell) {
  // The parent test sets both variables on the command line it runs inside tmux.
  const char* hostName = getenv("QUARN_COPS_HOST");
  const char* container = getenv("QUARN_COPS_CONTAINER");
  ASSERT_TRUE(hostName && container);
  ScopedHostEnvironment env;
  Error err = StartExecShell(DeployEngine::SSH, true, container, TestHost(hostName));
  // The parent finds this line on the tmux screen and compares it with the result it expects.
  std::cout << "\nSHELL-RESULT: " << (err ? err.Message() : "ok") << std::endl;
}

class ShellHosts : public ::testing::TestWithParam<std::string> {};

TEST_P(ShellHosts, InteractiveShellInContainer) {
  COPS_REQUIRE_HOSTS();
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
  ScopedHostEnvironment env;
  ContainerHost host = TestHost(GetParam());
  std::unique_ptr<Client> client = Connect(host);
  ASSERT_NE(client, nullptr);
  TestContainer c(*client, host, "cops-shell-" + Suffix());
  ASSERT_TRUE(c.Started());

  // A shell that ends with exit 1 still counts as success, while exit 3 comes back as an error
  // that carries the code.
  struct Exit {
    std::string command;
    std::string result;
  } exits[] = {{"exit 1", "SHELL-RESULT: ok"},
               {"exit 3", "SHELL-RESULT: command execution failed with exit code 3"}};
  for (const Exit& e : exits) {
    SCOPED_TRACE(e.command);
    // The child reruns this binary, limited to the disabled child test. CHILD-DONE marks its end,
    // and sleep 60 keeps the pane open so the screen can still be captured.
    std::string cmd = "QUARN_COPS_HOST=" + ShellQuote(GetParam()) +
                      " QUARN_COPS_CONTAINER=" + ShellQuote(c.Name()) +
                      " HOME=" + ShellQuote(getenv("HOME")) + " " + ShellQuote(SelfExe()) +
                      " --gtest_filter=ShowShellChild.DISABLED_Shell --gtest_also_run_disabled_tests; "
                      "echo CHILD-DONE; sleep 60";
    Tmux tmux(env.Dir(), cmd);
    ASSERT_TRUE(tmux.Ok());
    // The container's bash prompt ("bash-5.2#") ends a line.
    auto prompt = [](const std::string& s) {
      std::istringstream lines(s);
      std::string line;
      while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '#') return true;
      }
      return false;
    };
    ASSERT_TRUE(tmux.WaitForScreen(prompt, 20s)) << tmux.Capture();
    // The container's shell expands $((6*7)), so seeing marker-42 shows the command ran there and
    // was not only echoed as typed.
    tmux.SendKeys("'echo marker-$((6*7))' Enter");
    EXPECT_TRUE(tmux.WaitForScreen(
        [](const std::string& s) { return s.find("marker-42") != std::string::npos; }, 10s))
        << tmux.Capture();
    // A /dev/pts/ path shows that the shell in the container has a pseudo-terminal.
    tmux.SendKeys("'tty' Enter");
    EXPECT_TRUE(tmux.WaitForScreen(
        [](const std::string& s) { return s.find("/dev/pts/") != std::string::npos; }, 10s))
        << tmux.Capture();
    // Quoting passes the exit command to send-keys as one string, blank included.
    tmux.SendKeys(ShellQuote(e.command) + " Enter");
    EXPECT_TRUE(tmux.WaitForScreen(
        [](const std::string& s) { return s.find("CHILD-DONE") != std::string::npos; }, 20s))
        << tmux.Capture();
    EXPECT_NE(tmux.Capture().find(e.result), std::string::npos) << tmux.Capture();
  }
}

// The interactive shell is checked on both engines, dockerd on qh1 and podman on qh3.
INSTANTIATE_TEST_SUITE_P(Engines, ShellHosts, ::testing::Values("qh1", "qh3"));

}  // namespace
}  // namespace quarn::lib

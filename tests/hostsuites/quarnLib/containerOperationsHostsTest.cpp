// Container operations against real engines: dockerd on qh1, podman answering to
// docker on qh3, and the workstation's own dockerd.
#include <gtest/gtest.h>

#include <sstream>

#include "common/console.h"
#include "common/format.h"
#include "hostsuites/quarnLib/copsHosts.h"
#include "logging/logging.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/quarnLib.h"

namespace quarn::lib {
namespace {

using namespace copshosts;
using logging::Level;
using logging::testing::CaptureScope;

// Each test runs twice, once per host name ("qh1", "qh3") from the instantiation below. SetUp
// makes the scoped environment first, so that HOME with the hosts' known-hosts file and the
// install folder exist before Connect. It then stores the host's docker command once, so every raw
// command uses the same engine call as the library.
class ContainerOpsHosts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // GTEST_SKIP here also skips the test body, and TearDown still runs with client_ left null.
    COPS_REQUIRE_HOSTS();
    env_ = std::make_unique<ScopedHostEnvironment>();
    host_ = TestHost(GetParam());
    client_ = Connect(host_);
    ASSERT_NE(client_, nullptr);
    docker_ = GetDockerCommand(host_);
    // The shared folder's tmp subfolder must exist before LogBundle asks the library to write the
    // container log into it. ShellQuote keeps the path one shell word.
    MustRun(*client_, "mkdir -p " + ShellQuote(Shared() + "/tmp"));
  }
  void TearDown() override {
    if (client_) {
      // Removing the whole working folder also removes the shared folder beneath it.
      // ExecCmdWithResult, not MustRun, so a failed clean-up never fails the test.
      client_->ExecCmdWithResult("rm -rf " + ShellQuote(host_.HostWorkingDir));
      client_->Close();
    }
  }

  // The shared folder is derived from this test's working folder, so each process gets its own.
  std::string Shared() const { return constants::GetSharedFolderAtRemote(host_.HostWorkingDir); }
  // With pid 4321, Name("inspect") gives "cops-inspect-4321", so test processes running at the
  // same time never reuse a container name.
  std::string Name(const std::string& what) const { return "cops-" + what + "-" + Suffix(); }
  // Does not fail the test on error; callers inspect the returned error and output themselves.
  CmdResult Docker(const std::string& args) { return client_->ExecCmdWithResult(docker_ + " " + args); }

  // Held by pointer so it is built in SetUp after the skip check; its constructor reads the state
  // file, which is empty when the hosts are down.
  std::unique_ptr<ScopedHostEnvironment> env_;
  ContainerHost host_;
  // Null only when SetUp stopped early; TearDown checks it before use.
  std::unique_ptr<Client> client_;
  std::string docker_;
};

TEST_P(ContainerOpsHosts, InspectImageAndStats) {
  TestContainer c(*client_, host_, Name("inspect"));
  ASSERT_TRUE(c.Started());

  // Inspecting one container name yields a list of exactly one record.
  auto info = GetContainerInfo(*client_, c.Name(), host_);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  ASSERT_EQ(info->size(), 1u);
  EXPECT_TRUE(info->front().State.IsRunning);
  // The value_or defaults are picked so that an error fails the expectation: false where running
  // is expected, true where not exited is expected.
  EXPECT_TRUE(CheckContainerRunning(*client_, c.Name(), host_).value_or(false));
  EXPECT_FALSE(CheckContainerExited(*client_, c.Name(), host_).value_or(true));

  std::string image = Env("QH_IMAGE_FERROW");
  Result<bool> loaded = CheckImageLoaded(*client_, image);
  // The engine's image listing is appended to the failure message to show what is actually loaded.
  EXPECT_TRUE(loaded.value_or(false)) << loaded.error().Message() << "\n" << Docker("image ls").output;
  // The same reference with "-missing" appended names an image that is not loaded and must read as
  // false.
  EXPECT_FALSE(CheckImageLoaded(*client_, image + "-missing").value_or(false));
  // The registry's port comes before the tag and is not taken for it.
  EXPECT_EQ(ReadImageVersion(*client_, image), "25.03");

  // --no-stream prints a single snapshot and returns, instead of refreshing until interrupted.
  CmdResult stats = Docker("stats --no-stream " + ShellQuote(c.Name()));
  ASSERT_FALSE(stats.error) << stats.output;
  // Fields the stats output does not carry come from the preset. Version "kept" checks that the
  // parser starts from the preset rather than from an empty record.
  DockerStats preset;
  preset.Version = "kept";
  Result<DockerStats> parsed = ParseDockerStats(stats.output, preset);
  ASSERT_TRUE(parsed.ok()) << stats.output;
  const DockerStats& s = *parsed;
  EXPECT_EQ(s.Name, c.Name()) << stats.output;
  EXPECT_EQ(s.Version, "kept");
  // CPU and MemPercent are percentages ending in '%'. Memory is a "used / limit" pair.
  EXPECT_EQ(s.CPU.back(), '%') << stats.output;
  EXPECT_NE(s.Memory.find(" / "), std::string::npos) << stats.output;
  EXPECT_EQ(s.MemPercent.back(), '%') << stats.output;

  // A container that ended with an error counts as exited.
  TestContainer failed(*client_, host_, Name("exits"), "-e FERROW_EXIT_AFTER=0 -e FERROW_EXIT_CODE=3");
  // Waits until the container is no longer reported running before asking whether it exited, since
  // a check right after start may still see it up.
  ASSERT_TRUE(
      WaitFor([&] { return !CheckContainerRunning(*client_, failed.Name(), host_).value_or(false); }, 20s));
  EXPECT_TRUE(CheckContainerExited(*client_, failed.Name(), host_).value_or(false));
}

// What each engine prints for a missing or stopped container, through the classifiers.
TEST_P(ContainerOpsHosts, ClassifiersKnowTheEnginesTexts) {
  // This name is never created, so every command below must fail with the engine's not-found text.
  std::string missing = ShellQuote(Name("missing"));
  // Six subcommands, each of which both classifiers must read as not deployed on both engines.
  for (const std::string& args : {"inspect " + missing, "stop " + missing, "restart " + missing,
                                  "logs " + missing, "rm " + missing, "exec -i " + missing + " true"}) {
    CmdResult r = Docker(args);
    ASSERT_TRUE(r.error) << args;
    EXPECT_TRUE(CheckIfContainerNotDeployed(r.output)) << args << ": " << r.output;
    EXPECT_EQ(CheckContainerState(r.output), ContainerStateNotDeployed) << args << ": " << r.output;
  }
  // Inspecting a missing container yields a set Error, which converts to true.
  Error exit = GetContainerInfo(*client_, Name("missing"), host_).error();
  EXPECT_TRUE(exit);

  TestContainer c(*client_, host_, Name("stopped"));
  ASSERT_TRUE(c.Started());
  // "-t 1" allows one second before the engine kills the container, keeping the test short.
  MustRun(*client_, docker_ + " stop -t 1 " + ShellQuote(c.Name()));
  // An exec on a stopped container fails with text different from a missing one. The classifiers
  // must tell the two apart.
  CmdResult r = Docker("exec -i " + ShellQuote(c.Name()) + " cat /etc/resolv.conf");
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(CheckIfContainerNotRunning(r.output)) << r.output;
  EXPECT_EQ(CheckContainerState(r.output), ContainerStateNotRunning) << r.output;
  EXPECT_FALSE(CheckContainerRunning(*client_, c.Name(), host_).value_or(false));
}

TEST_P(ContainerOpsHosts, StopRestartDestroy) {
  // Console output is captured for comparison, and input is empty so nothing can answer a prompt.
  std::ostringstream out;
  std::istringstream in;
  console::ScopedStreams streams(&in, &out);
  TestContainer c(*client_, host_, Name("life"));
  ASSERT_TRUE(c.Started());
  std::string shown = ContainerDisplayName(c.Name());  // not a product container: no display name
  const std::string& addr = host_.Address;

  CaptureScope logs;
  // These calls return true on failure. EXPECT_FALSE means the action succeeded, as the
  // not-deployed cases further down show.
  EXPECT_FALSE(ExecStopCmdOnSingleHost(c.Name(), host_));
  EXPECT_TRUE(logs.Has("audit", Level::Info, shown + " container was successfully stopped on " + addr));
  EXPECT_FALSE(CheckContainerRunning(*client_, c.Name(), host_).value_or(false));
  // Stopping a stopped container succeeds on both engines.
  EXPECT_FALSE(ExecStopCmdOnSingleHost(c.Name(), host_));

  EXPECT_FALSE(ExecRestartCmdOnSingleHost(c.Name(), host_));
  EXPECT_TRUE(logs.Has("audit", Level::Info, shown + " container was successfully restarted on " + addr));
  EXPECT_TRUE(CheckContainerRunning(*client_, c.Name(), host_).value_or(false));

  EXPECT_FALSE(DestroySingleHost(c.Name(), 2, host_));
  EXPECT_TRUE(logs.Has("audit", Level::Info, shown + " container was successfully destroyed on " + addr));
  EXPECT_FALSE(GetContainerInfo(*client_, c.Name(), host_).ok());
  // Successful actions print nothing to the console; their messages go only to the logs.
  EXPECT_EQ(out.str(), "");

  // The same actions on the container that is gone now.
  EXPECT_FALSE(DestroySingleHost(c.Name(), 2, host_));
  EXPECT_EQ(out.str(), shown + " container was not deployed on " + addr + "\n");
  EXPECT_TRUE(logs.Has("audit", Level::Info,
                       "Destroy command not executed. " + shown + " container was not deployed on " + addr));
  // Clears the buffer so the next comparison sees only the stop command's output.
  out.str("");
  EXPECT_TRUE(ExecStopCmdOnSingleHost(c.Name(), host_));
  EXPECT_EQ(out.str(), shown + " container was not deployed on " + addr + "\n");
  EXPECT_TRUE(ExecRestartCmdOnSingleHost(c.Name(), host_));
  // Restart's console line is checked through the main log record, which keeps its trailing
  // newline.
  EXPECT_TRUE(logs.Has("main", Level::Info, shown + " container was not deployed on " + addr + "\n"));
  EXPECT_TRUE(
      logs.Has("audit", Level::Info,
               "Restart command was not executed. " + shown + " container was not deployed on " + addr));
}

TEST_P(ContainerOpsHosts, LogBundle) {
  TestContainer c(*client_, host_, Name("bundle"));
  ASSERT_TRUE(c.Started());
  std::string logFile = Shared() + "/tmp/" + c.Name() + ".log";
  std::string bundle = c.Name() + ".log.tar.gz";
  CaptureScope logs;
  // Returns nothing. The outcome is read from the local file, the log records and the host's tmp
  // folder.
  GetDockerLogs(*client_, logFile, bundle, c.Name(), host_);

  // The download lands in the scoped install folder's logs, with the host address worked into the
  // file name by AddIPAddressToFilename.
  std::string local = env_->LogsDir() + "/" + AddIPAddressToFilename(bundle, host_.Address);
  ASSERT_TRUE(fs::exists(local)) << local;
  EXPECT_TRUE(
      logs.Has("main", Level::Info, "Container logs from " + host_.Address + " downloaded at: " + local));
  int status = -1;
  // "tar -xzO" writes the named member to stdout. The member carries the log file's base name, not
  // the bundle's.
  std::string listing = testsupport::RunTestCommand(
      "tar -xzOf " + ShellQuote(local) + " " + ShellQuote(c.Name() + ".log"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(listing.find("Ferrow VPN service 25.03.0.1 starting"), std::string::npos) << listing;
  // Nothing stays behind on the host.
  EXPECT_EQ(MustRun(*client_, "ls -A " + ShellQuote(Shared() + "/tmp")), "");

  // A container that does not exist gives no bundle.
  logs.Clear();
  // A name never created. The call must log that retrieval failed and leave no file behind.
  GetDockerLogs(*client_, Shared() + "/tmp/none.log", "none.log.tar.gz", Name("none"), host_);
  EXPECT_TRUE(logs.Has("main", Level::Info, "Container logs could not be retrieved"));
  EXPECT_FALSE(fs::exists(env_->LogsDir() + "/" + AddIPAddressToFilename("none.log.tar.gz", host_.Address)));
}

// Binds the two host names used by every ContainerOpsHosts test.
INSTANTIATE_TEST_SUITE_P(Engines, ContainerOpsHosts, ::testing::Values("qh1", "qh3"));

// Without sudo and outside the docker group the daemon refuses the user.
// (dockerd only: podman has no daemon socket.)
TEST(ContainerOpsDockerd, PermissionDenied) {
  COPS_REQUIRE_HOSTS();
  ScopedHostEnvironment env;
  ContainerHost h = TestHost("qh1");
  // A user with password-only sudo. NoSudo makes docker run directly, where the daemon socket
  // refuses this user.
  h.SSHUser = Env("QH_USER_PWSUDO");
  h.Permissions.Docker.NoSudo = true;
  std::ostringstream out;
  std::istringstream in;
  console::ScopedStreams streams(&in, &out);
  CaptureScope logs;
  // The container need not exist: the permission refusal is the failure expected, and true means
  // the stop failed.
  EXPECT_TRUE(ExecStopCmdOnSingleHost("cops-any-" + Suffix(), h));
  EXPECT_TRUE(logs.Has("main", Level::Error, DockerPermissionMessage));
  EXPECT_TRUE(logs.Has("audit", Level::Error, "Stop command not executed on " + h.Address));

  std::unique_ptr<Client> c = Connect(h);
  ASSERT_NE(c, nullptr);
  Result<bool> loaded = CheckImageLoaded(*c, Env("QH_IMAGE_FERROW"));
  ASSERT_FALSE(loaded.ok());
  // CheckImageLoaded reports this exact message for the refused socket.
  EXPECT_EQ(loaded.error().Message(), "insufficient permissions to access docker daemon");
  // A daemon that does not answer.
  CmdResult down = c->ExecCmdWithResult("docker -H unix:///run/cops-none.sock ps");
  EXPECT_TRUE(CheckIfDockerRunningError(down.output)) << down.output;
  EXPECT_EQ(CheckContainerState(down.output), ContainerStateDockerDown);
  c->Close();
}

// ---- The workstation itself ------------------------------------------------------------------

TEST(ContainerOpsLocalHost, LogBundleCopiedWithCp) {
  COPS_REQUIRE_HOSTS();
  ScopedHostEnvironment env;
  // IsLocalHost runs commands on the workstation. DOCKER_HOST from the scoped environment points
  // docker at the harness's daemon.
  ContainerHost host = LocalHost(env.Dir() + "/work");
  std::unique_ptr<Client> client = Connect(host);
  ASSERT_NE(client, nullptr);
  std::string shared = constants::GetSharedFolderAtRemote(host.HostWorkingDir);
  // The host is this machine, so the shared tmp folder is made with the filesystem library rather
  // than a remote command.
  fs::create_directories(shared + "/tmp");
  TestContainer c(*client, host, "cops-local-" + Suffix());
  ASSERT_TRUE(c.Started());
  CaptureScope logs;
  GetDockerLogs(*client, shared + "/tmp/" + c.Name() + ".log", c.Name() + ".log.tar.gz", c.Name(), host);
  std::string local = env.LogsDir() + "/" + AddIPAddressToFilename(c.Name() + ".log.tar.gz", host.Address);
  EXPECT_TRUE(fs::exists(local)) << local;
  // The "file" log records the local copy path taken instead of a download.
  EXPECT_TRUE(logs.Has("file", Level::Info, "Copy container logs in localhost "));
  // The intermediate log and archive are removed from the shared tmp folder once copied.
  EXPECT_TRUE(fs::is_empty(shared + "/tmp"));

  // A bundle named other than its log file (Orvalt: orvalt.log, bundle orvalt-pe.log.tar.gz)
  // is the archive just made, under the bundle's name.
  logs.Clear();
  GetDockerLogs(*client, shared + "/tmp/orvalt.log", constants::OrvaltLogBundleName, c.Name(), host);
  local = env.LogsDir() + "/" + AddIPAddressToFilename(constants::OrvaltLogBundleName, host.Address);
  ASSERT_TRUE(fs::exists(local)) << local;
  EXPECT_FALSE(logs.Has("main", Level::Error, "log bundle copy error"));
  int status = -1;
  // The bundle must hold the log under the log file's name (orvalt.log), showing the archive was
  // made from this call's log.
  std::string log = testsupport::RunTestCommand("tar -xzOf " + ShellQuote(local) + " orvalt.log", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(log.find("Ferrow VPN service 25.03.0.1 starting"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_empty(shared + "/tmp"));
}

// ---- Following the log until a signal ------------------------------------------------------------

// Runs in a child process: follows the container named by the environment.
TEST(ContainerOpsFollowChild, DISABLED_Follow) {
  // Runs only when started by Child with --gtest_also_run_disabled_tests. Host and container come
  // from the environment Child sets.
  const char* hostName = getenv("QUARN_COPS_HOST");
  const char* container = getenv("QUARN_COPS_CONTAINER");
  ASSERT_TRUE(hostName && container);
  ScopedHostEnvironment env;
  Error err = FollowContainerLogs(container, TestHost(hostName));
  // std::endl flushes, so the parent reads the result line through the pipe before the process
  // exits.
  std::cout << "\nFOLLOW-RESULT: " << (err ? err.Message() : "ok") << std::endl;
  EXPECT_FALSE(err);
}

// One follow scenario: which host, which signal ends the follower, and whether the container stops
// first.
struct FollowCase {
  std::string host;
  int signal;
  bool streamEndsFirst;  // the container stops (and the stream ends) before the signal
};

// gtest uses this to print a parameter. {"qh1", SIGTERM, true} prints "qh1 SIGTERM after stream
// end".
void PrintTo(const FollowCase& c, std::ostream* os) {
  *os << c.host << (c.signal == SIGINT ? " SIGINT" : " SIGTERM")
      << (c.streamEndsFirst ? " after stream end" : "");
}

class FollowHosts : public ::testing::TestWithParam<FollowCase> {
 protected:
  void SetUp() override {
    COPS_REQUIRE_HOSTS();
    env_ = std::make_unique<ScopedHostEnvironment>();
    host_ = TestHost(GetParam().host);
    client_ = Connect(host_);
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    if (client_) client_->Close();
  }

  // Follows `container` in a child process; ends it with the case's signal once the
  // log (and, when asked, its end) has been seen, and checks that it ended cleanly.
  void FollowUntilSignal(const TestContainer& c) {
    const FollowCase& fc = GetParam();
    std::string docker = GetDockerCommand(host_);
    // The filter must equal the disabled helper test's full name, or the child runs no test and
    // prints no result line.
    Child child("ContainerOpsFollowChild.DISABLED_Follow",
                {{"QUARN_COPS_HOST", fc.host}, {"QUARN_COPS_CONTAINER", c.Name()}});
    ASSERT_TRUE(child.Started());
    // The container's startup line reaching the child's output shows the stream is connected.
    ASSERT_TRUE(child.WaitForOutput("Ferrow VPN service 25.03.0.1 starting", 20s)) << child.Output();
    // A line written now reaches the console while the stream is open.
    std::string marker = "live-marker-" + Suffix();
    // Writing to /proc/1/fd/1 adds a line to the container's main process output, which the logs
    // command reads. This shows new lines arrive live, not only the backlog.
    MustRun(*client_, docker + " exec " + ShellQuote(c.Name()) + " sh -c " +
                          ShellQuote("echo " + marker + " >/proc/1/fd/1"));
    EXPECT_TRUE(child.WaitForOutput(marker, 10s)) << child.Output();

    // The container stops first. After its "stopping" line and 1.5 s more, the follower must still
    // run, because only a signal may end it.
    if (fc.streamEndsFirst) {
      MustRun(*client_, docker + " stop -t 1 " + ShellQuote(c.Name()));
      EXPECT_TRUE(child.WaitForOutput("stopping", 10s)) << child.Output();
      std::this_thread::sleep_for(1500ms);
      EXPECT_TRUE(child.Running()) << "the follower ended without a signal:\n" << child.Output();
    }
    ASSERT_EQ(kill(child.Pid(), fc.signal), 0);
    // Waits at most 20 s. An empty result means the signal did not end the follower.
    std::optional<int> st = child.Wait(20s);
    ASSERT_TRUE(st.has_value()) << "the follower did not end after the signal:\n" << child.Output();
    // A zero exit plus "FOLLOW-RESULT: ok" shows FollowContainerLogs returned no error after the
    // signal.
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "status " << *st << "\n" << child.Output();
    EXPECT_NE(child.Output().find("FOLLOW-RESULT: ok"), std::string::npos) << child.Output();
  }

  std::unique_ptr<ScopedHostEnvironment> env_;
  ContainerHost host_;
  std::unique_ptr<Client> client_;
};

TEST_P(FollowHosts, EndsOnSignalOnly) {
  // The signal number in the name keeps each case's container distinct.
  TestContainer c(*client_, host_, "cops-follow-" + std::to_string(GetParam().signal) + "-" + Suffix());
  ASSERT_TRUE(c.Started());
  FollowUntilSignal(c);
}

// Closing the client must end the remote `docker logs --follow` as well, also while
// the container writes nothing.
class FollowConnectionHosts : public FollowHosts {};

TEST_P(FollowConnectionHosts, RemoteLogCommandEndsWithTheConnection) {
  TestContainer c(*client_, host_, "cops-follow-rm-" + std::to_string(GetParam().signal) + "-" + Suffix());
  ASSERT_TRUE(c.Started());
  FollowUntilSignal(c);
  // Must match the command line the library runs on the host. If that command changes, pgrep finds
  // nothing whether or not the process ended.
  std::string pattern = ShellQuote("logs --follow --tail 500 " + c.Name());
  bool gone = WaitFor(
      [&] {
        // pgrep fails with empty output when no process matches, which counts as gone.
        CmdResult r = client_->ExecCmdWithResult("pgrep -f " + pattern);
        return r.error && r.output.empty();
      },
      10s);
  EXPECT_TRUE(gone) << "still running after the follower closed its connection:\n"
                    << client_->ExecCmdWithResult("pgrep -af " + pattern).output;
  // Removing the container (TestContainer) ends a leftover follower.
}

// Each host is tried with each signal, once while streaming and once after the stream ended. Names
// come out like "qh1_SIGINT_WhileStreaming".
INSTANTIATE_TEST_SUITE_P(Signals, FollowHosts,
                         ::testing::Values(FollowCase{"qh1", SIGINT, false}, FollowCase{"qh1", SIGTERM, true},
                                           FollowCase{"qh3", SIGTERM, false},
                                           FollowCase{"qh3", SIGINT, true}),
                         [](const auto& info) {
                           return info.param.host + (info.param.signal == SIGINT ? "_SIGINT" : "_SIGTERM") +
                                  (info.param.streamEndsFirst ? "_AfterStreamEnded" : "_WhileStreaming");
                         });
// One case per host, named by the host alone since the names are unique.
INSTANTIATE_TEST_SUITE_P(Signals, FollowConnectionHosts,
                         ::testing::Values(FollowCase{"qh1", SIGINT, false},
                                           FollowCase{"qh3", SIGTERM, false}),
                         [](const auto& info) { return info.param.host; });

}  // namespace
}  // namespace quarn::lib

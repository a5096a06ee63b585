/*
 * Runs the container operations library against scripted fake SSH clients and checks the command
 * lines it sends, what it returns, and what it prints and logs. The areas covered are command
 * building, the classifiers that read docker and podman output, version and stats parsing,
 * inspection, the per-host destroy, stop and restart actions, the log bundle download and log
 * following. A FakeClientScript is given answers matched against parts of each command, through
 * On, OnHost or SetDefault. Each test then compares the recorded Commands or Calls, and the
 * records a CaptureScope gathered per logger ("main", "audit", "file"), with what it expects. The
 * fixtures share a script and an output buffer, and the log bundle fixture swaps the install
 * directory for a temporary one, restoring it afterwards.
 */
#include "quarnLib/containerOperations.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"
#include "support/fakeClientTest.h"
#include "support/tempDir.h"

namespace quarn::lib {
namespace {

using logging::Level;
using logging::testing::CaptureScope;
using namespace std::chrono_literals;

// Texts docker (20.10 daemon, 28 client) and podman 4.3 print, as measured on the test hosts.
constexpr const char* kDockerNoSuchContainer = "Error response from daemon: No such container: vpnserver\n";
// The inspect form prints an empty JSON list on its own line before the error, so the classifiers
// must find the error text past the first line.
constexpr const char* kDockerNoSuchObject = "[]\nError: No such object: vpnserver\n";
constexpr const char* kPodmanNoSuchContainer =
    "Error: no container with name or ID \"vpnserver\" found: no such container\n";
constexpr const char* kPodmanNoSuchObject = "[]\nError: inspecting object: no such object: \"vpnserver\"\n";
// The adjacent literals join into one string, so the full container id and the "is not running"
// phrase stay on one line as the daemon prints them.
constexpr const char* kDockerNotRunning =
    "Error response from daemon: Container efc5cb8e8df18d1757638250c54ba9910b7fd28054aca1c295d7954888a21fe5 "
    "is not "
    "running\n";
constexpr const char* kPodmanStateImproper =
    "Error: can only create exec sessions on running containers: container state improper\n";
constexpr const char* kDockerDown =
    "Cannot connect to the Docker daemon at unix:///run/nx.sock. Is the docker daemon running?\n";
// Four literals join into one line that holds the permission phrase twice, once at the start and
// once after the dial error.
constexpr const char* kDockerDenied =
    "permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock: "
    "Post "
    "\"http://%2Fvar%2Frun%2Fdocker.sock/v1.50/containers/x/stop\": dial unix /var/run/docker.sock: connect: "
    "permission denied\n";
// The wording of newer docker clients.
constexpr const char* kDockerApiDenied =
    "permission denied while trying to connect to the docker API at unix:///var/run/docker.sock\n";
// podman's log lines on hosts without systemd, mixed into the combined output.
constexpr const char* kPodmanSystemdNoise =
    "time=\"2026-12-15T08:26:07Z\" level=error msg=\"Removing timer for container f8d12fb0f1f7 healthcheck: "
    "unable "
    "to get systemd connection to remove healthchecks: dial unix /run/systemd/private: connect: no such file "
    "or "
    "directory\"\n";

// Builds the error a failed remote command yields, wrapping the status. For example,
// Exit(125).Message() reads "failed to execute command: exit status 125". Tests compare only
// messages, so a freshly built Exit(n) matches what the code under test returns.
Error Exit(int status) {
  return Errorf("failed to execute command: %w", NewError(Sprintf("exit status %d", status)));
}

// A fixed node whose address appears in every expected message and whose working dir "/srv/q"
// prefixes the remote log paths. Permissions are left as constructed, and the tests expect "sudo
// docker" commands for it.
ContainerHost TestHost() {
  ContainerHost h;
  h.NodeNumber = 1;
  h.Address = "10.0.0.5";
  h.SSHUser = "qsudo";
  h.HostWorkingDir = "/srv/q";
  return h;
}

// One captured log record reduced to what the tests compare. hasError records whether any field of
// the entry is named "error".
struct Logged {
  std::string logger;
  Level level;
  std::string message;
  bool hasError;
};

// Returns the records of one logger in capture order, dropping all others.
std::vector<Logged> Entries(const CaptureScope& c, const std::string& logger) {
  std::vector<Logged> out;
  for (const auto& r : c.Records()) {
    if (r.logger != logger) continue;
    bool hasError = false;
    // ORs over every field, so a record with several "error" fields still gives a single true.
    for (const auto& f : r.entry.fields) hasError = hasError || f.name == "error";
    out.push_back({r.logger, r.entry.level, r.entry.message, hasError});
  }
  return out;
}

// The text of field `name` of the first entry of `logger` that has it.
std::string Field(const CaptureScope& c, const std::string& logger, const std::string& name) {
  // Scans records in capture order and returns the text of the first matching field. This is how
  // tests read raw command output that the code logs to the "file" logger under the command's
  // name.
  for (const auto& r : c.Records()) {
    if (r.logger != logger) continue;
    for (const auto& f : r.entry.fields) {
      if (f.name == name) return f.text;
    }
  }
  // Sentinel for "no such field", so a test can assert that a field was never logged, as the
  // restart test does on success.
  return "<none>";
}

// A fake host for the per-host actions: NewClient gives fakes answering from `script`.
class ContainerOpsFake : public testsupport::FakeClientTest {};

// ---- Command lines ---------------------------------------------------------------

TEST(CmdBuilder, BuildsLineEndingWithBlank) {
  // Build joins the command and each arg with one blank and always ends with a blank. With no args
  // the result has two trailing blanks, as the third case shows. A redirect target with a blank is
  // single-quoted, while "/dev/null" is left bare.
  EXPECT_EQ(CmdBuilder().Cmd("docker").Args({"exec -it", "vpnserver", "bash"}).Build(),
            "docker exec -it vpnserver bash ");
  EXPECT_EQ(
      CmdBuilder().Cmd("sudo docker").Args({"logs", "x"}).Stdout("/dev/null").Stderr("/tmp/a b.log").Build(),
      "sudo docker logs x >/dev/null 2>'/tmp/a b.log' ");
  EXPECT_EQ(CmdBuilder().Cmd("uptime").Build(), "uptime  ");
}

// An empty list gives an empty string. Each entry becomes one "--add-host=name:address " option,
// in the order the test lists them, and an IPv6 address keeps its colons inside the value.
TEST(GenerateAddHostLines, OneQuotedOptionPerEntry) {
  EXPECT_EQ(GenerateAddHostLines({}), "");
  EXPECT_EQ(GenerateAddHostLines({{"vantor.example.com", "10.1.2.3"}, {"gw", "fd00::1"}}),
            "--add-host=vantor.example.com:10.1.2.3 --add-host=gw:fd00::1 ");
  // A value the manifest check let through still cannot extend the command line.
  EXPECT_EQ(GenerateAddHostLines({{"a;touch /tmp/x", "1.2.3.4"}}), "'--add-host=a;touch /tmp/x:1.2.3.4' ");
}

// ---- Classifiers -----------------------------------------------------------------

TEST(DockerOutputClassifiers, DockerAndPodmanTexts) {
  // Expected answers of every classifier for one output. In this table, state 1 goes with not
  // deployed, 2 with not running, 3 with daemon down, 4 with permission denied and 0 with none of
  // these.
  struct Case {
    std::string output;
    // Per the rows, empty output counts as both not deployed and initializing, matching ignores
    // letter case ("NO SUCH CONTAINER"), and podman's log noise before a name does not trigger any
    // classifier.
    bool notDeployed, notRunning, dockerDown, denied, execError, initializing;
    int state;
  } cases[] = {
      {"", true, false, false, false, false, true, 1},
      {kDockerNoSuchContainer, true, false, false, false, true, false, 1},
      {kDockerNoSuchObject, true, false, false, false, true, false, 1},
      {kPodmanNoSuchContainer, true, false, false, false, true, false, 1},
      {kPodmanNoSuchObject, true, false, false, false, true, false, 1},
      {"NO SUCH CONTAINER", true, false, false, false, true, false, 1},
      {kDockerNotRunning, false, true, false, false, true, false, 2},
      {kPodmanStateImproper, false, true, false, false, true, false, 2},
      {kDockerDown, false, false, true, false, false, false, 3},
      {kDockerDenied, false, false, false, true, false, false, 4},
      {kDockerApiDenied, false, false, false, true, false, false, 4},
      {"vpnd: stat file missing\n", false, false, false, false, false, true, 0},
      {"Empty File", false, false, false, false, false, true, 0},
      {"Unable to read stat file from vpnd", false, false, false, false, false, true, 0},
      {"vpnserver\n", false, false, false, false, false, false, 0},
      {std::string(kPodmanSystemdNoise) + "vpnserver\n", false, false, false, false, false, false, 0},
      {"\n", false, false, false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    // Labels any failing expectation with the quoted output, so blank-only cases such as "\n" can
    // be told apart.
    SCOPED_TRACE(Quote(c.output));
    EXPECT_EQ(CheckIfContainerNotDeployed(c.output), c.notDeployed);
    EXPECT_EQ(CheckIfContainerNotRunning(c.output), c.notRunning);
    EXPECT_EQ(CheckIfDockerRunningError(c.output), c.dockerDown);
    EXPECT_EQ(CheckIfDockerPermissionsError(c.output), c.denied);
    EXPECT_EQ(CheckCmdExecErrors(c.output), c.execError);
    EXPECT_EQ(CheckIfInitializing(c.output), c.initializing);
    // CheckContainerState must agree with the individual classifiers on every row.
    EXPECT_EQ(CheckContainerState(c.output), c.state);
  }
  // Not deployed wins over the later situations.
  EXPECT_EQ(CheckContainerState(std::string(kDockerNoSuchContainer) + kDockerDown), 1);
}

// The texts of a connection that could not be opened, as the SSH library and the
// reachability probe write them, in their own letter case.
TEST(ConnectionErrorClassifier, LibraryTextsInAnyCase) {
  // Prefix the SSH library puts before its dial error; each case appends the part the classifier
  // must judge.
  const std::string login =
      "error while creating client config:authentication failure: dial tcp 10.0.0.5:22: ";
  // Prefix the reachability probe puts before its dial error.
  const std::string probe = "connectivity check failed: unable to reach 10.0.0.5:22: dial tcp 10.0.0.5:22: ";
  // Per the rows, timeouts in any letter case, no route, unreachable networks and a closed client
  // count as down. A refused connection, a socket disconnect, a password prompt and empty text do
  // not.
  struct Case {
    std::string text;
    bool down;
  } cases[] = {
      {login + "Timeout connecting to 10.0.0.5", true},
      {login + "TIMEOUT connecting to 10.0.0.5", true},
      {login + "Failed to connect: No route to host", true},
      {login + "failed to connect: Network is unreachable", true},
      {probe + "i/o timeout", true},
      {probe + "I/O Timeout", true},
      {"failed to connect to remote: client closed", true},
      {probe + "connect: connection refused", false},
      {login + "Socket error: disconnected", false},
      {"error while creating client config:password authentication failure: interactive ssh password prompts "
       "are disabled in quiet mode",
       false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each text is judged alone; the trace names which one failed.
    EXPECT_EQ(CheckIfConnectionDown(c.text), c.down);
  }
}

// Output is kept from the first '[' or '{', whichever comes first. In "x {\"a\":[1]}" the '{'
// precedes the '[', so the whole object survives. Text without either bracket comes back
// unchanged.
TEST(TrimSudoNoise, CutsBeforeFirstBracket) {
  EXPECT_EQ(TrimSudoNoise("notice\n[{\"a\":1}]"), "[{\"a\":1}]");
  EXPECT_EQ(TrimSudoNoise("x {\"a\":[1]}"), "{\"a\":[1]}");
  EXPECT_EQ(TrimSudoNoise("no json here"), "no json here");
}

// ---- Versions and stats ------------------------------------------------------------

TEST(CompareVersions, PartsAsIntegers) {
  // Dot-separated parts compare as integers, and a missing part ranks below an existing 0, so
  // "25.03" < "25.03.0". A part that is not a clean number counts as 0 ("1.x" equals "1.0", "1.2a"
  // equals "1.0"). A leading '+' is accepted, a '-' makes the part negative, and a twenty-digit
  // part still ranks above "1" instead of wrapping.
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"25.03", "25.03.0", -1}, {"25.10", "25.9", 1},  {"1.x", "1.0", 0},  {"9.1", "10.0", -1},
      {"25.03", "25.03.1", -1}, {"25.03", "25.03", 0}, {"2", "10", -1},    {"", "", 0},
      {"1.-1", "1.0", -1},      {"1.+2", "1.2", 0},    {"1.2a", "1.0", 0}, {"99999999999999999999", "1", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result, which checks that both sides are parsed the
    // same way.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

// Only the row under the header is read, split at runs of two or more blanks, so "1.23MiB /
// 15.5GiB" stays one column. The stats table has no version, so Version comes from the preset
// record.
TEST(ParseDockerStats, ColumnsSplitAtRunsOfBlanks) {
  DockerStats preset;
  preset.Version = "25.03.0.1";
  const std::string docker =
      "CONTAINER ID   NAME        CPU %     MEM USAGE / LIMIT     MEM %     NET I/O       BLOCK I/O   PIDS\n"
      "3f1c0e2d9a8b   vpnserver   0.05%     1.23MiB / 15.5GiB     0.01%     1.2kB / 0B    0B / 0B     4\n";
  Result<DockerStats> stats = ParseDockerStats(docker, preset);
  ASSERT_TRUE(stats.ok()) << stats.error().Message();
  // The expected record lists fields in declaration order, with the preset version third.
  EXPECT_EQ(*stats, (DockerStats{"3f1c0e2d9a8b", "vpnserver", "25.03.0.1", "0.05%", "1.23MiB / 15.5GiB",
                                 "0.01%", "1.2kB / 0B", "0B / 0B", "4"}));

  // podman's table has two more columns and two-blank gaps.
  const std::string podman =
      "ID            NAME        CPU %       MEM USAGE / LIMIT  MEM %       NET IO      BLOCK IO    PIDS     "
      "   "
      "CPU TIME    AVG CPU %\n"
      "5e2b7d1c0a9f  vpnserver   0.42%       2.1MB / 16.6GB     0.01%       0B / 0B     0B / 0B     3        "
      "   "
      "25.1ms      0.42%\n";
  // Podman's two trailing columns are ignored, and an empty preset still yields the parsed
  // columns.
  Result<DockerStats> pstats = ParseDockerStats(podman, DockerStats{});
  ASSERT_TRUE(pstats.ok()) << pstats.error().Message();
  EXPECT_EQ(pstats->CPU, "0.42%");
  EXPECT_EQ(pstats->Memory, "2.1MB / 16.6GB");
  EXPECT_EQ(pstats->MemPercent, "0.01%");
  EXPECT_EQ(pstats->PIDs, "3");
}

// No data row, a header only, or a row with three columns all fail with the same fixed message.
TEST(ParseDockerStats, ShortOutputLeavesRecordUnchanged) {
  DockerStats preset{"id", "name", "v", "c", "m", "p", "n", "b", "x"};
  for (std::string out :
       {"", "CONTAINER ID   NAME   CPU %", "CONTAINER ID   NAME\n", "H\nabc   vpnserver   0.1%\n"}) {
    Result<DockerStats> stats = ParseDockerStats(out, preset);
    ASSERT_FALSE(stats.ok()) << Quote(out);
    EXPECT_EQ(stats.error().Message(), "invalid docker stats output");
  }
}

// ---- Inspection ------------------------------------------------------------------------

TEST(ContainerInspection, ContainerInfoRunningAndExited) {
  // Each key answers one container name with a canned inspect result, so one client covers every
  // state.
  auto script = std::make_shared<FakeClientScript>();
  FakeClient client(TestHost(), script);
  script->On("inspect up", "[{\"State\":{\"Running\":true,\"ExitCode\":0},\"RestartCount\":0}]\n");
  script->On("inspect crashed", "[{\"State\":{\"Running\":true,\"ExitCode\":0},\"RestartCount\":3}]\n");
  script->On("inspect failed", "[{\"State\":{\"Running\":false,\"ExitCode\":137},\"RestartCount\":0}]\n");
  script->On("inspect empty", "[]\n");
  script->On("inspect gone", std::string(kPodmanNoSuchObject), Exit(125));
  script->On("inspect down", kDockerDown, Exit(1));
  script->On("inspect both", std::string(kDockerDown) + kDockerNoSuchContainer, Exit(1));

  // Running comes from State.Running of the first list element.
  Result<bool> running = CheckContainerRunning(client, "up", TestHost());
  ASSERT_TRUE(running.ok());
  EXPECT_TRUE(*running);
  EXPECT_EQ(script->Commands().back(), "sudo docker inspect up");
  // value_or(true) makes an unexpected error fail this check instead of passing it. Per the next
  // lines, a running container with RestartCount 3 counts as exited, and so does a stopped one
  // with exit code 137.
  EXPECT_FALSE(CheckContainerExited(client, "up", TestHost()).value_or(true));
  EXPECT_TRUE(CheckContainerExited(client, "crashed", TestHost()).value_or(false));
  EXPECT_TRUE(CheckContainerExited(client, "failed", TestHost()).value_or(false));
  EXPECT_FALSE(CheckContainerRunning(client, "failed", TestHost()).value_or(true));

  // An empty list is an error for both checks, never read past its end.
  EXPECT_FALSE(CheckContainerRunning(client, "empty", TestHost()).ok());
  EXPECT_FALSE(CheckContainerExited(client, "empty", TestHost()).ok());

  // A missing container keeps the command's error; a daemon that cannot be reached is named.
  Error exitErr = Exit(125);
  // The capture collects the raw output, which the code logs to "file" under the field "docker
  // inspect gone".
  CaptureScope logs;
  auto gone = GetContainerInfo(client, "gone", TestHost());
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Message(), exitErr.Message());
  EXPECT_EQ(Field(logs, "file", "docker inspect gone"), std::string(kPodmanNoSuchObject));
  // Daemon-down output replaces the command's error with a named one.
  EXPECT_EQ(GetContainerInfo(client, "down", TestHost()).error().Message(),
            "docker not running in remote host");
  // When the daemon-down text is followed by a not-found text, the command's own error is returned
  // rather than the daemon message.
  EXPECT_EQ(GetContainerInfo(client, "both", TestHost()).error().Message(), Exit(1).Message());
  // CheckContainerExited passes the inspection error through unchanged.
  Result<bool> downExited = CheckContainerExited(client, "down", TestHost());
  ASSERT_FALSE(downExited.ok());
  EXPECT_EQ(downExited.error().Message(), "docker not running in remote host");
}

TEST(ContainerInspection, ImageLoaded) {
  ContainerHost host = TestHost();
  // With NoSudo set, the listing command has no sudo prefix, as the next checks confirm.
  host.Permissions.Docker.NoSudo = true;
  auto script = std::make_shared<FakeClientScript>();
  FakeClient client(host, script);
  script->On("image ls", "10.77.7.1:5000/ferrow:25.03.0.1\nlocalhost/pelmar:1.2\n<none>:<none>\n");
  EXPECT_TRUE(CheckImageLoaded(client, "10.77.7.1:5000/ferrow:25.03.0.1").value_or(false));
  EXPECT_EQ(script->Commands().back(), "docker image ls --format {{.Repository}}:{{.Tag}}");
  // A short name matches a listed "localhost/" entry. A registry-qualified image does not match
  // its short name, and a tag prefix does not match a longer tag.
  EXPECT_TRUE(CheckImageLoaded(client, "pelmar:1.2").value_or(false));  // podman's name for a loaded archive
  EXPECT_FALSE(CheckImageLoaded(client, "ferrow:25.03.0.1").value_or(false));
  EXPECT_FALSE(CheckImageLoaded(client, "10.77.7.1:5000/ferrow:25.03").value_or(false));
}

// For each failed listing, the expected error and whether the permission hint reached the console.
TEST(ContainerInspection, ImageLoadedFailures) {
  struct Case {
    std::string output;
    std::string error;
    bool consoleError;
  } cases[] = {
      {kDockerDown, "docker not running in remote host", false},
      // This test keeps docker's capitals; lower case falls through to the command's error.
      {"cannot connect to the docker daemon", "failed to execute command: exit status 1", false},
      {kDockerDenied, "insufficient permissions to access docker daemon", true},
      {"docker: command not found", "failed to execute command: exit status 1", false},
  };
  for (const Case& c : cases) {
    auto script = std::make_shared<FakeClientScript>();
    FakeClient client(TestHost(), script);
    // Every case fails with status 1; only the output text differs.
    script->On("image ls", c.output, Exit(1));
    CaptureScope logs;
    Result<bool> loaded = CheckImageLoaded(client, "ferrow:1");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().Message(), c.error) << c.output;
    bool consoleError = false;
    // Looks for the permission hint on the "main" logger at error level, with colour codes
    // stripped and the host address appended.
    for (const Logged& l : Entries(logs, "main")) {
      consoleError =
          consoleError || (l.level == Level::Error &&
                           logging::StripAnsiEscapes(l.message) ==
                               "Error: Please ensure the Linux user is added to the docker group or has "
                               "sufficient permissions to access the Docker daemon socket on 10.0.0.5");
    }
    EXPECT_EQ(consoleError, c.consoleError) << c.output;
  }
}

// An empty logged text means the test does not check the log for that case; it does not mean
// nothing was logged.
TEST(ContainerInspection, ReadImageVersion) {
  struct Case {
    std::string output;
    Error err;
    std::string want;
    std::string logged;
  } cases[] = {
      {"[{\"RepoTags\":[\"ferrow:25.03.0.1\"]}]", {}, "25.03", ""},
      // The registry's port is not the tag.
      {"[{\"RepoTags\":[\"registry.example:5000/ferrow:25.03.0.1\"]}]", {}, "25.03", ""},
      {"[{\"RepoTags\":[\"localhost/ferrow:25.10.2\"]}]", {}, "25.10", ""},
      {std::string(kPodmanSystemdNoise) + "[{\"RepoTags\":[\"ferrow:25.03.0.1\"]}]", {}, "25.03", ""},
      {"[{\"RepoTags\":[\"registry.example:5000/ferrow\"]}]", {}, "", ""},
      {"[{\"RepoTags\":[\"ferrow:latest\"]}]", {}, "", "No version number found in the tag."},
      {"[{\"RepoTags\":[\"ferrow:5.03.1\"]}]", {}, "", "No version number found in the tag."},
      {"[{\"RepoTags\":[]}]", {}, "", "No RepoTags found for the image."},
      {"[]", {}, "", "No RepoTags found for the image."},
      {"not json", {}, "", ""},
      {"Error: No such object: ferrow:1", Exit(1), "", ""},
  };
  for (const Case& c : cases) {
    auto script = std::make_shared<FakeClientScript>();
    FakeClient client(TestHost(), script);
    script->On("inspect", c.output, c.err);
    CaptureScope logs;
    EXPECT_EQ(ReadImageVersion(client, "reg:5000/ferrow:25.03.0.1"), c.want) << c.output;
    // Every case runs exactly one command, an inspect of the full image reference under sudo.
    EXPECT_EQ(script->Commands(), std::vector<std::string>{"sudo docker inspect reg:5000/ferrow:25.03.0.1"});
    if (!c.logged.empty()) {
      EXPECT_TRUE(logs.Has("file", Level::Info, c.logged)) << c.output;
    }
  }
}

// ---- Destroy, stop, restart -------------------------------------------------------------

TEST_F(ContainerOpsFake, DestroyRefusesNegativeTimeoutWithoutConnecting) {
  // A negative timeout is refused before any connection is made, so no host appears as connected.
  Error err = DestroySingleHost("vpnserver", -1, TestHost());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid stop timeout -1: value must be >= 0");
  EXPECT_TRUE(script_->ConnectedHosts().empty());
}

TEST_F(ContainerOpsFake, DestroyCommandLineFollowsDockerSwitch) {
  // Every command answers with the name twice, once for each half of "stop; rm".
  script_->SetDefault([](const std::string&, const std::string&) {
    return CmdResult{"vpnserver\nvpnserver\n", {}};
  });
  ContainerHost host = TestHost();
  // A false Error means success. A timeout of 0 is accepted, and NoSudo drops "sudo" from both
  // halves of the command.
  EXPECT_FALSE(DestroySingleHost("vpnserver", 10, host));
  host.Permissions.Docker.NoSudo = true;
  EXPECT_FALSE(DestroySingleHost("vpnserver", 0, host));
  EXPECT_EQ(script_->Commands(),
            (std::vector<std::string>{"sudo docker stop -t 10 vpnserver; sudo docker rm vpnserver",
                                      "docker stop -t 0 vpnserver; docker rm vpnserver"}));
  // Each action closes the client it opened.
  EXPECT_EQ(script_->OpenClients(), 0);
}

// The outcome of one per-host action: standard output, the audit and console entries.
struct Outcome {
  std::string output;
  Error err;
  std::string printed;
  std::vector<std::pair<Level, std::string>> audit;
  std::vector<std::pair<Level, std::string>> main;
  bool returnsError;
};

void CheckOutcome(const Outcome& c, const Error& got, const std::string& printed, const CaptureScope& logs,
                  const FakeClientScript& script) {
  SCOPED_TRACE(Quote(c.output));
  // The returned error's presence must match returnsError; on mismatch the message is shown.
  EXPECT_EQ(static_cast<bool>(got), c.returnsError) << (got ? got.Message() : "");
  if (c.returnsError && got) {
    EXPECT_EQ(got.Message(), c.err.Message());
  }
  EXPECT_EQ(printed, c.printed);
  // Drops hasError so whole entry lists compare as level and message pairs.
  auto pairs = [](const std::vector<Logged>& v) {
    std::vector<std::pair<Level, std::string>> out;
    for (const Logged& l : v) out.push_back({l.level, l.message});
    return out;
  };
  EXPECT_EQ(pairs(Entries(logs, "audit")), c.audit);
  EXPECT_EQ(pairs(Entries(logs, "main")), c.main);
  // Every entry at error level carries the command's error.
  for (const std::string logger : {"audit", "main"}) {
    for (const Logged& l : Entries(logs, logger)) {
      if (l.level == Level::Error) {
        EXPECT_TRUE(l.hasError) << l.message;
      }
    }
  }
  // No client may be left open, whichever path the action took.
  EXPECT_EQ(script.OpenClients(), 0);
}

// Console hint logged when the daemon cannot be reached.
const char* kHint = "Check if docker is installed and running on the remote host";
// Console hint logged on a permission error. Unlike the image listing's version, it has no host
// address appended.
const char* kPerm =
    "Please ensure the Linux user is added to the docker group or has sufficient permissions to access the "
    "Docker "
    "daemon socket";

TEST_F(ContainerOpsFake, DestroyOutcomes) {
  // Not deployed, including empty output, is printed and audited at info level and returns no
  // error even though the command failed. Daemon-down and permission failures return an error with
  // an audit error and a console hint. An unclassified failure returns the error and logs nothing
  // to either logger.
  Outcome cases[] = {
      {"vpnserver\nvpnserver\n",
       {},
       "",
       {{Level::Info, "Ferrow container was successfully destroyed on 10.0.0.5"}},
       {{Level::Info, "Ferrow container was successfully destroyed on 10.0.0.5"}},
       false},
      {std::string(kDockerNoSuchContainer) + kDockerNoSuchContainer,
       Exit(1),
       "Ferrow container was not deployed on 10.0.0.5\n",
       {{Level::Info, "Destroy command not executed. Ferrow container was not deployed on 10.0.0.5"}},
       {},
       false},
      {"",
       Exit(1),
       "Ferrow container was not deployed on 10.0.0.5\n",
       {{Level::Info, "Destroy command not executed. Ferrow container was not deployed on 10.0.0.5"}},
       {},
       false},
      {std::string(kDockerDown) + kDockerDown,
       Exit(1),
       "",
       {{Level::Error, "Destroy command not executed on 10.0.0.5"}},
       {{Level::Error, kHint}},
       true},
      {kDockerDenied,
       Exit(1),
       "",
       {{Level::Error, "Destroy command not executed on 10.0.0.5"}},
       {{Level::Error, kPerm}},
       true},
      {"Error response from daemon: cannot remove container: device busy\n", Exit(1), "", {}, {}, true},
  };
  for (const Outcome& c : cases) {
    // Captures the case by reference, so every command issued during this iteration gets the
    // case's output and error.
    script_->SetDefault([&c](const std::string&, const std::string&) { return CmdResult{c.output, c.err}; });
    // Clears the shared output buffer so each case sees only its own printing.
    out_.str("");
    CaptureScope logs;
    Error got = DestroySingleHost("vpnserver", 10, TestHost());
    CheckOutcome(c, got, out_.str(), logs, *script_);
    // Raw combined output is logged to "file" under "destroy" in every case, including success.
    EXPECT_EQ(Field(logs, "file", "destroy"), c.output);
    EXPECT_TRUE(
        logs.Has("file", Level::Info, "Executing destroy command for Ferrow container on host: 10.0.0.5"));
  }
}

TEST_F(ContainerOpsFake, StopOutcomes) {
  // Unlike destroy, already-stopped and not-deployed outcomes are printed but still return an
  // error.
  Outcome cases[] = {
      {"vpnserver\n",
       {},
       "",
       {{Level::Info, "Ferrow container was successfully stopped on 10.0.0.5"}},
       {{Level::Info, "Ferrow container was successfully stopped on 10.0.0.5"}},
       false},
      {kDockerNotRunning,
       Exit(1),
       "Ferrow container was already stopped on 10.0.0.5\n",
       {{Level::Info, "Stop command not executed. Ferrow container was already stopped on 10.0.0.5"}},
       {},
       true},
      {kPodmanNoSuchContainer,
       Exit(125),
       "Ferrow container was not deployed on 10.0.0.5\n",
       {{Level::Info, "Stop command not executed. Ferrow container was not deployed on 10.0.0.5"}},
       {},
       true},
      {kDockerDown,
       Exit(1),
       "",
       {{Level::Error, "Stop command not executed on 10.0.0.5"}},
       {{Level::Error, kHint}},
       true},
      {kDockerApiDenied,
       Exit(1),
       "",
       {{Level::Error, "Stop command not executed on 10.0.0.5"}},
       {{Level::Error, kPerm}},
       true},
      {"sudo: a terminal is required to read the password\n", Exit(1), "", {}, {}, true},
  };
  for (const Outcome& c : cases) {
    script_->SetDefault([&c](const std::string&, const std::string&) { return CmdResult{c.output, c.err}; });
    out_.str("");
    CaptureScope logs;
    Error got = ExecStopCmdOnSingleHost("vpnserver", TestHost());
    CheckOutcome(c, got, out_.str(), logs, *script_);
    EXPECT_EQ(Field(logs, "file", "stop"), c.output);
    // The address is logged as the value of the field "Executing stop command on host".
    EXPECT_EQ(Field(logs, "file", "Executing stop command on host"), "10.0.0.5");
  }
  // The first recorded command shows the plain stop form, without a timeout.
  EXPECT_EQ(script_->Commands().front(), "sudo docker stop vpnserver");
}

TEST_F(ContainerOpsFake, RestartOutcomes) {
  // Not running and not deployed go to the "main" logger at info level with a trailing newline
  // instead of being printed. An unclassified daemon error is audited as a failed restart, with no
  // console hint.
  Outcome cases[] = {
      {"vpnserver\n",
       {},
       "",
       {{Level::Info, "Ferrow container was successfully restarted on 10.0.0.5"}},
       {{Level::Info, "Ferrow container was successfully restarted on 10.0.0.5"}},
       false},
      {kDockerNotRunning,
       Exit(1),
       "",
       {{Level::Info, "Restart command was not executed. Ferrow container was not running on 10.0.0.5"}},
       {{Level::Info, "Ferrow container was not running on 10.0.0.5\n"}},
       true},
      {kDockerNoSuchContainer,
       Exit(1),
       "",
       {{Level::Info, "Restart command was not executed. Ferrow container was not deployed on 10.0.0.5"}},
       {{Level::Info, "Ferrow container was not deployed on 10.0.0.5\n"}},
       true},
      {kDockerDown,
       Exit(1),
       "",
       {{Level::Error, "Restart command not executed on 10.0.0.5"}},
       {{Level::Error, kHint}},
       true},
      {kDockerDenied,
       Exit(1),
       "",
       {{Level::Error, "Restart command not executed on 10.0.0.5"}},
       {{Level::Error, kPerm}},
       true},
      {"Error response from daemon: something broke\n",
       Exit(1),
       "",
       {{Level::Error, "Restart command failed on 10.0.0.5"}},
       {},
       true},
  };
  for (const Outcome& c : cases) {
    script_->SetDefault([&c](const std::string&, const std::string&) { return CmdResult{c.output, c.err}; });
    out_.str("");
    CaptureScope logs;
    Error got = ExecRestartCmdOnSingleHost("vpnserver", TestHost());
    CheckOutcome(c, got, out_.str(), logs, *script_);
    // Raw output is logged only when the command failed. On success the field is absent and Field
    // returns the sentinel.
    EXPECT_EQ(Field(logs, "file", "restart"), c.err ? c.output : "<none>");
  }
  EXPECT_EQ(script_->Commands().front(), "sudo docker restart vpnserver");
}

TEST_F(ContainerOpsFake, RestartGoesOnAfterAFailedHost) {
  ContainerHost a = TestHost();
  ContainerHost b = TestHost();
  b.Address = "10.0.0.6";
  ContainerHost c = TestHost();
  c.Address = "10.0.0.7";
  // The first host cannot be connected, the second reports no such container and the third
  // restarts.
  script_->FailConnect("10.0.0.5",
                       NewError("connectivity check failed: unable to reach 10.0.0.5:22: timeout"));
  script_->OnHost("10.0.0.6", "restart", kDockerNoSuchContainer, Exit(1));
  script_->OnHost("10.0.0.7", "restart", "vpnserver\n");
  CaptureScope logs;
  // The loop over hosts returns no error even though two hosts failed; each failure is logged
  // instead, and only the connection failure is printed.
  EXPECT_FALSE(RestartCmd(DeployEngine::SSH, {a, b, c}, "vpnserver"));
  EXPECT_EQ(out_.str(),
            "Failed to create client: connectivity check failed: unable to reach 10.0.0.5:22: timeout\n");
  EXPECT_TRUE(logs.Has("main", Level::Error, "failed to restart container on 10.0.0.5"));
  EXPECT_TRUE(logs.Has("main", Level::Error, "failed to restart container on 10.0.0.6"));
  EXPECT_FALSE(logs.Has("main", Level::Error, "failed to restart container on 10.0.0.7"));
  EXPECT_TRUE(logs.Has("audit", Level::Info, "Ferrow container was successfully restarted on 10.0.0.7"));
  // No audit line for a host that could not be reached.
  for (const Logged& l : Entries(logs, "audit")) EXPECT_EQ(l.message.find("10.0.0.5"), std::string::npos);
}

TEST_F(ContainerOpsFake, RestartEngines) {
  CaptureScope logs;
  // The Ansible engine is refused with a warning.
  Error err = RestartCmd(DeployEngine::Ansible, {TestHost()}, "vpnserver");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "deployment type not supported");
  EXPECT_TRUE(logs.Has("main", Level::Warn, "Ansible engine is yet to be supported"));
  logs.Clear();
  // An enum value outside the known engines gets the same error but logs nothing, and neither
  // engine opens a connection.
  err = RestartCmd(static_cast<DeployEngine>(7), {TestHost()}, "vpnserver");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "deployment type not supported");
  EXPECT_TRUE(logs.Records().empty());
  EXPECT_TRUE(script_->ConnectedHosts().empty());
}

TEST_F(ContainerOpsFake, ConnectionFailurePrintsFixedLine) {
  Error refused = NewError("connectivity check failed: unable to reach 10.0.0.5:22: connection refused");
  script_->FailConnect("10.0.0.5", refused);
  // Each of the four actions must treat a failed client creation the same way.
  for (auto action : std::vector<std::function<Error()>>{
           [] { return DestroySingleHost("vpnserver", 5, TestHost()); },
           [] { return ExecStopCmdOnSingleHost("vpnserver", TestHost()); },
           [] { return ExecRestartCmdOnSingleHost("vpnserver", TestHost()); },
           [] { return FollowContainerLogs("vpnserver", TestHost()); },
       }) {
    out_.str("");
    CaptureScope logs;
    Error err = action();
    // The failure keeps its text and is marked as shown, so that it is not repeated.
    EXPECT_EQ(err.Message(), refused.Message());
    EXPECT_TRUE(err.Is(ErrClientNotCreated));
    // The fixed line is printed once, with no audit entry.
    EXPECT_EQ(out_.str(), "Failed to create client: " + refused.Message() + "\n");
    EXPECT_TRUE(Entries(logs, "audit").empty());
  }
}

// ---- Log bundle --------------------------------------------------------------------------

class GetDockerLogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test early if the temporary directory could not be made.
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
    // Saves the current install dir so TearDown can restore it. The local copy of the bundle lands
    // under dir_/logs.
    savedInstallDir_ = constants::InstallDir();
    constants::SetInstallDirForTest(dir_);
  }
  void TearDown() override { constants::SetInstallDirForTest(savedInstallDir_); }

  // Temporary directory for this fixture, named with the "cops-logs" prefix.
  testsupport::TempDir tmp_{"cops-logs"};
  std::string dir_;
  std::string savedInstallDir_;
  std::shared_ptr<FakeClientScript> script_ = std::make_shared<FakeClientScript>();
  // Remote log path under the test host's working dir "/srv/q".
  const std::string logFile_ = "/srv/q/var/lib/quarn/tmp/vpnserver.log";
  const std::string bundle_ = "vpnserver.log.tar.gz";
  // One shell line writes the logs with stderr merged, packs them with tar -C so the archive holds
  // only the file's base name, and echoes a marker text that the code reads to tell whether the
  // bundle exists.
  const std::string wantLogsCmd_ =
      "sudo docker logs vpnserver > /srv/q/var/lib/quarn/tmp/vpnserver.log 2>&1 && tar -C "
      "/srv/q/var/lib/quarn/tmp "
      "-czf /srv/q/var/lib/quarn/tmp/vpnserver.log.tar.gz vpnserver.log && test -f "
      "/srv/q/var/lib/quarn/tmp/vpnserver.log.tar.gz && echo File exists || echo File does not exist";
};

TEST_F(GetDockerLogsTest, RemoteHostCopiesOverScpAndCleansUp) {
  FakeClient client(TestHost(), script_);
  // The logs command itself contains "test -f", so either key could answer it; both give the same
  // marker, so the result does not depend on which one wins.
  script_->On("docker logs", "File exists\n");
  script_->On("test -f", "File exists\n");
  CaptureScope logs;
  GetDockerLogs(client, logFile_, bundle_, "vpnserver", TestHost());
  // The local name combines the container name and the host address under the install dir's logs
  // folder.
  std::string local = dir_ + "/logs/vpnserver.10.0.0.5.log.tar.gz";
  std::vector<std::string> ops;
  // Each call is rendered as its operation and arguments, with the second argument only when
  // present.
  for (const FakeCall& c : script_->Calls())
    ops.push_back(c.op + " " + c.arg + (c.arg2.empty() ? "" : " " + c.arg2));
  // Order: create the bundle, copy it over scp, then test for and remove the log file, then the
  // archive.
  EXPECT_EQ(
      ops, (std::vector<std::string>{
               "ExecCmdWithResult " + wantLogsCmd_,
               "ScpCopyFromRemote " + local + " /srv/q/var/lib/quarn/tmp/vpnserver.log.tar.gz",
               "ExecCmdWithResult test -f /srv/q/var/lib/quarn/tmp/vpnserver.log && echo File exists || echo "
               "File does not exist ",
               "ExecCmd sudo rm /srv/q/var/lib/quarn/tmp/vpnserver.log",
               "ExecCmdWithResult test -f /srv/q/var/lib/quarn/tmp/vpnserver.log.tar.gz && echo File exists "
               "|| echo File does not exist ",
               "ExecCmd sudo rm /srv/q/var/lib/quarn/tmp/vpnserver.log.tar.gz",
           }));
  EXPECT_TRUE(logs.Has("main", Level::Info, "Container logs from 10.0.0.5 downloaded at: " + local));
  // Fetching logs leaves the client's host record unchanged.
  EXPECT_EQ(client.GetHost(), TestHost());
}

TEST_F(GetDockerLogsTest, CopyFailureStillRemovesHostFiles) {
  FakeClient client(TestHost(), script_);
  script_->On("docker logs", "File exists\n");
  script_->On("test -f", "File exists\n");
  // Makes the scp copy fail, to check that cleanup still runs.
  script_->SetScpError(NewError("failed to connect to remote: channel refused"));
  CaptureScope logs;
  GetDockerLogs(client, logFile_, bundle_, "vpnserver", TestHost());
  std::vector<std::string> rms;
  for (const std::string& c : script_->Commands()) {
    // rfind at position 0 acts as a prefix test.
    if (c.rfind("sudo rm ", 0) == 0) rms.push_back(c);
  }
  EXPECT_EQ(rms, (std::vector<std::string>{"sudo rm /srv/q/var/lib/quarn/tmp/vpnserver.log",
                                           "sudo rm /srv/q/var/lib/quarn/tmp/vpnserver.log.tar.gz"}));
  EXPECT_TRUE(logs.Has("main", Level::Error, "log bundle copy error"));
  // The copy error is the only entry on the "main" logger.
  EXPECT_EQ(Entries(logs, "main").size(), 1u);
}

TEST_F(GetDockerLogsTest, LocalHostCopiesWithCp) {
  ContainerHost host = TestHost();
  host.IsLocalHost = true;
  // Local host with NoSudo for file operations: the copy is a plain cp and no scp happens.
  host.Permissions.FileOperations.NoSudo = true;
  FakeClient client(host, script_);
  script_->On("docker logs", "File exists\n");
  CaptureScope logs;
  GetDockerLogs(client, logFile_, bundle_, "vpnserver", host);
  std::vector<std::string> cmds = script_->Commands();
  ASSERT_GE(cmds.size(), 2u);
  // The second command copies the bundle to the same local name the remote path would use.
  EXPECT_EQ(cmds[1], "cp /srv/q/var/lib/quarn/tmp/vpnserver.log.tar.gz " + dir_ +
                         "/logs/vpnserver.10.0.0.5.log.tar.gz");
  EXPECT_TRUE(logs.Has("file", Level::Info, "Copy container logs in localhost "));
  for (const FakeCall& c : script_->Calls()) EXPECT_NE(c.op, "ScpCopyFromRemote");
}

TEST_F(GetDockerLogsTest, FailuresStopBeforeCopy) {
  struct Case {
    std::string output;
    Error err;
    Level level;
    std::string message;
  } cases[] = {
      {"File does not exist\n", {}, Level::Info, "Container logs could not be retrieved"},
      {"tar: write error\n", Exit(2), Level::Error, "Error while running docker logs in remote host"},
  };
  for (const Case& c : cases) {
    auto script = std::make_shared<FakeClientScript>();
    FakeClient client(TestHost(), script);
    script->On("docker logs", c.output, c.err);
    CaptureScope logs;
    // A quoted name keeps odd characters inside one word.
    GetDockerLogs(client, "/srv/my dir/vpnserver.log", bundle_, "vpnserver", TestHost());
    EXPECT_EQ(script->Commands().size(), 1u);
    EXPECT_NE(script->Commands()[0].find("> '/srv/my dir/vpnserver.log' 2>&1 && tar -C '/srv/my dir' -czf "),
              std::string::npos);
    EXPECT_TRUE(logs.Has("main", c.level, c.message));
  }
}

// ---- Following the log ----------------------------------------------------------------------

std::atomic<int> gOwnHandlerCalls{0};
// Declared with C linkage to be installed with sigaction. It counts calls so the test can prove
// the follower's own handler, not this one, took the signal.
extern "C" void OwnHandler(int) {
  gOwnHandlerCalls++;
}

TEST_F(ContainerOpsFake, FollowWaitsForSignalAndRestoresHandlers) {
  // Each signal is tested with a previously installed handler of the test's own, to prove it is
  // restored afterwards.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    // Value-initialised so unset members such as sa_flags are zero.
    struct sigaction own {
    }, saved{};
    own.sa_handler = OwnHandler;
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(sigaction(sig, &own, &saved), 0);
    gOwnHandlerCalls = 0;
    auto fresh = std::make_shared<FakeClientScript>();
    // While the factory is in scope, clients the follower creates answer from the fresh script.
    ScopedClientFactory factory(FakeClientFactory(fresh));

    // The stream ends at once; the follower must still wait for the signal.
    std::atomic<bool> returned{false};
    // Polls up to 500 times 10 ms for the first command, then waits 200 ms more. The follower must
    // not have returned yet; only then is the signal sent.
    std::thread sender([&] {
      for (int i = 0; i < 500 && fresh->Commands().empty(); ++i) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(200ms);
      EXPECT_FALSE(returned.load());
      // kill on the process's own id; the follower's temporary handler is expected to catch it.
      kill(getpid(), sig);
    });
    Error err = FollowContainerLogs("vpnserver", TestHost());
    returned = true;
    sender.join();
    EXPECT_FALSE(err);

    std::vector<std::string> ops;
    // For Close the host address is recorded instead of an argument.
    for (const FakeCall& c : fresh->Calls()) ops.push_back(c.op + " " + (c.op == "Close" ? c.host : c.arg));
    EXPECT_EQ(ops, (std::vector<std::string>{
                       "ExecuteCmdWithContOutput sudo docker logs --follow --tail 500 vpnserver",
                       "Close 10.0.0.5"}));
    struct sigaction now {};
    ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
    // After return the test's handler is back in place and was never called.
    EXPECT_EQ(now.sa_handler, &OwnHandler);
    EXPECT_EQ(gOwnHandlerCalls.load(), 0);
    // Puts back whatever handler was installed before this iteration.
    sigaction(sig, &saved, nullptr);
  }
}

TEST_F(ContainerOpsFake, FollowLogsStreamError) {
  // The streaming command fails at once with an error.
  script_->On("logs --follow", "", NewError("Process exited with status 1"));
  CaptureScope logs;
  std::thread sender([&] {
    // Sends SIGTERM only after the stream error has been logged, or after about 5 s.
    for (int i = 0; i < 500 && !logs.Has("main", Level::Error, "Error executing command in host"); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    kill(getpid(), SIGTERM);
  });
  struct sigaction ignore {
  }, saved{};
  // SIGTERM is ignored around the call, so a signal landing outside the follower's own handler
  // cannot end the test process.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &saved);
  Error err = FollowContainerLogs("vpnserver", TestHost());
  sender.join();
  sigaction(SIGTERM, &saved, nullptr);
  // A stream error is logged but not returned; the follower still ends on the signal.
  EXPECT_FALSE(err);
  EXPECT_TRUE(logs.Has("main", Level::Info, "Follow logs of Ferrow container from 10.0.0.5"));
  EXPECT_TRUE(logs.Has("main", Level::Error, "Error executing command in host"));
}

}  // namespace
}  // namespace quarn::lib

/*
 * Tests the host prerequisite checks that run before deployment: docker and podman detection, the
 * working-folder and disk-space checks, IPv6 detection, podman aliasing and the non-sudo warning.
 * FakeClientScript matches each command against registered text fragments, optionally per host,
 * and answers with canned output and error; registrations made earlier take precedence. It also
 * records every command sent. FakeClient runs one host against a script. ScopedClientFactory
 * installs a factory so that VerifyHostPrerequisites opens its own clients over the same script.
 * Each test asserts the exact command sequence, the returned error and the lines logged on "main"
 * and "file".
 */
#include "quarnLib/prerequisites.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"

namespace quarn::lib {
namespace {

using logging::Level;
using logging::testing::CaptureScope;

// The error of a command that ran and ended with a non-zero status, as the SSH client words it.
Error exitStatus(int status) {
  // The wrapped cause lets err.Is match the inner error. Message() reads "failed to execute
  // command: Process exited with status N", as the NeitherDockerNorPodman test expects.
  return Errorf("failed to execute command: %w", NewError(Sprintf("Process exited with status %d", status)));
}
// The same from the local client.
Error localExitStatus(int status) {
  // Has no wrapping prefix. It shows that a silent `which` failure is recognised from the local
  // client's wording as well.
  return NewError(Sprintf("exit status %d", status));
}
// A command for which no session could be opened.
Error sessionFailure() {
  // The checks treat this as a session problem that ends the check, not as command output to
  // interpret.
  return Errorf("failed to create ssh session: %w", NewError("channel open failed"));
}

// Every host shares the user "deploy" and the working directory /srv/quarn, so expected messages
// can name them literally. dockerNoSudo makes the checks send "docker ps -a" without the sudo
// prefix.
ContainerHost makeHost(const std::string& address, bool dockerNoSudo = false) {
  ContainerHost h;
  h.Address = address;
  h.SSHUser = "deploy";
  h.HostWorkingDir = "/srv/quarn";
  h.Permissions.Docker.NoSudo = dockerNoSudo;
  return h;
}

// The messages of `cap` with colour codes removed.
std::vector<std::string> plainMessages(const CaptureScope& cap, const std::string& logger = "main") {
  std::vector<std::string> out;
  // Colour codes are stripped so that expected lines can be written as plain text.
  for (const std::string& m : cap.Messages(logger)) out.push_back(logging::StripAnsiEscapes(m));
  return out;
}

bool hasMessage(const CaptureScope& cap, const std::string& message, const std::string& logger = "main") {
  for (const std::string& m : plainMessages(cap, logger)) {
    if (m == message) return true;
  }
  return false;
}

// Returns an empty string when the field is absent, so a missing field fails any equality check
// against a non-empty value.
std::string fieldOf(const logging::Entry& e, const std::string& name) {
  for (const auto& f : e.fields) {
    if (f.name == name) return f.text;
  }
  return "";
}

// A docker ps listing with a header and no containers, i.e. the reply of a working daemon.
const char* kPsHeader = "CONTAINER ID   IMAGE     COMMAND   CREATED   STATUS    PORTS     NAMES\n";

// ---- RunHostConfigurationCheck ------------------------------------------------------

TEST(RunHostConfigurationCheck, DockerListingVerdicts) {
  // Each failing case pairs the docker ps output with the verdict printed on the console. The
  // verdict is chosen from that output text. The returned error's message is the raw output, not
  // the verdict, and the verdict is logged with an "Error: " prefix.
  struct Case {
    std::string name;
    std::string psOutput;
    Error psError;
    std::string consoleError;  // without "Error: "; empty: none
  } cases[] = {
      {"works", kPsHeader, Error(), ""},
      {"password sudo", "sudo: a terminal is required to read the password; either use the -S option\n",
       exitStatus(1), "✗ Passwordless sudo is not setup for the Linux user on 10.0.0.5"},
      {"no sudo rights", "deploy is not in the sudoers file.  This incident will be reported.\n",
       exitStatus(1), "✗ Linux user must be configured to use sudo on 10.0.0.5"},
      {"no docker", "sudo: docker: command not found\n", exitStatus(1),
       "✗ Docker is not installed on 10.0.0.5"},
      {"daemon down",
       "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?\n",
       exitStatus(1), "✗ Docker is not running on 10.0.0.5"},
      {"no permission",
       "permission denied while trying to connect to the Docker daemon socket at "
       "unix:///var/run/docker.sock\n",
       exitStatus(1),
       "✗ Please ensure the Linux user is added to the docker group or has sufficient permissions to access "
       "the "
       "Docker daemon socket on 10.0.0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<FakeClientScript>();
    script->On("which docker", "/usr/bin/docker\n");
    // Without NoSudo the listing runs through sudo, so the script registers "sudo docker ps -a".
    script->On("sudo docker ps -a", c.psOutput, c.psError);
    ContainerHost host = makeHost("10.0.0.5");
    FakeClient client(host, script);
    CaptureScope cap;

    Error err = RunHostConfigurationCheck(client, host);

    // Once docker is found, exactly these two commands run and podman is never probed.
    EXPECT_EQ(script->Commands(), (std::vector<std::string>{"which docker", "sudo docker ps -a"}));
    EXPECT_TRUE(hasMessage(cap, "Verifying docker is installed and running on 10.0.0.5"));
    // The `which` output, newline included, goes to the file log only.
    EXPECT_TRUE(hasMessage(cap, "Output of 'which docker': /usr/bin/docker\n", "file"));
    if (c.consoleError.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), c.psOutput);
      EXPECT_TRUE(hasMessage(cap, "Error: " + c.consoleError));
    }
  }
}

// Output that matches no known message is returned as the error. It is logged at Error with a
// generic line whose "error" field holds that output.
TEST(RunHostConfigurationCheck, UnrecognisedListingIsReportedWithTheOutput) {
  auto script = std::make_shared<FakeClientScript>();
  script->On("which docker", "/usr/bin/docker\n");
  script->On("docker ps -a", "Error response from daemon: something odd\n", exitStatus(1));
  ContainerHost host = makeHost("10.0.0.5", /*dockerNoSudo=*/true);
  FakeClient client(host, script);
  CaptureScope cap;

  Error err = RunHostConfigurationCheck(client, host);

  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Error response from daemon: something odd\n");
  EXPECT_EQ(script->Commands(), (std::vector<std::string>{"which docker", "docker ps -a"}));
  bool logged = false;
  for (const auto& r : cap.Records()) {
    if (r.logger == "main" &&
        r.entry.message == "✗ An issue occurred while verifying prerequisites on 10.0.0.5") {
      // If several records match, the last one decides.
      logged = r.entry.level == Level::Error && fieldOf(r.entry, "error") == err.Message();
    }
  }
  EXPECT_TRUE(logged);
}

// A docker binary under /snap/bin is refused before docker ps runs, and the error carries the
// `which` output.
TEST(RunHostConfigurationCheck, SnapDockerIsRefused) {
  auto script = std::make_shared<FakeClientScript>();
  script->On("which docker", "/snap/bin/docker\n");
  ContainerHost host = makeHost("10.0.0.5");
  FakeClient client(host, script);
  CaptureScope cap;

  Error err = RunHostConfigurationCheck(client, host);

  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "/snap/bin/docker\n");
  EXPECT_EQ(script->Commands(), std::vector<std::string>{"which docker"});
  EXPECT_TRUE(hasMessage(
      cap,
      "Error: ✗ Docker snap is not supported. Please replace installation to use Docker CE on 10.0.0.5"));
}

// When `which docker` fails and podman is found, the check runs the listing. Once that fails, it
// links podman's path to /usr/bin/docker and lists once more. times=1 applies the failing "sudo
// docker ps -a" reply only once, so the retry falls through to the later registration and gets the
// empty listing. All three ways `which` reports a missing program lead to this path.
TEST(RunHostConfigurationCheck, PodmanOnlyHostGetsTheDockerLink) {
  // `which` reports a missing program either in words or (Debian) silently with status 1.
  struct Case {
    std::string name;
    std::string whichOutput;
    Error whichError;
  } cases[] = {
      {"reported in words", "which: no docker in (/usr/local/bin:/usr/bin)\n", exitStatus(1)},
      {"silent over ssh", "", exitStatus(1)},
      {"silent locally", "", localExitStatus(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<FakeClientScript>();
    script->On("which docker", c.whichOutput, c.whichError);
    script->On("which podman", "/usr/bin/podman\n");
    script->On("sudo docker ps -a", "sudo: docker: command not found\n", exitStatus(1), /*times=*/1);
    script->On("sudo ln -sf", "");
    script->On("sudo docker ps -a", kPsHeader);
    ContainerHost host = makeHost("10.0.0.7");
    FakeClient client(host, script);
    CaptureScope cap;

    Error err = RunHostConfigurationCheck(client, host);

    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(script->Commands(),
              (std::vector<std::string>{"which docker", "which podman", "sudo docker ps -a",
                                        "sudo ln -sf /usr/bin/podman /usr/bin/docker", "sudo docker ps -a"}));
    EXPECT_TRUE(cap.Has("main", Level::Debug, "Podman is installed on host: 10.0.0.7"));
    EXPECT_TRUE(
        cap.Has("main", Level::Debug,
                "Podman is installed. Creating a softlink to /usr/bin/docker for quarn commands to work"));
  }
}

// The podman path contains a space, so it is single-quoted in the ln command. A failing ln is
// logged as a session problem, and its command error (status 1) is returned.
TEST(RunHostConfigurationCheck, PodmanPathIsQuotedAndLinkFailureIsASessionProblem) {
  auto script = std::make_shared<FakeClientScript>();
  script->On("which docker", "", exitStatus(1));
  script->On("which podman", "/opt/my tools/podman\n");
  // With NoSudo the listing runs as plain "docker ps -a", and its status 127 is what leads on to
  // the link.
  script->On("docker ps -a", "bash: line 1: docker: command not found\n", exitStatus(127));
  script->On("sudo ln -sf", "ln: failed to create symbolic link\n", exitStatus(1));
  ContainerHost host = makeHost("10.0.0.7", /*dockerNoSudo=*/true);
  FakeClient client(host, script);
  CaptureScope cap;

  Error err = RunHostConfigurationCheck(client, host);

  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().find("Process exited with status 1") != std::string::npos) << err.Message();
  EXPECT_EQ(script->Commands().back(), "sudo ln -sf '/opt/my tools/podman' /usr/bin/docker");
  EXPECT_TRUE(cap.Has("main", Level::Error, "✗ An issue occurred while creating new session on 10.0.0.7"));
}

// With neither program installed, the error is podman's `which` output when it printed one,
// otherwise the command error itself. docker ps never runs.
TEST(RunHostConfigurationCheck, NeitherDockerNorPodman) {
  struct Case {
    std::string name;
    std::string podmanOutput;
    std::string wantError;
  } cases[] = {
      {"reported in words", "which: no podman in (/usr/bin)\n", "which: no podman in (/usr/bin)\n"},
      {"silent", "", "failed to execute command: Process exited with status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<FakeClientScript>();
    script->On("which docker", "", exitStatus(1));
    script->On("which podman", c.podmanOutput, exitStatus(1));
    ContainerHost host = makeHost("10.0.0.8");
    FakeClient client(host, script);
    CaptureScope cap;

    Error err = RunHostConfigurationCheck(client, host);

    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.wantError);
    EXPECT_EQ(script->Commands(), (std::vector<std::string>{"which docker", "which podman"}));
    EXPECT_TRUE(hasMessage(cap, "Error: ✗ Both podman and docker are not installed on 10.0.0.8"));
  }
}

// When the failing command is "which docker", the first registration shadows the later successful
// reply for the same command.
TEST(RunHostConfigurationCheck, SessionProblemsEndTheCheck) {
  // A session that cannot be opened at any step ends the check with its error.
  for (const std::string failing : {"which docker", "sudo docker ps -a"}) {
    SCOPED_TRACE(failing);
    auto script = std::make_shared<FakeClientScript>();
    Error sessionErr = sessionFailure();
    script->On(failing, "", sessionErr);
    script->On("which docker", "/usr/bin/docker\n");
    ContainerHost host = makeHost("10.0.0.9");
    FakeClient client(host, script);
    CaptureScope cap;

    Error err = RunHostConfigurationCheck(client, host);

    // The session error is returned unchanged, and it is the last command sent, so nothing runs
    // after it.
    EXPECT_EQ(err, sessionErr);
    EXPECT_EQ(script->Commands().back(), failing);
    EXPECT_TRUE(cap.Has("main", Level::Error, "✗ An issue occurred while creating new session on 10.0.0.9"));
  }
}

// ---- VerifyHostPrerequisites ------------------------------------------------------------

// Scripts a host that passes every check.
void scriptGoodHost(FakeClientScript& script, const std::string& address,
                    const CmdResult& df = {"9999999\n", Error()}) {
  script.OnHost(address, "which docker", "/usr/bin/docker\n");
  script.OnHost(address, "docker ps -a", kPsHeader);
  script.OnHost(address, "test -d", "Dir exists\n");
  // The default 9999999 KiB (about 9.5 GB) is well above the 3145728 KiB (3 GB) threshold checked
  // in DiskVerdicts.
  script.OnHost(address, "df --output=avail", df.output, df.error);
}

// The messages of the checks themselves (the folder test's own debug lines left out).
std::vector<std::string> checkMessages(const CaptureScope& cap) {
  // Drops the folder check's two debug lines (rfind at 0 is a starts-with test), so the expected
  // list holds only progress and verdict lines.
  std::vector<std::string> out;
  for (const std::string& m : plainMessages(cap)) {
    if (m.rfind("Command to check if remote dir exists: ", 0) == 0) continue;
    if (m.rfind("Output of checking if remote dir exists: ", 0) == 0) continue;
    out.push_back(m);
  }
  return out;
}

TEST(VerifyHostPrerequisites, UnreachableGoodAndMissingFolderHosts) {
  auto script = std::make_shared<FakeClientScript>();
  script->FailConnect("10.0.0.1", NewError("dial tcp 10.0.0.1:22: connect: connection refused"));
  scriptGoodHost(*script, "10.0.0.2");
  script->OnHost("10.0.0.3", "which docker", "/usr/bin/docker\n");
  script->OnHost("10.0.0.3", "docker ps -a", kPsHeader);
  script->OnHost("10.0.0.3", "test -d", "Dir does not exist\n");
  ScopedClientFactory factory(FakeClientFactory(script));
  CaptureScope cap;

  bool ok = VerifyHostPrerequisites({makeHost("10.0.0.1"), makeHost("10.0.0.2"), makeHost("10.0.0.3")});

  EXPECT_FALSE(ok);
  EXPECT_EQ(
      checkMessages(cap),
      (std::vector<std::string>{
          "Verifying remote host deployment prerequisites",
          "\nVerifying deployment prerequisites on 10.0.0.1",
          "Checking ssh connectivity to host: 10.0.0.1",
          "✗ SSH connectivity failed to host 10.0.0.1",
          "\nVerifying deployment prerequisites on 10.0.0.2",
          "Checking ssh connectivity to host: 10.0.0.2",
          "✓ SSH connectivity successful to host 10.0.0.2",
          "Verifying docker is installed and running on 10.0.0.2",
          "✓ Docker is installed and running on 10.0.0.2",
          "\nChecking for host working directory: /srv/quarn",
          "✓ Host working directory /srv/quarn exists on host 10.0.0.2",
          "\nChecking for availability of sufficient free disk space in the host working directory: "
          "/srv/quarn",
          "✓ Sufficient disk space available on 10.0.0.2",
          "\n✓ Host 10.0.0.2 is good to deploy",
          "\nVerifying deployment prerequisites on 10.0.0.3",
          "Checking ssh connectivity to host: 10.0.0.3",
          "✓ SSH connectivity successful to host 10.0.0.3",
          "Verifying docker is installed and running on 10.0.0.3",
          "✓ Docker is installed and running on 10.0.0.3",
          "\nChecking for host working directory: /srv/quarn",
          "✗ Host working directory /srv/quarn does not exist on host 10.0.0.3. Please create the directory "
          "and "
          "ensure the Linux user has read/write permissions to it",
          "\n✗ Host 10.0.0.3 is NOT ready for deployment. Please act on the error/warning messages above",
      }));
  // The connect error appears as the "error" field of the failure record, not in the message text.
  for (const auto& r : cap.Records()) {
    if (r.entry.message == "✗ SSH connectivity failed to host 10.0.0.1") {
      EXPECT_EQ(fieldOf(r.entry, "error"), "dial tcp 10.0.0.1:22: connect: connection refused");
    }
  }
  EXPECT_TRUE(script->CommandsOn("10.0.0.1").empty());
  EXPECT_EQ(script->CommandsOn("10.0.0.3").size(), 3u);  // no disk check without the folder
  // Every client opened during the run has been closed again.
  EXPECT_EQ(script->OpenClients(), 0);
}

// A failed docker check does not stop the folder and disk checks, but the host is still reported
// as not ready.
TEST(VerifyHostPrerequisites, FailedDockerCheckStillChecksFolderAndDisk) {
  auto script = std::make_shared<FakeClientScript>();
  script->On("which docker", "/snap/bin/docker\n");
  script->On("test -d", "Dir exists\n");
  script->On("df --output=avail", "9999999\n");
  ScopedClientFactory factory(FakeClientFactory(script));
  CaptureScope cap;

  EXPECT_FALSE(VerifyHostPrerequisites({makeHost("10.0.0.2")}));

  EXPECT_TRUE(cap.Has("main", Level::Error, "✗ Docker verification failed on 10.0.0.2"));
  EXPECT_TRUE(cap.Has("main", Level::Info, "✓ Sufficient disk space available on 10.0.0.2"));
  EXPECT_TRUE(cap.Has(
      "main", Level::Info,
      "\n✗ Host 10.0.0.2 is NOT ready for deployment. Please act on the error/warning messages above"));
}

// 3145728 is exactly the threshold and passes. 3145727 logs a warning and also fails the host. A
// df command error and non-numeric output both log an error.
TEST(VerifyHostPrerequisites, DiskVerdicts) {
  struct Case {
    std::string df;
    Error dfError;
    bool wantOk;
    Level level;
    std::string line;
  } cases[] = {
      {"3145728", Error(), true, Level::Info, "✓ Sufficient disk space available on 10.0.0.2"},
      {"3145727", Error(), false, Level::Warn,
       "⚠ Insufficient disk space on host 10.0.0.2. Please free up space to avoid problems during "
       "deployment"},
      {"df: /srv/quarn: No such file", exitStatus(1), false, Level::Error,
       "✗ Failed to check disk space on 10.0.0.2"},
      {"Avail", Error(), false, Level::Error, "✗ Failed to check disk space on 10.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.df);
    auto script = std::make_shared<FakeClientScript>();
    scriptGoodHost(*script, "10.0.0.2", {c.df + "\n", c.dfError});
    ScopedClientFactory factory(FakeClientFactory(script));
    CaptureScope cap;

    EXPECT_EQ(VerifyHostPrerequisites({makeHost("10.0.0.2")}), c.wantOk);
    EXPECT_TRUE(cap.Has("main", c.level, c.line));
    EXPECT_TRUE(cap.Has("main", Level::Info,
                        c.wantOk ? "\n✓ Host 10.0.0.2 is good to deploy"
                                 : "\n✗ Host 10.0.0.2 is NOT ready for deployment. Please act on the "
                                   "error/warning messages above"));
  }
}

TEST(VerifyHostPrerequisites, FolderCheckFailureAndEmptyList) {
  // An empty host list has nothing that can fail, so the result is true.
  EXPECT_TRUE(VerifyHostPrerequisites({}));

  auto script = std::make_shared<FakeClientScript>();
  script->On("which docker", "/usr/bin/docker\n");
  script->On("docker ps -a", kPsHeader);
  // A session failure on the folder test logs an error, and df is never sent, as the loop below
  // checks.
  script->On("test -d", "", sessionFailure());
  ScopedClientFactory factory(FakeClientFactory(script));
  CaptureScope cap;

  EXPECT_FALSE(VerifyHostPrerequisites({makeHost("10.0.0.2")}));
  EXPECT_TRUE(
      cap.Has("main", Level::Error, "✗ Failed to check host working directory /srv/quarn on host 10.0.0.2"));
  for (const std::string& cmd : script->Commands()) EXPECT_EQ(cmd.find("df "), std::string::npos);
}

// ---- CheckForDiskSpace ----------------------------------------------------------------------

TEST(CheckForDiskSpace, CommandAndThreshold) {
  // df reports free space in 1 KiB blocks, which the check divides by 1048576 to get GB: 52428800
  // gives 50.00. 3145727 prints as "3.00" yet still counts as low, so the comparison uses the
  // exact value, not the rounded text. Whitespace around the number is ignored.
  struct Case {
    std::string output;
    bool low;
    std::string available;  // the main-log field
  } cases[] = {
      {"3145728\n", false, "3.00"}, {"  3145727 \n", true, "3.00"}, {"1048576", true, "1.00"},
      {"0\n", true, "0.00"},        {"52428800\n", false, "50.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    auto script = std::make_shared<FakeClientScript>();
    script->On("df", c.output);
    ContainerHost host = makeHost("10.0.0.2");
    // Backslashes become forward slashes. The path is single-quoted, with its apostrophe written
    // as '"'"'. Piping through tail -n 1 drops df's header line.
    host.HostWorkingDir = "C:\\odd dir\\it's";
    FakeClient client(host, script);
    CaptureScope cap;

    Result<bool> low = CheckForDiskSpace(client, host);

    ASSERT_TRUE(low.ok()) << low.error().Message();
    EXPECT_EQ(*low, c.low);
    EXPECT_EQ(script->Commands(),
              std::vector<std::string>{"df --output=avail 'C:/odd dir/it'\"'\"'s' | tail -n 1"});
    bool fieldLogged = false;
    for (const auto& r : cap.Records()) {
      // The available size in GB is logged with two decimals as a field on the file logger.
      if (r.logger == "file" && fieldOf(r.entry, "Available space in GB:") == c.available) fieldLogged = true;
    }
    EXPECT_TRUE(fieldLogged);
    EXPECT_EQ(
        cap.Has("main", Level::Warn,
                "Warning: insufficient disk space : " + c.available + " GB available, 3.00 GB recommended."),
        c.low);
  }
}

TEST(CheckForDiskSpace, Errors) {
  {
    auto script = std::make_shared<FakeClientScript>();
    // A failing df is wrapped, so Is(cmdErr) still holds and the message puts a fixed prefix
    // before the original.
    Error cmdErr = exitStatus(1);
    script->On("df", "df: /srv/quarn: No such file or directory\n", cmdErr);
    ContainerHost host = makeHost("10.0.0.2");
    FakeClient client(host, script);
    Result<bool> low = CheckForDiskSpace(client, host);
    ASSERT_FALSE(low.ok());
    const Error& err = low.error();
    EXPECT_TRUE(err.Is(cmdErr));
    EXPECT_EQ(err.Message(), "error while running df command to check for disk space: " + cmdErr.Message());
  }
  // A header-only line, empty output, a fractional value and a dash all fail to parse.
  for (const std::string out : {"Avail\n", "", "12.5", "-"}) {
    SCOPED_TRACE(out);
    auto script = std::make_shared<FakeClientScript>();
    script->On("df", out);
    ContainerHost host = makeHost("10.0.0.2");
    FakeClient client(host, script);
    Result<bool> low = CheckForDiskSpace(client, host);
    ASSERT_FALSE(low.ok());
    const Error& err = low.error();
    EXPECT_EQ(err.Message().rfind("failed to parse disk space: ", 0), 0u) << err.Message();
  }
}

// ---- CheckIPv6Enabled ------------------------------------------------------------------------

TEST(CheckIPv6Enabled, Verdicts) {
  // The three probes are registered by their full text, exactly as CheckIPv6Enabled sends them.
  const std::string inet6Cmd =
      "test -f /proc/net/if_inet6 && [ \"$(cat /proc/net/if_inet6)\" ] && echo enabled || echo disabled";
  const std::string paramCmd =
      "test -f /sys/module/ipv6/parameters/disable && cat /sys/module/ipv6/parameters/disable || echo "
      "not_found";
  const std::string allCmd =
      "test -f /proc/sys/net/ipv6/conf/all/disable_ipv6 && cat /proc/sys/net/ipv6/conf/all/disable_ipv6 || "
      "echo "
      "not_found";
  // commands is how many probes run before a verdict; skipLines is how many "not found ...
  // Skipping this check." lines are expected. The first probe that reports IPv6 disabled ends the
  // check. A parameter file reported as not_found is skipped with a log line and does not count as
  // disabled.
  struct Case {
    std::string name;
    std::string inet6, param, all;
    bool want;
    size_t commands;
    int skipLines;
  } cases[] = {
      {"no if_inet6", "disabled\n", "", "", false, 1, 0},
      {"module disabled", "enabled\n", "1\n", "", false, 2, 0},
      {"all disabled", "enabled\n", "0\n", "1\n", false, 3, 0},
      {"enabled", "enabled\n", "0\n", "0\n", true, 3, 0},
      {"parameter files missing", "enabled\n", "not_found\n", "not_found\n", true, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<FakeClientScript>();
    script->On(inet6Cmd, c.inet6);
    script->On(paramCmd, c.param);
    script->On(allCmd, c.all);
    ContainerHost host = makeHost("10.0.0.2");
    FakeClient client(host, script);
    CaptureScope cap;

    Result<bool> enabled = CheckIPv6Enabled(client, host);

    ASSERT_TRUE(enabled.ok());
    EXPECT_EQ(*enabled, c.want);
    std::vector<std::string> want = {inet6Cmd, paramCmd, allCmd};
    // Truncating to the expected count checks that no later probe was sent after a verdict.
    want.resize(c.commands);
    EXPECT_EQ(script->Commands(), want);
    // Only the first probe's output is asserted; it is logged at Debug together with the command
    // text.
    EXPECT_TRUE(
        cap.Has("main", Level::Debug, "Output of checking " + inet6Cmd + " on host 10.0.0.2: " + c.inet6));
    int skips = 0;
    for (const std::string& m : cap.Messages("main")) {
      if (m.find("not found on host 10.0.0.2. Skipping this check.") != std::string::npos) ++skips;
    }
    EXPECT_EQ(skips, c.skipLines);
  }
}

// A failing probe ends the check. The error is logged at Error, naming the file probed, and
// returned unchanged. The script matches these commands by fragment.
TEST(CheckIPv6Enabled, CommandErrorIsLoggedAndReturned) {
  auto script = std::make_shared<FakeClientScript>();
  Error e = sessionFailure();
  script->On("if_inet6", "enabled\n");
  script->On("parameters/disable", "", e);
  ContainerHost host = makeHost("10.0.0.2");
  FakeClient client(host, script);
  CaptureScope cap;

  Result<bool> enabled = CheckIPv6Enabled(client, host);

  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error(), e);
  EXPECT_TRUE(
      cap.Has("main", Level::Error,
              "Error while checking /sys/module/ipv6/parameters/disable on host 10.0.0.2: " + e.Message()));
}

// ---- IsDockerAliasedToPodman ---------------------------------------------------------------------

TEST(IsDockerAliasedToPodman, Answers) {
  // Three probes run in order, and the check stops at the first that names podman: readlink of
  // /usr/bin/docker, the resolved path of `which docker`, then docker --version. Output from a
  // failed command is not trusted, so "podman" printed with status 1 does not count. When all
  // three fail, an error is returned.
  struct Case {
    std::string name;
    CmdResult link, resolved, version;
    bool want;
    bool wantError;
    size_t commands;
  } cases[] = {
      {"link to podman", {"/usr/bin/podman\n", Error()}, {}, {}, true, false, 1},
      {"resolved path", {"", exitStatus(1)}, {"/usr/libexec/podman/docker\n", Error()}, {}, true, false, 2},
      {"failed readlink saying podman",
       {"podman", exitStatus(1)},
       {"", exitStatus(1)},
       {"Docker version 28.0.1\n", Error()},
       false,
       false,
       3},
      {"version names podman",
       {"", exitStatus(1)},
       {"/usr/bin/docker\n", Error()},
       {"Podman Version 4.3.1\n", Error()},
       true,
       false,
       3},
      {"real docker",
       {"", exitStatus(1)},
       {"/usr/bin/docker\n", Error()},
       {"Docker version 28.0.1\n", Error()},
       false,
       false,
       3},
      {"no docker at all", {"", exitStatus(1)}, {"", exitStatus(1)}, {"", exitStatus(127)}, false, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<FakeClientScript>();
    script->On("readlink /usr/bin/docker 2>/dev/null", c.link.output, c.link.error);
    script->On("readlink -f $(which docker) 2>/dev/null", c.resolved.output, c.resolved.error);
    script->On("docker --version 2>/dev/null", c.version.output, c.version.error);
    FakeClient client(makeHost("10.0.0.2"), script);

    Result<bool> podman = IsDockerAliasedToPodman(client);

    // value_or(false) lets the error cases be compared against want = false.
    EXPECT_EQ(podman.value_or(false), c.want);
    EXPECT_EQ(!podman.ok(), c.wantError);
    EXPECT_EQ(script->Commands().size(), c.commands);
  }
}

// ---- CheckAndPrintNonSudoWarnings ------------------------------------------------------------------

TEST(CheckAndPrintNonSudoWarnings, ListsTheClassesAndTheFolders) {
  // The four flags are, in order: Docker, File, System and Network operations. All false logs
  // nothing. Docker plus Network logs only the warning line. With all four set, a Debug line per
  // host names its base directory and SSH user, in host order.
  ContainerHost a = makeHost("10.0.0.1");
  ContainerHost b = makeHost("10.0.0.2");
  b.HostWorkingDir = "/data";
  b.SSHUser = "ops";
  {
    CaptureScope cap;
    CheckAndPrintNonSudoWarnings(false, false, false, false, {a, b});
    EXPECT_TRUE(cap.Records().empty());
  }
  {
    CaptureScope cap;
    CheckAndPrintNonSudoWarnings(true, false, false, true, {a, b});
    EXPECT_EQ(cap.Messages(),
              std::vector<std::string>{
                  "\u26a0\ufe0f  Non-sudo operations enabled for: Docker commands, Network commands"});
    EXPECT_TRUE(cap.Has("main", Level::Warn,
                        "⚠️  Non-sudo operations enabled for: Docker commands, Network commands"));
  }
  {
    CaptureScope cap;
    CheckAndPrintNonSudoWarnings(true, true, true, true, {a, b});
    EXPECT_EQ(
        cap.Messages(),
        (std::vector<std::string>{
            "⚠️  Non-sudo operations enabled for: Docker commands, File operations, System commands, "
            "Network "
            "commands",
            "Host 10.0.0.1: using base dir /srv/quarn. Ensure user 'deploy' has appropriate permissions for "
            "the "
            "directory (/srv/quarn)",
            "Host 10.0.0.2: using base dir /data. Ensure user 'ops' has appropriate permissions for the "
            "directory (/data)",
        }));
    EXPECT_TRUE(
        cap.Has("main", Level::Debug,
                "Host 10.0.0.2: using base dir /data. Ensure user 'ops' has appropriate permissions for the "
                "directory (/data)"));
  }
}

}  // namespace
}  // namespace quarn::lib

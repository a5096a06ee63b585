// The dry run's host checks against recording fake clients: the verdict of each host
// and of the whole run, and the lines that say why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cmd/ferrow/deploySSH.h"
#include "cmd/ferrow/dryRun.h"
#include "common/format.h"
#include "logging/logging.h"
#include "manifest/manifest.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"

namespace quarn::cmd {
namespace {

using logging::Level;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// As the clients report a command that ran and ended with status 1.
const Error kExit1 = Errorf("failed to execute command: %w", NewError("Process exited with status 1"));

// A host on which every check passes.
void healthyHost(lib::FakeClientScript& s) {
  // A docker path outside /snap passes the snap check.
  s.On("which docker", "/usr/bin/docker\n");
  // A header-only container list with no error means docker ran under sudo without a password and
  // the daemon answered.
  s.On("ps -a", "CONTAINER ID   IMAGE   COMMAND   CREATED   STATUS   PORTS   NAMES\n");
  s.On("test -d", "Dir exists\n");
  // df reports free space in KiB. 10485760 / 1048576 = 10.00 GB, above the 3.00 GB mark that the
  // low-disk case shows.
  s.On("df --output=avail", "10485760\n");
  // The IPv6 check reads these three answers. Each of the failing cases overrides one of them.
  s.On("if_inet6", "enabled\n");
  s.On("parameters/disable", "0\n");
  s.On("disable_ipv6", "0\n");
}

// Builds a manifest with Vantor settings, the SSH user and one host per (address, role) pair, all
// sharing the working dir /srv/fr. The URL's host and scheme become the targets of the
// reachability and DNS commands.
manifest::Manifest manifestWith(const std::vector<std::pair<std::string, std::string>>& hosts,
                                const std::string& url = "https://vantor.example.com") {
  manifest::Manifest m;
  m.Vantor.URL = url;
  m.Vantor.FerrowConfigId = "cfg";
  m.FerrowServer.SshCreds.SshUser = "admin";
  std::vector<manifest::FerrowHost> list;
  for (const auto& [address, role] : hosts) {
    manifest::FerrowHost h;
    h.Address = address;
    h.ServerRole = role;
    h.HostWorkingDir = "/srv/fr";
    list.push_back(h);
  }
  m.FerrowServer.Hosts = list;
  return m;
}

class DryRunTest : public ::testing::Test {
 protected:
  std::shared_ptr<lib::FakeClientScript> script = std::make_shared<lib::FakeClientScript>();
  lib::ScopedClientFactory factory{lib::FakeClientFactory(script)};
  logging::testing::CaptureScope logs;

  // Turns the manifest's hosts into the ContainerHost list that VerifyHostPrerequisites takes,
  // using the manifest's own SSH user and key path.
  std::vector<lib::ContainerHost> hostsOf(const manifest::Manifest& m) {
    return m.GetFerrowHosts(m.GetSSHCredsUserName(), m.GetSSHCredsKeyPath());
  }
  // Exact match on a "main" message at the given level.
  bool has(Level level, const std::string& message) { return logs.Has("main", level, message); }
  // Substring match on any "main" message at any level.
  bool hasPart(const std::string& part) {
    for (const std::string& msg : logs.Messages("main"))
      if (msg.find(part) != std::string::npos) return true;
    return false;
  }
};

// Role "0" gets every check, DNS included. The final verdict line starts with a newline.
TEST_F(DryRunTest, AHealthyHostIsGoodToDeploy) {
  healthyHost(*script);
  manifest::Manifest m = manifestWith({{"10.0.0.1", "0"}});
  EXPECT_TRUE(VerifyHostPrerequisites(m, hostsOf(m)));
  for (const char* line :
       {"✓ SSH connectivity successful to host 10.0.0.1", "✓ Docker is installed and running on 10.0.0.1",
        "✓ Host working directory /srv/fr exists on host 10.0.0.1",
        "✓ Sufficient disk space available on 10.0.0.1", "✓ IPV6 module is enabled on host 10.0.0.1",
        "✓ Vantor API connectivity successful from host 10.0.0.1",
        "✓ DNS reachable from backend 10.0.0.1 (applies only to BE server)",
        "\n✓ Host 10.0.0.1 is good to deploy"}) {
    EXPECT_TRUE(has(Level::Info, line)) << line;
  }
  const std::vector<std::string> cmds = script->Commands();
  // The port is 443 because the URL is https. The bash /dev/tcp probe runs first, and curl runs
  // only when that probe fails.
  EXPECT_THAT(
      cmds, Contains("timeout 5 bash -c ': > \"/dev/tcp/$0/$1\"' vantor.example.com 443 2>/dev/null || curl "
                     "-sS -k --head --connect-timeout 5 -o /dev/null https://vantor.example.com"));
  EXPECT_THAT(cmds, Contains(HasSubstr("timeout 5s nslookup vantor.example.com")));
  // Every client opened for the checks has been closed.
  EXPECT_EQ(script->OpenClients(), 0);
}

// No hosts means no failures, so the verdict is true and no per-host heading is logged.
TEST_F(DryRunTest, NoHostPassesWithNoLine) {
  EXPECT_TRUE(VerifyHostPrerequisites(manifestWith({}), {}));
  EXPECT_FALSE(hasPart("Verifying deployment prerequisites on"));
}

// Each failing check makes its host not ready; the other checks still run.
TEST_F(DryRunTest, EachFailingCheckFailsTheHost) {
  // Each case pairs rules that break one check with the message parts that must then be logged.
  struct Case {
    std::string name;
    std::function<void(lib::FakeClientScript&)> rules;
    std::vector<std::string> wantParts;
  };
  const std::vector<Case> cases = {
      {"docker as a snap",
       [](lib::FakeClientScript& s) { s.On("which docker", "/snap/bin/docker\n"); },
       {"Docker snap is not supported. Please replace installation to use Docker CE on 10.0.0.1",
        "✗ Docker verification failed on 10.0.0.1", "✓ Host working directory /srv/fr exists"}},
      {"sudo needs a password",
       [](lib::FakeClientScript& s) {
         // A failing ps -a that prints sudo's password prompt is read as missing passwordless
         // sudo, not as Docker being down.
         s.On("ps -a", "sudo: a terminal is required to read the password; either use the -S option\n",
              kExit1);
       },
       {"✗ Passwordless sudo is not setup for the Linux user on 10.0.0.1"}},
      {"docker daemon down",
       [](lib::FakeClientScript& s) {
         // The same failing command with the daemon's message is read as Docker not running.
         s.On("ps -a", "Cannot connect to the Docker daemon at unix:///var/run/docker.sock.\n", kExit1);
       },
       {"✗ Docker is not running on 10.0.0.1"}},
      {"neither docker nor podman",
       [](lib::FakeClientScript& s) {
         // Both lookups must fail for the "neither installed" verdict.
         s.On("which docker", "", kExit1);
         s.On("which podman", "", kExit1);
       },
       {"✗ Both podman and docker are not installed on 10.0.0.1"}},
      {"missing working folder",
       [](lib::FakeClientScript& s) { s.On("test -d", "Dir does not exist\n"); },
       {"✗ Host working directory /srv/fr does not exist on host 10.0.0.1. Please create the directory and "
        "ensure the Linux user has read/write permissions to it"}},
      {"low disk space",
       [](lib::FakeClientScript& s) { s.On("df --output=avail", "2621440\n"); },
       {"Warning: insufficient disk space : 2.50 GB available, 3.00 GB recommended.",
        "⚠ Insufficient disk space on host 10.0.0.1. Please free up space to avoid problems during "
        "deployment"}},
      {"IPv6 disabled",
       [](lib::FakeClientScript& s) { s.On("if_inet6", "disabled\n"); },
       {"✗ IPV6 module is not enabled on host 10.0.0.1. This is required for Ferrow container to function "
        "properly"}},
      {"Vantor unreachable",
       [](lib::FakeClientScript& s) { s.On("curl -sS", "", kExit1); },
       {"✗ Vantor API connectivity failed from host 10.0.0.1"}},
      {"no DNS",
       [](lib::FakeClientScript& s) { s.On("nslookup vantor", "", kExit1); },
       {"✗ DNS not reachable from backend 10.0.0.1 (applies only to BE server)"}},
  };
  // A new script and a nested factory per case keep rules and recorded calls from carrying over;
  // logs are cleared for the same reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = std::make_shared<lib::FakeClientScript>();
    lib::ScopedClientFactory f(lib::FakeClientFactory(script));
    logs.Clear();
    // The case's rules are registered before the healthy ones, so they win where both match.
    c.rules(*script);
    healthyHost(*script);
    // Role "2" still gets the DNS check, which the "no DNS" case needs.
    manifest::Manifest m = manifestWith({{"10.0.0.1", "2"}});
    EXPECT_FALSE(VerifyHostPrerequisites(m, hostsOf(m)));
    for (const std::string& part : c.wantParts) EXPECT_TRUE(hasPart(part)) << part;
    EXPECT_TRUE(
        has(Level::Info,
            "\n✗ Host 10.0.0.1 is NOT ready for deployment. Please act on the error/warning messages above"));
    EXPECT_FALSE(hasPart("is good to deploy"));
  }
}

// A missing folder skips the disk check; an unreachable host gets only its SSH lines,
// and the next host is still checked.
TEST_F(DryRunTest, AnUnreachableHostDoesNotStopTheRun) {
  healthyHost(*script);
  script->FailConnect("10.0.0.1", NewError("connection refused"));
  manifest::Manifest m = manifestWith({{"10.0.0.1", "0"}, {"10.0.0.2", "0"}});
  EXPECT_FALSE(VerifyHostPrerequisites(m, hostsOf(m)));
  EXPECT_TRUE(has(Level::Error, "✗ SSH connectivity failed to host 10.0.0.1"));
  // A failing verdict is logged at Error level, while a passing one is logged at Info.
  EXPECT_TRUE(
      has(Level::Error,
          "\n✗ Host 10.0.0.1 is NOT ready for deployment. Please act on the error/warning messages above"));
  EXPECT_TRUE(has(Level::Info, "\n✓ Host 10.0.0.2 is good to deploy"));
  // The connection failure ends that host's checks before any command is sent.
  EXPECT_TRUE(script->CommandsOn("10.0.0.1").empty());
}

TEST_F(DryRunTest, PodmanOnlyHostGetsTheDockerLink) {
  script->On("which docker", "", kExit1);
  script->On("which podman", "/usr/bin/podman\n");
  // The trailing 1 limits the rule to the first match. After the ln -sf link, the next ps -a falls
  // through to healthyHost's passing answer.
  script->On("sudo docker ps -a", "sudo: docker: command not found\n", kExit1, 1);
  healthyHost(*script);
  manifest::Manifest m = manifestWith({{"10.0.0.1", "0"}});
  EXPECT_TRUE(VerifyHostPrerequisites(m, hostsOf(m)));
  EXPECT_TRUE(has(Level::Info, "Podman is installed on host: 10.0.0.1"));
  EXPECT_THAT(script->Commands(), Contains("sudo ln -sf /usr/bin/podman /usr/bin/docker"));
}

// A front end probes every back end of the manifest on port 22, selected or not, and
// gets no DNS check; a host of another role gets neither check.
TEST_F(DryRunTest, FrontEndsProbeTheBackEnds) {
  healthyHost(*script);
  script->On("/dev/tcp/$0/$1\"' 10.0.0.3 22", "", kExit1);
  manifest::Manifest m =
      manifestWith({{"10.0.0.2", "2"}, {"10.0.0.1", "1"}, {"10.0.0.3", "2"}, {"10.0.0.4", "7"}});
  std::vector<lib::ContainerHost> all = hostsOf(m);
  EXPECT_FALSE(VerifyHostPrerequisites(m, {all[1], all[3]}));
  EXPECT_TRUE(
      has(Level::Info, "Checking reachability of backend server 10.0.0.2 (Node 1) from frontend 10.0.0.1"));
  EXPECT_TRUE(
      has(Level::Info, "Checking reachability of backend server 10.0.0.3 (Node 3) from frontend 10.0.0.1"));
  EXPECT_TRUE(has(Level::Info,
                  "✓ Backend host 10.0.0.2 reachable from frontend 10.0.0.1 (applies only to FE server)"));
  EXPECT_TRUE(
      has(Level::Error,
          "✗ Backend host 10.0.0.3 not reachable from frontend 10.0.0.1 (applies only to FE server)"));
  EXPECT_THAT(script->CommandsOn("10.0.0.1"), Not(Contains(HasSubstr("timeout 5s nslookup"))));
  EXPECT_THAT(script->CommandsOn("10.0.0.4"), Not(Contains(HasSubstr("timeout 5s nslookup"))));
  EXPECT_THAT(script->CommandsOn("10.0.0.4"), Not(Contains(HasSubstr(" 22 2>/dev/null"))));
  EXPECT_TRUE(has(Level::Info, "\n✓ Host 10.0.0.4 is good to deploy"));

  logs.Clear();
  // A front end with no back end in the manifest only gets a warning and still passes.
  manifest::Manifest alone = manifestWith({{"10.0.0.1", "1"}});
  EXPECT_TRUE(VerifyHostPrerequisites(alone, hostsOf(alone)));
  EXPECT_TRUE(logs.Has("main", Level::Warn, "No backend servers found in manifest for frontend server"));
}

// A Vantor host or back-end address that is no host name never reaches a host's shell.
TEST_F(DryRunTest, ProbeTargetsThatAreNoHostNamesAreRefused) {
  healthyHost(*script);
  // A client for an empty host, made straight from the factory, so the two check functions can be
  // called alone.
  auto client = lib::FakeClientFactory(script)(lib::ContainerHost{});
  ASSERT_TRUE(client.ok());
  Error url = CheckURLReachabilityFromRemote(**client, "https://-oProxyCommand=x:443");
  // A set Error converts to true. Both targets are refused before any command reaches the client,
  // as the empty command list below shows.
  EXPECT_TRUE(url);
  Error target = CheckHostReachabilityFromRemote(**client, "a;reboot");
  EXPECT_TRUE(target);
  EXPECT_EQ(CheckHostReachabilityFromRemote(**client, "").Message(), "target host is empty");
  EXPECT_TRUE(script->Commands().empty());

  Error refused;
  script->On("curl", "", kExit1);
  refused = CheckURLReachabilityFromRemote(**client, "http://vantor.example.com");
  // With an http URL and no port, the message names port 80, derived from the scheme.
  EXPECT_THAT(refused.Message(), HasSubstr("unable to connect to vantor.example.com:80: "));
}

}  // namespace
}  // namespace quarn::cmd

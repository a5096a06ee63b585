// `quarn ferrow destroy`, `stop` and `restart` through the real program against the
// test hosts (qh1 and qh2 with dockerd, qh3 with podman), the credentials file and
// route-removal script handed over to real hosts, and the readiness poll against
// the Ferrow stand-in. Each test works in its own folder below the hosts' /tmp; the
// container name `vpnserver` is fixed, so a test skips when a host already has one.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/ferrow/deployStatus.h"
#include "cmd/kit/sharedInfo.h"
#include "cmd/quarnBinary.h"
#include "cmd/teardownSupport.h"
#include "common/console.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "hostEnv.h"
#include "hostsuites/sudoHostSuite.h"
#include "quarnLib/client.h"
#include "quarnLib/clientFactory.h"
#include "support/text.h"

namespace quarn::cmd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testhosts::HostEnv;
using testsupport::QuarnInstall;
using testsupport::ReadFile;
using testsupport::RunOutcome;

// Container states as state() reads them from the engine; setState creates each of them.
enum class State { Running, Stopped, Absent };

using ::testsupport::Contains;

// Each test gets the three host clients and a private working folder on every host from SetUp; the
// helpers drive containers over SSH and the quarn program through the install, and TearDown
// removes the container, the test route and the folder on every connected host.
class TeardownHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUARN_HOST_SUITE_SETUP(hosts, home, install);
    constants::SetInstallDirForTest(install.Dir().path());
    static int counter = 0;
    // The static counter makes each test in one process use its own folder, e.g.
    // "/tmp/qtd-4242-1", then "/tmp/qtd-4242-2".
    base = "/tmp/qtd-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    for (int i = 1; i <= 3; ++i) {
      // state(i) and run(i) use clients[i], so the connection must exist before the host is
      // checked.
      ASSERT_TRUE(testhosts::ConnectClient(record(i), clients[i]));
      if (state(i) != State::Absent) {
        // ready stays false, so TearDown returns at once; clearing the map here drops the
        // connections without touching a container that belongs to someone else.
        clients.clear();
        GTEST_SKIP() << "a vpnserver container already exists on " << hosts.HostName(i);
      }
      // Both folders are handed to the user qsudo so later steps can write into them without sudo,
      // as the stale quarn.conf written by CredentialsFileInBothFormats does.
      run(i, "sudo mkdir -p " + shared() + " && sudo chown qsudo: " + base + " " + shared());
    }
    ready = true;
  }

  // The results are ignored: the container or route may already be gone.
  void TearDown() override {
    if (!ready) return;
    for (auto& [i, c] : clients) {
      c->ExecCmdWithResult("sudo docker rm -f vpnserver");
      // Removes a route that seedShared added and the command under test did not remove.
      c->ExecCmdWithResult("sudo ip -4 route delete local " + routeNet(i) + " dev lo");
      c->ExecCmdWithResult("sudo rm -rf " + base);
      c->Close();
    }
  }

  // Describes host i as the program and the library see it, with base as the working folder so
  // every path lands below this test's folder.
  lib::ContainerHost record(int i) const {
    lib::ContainerHost h;
    h.NodeNumber = i;
    h.Address = hosts.HostAddr(i);
    h.SSHUser = hosts.Get("QH_USER_SUDO");
    h.SSHKeyPath = hosts.Get("QH_KEY_PLAIN");
    h.SSHPort = hosts.Get("QH_SSH_PORT");
    h.SSHQuietMode = true;
    h.HostWorkingDir = base;
    return h;
  }
  std::string shared() const { return base + "/var/lib/quarn"; }
  // The host's shared folder as the workstation sees it (the host's /tmp is a folder here).
  std::string localShared(int i) const { return hosts.Host(i, "TMP_DIR") + shared().substr(4); }
  std::string addr(int i) const { return hosts.HostAddr(i); }
  std::string routeNet(int i) const { return "10.98." + std::to_string(i) + ".0/24"; }

  // With mustWork false a failing command is returned without a test failure, for commands that
  // may fail, such as removing a container that does not exist.
  lib::CmdResult run(int i, const std::string& cmd, bool mustWork = true) {
    lib::CmdResult r = clients[i]->ExecCmdWithResult(cmd);
    if (mustWork) {
      EXPECT_FALSE(r.error) << hosts.HostName(i) << ": " << cmd << "\n" << r.output;
    }
    return r;
  }

  State state(int i) {
    lib::CmdResult r = clients[i]->ExecCmdWithResult("sudo docker inspect -f '{{.State.Running}}' vpnserver");
    // inspect fails when no such container exists; otherwise the printed running flag tells
    // Running from Stopped.
    if (r.error) return State::Absent;
    return Contains(r.output, "true") ? State::Running : State::Stopped;
  }

  void setState(int i, State s, const std::string& env = "") {
    // Every state starts from no container, so the result does not depend on what was there.
    run(i, "sudo docker rm -f vpnserver", false);
    if (s == State::Absent) return;
    run(i, "sudo docker run -d --name vpnserver --net=none " + env + " " + hosts.Get("QH_IMAGE_FERROW"));
    if (s == State::Stopped) run(i, "sudo docker stop -t 1 vpnserver");
    // Confirms the engine really reached the wanted state before the command under test runs.
    ASSERT_EQ(state(i), s) << hosts.HostName(i);
  }

  // What a deployment leaves in a shared folder: configuration files, a file of the
  // administrator's, and (when `route`) a local route with its removal script.
  void seedShared(int i, bool route) {
    // The three vpn_config names are what a destroy removes; keep.txt stands for the
    // administrator's file and must survive.
    for (const char* f : {"vpn_config", "vpn_config_a.json", "vpn_config.b", "keep.txt"}) {
      std::ofstream(localShared(i) + "/" + f) << "x";
    }
    if (!route) return;
    run(i, "sudo ip -4 route add local " + routeNet(i) + " dev lo");
    // The function returns an error value, so false means the removal script was written.
    ASSERT_FALSE(CreateScriptForIpRouteDeleteCommand(
        *clients[i], "sudo ip -4 route delete local " + routeNet(i) + " dev lo", record(i)));
    ASSERT_TRUE(fs::exists(localShared(i) + "/del_route.sh"));
    ASSERT_TRUE(routePresent(i));
  }
  // The route is there when the show command prints any line for the test network.
  bool routePresent(int i) { return !run(i, "ip -4 route show table local " + routeNet(i)).output.empty(); }
  std::vector<std::string> sharedFiles(int i) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(localShared(i)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  struct Host {
    int index;
    std::string role;
    std::string sshPort = "";  // "" for the default
    std::string address = "";  // "" for the test host's own
  };
  // Writes a manifest listing each host with its role and port, using the image, key and working
  // folder of this test; the path it returns goes to -m.
  std::string writeManifest(const std::vector<Host>& list) {
    std::vector<testhosts::FerrowManifestHost> entries;
    for (const Host& h : list)
      entries.push_back({h.address.empty() ? addr(h.index) : h.address, h.role, "", h.sshPort});
    return install.Dir().Write("fr_manifest.yml",
                               testhosts::FerrowManifestText(hosts.Get("QH_IMAGE_FERROW"),
                                                             hosts.Get("QH_KEY_PLAIN"), base, entries));
  }

  RunOutcome quarn(const std::string& command, const std::vector<Host>& list,
                   std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"ferrow", command, "-m", writeManifest(list), "-q"};
    // logs is left without -y, as it is not among the commands that ask first.
    if (command != "logs") args.push_back("-y");  // the commands that ask first
    args.insert(args.end(), extra.begin(), extra.end());
    // Logs are cleared first so audit holds only this run's entries.
    install.ClearLogs();
    RunOutcome r = install.Run(args);
    audit = install.AuditLog();
    return r;
  }

  HostEnv hosts;
  std::unique_ptr<testhosts::TempHome> home;
  QuarnInstall install;
  std::string base;
  std::map<int, std::unique_ptr<lib::Client>> clients;
  std::string audit;
  bool ready = false;
};

// Roles in the manifest: "1" is front end, "2" back end, "0" basic, as the expected cascade and
// basic-mode messages show.
TEST_F(TeardownHostTest, DestroyRunningStoppedAndAbsentContainers) {
  // Round 1: the podman host has no container; round 2: it has a running one.
  struct Round {
    std::map<int, State> states;
  };
  const std::vector<Round> rounds = {
      {{{1, State::Running}, {2, State::Stopped}, {3, State::Absent}}},
      {{{1, State::Stopped}, {2, State::Absent}, {3, State::Running}}},
  };
  for (size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE("round " + std::to_string(r + 1));
    for (const auto& [i, s] : rounds[r].states) {
      setState(i, s);
      // Only round 1 adds routes, so round 2 checks a destroy where no del_route.sh exists.
      seedShared(i, /*route=*/r == 0);
    }
    RunOutcome out = quarn("destroy", {{1, "0"}, {2, "1"}, {3, "2"}}, {"-t", "2"});
    EXPECT_EQ(out.status, 0) << out.err;
    // Front end first, then back end, then the basic host.
    EXPECT_TRUE(Contains(out.err, "Destroy will proceed in cascade mode order: Frontend containers first [" +
                                      addr(2) + "], then Backend containers [" + addr(3) + "]"))
        << out.err;
    EXPECT_TRUE(Contains(out.err, "Destroying Basic mode container(s) [" + addr(1) + "]"));
    for (const auto& [i, s] : rounds[r].states) {
      SCOPED_TRACE(hosts.HostName(i));
      EXPECT_EQ(state(i), State::Absent);
      if (s == State::Absent) {
        EXPECT_TRUE(Contains(out.out, "Ferrow container was not deployed on " + addr(i) + "\n")) << out.out;
        EXPECT_TRUE(Contains(audit, "Ferrow container was not deployed on " + addr(i)));
        // Nothing is cleaned up where nothing was destroyed.
        EXPECT_TRUE(fs::exists(localShared(i) + "/vpn_config_a.json"));
        if (r == 0) {
          EXPECT_TRUE(fs::exists(localShared(i) + "/del_route.sh"));
          EXPECT_TRUE(routePresent(i));
        }
      } else {
        EXPECT_TRUE(Contains(out.err, "Ferrow container was successfully destroyed on " + addr(i)))
            << out.err;
        EXPECT_TRUE(Contains(audit, "Ferrow container was destroyed on " + addr(i))) << audit;
        // Destroy leaves only keep.txt: the vpn_config files and the route script are removed.
        EXPECT_EQ(sharedFiles(i), std::vector<std::string>{"keep.txt"});
        EXPECT_FALSE(routePresent(i));
      }
    }
    // Nothing of the hand-over is left behind in the install folder on the workstation.
    for (const char* f : {".shared", "del_route.sh"}) EXPECT_FALSE(fs::exists(install.Dir().Join(f)));
  }
  // A missing line gives npos, which turns into -1 and fails the first comparison; the expected
  // order is front end (qh2), back end (qh3), then basic (qh1).
  const int order1 = static_cast<int>(install.MainLog().find("Executing destroy command on host=" + addr(2)));
  const int order2 = static_cast<int>(install.MainLog().find("Executing destroy command on host=" + addr(3)));
  const int order3 = static_cast<int>(install.MainLog().find("Executing destroy command on host=" + addr(1)));
  EXPECT_TRUE(order1 >= 0 && order1 < order2 && order2 < order3) << install.MainLog();
}

TEST_F(TeardownHostTest, StopLeavesTheContainerInPlace) {
  const std::vector<std::map<int, State>> rounds = {
      {{1, State::Stopped}, {2, State::Absent}, {3, State::Running}},
      {{1, State::Running}, {2, State::Running}, {3, State::Stopped}},
  };
  for (size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE("round " + std::to_string(r + 1));
    for (const auto& [i, s] : rounds[r]) setState(i, s);
    // Roles here make qh1 back end, qh2 basic and qh3 front end.
    RunOutcome out = quarn("stop", {{1, "2"}, {2, "0"}, {3, "1"}});
    EXPECT_EQ(out.status, 0) << out.err;
    for (const auto& [i, s] : rounds[r]) {
      SCOPED_TRACE(hosts.HostName(i));
      if (s == State::Absent) {
        EXPECT_EQ(state(i), State::Absent);
        EXPECT_TRUE(Contains(out.out, "Ferrow container was not deployed on " + addr(i) + "\n")) << out.out;
        EXPECT_TRUE(Contains(audit, "Ferrow container was not deployed on " + addr(i)));
        continue;
      }
      // A container that was there is stopped afterwards whatever its state before.
      EXPECT_EQ(state(i), State::Stopped);
      if (s == State::Running) {
        EXPECT_TRUE(Contains(out.err, "Ferrow container was successfully stopped on " + addr(i))) << out.err;
        EXPECT_TRUE(Contains(audit, "Ferrow container was successfully stopped on " + addr(i))) << audit;
      } else {
        // Both engines stop a stopped container without complaint.
        EXPECT_TRUE(Contains(audit, "Ferrow container was successfully stopped on " + addr(i)) ||
                    Contains(audit, "Ferrow container was already stopped on " + addr(i)))
            << audit;
      }
    }
  }
}

TEST_F(TeardownHostTest, RestartInDeploymentOrder) {
  const std::vector<std::map<int, State>> rounds = {
      {{1, State::Running}, {2, State::Stopped}, {3, State::Absent}},
      {{1, State::Absent}, {2, State::Running}, {3, State::Stopped}},
  };
  for (size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE("round " + std::to_string(r + 1));
    for (const auto& [i, s] : rounds[r]) setState(i, s);
    // With qh2 as back end and qh1 as front end, the back end is restarted first.
    RunOutcome out = quarn("restart", {{1, "1"}, {2, "2"}, {3, "0"}});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(Contains(out.err, "Restart will proceed in cascade mode order: Backend containers first [" +
                                      addr(2) + "], then Frontend containers [" + addr(1) + "]"))
        << out.err;
    EXPECT_TRUE(Contains(out.err, "Restarting Basic mode container(s) [" + addr(3) + "]"));
    for (const auto& [i, s] : rounds[r]) {
      SCOPED_TRACE(hosts.HostName(i));
      if (s == State::Absent) {
        EXPECT_EQ(state(i), State::Absent);
        EXPECT_TRUE(Contains(out.err, "Ferrow container was not deployed on " + addr(i))) << out.err;
        EXPECT_TRUE(Contains(
            audit, "Restart command was not executed. Ferrow container was not deployed on " + addr(i)))
            << audit;
        continue;
      }
      // Restart leaves a stopped container running too.
      EXPECT_EQ(state(i), State::Running);
      EXPECT_TRUE(Contains(audit, "Ferrow container was successfully restarted on " + addr(i))) << audit;
    }
  }
}

// Counts occurrences of part in text; the search resumes one character after each hit, so
// overlapping ones count, e.g. "aa" in "aaa" gives 2.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The connection failure of `address`: one line of its own on standard output, its
// cause not repeated on standard error, and the closing line naming the host.
void expectOneFailedHost(const RunOutcome& out, const std::string& address) {
  EXPECT_EQ(out.status, 1) << out.err;
  ASSERT_EQ(count(out.out, "Failed to create client: "), 1u) << out.out;
  const size_t line = out.out.find("Failed to create client: ");
  const size_t end = out.out.find('\n', line);
  ASSERT_NE(end, std::string::npos) << out.out;
  // 25 is the length of "Failed to create client: ", so cause is the rest of that line.
  const std::string cause = out.out.substr(line + 25, end - line - 25);
  // The cause printed on standard output must not be repeated on standard error.
  EXPECT_FALSE(Contains(out.err, cause)) << out.err;
  EXPECT_TRUE(Contains(out.err, "\nFailed on hosts: " + address + "\n")) << out.err;
}

TEST_F(TeardownHostTest, DestroyOverThreeHostsWithOneUnreachable) {
  setState(1, State::Running);
  setState(2, State::Stopped);
  // The second host of the manifest is an address on the bridge where nothing answers.
  RunOutcome out = quarn("destroy", {{1, "0"}, {0, "0", "", "10.77.7.99"}, {2, "0"}});
  expectOneFailedHost(out, "10.77.7.99");
  EXPECT_TRUE(Contains(out.err, "failed to destroy on 10.77.7.99\n")) << out.err;
  EXPECT_TRUE(Contains(audit, "Destroy command failed on 10.77.7.99")) << audit;
  for (int i : {1, 2}) {
    // The reachable hosts are still destroyed although one host failed.
    EXPECT_TRUE(Contains(audit, "Ferrow container was destroyed on " + addr(i))) << audit;
    EXPECT_EQ(state(i), State::Absent);
  }
  // The closing line comes last.
  EXPECT_GT(out.err.rfind("Failed on hosts: "), out.err.rfind("Ferrow container was successfully destroyed"));

  // Nothing deployed anywhere reachable: no failure, status 0.
  out = quarn("destroy", {{1, "0"}, {2, "0"}});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_FALSE(Contains(out.err, "Failed on hosts")) << out.err;
}

TEST_F(TeardownHostTest, AnUnreachableHostFailsEveryCommand) {
  setState(1, State::Running);
  // qh2 is listed with a port nothing listens on.
  const std::vector<Host> list = {{1, "0"}, {2, "0", "1"}};
  struct Case {
    std::string command;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"stop", {}},
      {"restart", {}},
      {"logs", {}},
      {"log-override", {"-l", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RunOutcome out = quarn(c.command, list, c.extra);
    expectOneFailedHost(out, addr(2));
    // Each command may leave qh1's container stopped, so it is reset to give every case the same
    // start.
    setState(1, State::Running);
  }
  // The diagnostics say so in their own words, and end the same way.
  RunOutcome out = install.Run({"ferrow", "show", "process", "-m", writeManifest(list), "-q"});
  EXPECT_EQ(out.status, 1) << out.err;
  EXPECT_TRUE(Contains(out.out, "Error while connecting to " + addr(2) + "\n")) << out.out;
  EXPECT_TRUE(Contains(out.err, "\nFailed on hosts: " + addr(2) + "\n")) << out.err;
  // A refused connection gives the status command no row for the host either.
  out = install.Run({"ferrow", "status", "-m", writeManifest(list), "-q"});
  EXPECT_EQ(out.status, 1) << out.err;
  // The reachable host still gets its row in the status listing.
  EXPECT_TRUE(Contains(out.out, " 1. Host: " + addr(1))) << out.out;
  EXPECT_TRUE(Contains(out.err, "\nFailed on hosts: " + addr(2) + "\n")) << out.err;
}

// ---- Hand-over and readiness, in this process ---------------------------------------------

class HandOverHostTest : public TeardownHostTest {};

// Permission bits of path including setuid, setgid and sticky, read without following a link; 0
// when the path cannot be read.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(HandOverHostTest, CredentialsFileInBothFormats) {
  lib::Vantor basic;
  basic.BasicAuth.Username = "alice";
  basic.BasicAuth.Password = "pa$$ 'word'";
  lib::Vantor oauth;
  oauth.Oauth.ClientId = "cid";
  oauth.Oauth.ClientSecret = "csecret";
  oauth.Oauth.TokenServiceUrl = "https://auth.example.com/token";
  oauth.OutboundProxy = {"http://proxy", "3128", "puser", "ppass"};

  // qh1 (dockerd): an image of an older release (its only tag) reads the two-line
  // format. A stale readable file in the way is narrowed before it is overwritten.
  const std::string image = hosts.Get("QH_IMAGE_FERROW");
  // The pid keeps the scratch container name apart from other test processes on the host.
  const std::string scratch = "qtd-commit-" + std::to_string(getpid());
  // docker commit tags a copy of the current image, so the committed image differs from the
  // current one in its tag.
  run(1, "sudo docker run --name " + scratch + " --net=none " + image + " true && sudo docker commit " +
             scratch + " ferrow:24.12.0.1 && sudo docker rm " + scratch);
  // The stale file is readable by all (0644); the hand-over must leave it at 0600 with the new
  // content.
  run(1, "printf stale > " + shared() + "/quarn.conf && chmod 0644 " + shared() + "/quarn.conf");
  Error sent = SendSharedInfoToRemote(*clients[1], "ferrow:24.12.0.1", basic, record(1));
  ASSERT_FALSE(sent) << sent.Message();
  run(1, "sudo docker rmi ferrow:24.12.0.1", false);
  // The two-line format holds user and password with no trailing newline, the quotes and dollar
  // signs kept as given.
  EXPECT_EQ(ReadFile(localShared(1) + "/quarn.conf"), "alice\npa$$ 'word'");
  EXPECT_EQ(modeOf(localShared(1) + "/quarn.conf"), 0600u);

  // qh3 (podman): the current image reads the key=value format.
  run(3, "sudo docker pull -q " + image);
  sent = SendSharedInfoToRemote(*clients[3], image, oauth, record(3));
  ASSERT_FALSE(sent) << sent.Message();
  EXPECT_EQ(
      ReadFile(localShared(3) + "/quarn.conf"),
      "oauth_client_id=cid\noauth_client_secret=csecret\noauth_token_service=https://auth.example.com/token\n"
      "proxy_user=puser\nproxy_password=ppass\n");
  EXPECT_EQ(modeOf(localShared(3) + "/quarn.conf"), 0600u);

  // The workstation itself: copied with cp, also owner-only.
  testsupport::TempDir localBase;
  // The local client copies into localBase, and the file lands below var/lib/quarn as on a remote
  // host.
  lib::ContainerHost local = record(1);
  local.Address = "127.0.0.1";
  local.IsLocalHost = true;
  local.SSHUser = "root";
  local.HostWorkingDir = localBase.path();
  Result<std::unique_ptr<lib::Client>> lc = lib::NewClient(local);
  ASSERT_TRUE(lc.ok());
  ASSERT_FALSE(SendSharedInfoToRemote(**lc, image, basic, local));
  const std::string localConf = localBase.Join("var/lib/quarn/quarn.conf");
  EXPECT_EQ(
      ReadFile(localConf),
      std::string("vantor_user=alice\nvantor_password=pa$$ 'word'\nproxy_user=\n") + "proxy_password=\n");
  EXPECT_EQ(modeOf(localConf), 0600u);

  // The hand-over does not leave its staging files in the install folder.
  for (const char* f : {".shared", "del_route.sh"}) EXPECT_FALSE(fs::exists(install.Dir().Join(f)));
}

TEST_F(HandOverHostTest, ReadinessPollAgainstTheStandIn) {
  testsupport::LockedOutput out;  // the spinner draws on it from its own thread
  console::ScopedStreams streams(nullptr, &out.stream());

  // qh1: the service reports itself up after two seconds.
  setState(1, State::Running, "-e FERROW_UP_DELAY=2");
  // Waits up to 60 seconds, polling every second, for the service on qh1 to report itself up.
  Error up = PollDeploymentStatus(60s, 1s, *clients[1], record(1));
  EXPECT_FALSE(up) << up.Message();
  EXPECT_TRUE(Contains(out.str(), "Node number(n): 1 \t Version: ")) << out.str();
  EXPECT_TRUE(Contains(out.str(), "Status: Running\n"));

  // qh3 (podman): the service fails after two seconds; the poll gives up at once.
  setState(3, State::Running, "-e FERROW_UP_DELAY=never -e FERROW_EXIT_AFTER=2");
  auto start = std::chrono::steady_clock::now();
  Error down = PollDeploymentStatus(60s, 1s, *clients[3], record(3));
  ASSERT_TRUE(down);
  EXPECT_EQ(down.Message(), "error occurred during deployment: Ferrow container exited or was restarting");
  // Well under the 60-second limit, so the poll stopped on the exit rather than on its timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace quarn::cmd

// `quarn ferrow logs`, `log-override` and `list` through the real program against the
// test hosts (qh1 and qh2 with dockerd, qh3 with podman) and the Ferrow stand-in. Each
// test works in its own folder below the hosts' /tmp; the container name `vpnserver`
// is fixed, so a test skips when a host already has one.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/quarnBinary.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "hostEnv.h"
#include "hostsuites/sudoHostSuite.h"
#include "quarnLib/client.h"
#include "quarnLib/shellQuote.h"
#include "support/backgroundProgram.h"
#include "support/text.h"

extern char** environ;

namespace quarn::cmd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testhosts::HostEnv;
using testsupport::QuarnInstall;
using testsupport::ReadFile;
using testsupport::RunOutcome;

using ::testsupport::Contains;
using ::testsupport::CountOf;

// Fixture that holds one SSH client per test host, numbered 1 to 3, and gives each test a folder
// `base` that is created on every host before the test body runs. Tests call start() before
// quarn(), and manifest() points every listed host at `base`. TearDown removes the vpnserver
// container and `base` from each host.
class LogsHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host-suite macro fills hosts, home and install; everything below uses them.
    QUARN_HOST_SUITE_SETUP(hosts, home, install);
    // The static counter keeps `base` unique across tests in one process: with pid 4242, the third
    // test gets /tmp/qlg-4242-3.
    static int counter = 0;
    base = "/tmp/qlg-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    for (int i = 1; i <= 3; ++i) {
      lib::ContainerHost h = testhosts::SudoUserRecord(hosts, i);
      h.NodeNumber = i;
      ASSERT_TRUE(testhosts::ConnectClient(h, clients[i]));
      // A successful inspect means the host already runs a container named vpnserver. The name is
      // fixed, so the test skips rather than remove it. The clients are dropped and `ready` stays
      // false, so TearDown leaves that container alone.
      if (!clients[i]->ExecCmdWithResult("sudo docker inspect vpnserver").error) {
        clients.clear();
        GTEST_SKIP() << "a vpnserver container already exists on " << hosts.HostName(i);
      }
      run(i, "mkdir -p " + base);
    }
    // Set only after all three hosts passed the check; TearDown does nothing without it.
    ready = true;
  }

  // Calls ExecCmdWithResult directly, not run(), so a container that was never started or a folder
  // already gone records no failure.
  void TearDown() override {
    if (!ready) return;
    for (auto& [i, c] : clients) {
      c->ExecCmdWithResult("sudo docker rm -f vpnserver");
      c->ExecCmdWithResult("sudo rm -rf " + base);
      c->Close();
    }
  }

  std::string addr(int i) const { return hosts.HostAddr(i); }
  // Turns `base` into a workstation path that the tests read with std::filesystem. substr(4) drops
  // the leading "/tmp": base /tmp/qlg-4242-1 gives TMP_DIR + "/qlg-4242-1/var/lib/quarn/tmp".
  std::string scratch(int i) const {
    return hosts.Host(i, "TMP_DIR") + base.substr(4) + "/var/lib/quarn/tmp";
  }

  // Any error becomes a non-fatal failure naming the host, the command and its output; the test
  // goes on and the result is still returned.
  lib::CmdResult run(int i, const std::string& cmd) {
    lib::CmdResult r = clients[i]->ExecCmdWithResult(cmd);
    EXPECT_FALSE(r.error) << hosts.HostName(i) << ": " << cmd << "\n" << r.output;
    return r;
  }
  // `env` is placed among the docker run options before the image, for example "-e
  // FERROW_YORNEL_SEED=0". --net=none gives the container no network.
  void start(int i, const std::string& env = "") {
    run(i, "sudo docker run -d --name vpnserver --net=none " + env + " " + hosts.Get("QH_IMAGE_FERROW"));
  }
  // Replaces the container's access-record log.
  void seedYornel(int i, const std::string& lines) {
    // printf %s writes the lines exactly, with no escapes read and no newline added. ShellQuote
    // keeps the JSON quotes intact. `cat >` truncates, so the log holds only these lines.
    run(i, "printf %s " + lib::ShellQuote(lines) +
               " | sudo docker exec -i vpnserver sh -c 'cat > /var/log/morvane/ferrow/vpnd/yornel.log'");
  }

  // Every host gets server role "0" and the same labels. Each call overwrites fr_manifest.yml in
  // the install folder and returns the path that is passed to -m.
  std::string manifest(const std::vector<int>& list, const std::string& labels = "") {
    std::vector<testhosts::FerrowManifestHost> entries;
    for (int i : list) entries.push_back({addr(i), "0", labels});
    return install.Dir().Write("fr_manifest.yml",
                               testhosts::FerrowManifestText(hosts.Get("QH_IMAGE_FERROW"),
                                                             hosts.Get("QH_KEY_PLAIN"), base, entries));
  }

  // Clearing the logs first means MainLog() checks see only this run.
  RunOutcome quarn(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "ferrow");
    install.ClearLogs();
    return install.Run(args, input);
  }

  // Keeps the entries not prefixed "quarn" (rfind at 0 is a prefix test), which leaves the fetched
  // bundles. Sorting lets the tests check the names by position.
  std::vector<std::string> logFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install.Dir().Join("logs"))) {
      std::string n = e.path().filename().string();
      if (n.rfind("quarn", 0) != 0) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  HostEnv hosts;
  std::unique_ptr<testhosts::TempHome> home;
  QuarnInstall install;
  std::string base;
  // Keyed by host number 1 to 3.
  std::map<int, std::unique_ptr<lib::Client>> clients;
  bool ready = false;
};

// Hosts 1 and 3 keep running while host 2 is stopped. That gives two snapshot bundles and one
// console log. In the sorted list both "ferrow_snap" names come before "vpnserver", so the console
// log is files[2].
TEST_F(LogsHostTest, BundlesFromRunningContainersAndTheConsoleLogOfAStoppedOne) {
  start(1);
  start(3);
  start(2);
  run(2, "sudo docker stop -t 1 vpnserver");
  RunOutcome out = quarn({"logs", "-m", manifest({1, 2, 3}), "-q"});
  EXPECT_EQ(out.status, 0) << out.err;
  std::vector<std::string> files = logFiles();
  ASSERT_EQ(files.size(), 3u) << out.err;
  EXPECT_TRUE(std::regex_match(files[0], std::regex("ferrow_snap\\.10\\.77\\.7\\.11_[0-9]{14}\\.tar\\.gz")));
  EXPECT_TRUE(std::regex_match(files[1], std::regex("ferrow_snap\\.10\\.77\\.7\\.13_[0-9]{14}\\.tar\\.gz")));
  EXPECT_EQ(files[2], "vpnserver.10.77.7.12.log.tar.gz");
  EXPECT_TRUE(Contains(out.out, "Status: Not Running\nFetching logs of Ferrow container... \n")) << out.out;
  for (int i : {1, 2, 3}) {
    SCOPED_TRACE(hosts.HostName(i));
    // The folder must exist but be empty, so each host's temporary copy was removed after
    // fetching.
    ASSERT_TRUE(fs::exists(scratch(i)));  // created for the copy, owned by the SSH user
    EXPECT_TRUE(fs::is_empty(scratch(i)));
  }
  // More than 100 bytes shows the bundle is not just an empty archive.
  EXPECT_GT(fs::file_size(install.Dir().Join("logs/" + files[0])), 100u);

  // A second run replaces the console log of the stopped container.
  out = quarn({"logs", "-m", manifest({2}), "-q"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(logFiles().size(), 3u);
}

// Without -n or -p, -f only prints a warning and exits 0. With -n 1 it streams until interrupted.
// SIGINT must then lead to a normal exit with status 0, not death by the signal.
TEST_F(LogsHostTest, FollowEndsCleanlyOnSigint) {
  start(1);
  const std::string m = manifest({1, 2, 3});
  // No filter: the warning, nothing streamed.
  RunOutcome out = quarn({"logs", "-m", m, "-f"});
  EXPECT_EQ(out.status, 0);
  EXPECT_TRUE(Contains(out.err, "To follow/view logs of a FerrowServer deployed")) << out.err;

  // Follow node 1 in the background, then interrupt it.
  const std::string outPath = install.Dir().Join("follow.out");
  const std::string quarnExe = install.Dir().Join("quarn");
  // Standard output goes to outPath; the failure messages below read outPath + ".err" for the
  // error stream.
  pid_t pid = ::quarn::testsupport::SpawnInBackground(quarnExe, {"ferrow", "logs", "-m", m, "-f", "-n", "1"},
                                                      outPath);
  ASSERT_GT(pid, 0);
  ::quarn::testsupport::WaitForFileText(outPath, "vpnd[", 20s);
  EXPECT_TRUE(Contains(ReadFile(outPath), "Ferrow VPN service")) << ReadFile(outPath + ".err");
  kill(pid, SIGINT);
  int status = -1;
  // Waits at most 15 seconds after the signal before failing.
  if (!::quarn::testsupport::WaitForExit(pid, 15s, &status)) FAIL() << "logs -f did not end after SIGINT";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(outPath + ".err");
}

// A follow that never started (the host's SSH port is closed) fails as a collection of
// bundles does: the cause once over both streams, the closing line, status 1.
TEST_F(LogsHostTest, FollowThatCannotConnectFails) {
  // The fourth field of the host entry sets SSH port 2222, which per the comment above is closed.
  const std::string m = install.Dir().Write(
      "fr_closed.yml", testhosts::FerrowManifestText(hosts.Get("QH_IMAGE_FERROW"), hosts.Get("QH_KEY_PLAIN"),
                                                     base, {{addr(1), "0", "", "2222"}}));
  // -n 1 and -p <address> select the same single host; each selector must give the same failure
  // report.
  for (const std::vector<std::string>& filter : {std::vector<std::string>{"-n", "1"}, {"-p", addr(1)}}) {
    SCOPED_TRACE(filter[0]);
    std::vector<std::string> args = {"logs", "-m", m, "-f"};
    args.insert(args.end(), filter.begin(), filter.end());
    RunOutcome out = quarn(args);
    EXPECT_EQ(out.status, 1) << out.out << out.err;
    // Counting over both streams joined proves the cause appears once in total, not once per
    // stream.
    EXPECT_EQ(CountOf(out.out + out.err, "unable to reach " + addr(1) + ":2222"), 1u) << out.out << out.err;
    EXPECT_TRUE(Contains(out.err, "failed to retrieve logs from Ferrow container in " + addr(1))) << out.err;
    EXPECT_TRUE(Contains(out.err, "\nFailed on hosts: " + addr(1) + "\n")) << out.err;
  }
}

// The cases run in order and share host state. Case 1 sets an override only on host 1 (-n 1). Case
// 2 declines with "n" and case 3 sends no answer, which fails with status 1. Case 4 (-c -y) clears
// without asking: it succeeds on host 1 because of case 1, and fails on host 3, which never had an
// override, so the run ends with status 1.
TEST_F(LogsHostTest, LogOverrideAnswersAndAutoAccept) {
  start(1);
  start(3);
  const std::string m = manifest({1, 3});
  struct Case {
    std::vector<std::string> extra;
    std::string input;
    int status;
    bool changed;
  };
  const std::vector<Case> cases = {
      {{"-l", "4", "-d", "-1", "-n", "1"}, "y\n", 0, true},
      {{"-l", "2"}, "n\n", 0, false},
      {{"-l", "2"}, "", 1, false},
      {{"-c", "-y"}, "", 1, true},  // qh3 had no override to clear: the tool refused it there
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"log-override", "-m", m, "-q"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // args[4] is the first flag the case adds, for example "-l" or "-c".
    SCOPED_TRACE(args[4] + " input=" + c.input);
    RunOutcome out = quarn(args, c.input);
    EXPECT_EQ(out.status, c.status) << out.err;
    // Only the first case holds here; it checks the prompt, the success line and the file written
    // inside the container.
    if (c.changed && c.extra[0] == "-l") {
      EXPECT_TRUE(Contains(out.out, "to \"Debug\" indefinitely?")) << out.out;
      EXPECT_TRUE(
          Contains(out.err, "Log level was successfully set to \"Debug\" in Ferrow container on " + addr(1)))
          << out.err;
      EXPECT_TRUE(Contains(run(1, "sudo docker exec vpnserver cat ../conf/loglevel.override").output,
                           "level=4 duration=-1"));
    }
    if (c.extra[0] == "-c") {
      EXPECT_TRUE(out.out.empty()) << out.out;  // auto-accepted: no question
      EXPECT_TRUE(
          Contains(out.err, "Restored log level to default value set by Vantor Console on " + addr(1)));
      EXPECT_TRUE(Contains(out.err, "Error (No log level override is set")) << out.err;  // qh3 had none
      EXPECT_TRUE(Contains(out.err, "\nFailed on hosts: " + addr(3) + "\n")) << out.err;
    }
    if (!c.changed) {
      EXPECT_FALSE(Contains(out.err, "Log level was successfully set")) << out.err;
    }
  }
}

TEST_F(LogsHostTest, ListFlagCombinations) {
  start(1);
  start(2);
  const std::string m = manifest({1, 2});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;  // texts on standard output
    std::vector<std::string> wantErr = {};
  };
  const std::vector<Case> cases = {
      {{},
       {"Node-number, Timestamp, Type, Username", "1          , 2025-03-10T09:15:02Z, session, alice",
        "2          , 2025-03-12T08:00:00Z, session, carol", "4 record(s)"}},
      {{"-o", "-l"}, {"Node-number,Timestamp,Type,Username", "2,2025-03-11T13:02:10Z,alert,bob"}},
      {{"-c"}, {"Allowlist cache:", "1          ,   10.0.0.0/8"}},
      {{"-c", "-s"},
       {"Printing allowlist-cache", "Printing records matching user query",
        "2          , "
        "2025-03-12T08:00:00Z"}},
      {{"-u", "nobody"}, {}, {"Node number 1 : 0 record(s)\n", "Node number 2 : 0 record(s)\n"}},
      {{"-o", "-u", "nobody", "-p", addr(2)}, {}, {"Node number 2 : No records found"}},
      {{"-u", "al'ice x"}, {}, {"Node number 1 : 0 record(s)"}},  // one argument, however quoted
  };
  // In the expected texts, -o gives the header and rows with no padding around the commas, while
  // the default output pads the node column.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"list", "-m", m, "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string name;
    // The trace joins the case's flags, so a failing case can be told apart.
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    RunOutcome out = quarn(args);
    EXPECT_EQ(out.status, 0) << out.err;
    for (const std::string& w : c.want) EXPECT_TRUE(Contains(out.out, w)) << w << "\n" << out.out;
    for (const std::string& w : c.wantErr) EXPECT_TRUE(Contains(out.err, w)) << w << "\n" << out.err;
  }
  // A -t value that is not a timestamp is refused with status 1.
  RunOutcome bad = quarn({"list", "-m", m, "-t", "yesterday"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(Contains(bad.err, "Invalid start timestamp: yesterday")) << bad.err;
}

// Host 2 has no yornel.log, host 1 gets three records plus a line that is not JSON, and host 3
// gets two records. With -s the records of all hosts come back as one list ordered by timestamp.
// Each line is prefixed with its node number; at the shared 09:00 timestamp, node 1's line comes
// first here. The missing file and the malformed line are reported on standard error, yet the
// status stays 0.
TEST_F(LogsHostTest, YornelSearchOverThreeHosts) {
  start(1);
  start(2, "-e FERROW_YORNEL_SEED=0");  // no log file
  start(3);
  // Builds one JSON log line; message holds the fields that are searched.
  auto rec = [](const std::string& ts, const std::string& msg) {
    return "{\"timestamp\":\"" + ts + "\",\"level\":\"INFO\",\"message\":\"" + msg + "\"}\n";
  };
  seedYornel(1, rec("2025-03-10T09:00:00.000+0000", "event=login username=alice udid=A1") +
                    rec("2025-03-10T11:00:00.000+0000", "event=tunnel udid=A1 username=bob") +
                    rec("2025-03-10T12:00:00.000+0000", "event=login username=carol udid=C3") + "garbage\n");
  // Host 3 differs from host 1 only in the case of the user name and of the UDID.
  seedYornel(3, rec("2025-03-10T09:00:00.000+0000", "event=login username=Alice udid=Q7") +
                    rec("2025-03-10T10:00:00.000+0000", "event=x udid=q7"));
  const std::string m = manifest({1, 2, 3});

  RunOutcome all = quarn({"list", "-m", m, "-q", "--yornel", "-s"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out,
            "1 2025-03-10T09:00:00.000+0000 [INFO] event=login username=alice udid=A1\n"
            "3 2025-03-10T09:00:00.000+0000 [INFO] event=login username=Alice udid=Q7\n"
            "3 2025-03-10T10:00:00.000+0000 [INFO] event=x udid=q7\n"
            "1 2025-03-10T11:00:00.000+0000 [INFO] event=tunnel udid=A1 username=bob\n"
            "1 2025-03-10T12:00:00.000+0000 [INFO] event=login username=carol udid=C3\n");
  EXPECT_TRUE(Contains(all.err, "failed to collect Yornel records")) << all.err;
  EXPECT_TRUE(Contains(all.err, "yornel.log file is not found"));
  // The main log names the failing node as node=2.
  EXPECT_TRUE(Contains(install.MainLog(), "node=2")) << install.MainLog();
  EXPECT_TRUE(Contains(all.err, "Skipping malformed Yornel log record"));

  // By user: exact case on the host, then the device history of the user's UDIDs.
  RunOutcome user = quarn({"list", "-m", m, "-q", "--yornel", "-u", "alice"});
  EXPECT_EQ(user.status, 0) << user.err;
  EXPECT_EQ(user.out,
            "1 2025-03-10T09:00:00.000+0000 [INFO] event=login username=alice udid=A1\n"
            "1 2025-03-10T11:00:00.000+0000 [INFO] event=tunnel udid=A1 username=bob\n");

  // A time window, then one that holds nothing.
  RunOutcome window =
      quarn({"list", "-m", m, "-q", "--yornel", "-t", "2025-03-10T09:30:00Z", "-e", "2025-03-10T11:00:00Z"});
  // 09:00 and 12:00 fall outside the window; 11:00 equals the end and is kept, so the end is
  // inclusive.
  EXPECT_EQ(window.out,
            "3 2025-03-10T10:00:00.000+0000 [INFO] event=x udid=q7\n"
            "1 2025-03-10T11:00:00.000+0000 [INFO] event=tunnel udid=A1 username=bob\n");
  // A start 30 minutes back leaves out every seeded record; an empty result still exits 0 and
  // prints one line.
  RunOutcome none = quarn({"list", "-m", m, "-q", "--yornel", "-u", "dave", "-t", "-30m"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "No Yornel records found for user dave\n");
}

// 2,000 hosts under a memory limit: one searchable host, the others ports on the
// test hosts where nothing listens. A fixed pool of workers searches them, so
// the run fits the limit: each unsearchable host has its line, the records of
// the reachable one are printed, and the run ends with status 1 and the closing
// line naming the failed hosts in manifest order.
TEST_F(LogsHostTest, YornelSearchOverTwoThousandHostsUnderAMemoryLimit) {
  // Host 1 is started and seeded with one record, so exactly one line is expected on standard
  // output.
  start(1);
  seedYornel(1, "{\"timestamp\":\"2025-03-10T09:00:00.000+0000\",\"level\":\"INFO\",\"message\":\"x\"}\n");
  constexpr int kHosts = 2000;
  std::ostringstream m;
  // The manifest is written by hand here, since the helper cannot give each host its own SSH port.
  m << "version: \"4.0.0.1162\"\n"
       "vantor:\n  url: https://vantor.example.com\n  ferrow_config_id: cfg-1\n  group_id: grp-1\n"
       "  admin:\n    oauth:\n      client_id: cid\n      client_secret: s3cret\n"
       "      token_service_url: https://auth.example.com/token\n"
       "ferrow_server:\n  image_name: "
    << hosts.Get("QH_IMAGE_FERROW")
    << "\n  ssh_login_credentials:\n    ssh_user: qsudo\n    ssh_key_path: " << hosts.Get("QH_KEY_PLAIN")
    << "\n    ssh_port: 22\n  container_logging:\n    max_size: \"10M\"\n    max_num_files: \"5\"\n  "
       "hosts:\n";
  std::vector<std::string> failed;
  for (int n = 1; n <= kHosts; ++n) {
    // Entries cycle through the three test hosts: n=2 is host 2, n=3 host 3, n=4 host 1.
    const int i = (n - 1) % 3 + 1;
    m << "    - address: " << addr(i) << "\n      server_role: 0\n      host_base_dir: " << base << "\n";
    // Only entry 1 keeps the shared SSH port 22 and can be searched.
    if (n == 1) continue;
    // Closed ports: the connection is refused at once.
    m << "      host_info:\n        ssh_user: qsudo\n        ssh_key_path: " << hosts.Get("QH_KEY_PLAIN")
      << "\n        ssh_port: " << 40000 + n << "\n";
    // Addresses repeat across entries. `failed` keeps one address per failing entry in manifest
    // order, 1999 in all, and the closing line must list them the same way.
    failed.push_back(addr(i));
  }
  m << "  perf_tune: 0\n";
  const std::string path = install.Dir().Write("fr_manifest.yml", m.str());

  install.ClearLogs();
  // 512 MiB of address space: a thread per host (8 MiB of stack each) cannot fit.
  RunOutcome r =
      install.RunUnder({"prlimit", "--as=536870912", "--"}, {"ferrow", "list", "-m", path, "-q", "--yornel"});
  // Only the first 2000 characters of the error stream are printed, since it holds about 1999
  // failure lines.
  EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
  EXPECT_EQ(r.out, "1 2025-03-10T09:00:00.000+0000 [INFO] x\n");
  size_t lines = 0;
  // Searching again from at + 1 counts every occurrence, one per unreachable entry.
  for (size_t at = r.err.find("failed to collect Yornel records"); at != std::string::npos;
       at = r.err.find("failed to collect Yornel records", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, failed.size());
  std::string closing = "Failed on hosts: ";
  for (size_t k = 0; k < failed.size(); ++k) closing += (k ? ", " : "") + failed[k];
  EXPECT_TRUE(Contains(r.err, closing + "\n")) << r.err.substr(r.err.size() > 500 ? r.err.size() - 500 : 0);
  // This is the message the C++ runtime prints when std::terminate ends the process; it must not
  // appear here.
  EXPECT_FALSE(Contains(r.err, "terminate called"));
}

}  // namespace
}  // namespace quarn::cmd

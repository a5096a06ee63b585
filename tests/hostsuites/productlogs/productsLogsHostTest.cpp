// The Pelmar, Orvalt and Sarnex `logs` commands and `sarnex update` through the real
// program against the test hosts (qh1 and qh2 with dockerd) and the stand-in images.
// Each test works in its own folder below the hosts' /tmp; the container names are
// fixed, so a test skips when a host already has one of them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/dovrel/dovrel.h"
#include "cmd/orvalt/orvalt.h"
#include "cmd/pelmar/logs.h"
#include "cmd/pelmar/pelmar.h"
#include "cmd/productManifests.h"
#include "cmd/quarnBinary.h"
#include "cmd/sarnex/sarnex.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "hostEnv.h"
#include "hostsuites/sudoHostSuite.h"
#include "quarnLib/client.h"
#include "quarnLib/shellQuote.h"
#include "support/backgroundProgram.h"
#include "support/text.h"
#include "support/tmuxServer.h"

// Runs the products' `logs` commands, `sarnex update` and a few other lifecycle commands end to
// end against two test hosts. For each test, it checks the exit status, the console text, the
// bundles left in the install's logs folder and the container state on the hosts. The fixture
// connects an SSH client to each host, skips the test if a container with one of the fixed names
// already exists, and makes a per-test working folder under /tmp. TearDown removes the containers
// and that folder again. Helpers write a manifest naming chosen hosts, run the program, and list
// or remove the bundles it left. Tests that need a terminal drive the program inside a tmux
// session and read its exit status from a file the script writes.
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

// Fixed container names: SetUp refuses to run if any of these exists, and TearDown force-removes
// all of them on both hosts. A test container must use one of these names or it outlives the test.
const std::vector<std::string> kContainers = {"pelmar", "orvalt", "sarnex"};

class ProductLogsHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUARN_HOST_SUITE_SETUP(hosts, home, install);
    // The static counter keeps folders apart between tests of one process, and the pid keeps
    // concurrent runs apart. For example, the third test of process 4242 gets /tmp/qpl-4242-3.
    static int counter = 0;
    base = "/tmp/qpl-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    for (int i = 1; i <= 2; ++i) {
      lib::ContainerHost h = testhosts::SudoUserRecord(hosts, i);
      h.NodeNumber = i;
      ASSERT_TRUE(testhosts::ConnectClient(h, clients[i]));
      for (const std::string& name : kContainers) {
        // `docker inspect` succeeds only when a container of that name exists. Skipping here keeps
        // TearDown from force-removing a container this test did not start.
        if (!clients[i]->ExecCmdWithResult("sudo docker inspect " + name).error) {
          // Clearing the map destroys the clients already connected. Since ready is still false,
          // TearDown does no cleanup on the skipped test.
          clients.clear();
          GTEST_SKIP() << "a " << name << " container already exists on " << hosts.HostName(i);
        }
      }
      run(i, "mkdir -p " + base);
    }
    // Set only once both hosts are connected and their base folders exist, so TearDown cleans up
    // only what SetUp finished.
    ready = true;
  }

  void TearDown() override {
    if (!ready) return;
    for (auto& [i, c] : clients) {
      // Removes every fixed-name container whether or not this test started it. The results are
      // ignored because most tests start only some of them.
      for (const std::string& name : kContainers) c->ExecCmdWithResult("sudo docker rm -f " + name);
      c->ExecCmdWithResult("sudo rm -rf " + base);
      c->Close();
    }
  }

  std::string addr(int i) const { return hosts.HostAddr(i); }
  std::string scratch(int i) const {
    // base.substr(4) drops the leading "/tmp". For base "/tmp/qpl-4242-3" this yields the host's
    // TMP_DIR + "/qpl-4242-3/var/lib/quarn/tmp". The result is a locally visible path to the
    // tool's tmp folder on that host, which lets std::filesystem inspect it directly.
    return hosts.Host(i, "TMP_DIR") + base.substr(4) + "/var/lib/quarn/tmp";
  }

  // Unless mustWork is false, a failing command is reported with the host name, the command and
  // its output. Callers pass false when the failure is itself what they check.
  lib::CmdResult run(int i, const std::string& cmd, bool mustWork = true) {
    lib::CmdResult r = clients[i]->ExecCmdWithResult(cmd);
    if (mustWork) {
      EXPECT_FALSE(r.error) << hosts.HostName(i) << ": " << cmd << "\n" << r.output;
    }
    return r;
  }
  void start(int i, const std::string& name, const std::string& image, const std::string& env = "") {
    // The container runs detached with no network. env is spliced into the command line unquoted,
    // so callers quote it themselves for the remote shell, as the unsafe-name cases do.
    run(i, "sudo docker run -d --name " + name + " --net=none " + env + " " + hosts.Get(image));
  }

  // Lists the chosen hosts in the given order with the sudo user, plain key and base folder. A
  // later call for the same product overwrites the same <key>_test.yml file.
  std::string manifest(const product::Product& p, const std::vector<int>& list,
                       const std::string& extra = "") {
    testsupport::ProductManifestCase s;
    for (int i : list) s.addresses.push_back(addr(i));
    s.sshUser = hosts.Get("QH_USER_SUDO");
    s.keyPath = hosts.Get("QH_KEY_PLAIN");
    s.baseDir = base;
    std::string text = testsupport::ProductManifestText(p, s);
    if (!extra.empty()) {
      // A non-empty extra replaces this exact line, so the generated text must contain it.
      // Otherwise find gives npos and std::string::replace throws std::out_of_range.
      const std::string from = "  capture_proxy_auth: 0\n";
      text.replace(text.find(from), from.size(), extra);
    }
    return install.Dir().Write(std::string(p.key) + "_test.yml", text);
  }

  RunOutcome quarn(const std::vector<std::string>& args, const std::string& input = "") {
    // The install's logs are cleared first, so the checks after a run look at that run alone.
    install.ClearLogs();
    return install.Run(args, input);
  }

  // Bundles in the logs folder (the tool's own logs left out), removed when `take`.
  std::vector<std::string> bundles(bool take = true) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install.Dir().Join("logs"))) {
      std::string n = e.path().filename().string();
      // Prefix test: names starting with "quarn" are the tool's own log files, not bundles.
      if (n.rfind("quarn", 0) == 0) continue;
      names.push_back(n);
      if (take) fs::remove(e.path());
    }
    // Bundle names carry the host address right after the product prefix, so sorting puts the
    // first host's bundle first, as the tests index them.
    std::sort(names.begin(), names.end());
    return names;
  }

  void expectScratchEmpty() {
    // After a command the tool's tmp folder must exist on both hosts but hold nothing, showing its
    // temporary files were removed.
    for (int i : {1, 2}) {
      SCOPED_TRACE(hosts.HostName(i));
      ASSERT_TRUE(fs::exists(scratch(i)));
      EXPECT_TRUE(fs::is_empty(scratch(i)));
    }
  }

  HostEnv hosts;
  std::unique_ptr<testhosts::TempHome> home;
  QuarnInstall install;
  std::string base;
  std::map<int, std::unique_ptr<lib::Client>> clients;
  bool ready = false;
};

TEST_F(ProductLogsHostTest, BundlesFromTwoHostsForEachRoad) {
  // Pelmar: the log folder the container writes into the working folder, packed on the host.
  for (int i : {1, 2}) {
    // The log file is written through sudo tee, so it is owned by root like files a container
    // writes.
    run(i, "sudo mkdir -p " + base + "/var/lib/quarn/pelmar/logs && echo line | sudo tee " + base +
               "/var/lib/quarn/pelmar/logs/pelmar.log >/dev/null");
  }
  RunOutcome out = quarn({"pelmar", "logs", "-m", manifest(pelmar::Record(), {1, 2}), "-q"});
  EXPECT_EQ(out.status, 0) << out.err;
  std::vector<std::string> files = bundles();
  ASSERT_EQ(files.size(), 2u) << out.err;
  // Pelmar bundle names are the prefix, the host address and a 14-digit timestamp.
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(pelmar_logs_dir\.10\.77\.7\.11_\d{14}\.tar\.gz)")))
      << files[0];
  EXPECT_TRUE(std::regex_match(files[1], std::regex(R"(pelmar_logs_dir\.10\.77\.7\.12_\d{14}\.tar\.gz)")))
      << files[1];
  expectScratchEmpty();

  // Orvalt: the archiver inside the container names its archive.
  start(1, "orvalt", "QH_IMAGE_ORVALT", "-e ORVALT_ARCHIVE_NAME=orvalt_logs_1.tar.gz");
  start(2, "orvalt", "QH_IMAGE_ORVALT", "-e ORVALT_ARCHIVE_NAME=orvalt_logs_2.tar.gz");
  out = quarn({"orvalt", "logs", "-m", manifest(orvalt::Record(), {1, 2}), "-q"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(Contains(out.out, "Extracted filename: orvalt_logs_1.tar.gz\n")) << out.out;
  EXPECT_EQ(bundles(),
            (std::vector<std::string>{"orvalt_logs_1.10.77.7.11.tar.gz", "orvalt_logs_2.10.77.7.12.tar.gz"}))
      << out.err;
  expectScratchEmpty();

  // Sarnex: the log files packed inside the container, the archive removed there.
  start(1, "sarnex", "QH_IMAGE_SARNEX");
  start(2, "sarnex", "QH_IMAGE_SARNEX");
  // One second's pause after starting both containers before their logs are collected.
  std::this_thread::sleep_for(1s);
  out = quarn({"sarnex", "logs", "-m", manifest(sarnex::Record(), {1, 2}), "-q"});
  EXPECT_EQ(out.status, 0) << out.err;
  files = bundles();
  ASSERT_EQ(files.size(), 2u) << out.err;
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(sarnex\.10\.77\.7\.11_\d{14}\.tar\.gz)"))) << files[0];
  EXPECT_TRUE(std::regex_match(files[1], std::regex(R"(sarnex\.10\.77\.7\.12_\d{14}\.tar\.gz)"))) << files[1];
  expectScratchEmpty();
  // The packed archive is removed inside the container while the log file itself stays.
  for (int i : {1, 2}) {
    EXPECT_TRUE(
        Contains(run(i, "sudo docker exec sarnex ls /var/log/morvane/ferrow/sarnex/").output, "sarnex.log"));
    EXPECT_FALSE(
        Contains(run(i, "sudo docker exec sarnex ls /var/log/morvane/ferrow/sarnex/").output, "sarnex_logs"));
  }
}

TEST_F(ProductLogsHostTest, StoppedOrAbsentContainersAndAnUnsafeArchiveName) {
  // The first host has a stopped container and the second has none. Both cases still end with
  // status 0.
  start(1, "sarnex", "QH_IMAGE_SARNEX");
  run(1, "sudo docker stop -t 1 sarnex");
  RunOutcome out = quarn({"sarnex", "logs", "-m", manifest(sarnex::Record(), {1, 2}), "-q"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(Contains(out.out, "Status: Not Running\nFetching container logs of Sarnex... \n")) << out.out;
  EXPECT_TRUE(Contains(out.out, "Status: Not Deployed\nFetching container logs of Sarnex... \n")) << out.out;
  // No container on qh2: docker has no console log to give, and nothing stays behind.
  EXPECT_EQ(bundles(), (std::vector<std::string>{"sarnex.10.77.7.11.log.tar.gz"}));
  expectScratchEmpty();

  // A name that is no plain file name is never used in a path.
  start(2, "orvalt", "QH_IMAGE_ORVALT", "-e 'ORVALT_ARCHIVE_NAME=../../x;touch /tmp/qpl-owned'");
  out = quarn({"orvalt", "logs", "-m", manifest(orvalt::Record(), {2}), "-q"});
  EXPECT_EQ(out.status, 1) << out.err;
  EXPECT_TRUE(Contains(out.err, "failed to retrieve logs from Orvalt container in 10.77.7.12")) << out.err;
  EXPECT_TRUE(Contains(out.err, "\nFailed on hosts: 10.77.7.12\n")) << out.err;
  EXPECT_TRUE(Contains(out.err, "log bundle not found")) << out.err;
  EXPECT_TRUE(bundles().empty());
  EXPECT_TRUE(Contains(run(2, "test -e /tmp/qpl-owned && echo yes || echo no").output, "no"));

  // A name that reads as an option is refused too, and the answer's control bytes
  // are shown as escapes, never written to the terminal.
  run(2, "sudo docker rm -f orvalt");
  // A name beginning with a dash is echoed back but yields no bundle.
  start(2, "orvalt", "QH_IMAGE_ORVALT", "-e ORVALT_ARCHIVE_NAME=-rf");
  out = quarn({"orvalt", "logs", "-m", manifest(orvalt::Record(), {2}), "-q"});
  EXPECT_TRUE(Contains(out.out, "Extracted filename: -rf\n")) << out.out;
  EXPECT_TRUE(Contains(out.err, "log bundle not found")) << out.err;
  EXPECT_TRUE(bundles().empty());
  run(2, "sudo docker rm -f orvalt");
  // printf in the remote shell builds a name holding raw control bytes. The console must show them
  // as \x escapes and never emit the raw escape byte.
  start(2, "orvalt", "QH_IMAGE_ORVALT", "-e \"ORVALT_ARCHIVE_NAME=$(printf 'x\\033]0;owned\\007.tar.gz')\"");
  out = quarn({"orvalt", "logs", "-m", manifest(orvalt::Record(), {2}), "-q"});
  EXPECT_TRUE(Contains(out.out, "Extracted filename: x\\x1b]0;owned\\x07.tar.gz\n")) << out.out;
  EXPECT_FALSE(Contains(out.out, "\x1b")) << out.out;
  EXPECT_TRUE(bundles().empty());

  // A Pelmar host without a log folder: nothing is left behind.
  out = quarn({"pelmar", "logs", "-m", manifest(pelmar::Record(), {1}), "-q"});
  EXPECT_EQ(out.status, 1) << out.err;
  EXPECT_TRUE(Contains(out.err, "failed to retrieve logs from Pelmar deployment in 10.77.7.11")) << out.err;
  EXPECT_TRUE(Contains(out.err, "\nFailed on hosts: 10.77.7.11\n")) << out.err;
  EXPECT_TRUE(bundles().empty());
  EXPECT_TRUE(fs::is_empty(scratch(1)));
}

// The download a Pelmar deployment makes when its container does not come up: the
// log folder copied, packed and removed in one command line, for an SSH user without
// rights on the files the container wrote (the deployment made the shared folder its own).
TEST_F(ProductLogsHostTest, PelmarLogFolderOfAFailedDeployment) {
  const std::string logs = base + "/var/lib/quarn/pelmar/logs";
  // The SSH user owns the tmp folder, while the log tree is root-owned and the log file is mode
  // 600. Copying it therefore needs elevated rights.
  run(1, "mkdir -p " + base + "/var/lib/quarn/tmp && sudo mkdir -p " + logs + " && echo boot | sudo tee " +
             logs + "/pelmar.log >/dev/null && sudo chmod 600 " + logs +
             "/pelmar.log && sudo chown -R root:root " + base + "/var/lib/quarn/pelmar");
  // Points the library at the install folder, so the bundle lands in the logs folder that
  // bundles() reads.
  constants::SetInstallDirForTest(install.Dir().path());
  // A host record is built by hand, because the function is called directly rather than through
  // the program.
  lib::ContainerHost h;
  h.NodeNumber = 1;
  h.Address = addr(1);
  h.SSHUser = hosts.Get("QH_USER_SUDO");
  h.SSHKeyPath = hosts.Get("QH_KEY_PLAIN");
  h.HostWorkingDir = base;
  h.SSHQuietMode = true;
  Error err = pelmar::CopyPelmarLogsDirFromHost(h);
  ASSERT_FALSE(err) << err.Message();
  // The bundle is kept, because its size is read just below.
  std::vector<std::string> files = bundles(false);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(pelmar_logs_dir\.10\.77\.7\.11_\d{14}\.tar\.gz)")))
      << files[0];
  // The size bound checks that the log content was packed, not only that an archive was created.
  EXPECT_GT(fs::file_size(install.Dir().Join("logs/" + files[0])), 50u);
  // Neither the packed copy nor the temporary folder stays.
  EXPECT_EQ(TrimSpace(run(1, "sudo ls -A " + base + "/var/lib/quarn/tmp").output), "");
}

TEST_F(ProductLogsHostTest, FollowEndsWithStatusZeroOnSigintAndSigterm) {
  start(1, "sarnex", "QH_IMAGE_SARNEX");
  const std::string m = manifest(sarnex::Record(), {1, 2});
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const std::string outPath = install.Dir().Join("follow.out");
    // Without -p Sarnex follows the manifest's first host.
    pid_t pid = ::quarn::testsupport::SpawnInBackground(install.Dir().Join("quarn"),
                                                        {"sarnex", "logs", "-m", m, "-f"}, outPath);
    ASSERT_GT(pid, 0);
    ::quarn::testsupport::WaitForFileText(outPath, "Sarnex PAC service", 20s);
    EXPECT_TRUE(Contains(ReadFile(outPath), "Sarnex PAC service")) << ReadFile(outPath + ".err");
    // The follow must end normally with status 0, not be killed by the signal.
    kill(pid, sig);
    int status = -1;
    if (!::quarn::testsupport::WaitForExit(pid, 10s, &status))
      FAIL() << "logs -f did not end after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(outPath + ".err");
  }
  // Pelmar without a filter: the warning, nothing streamed.
  RunOutcome out = quarn({"pelmar", "logs", "-m", manifest(pelmar::Record(), {1, 2}), "-f"});
  EXPECT_EQ(out.status, 0);
  EXPECT_TRUE(Contains(out.err, "To follow/view logs of a Pelmar container deployed")) << out.err;
}

TEST_F(ProductLogsHostTest, SarnexUpdateChecksItsLine) {
  start(1, "sarnex", "QH_IMAGE_SARNEX");
  const std::string m = manifest(sarnex::Record(), {1, 2});
  // The start time is captured so the end can prove no case restarted the container.
  const std::string started = run(1, "sudo docker inspect -f '{{.State.StartedAt}}' sarnex").output;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  // Each case must fail input checks or host selection before anything reaches the container. The
  // -a case exits 0 only because the manifest leaves proxy-auth capture off.
  const std::vector<Case> cases = {
      {{}, 1, "At least one of --log-level, --refresh, or --proxy-auth must be provided.\n\n"},
      {{"now", "-l", "4"}, 1, "Invalid Input: now\n\n"},
      {{"-r", "0"},
       1,
       "Invalid refresh interval: 0. The refresh interval must be a number of seconds greater than 0"},
      {{"-r", "-5"}, 1, "Invalid refresh interval: -5."},
      {{"-l", ""}, 1, "Invalid log level: . Valid levels are: map[0:off 2:error"},
      {{"-l", "", "-r", "600"}, 1, "Invalid log level: . Valid levels are: map[0:off 2:error"},
      {{"-l", "1", "-p", "10.77.7.11"},
       1,
       "Invalid log level: 1. Valid levels are: map[0:off 2:error 3:warn 4:info 5:debug 6:trace]"},
      {{"-a"}, 0, "Capture Auth proxy not configured on 10.77.7.11. Please verify the manifest file"},
      {{"-l", "4", "-p", "10.9.9.9"}, 1, "No Sarnex container matches the search criteria. Exiting"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sarnex", "update", "-m", m, "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The first five args are fixed, so args[5] is the case's first argument; the empty case is
    // traced as "none".
    SCOPED_TRACE(args.size() > 5 ? args[5] : "none");
    RunOutcome out = quarn(args);
    EXPECT_EQ(out.status, c.status) << out.err;
    EXPECT_TRUE(Contains(out.out + out.err, c.says)) << out.out << out.err;
  }
  EXPECT_EQ(run(1, "sudo docker inspect -f '{{.State.StartedAt}}' sarnex").output, started);
  // `2>/dev/null; true` keeps the command successful when updates.log does not exist. No "update_"
  // entry may appear either way.
  EXPECT_FALSE(
      Contains(run(1, "sudo docker exec sarnex cat conf/updates.log 2>/dev/null; true").output, "update_"));
}

// A host that cannot be reached (an address on the bridge where nothing answers): the
// command goes on with the other host, the connection failure is one line with its
// cause shown once, and the closing line names the host (status 1). Nothing is
// deployed on the reachable host, which is no failure.
TEST_F(ProductLogsHostTest, AnUnreachableHostFailsTheCommand) {
  struct Case {
    const product::Product& p;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {orvalt::Record(), {"logs"}},          {sarnex::Record(), {"logs"}},
      {orvalt::Record(), {"restart", "-y"}}, {pelmar::Record(), {"stop", "-y"}},
      {sarnex::Record(), {"destroy", "-y"}}, {sarnex::Record(), {"stop", "-y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.p.key) + " " + c.args[0]);
    testsupport::ProductManifestCase manifestCase;
    // The second address answers nothing, so only the first host is ever reached.
    manifestCase.addresses = {addr(1), "10.77.7.99"};
    manifestCase.sshUser = hosts.Get("QH_USER_SUDO");
    manifestCase.keyPath = hosts.Get("QH_KEY_PLAIN");
    manifestCase.baseDir = base;
    const std::string m = install.Dir().Write(std::string(c.p.key) + "_far.yml",
                                              testsupport::ProductManifestText(c.p, manifestCase));
    std::vector<std::string> args = {c.p.key};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-m", m, "-q"});
    RunOutcome out = quarn(args);
    // Empties the logs folder so a bundle from one case cannot affect the next.
    bundles();
    EXPECT_EQ(out.status, 1) << out.out << out.err;
    const size_t line = out.out.find("Failed to create client: ");
    ASSERT_NE(line, std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("Failed to create client: ", line + 1), std::string::npos) << out.out;
    const size_t end = out.out.find('\n', line);
    ASSERT_NE(end, std::string::npos) << out.out;
    // 25 is the length of "Failed to create client: ". The cause text after it must not be
    // repeated on standard error.
    EXPECT_FALSE(Contains(out.err, out.out.substr(line + 25, end - line - 25))) << out.err;
    EXPECT_TRUE(Contains(out.err, "\nFailed on hosts: 10.77.7.99\n")) << out.err;
  }
}

// A host whose SSH port is closed (the connection is refused at once): a follow that
// never started, an exec-shell and an update fail with status 1, and the connection's
// cause is said exactly once over both streams; a follow names the host in the closing
// line, as a collection of bundles does.
TEST_F(ProductLogsHostTest, AHostThatRefusesTheConnectionFailsFollowShellAndUpdate) {
  struct Case {
    const product::Product& p;
    std::vector<std::string> args;
    // Whether the closing "Failed on hosts" line is expected. Only the follow cases name the host
    // there.
    bool closingLine;
  };
  const std::vector<Case> cases = {
      {pelmar::Record(), {"logs", "-f", "-p", addr(1)}, true},
      {dovrel::Record(), {"logs", "-f", "-n", "1"}, true},
      {orvalt::Record(), {"logs", "-f", "-p", addr(1)}, true},
      {sarnex::Record(), {"logs", "-f", "-p", addr(1)}, true},
      {sarnex::Record(), {"logs", "-f"}, true},  // the manifest's first host
      {pelmar::Record(), {"exec-shell", "-p", addr(1)}, false},
      {sarnex::Record(), {"exec-shell", "-p", addr(1)}, false},
      {sarnex::Record(), {"update", "-l", "4"}, false},
  };
  // Port 2222 is the SSH port the manifest sets below, so every case connects to a closed port.
  const std::string cause = "unable to reach " + addr(1) + ":2222";
  for (const Case& c : cases) {
    std::string name = c.p.key;
    for (const std::string& a : c.args) name += " " + a;
    SCOPED_TRACE(name);
    testsupport::ProductManifestCase manifestCase;
    manifestCase.addresses = {addr(1)};
    manifestCase.sshUser = hosts.Get("QH_USER_SUDO");
    manifestCase.keyPath = hosts.Get("QH_KEY_PLAIN");
    manifestCase.sshPort = "2222";
    manifestCase.baseDir = base;
    const std::string m = install.Dir().Write(std::string(c.p.key) + "_closed.yml",
                                              testsupport::ProductManifestText(c.p, manifestCase));
    std::vector<std::string> args = {c.p.key};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-m", m});
    RunOutcome out = quarn(args);
    EXPECT_EQ(out.status, 1) << out.out << out.err;
    // The cause is counted over both streams together, so it must appear exactly once in all.
    EXPECT_EQ(CountOf(out.out + out.err, cause), 1u) << out.out << out.err;
    EXPECT_EQ(Contains(out.err, "\nFailed on hosts: " + addr(1) + "\n"), c.closingLine) << out.err;
  }
}

// A docker that refuses the user on the second host: the host is named on the console
// and in the closing line, status 1 (plain `docker` for a user outside the docker group).
TEST_F(ProductLogsHostTest, SarnexDestroyNamesTheHostWhoseDockerRefused) {
  start(1, "sarnex", "QH_IMAGE_SARNEX");
  testsupport::ProductManifestCase manifestCase;
  // With docker used without sudo, the command fails on both hosts. The second host is listed
  // first so the failure order can be checked.
  manifestCase.addresses = {addr(2), addr(1)};
  manifestCase.sshUser = hosts.Get("QH_USER_SUDO");
  manifestCase.keyPath = hosts.Get("QH_KEY_PLAIN");
  manifestCase.baseDir = base;
  manifestCase.dockerNoSudo = true;
  const std::string m =
      install.Dir().Write("sx_nosudo.yml", testsupport::ProductManifestText(sarnex::Record(), manifestCase));
  RunOutcome out = quarn({"sarnex", "destroy", "-m", m, "-q", "-y"});
  EXPECT_EQ(out.status, 1) << out.err;
  for (const std::string& a : {addr(2), addr(1)}) {
    EXPECT_TRUE(Contains(out.err, "failed to destroy on " + a + "\n")) << out.err;
  }
  EXPECT_TRUE(Contains(out.err, "Please ensure the Linux user is added to the docker group")) << out.err;
  // The closing line keeps the manifest's host order.
  EXPECT_TRUE(Contains(out.err, "\nFailed on hosts: " + addr(2) + ", " + addr(1) + "\n")) << out.err;
  EXPECT_TRUE(Contains(install.AuditLog(), "Destroy command unsuccessful on " + addr(2)));
  // The container the user could not reach is still there.
  EXPECT_TRUE(Contains(run(1, "sudo docker inspect -f '{{.State.Running}}' sarnex").output, "true"));
}

// Ctrl-C in a terminal ends the follow of Orvalt and Sarnex at once, quietly, with status 0.
TEST_F(ProductLogsHostTest, FollowEndsOnCtrlCInATerminal) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  start(1, "orvalt", "QH_IMAGE_ORVALT");
  start(1, "sarnex", "QH_IMAGE_SARNEX");
  struct Case {
    const product::Product& p;
    std::string shows;  // a line of the container's log
  };
  for (const Case& c :
       {Case{orvalt::Record(), "policy engine is running"}, Case{sarnex::Record(), "Sarnex PAC service"}}) {
    SCOPED_TRACE(c.p.key);
    const std::string m = manifest(c.p, {1, 2});
    const std::string rc = install.Dir().Join(std::string(c.p.key) + "-rc.txt");
    // The script writes the follow's exit status to rc and then sleeps, so the pane stays open and
    // Screen can still be read after the follow ends.
    const std::string script = install.Dir().Write(
        "follow.sh", "cd " + lib::ShellQuote(install.Dir().path()) +
                         " && HOME=" + lib::ShellQuote(getenv("HOME")) + " ./quarn " + c.p.key + " logs -m " +
                         lib::ShellQuote(m) + " -q -f -p 10.77.7.11; echo $? > " + lib::ShellQuote(rc) +
                         "; sleep 60\n");
    const ::quarn::testsupport::TmuxServer server(install.Dir().Join("tmux.sock"), 200);
    ASSERT_EQ(server.Run("new-session -d -s t -x 150 -y 40 'bash " + script + "'"), 0);
    ::quarn::testsupport::TmuxKillAtExit kill{server};
    ASSERT_TRUE(server.WaitUntil(c.shows, 30s)) << server.Screen();
    server.Run("send-keys -t t C-c");
    // The follow has one second after Ctrl-C to end; rc is polled every 50 ms.
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (!fs::exists(rc) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(rc)) << "still following a second after Ctrl-C\n" << server.Screen();
    EXPECT_EQ(TrimSpace(ReadFile(rc)), "0") << server.Screen();
    EXPECT_FALSE(Contains(server.Screen(), "Error executing command in host")) << server.Screen();
  }
}

// The capture on a terminal of no size cannot ask anything: an error, nothing stored,
// no restart.
TEST_F(ProductLogsHostTest, SarnexProxyAuthCaptureOnATerminalOfNoSize) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  start(1, "sarnex", "QH_IMAGE_SARNEX");
  const std::string m = manifest(sarnex::Record(), {1}, "  capture_proxy_auth: 1\n");
  const std::string started = run(1, "sudo docker inspect -f '{{.State.StartedAt}}' sarnex").output;
  const std::string script = install.Dir().Write(
      "run.sh", "stty rows 0 cols 0; cd " + lib::ShellQuote(install.Dir().path()) +
                    " && HOME=" + lib::ShellQuote(getenv("HOME")) + " ./quarn sarnex update -m " +
                    lib::ShellQuote(m) + " -q -a > out.txt 2>&1; echo $? > rc.txt; sleep 60\n");
  const ::quarn::testsupport::TmuxServer server(install.Dir().Join("tmux.sock"), 200);
  ASSERT_EQ(server.Run("new-session -d -s t -x 150 -y 40 'bash " + script + "'"), 0);
  ::quarn::testsupport::TmuxKillAtExit kill{server};
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(install.Dir().Join("rc.txt")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
  }
  const std::string out = ReadFile(install.Dir().Join("out.txt"));
  ASSERT_EQ(TrimSpace(ReadFile(install.Dir().Join("rc.txt"))), "1") << out;
  EXPECT_TRUE(Contains(out, "Failed to update proxy auth for Sarnex container on 10.77.7.11")) << out;
  EXPECT_TRUE(Contains(out, "the terminal has no size (0x0)")) << out;
  EXPECT_FALSE(Contains(out, "completed")) << out;
  // mustWork is false because the missing file is the expected outcome.
  EXPECT_TRUE(run(1, "sudo docker exec sarnex test -e conf/proxy_auth", false).error);
  // An unchanged start time shows the container was not restarted.
  EXPECT_EQ(run(1, "sudo docker inspect -f '{{.State.StartedAt}}' sarnex").output, started);
}

// A real update in a terminal: the container tools get the values, then one restart.
TEST_F(ProductLogsHostTest, SarnexUpdateReachesTheContainerAndRestartsIt) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  start(1, "sarnex", "QH_IMAGE_SARNEX");
  start(2, "sarnex", "QH_IMAGE_SARNEX");
  const std::string m = manifest(sarnex::Record(), {1, 2});
  const std::string started2 = run(2, "sudo docker inspect -f '{{.State.StartedAt}}' sarnex").output;
  const std::string script = install.Dir().Write(
      "run.sh", "cd " + lib::ShellQuote(install.Dir().path()) +
                    " && HOME=" + lib::ShellQuote(getenv("HOME")) + " ./quarn sarnex update -m " +
                    lib::ShellQuote(m) + " -q -p 10.77.7.11 -l 5 -r 600 > out.txt 2>&1; echo $? > rc.txt\n");
  // The script does not sleep afterward, and the server is killed explicitly once rc.txt appears
  // or 60 seconds pass.
  const ::quarn::testsupport::TmuxServer server(install.Dir().Join("tmux.sock"));
  ASSERT_EQ(server.Run("new-session -d -s t -x 150 -y 40 'bash " + script + "'"), 0);
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(install.Dir().Join("rc.txt")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
  }
  server.Kill();
  const std::string out = ReadFile(install.Dir().Join("out.txt"));
  ASSERT_EQ(TrimSpace(ReadFile(install.Dir().Join("rc.txt"))), "0") << out;
  EXPECT_TRUE(Contains(out, "Updating log level for Sarnex container on 10.77.7.11 to level 5")) << out;
  EXPECT_TRUE(
      Contains(out, "Updating pac refresh interval for Sarnex container on 10.77.7.11 to 600 seconds"))
      << out;
  EXPECT_TRUE(Contains(out, "Sarnex container was successfully restarted on 10.77.7.11")) << out;
  EXPECT_TRUE(Contains(out, "Update Successful. Remember to update sx_manifest.yml")) << out;
  EXPECT_TRUE(Contains(out, "10.77.7.12")) << out;  // the multiple-host warning names both
  // The container's updates.log records each value the tools received.
  const std::string updates = run(1, "sudo docker exec sarnex cat conf/updates.log").output;
  EXPECT_TRUE(Contains(updates, "update_log_level 5")) << updates;
  EXPECT_TRUE(Contains(updates, "update_refresh_interval 600")) << updates;
  // One second's pause after the restart before reading the container's effective settings.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(Contains(run(1, "sudo docker exec sarnex cat run/effective").output, "log_level=5"));
  // The other host was not selected: neither updated nor restarted.
  EXPECT_EQ(run(2, "sudo docker inspect -f '{{.State.StartedAt}}' sarnex").output, started2);
}

// The proxy-authentication capture in a terminal: the container's tool asks the
// user, the container restarts; the password never reaches the tool's output files.
TEST_F(ProductLogsHostTest, SarnexProxyAuthCaptureInATerminal) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  start(1, "sarnex", "QH_IMAGE_SARNEX");
  const std::string m = manifest(sarnex::Record(), {1}, "  capture_proxy_auth: 1\n");
  const std::string sock = install.Dir().Join("tmux.sock");
  const std::string script = install.Dir().Write(
      "run.sh", "cd " + lib::ShellQuote(install.Dir().path()) +
                    " && HOME=" + lib::ShellQuote(getenv("HOME")) + " ./quarn sarnex update -m " +
                    lib::ShellQuote(m) + " -q -a; echo $? > rc.txt; sleep 60\n");
  const ::quarn::testsupport::TmuxServer server(sock, 200);
  ASSERT_EQ(server.Run("new-session -d -s t -x 150 -y 40 'bash " + script + "'"), 0);
  ::quarn::testsupport::TmuxKillAtExit kill{server};
  // Each prompt is awaited before its answer is typed, so the keys reach the container's tool.
  ASSERT_TRUE(server.WaitUntil("Proxy username:", 30s)) << server.Screen();
  server.Run("send-keys -t t 'proxyuser' Enter");
  ASSERT_TRUE(server.WaitUntil("Proxy password:", 30s)) << server.Screen();
  server.Run("send-keys -t t 'S3cr3t-pw' Enter");
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(install.Dir().Join("rc.txt")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
  }
  const std::string shown = server.Screen();
  ASSERT_EQ(TrimSpace(ReadFile(install.Dir().Join("rc.txt"))), "0") << shown;
  EXPECT_TRUE(Contains(shown, "Proxy auth capture has completed on 10.77.7.11")) << shown;
  // The password must not show on the screen or in the tool's main log, yet the user name does
  // reach the container.
  EXPECT_FALSE(Contains(shown, "S3cr3t-pw")) << shown;
  EXPECT_FALSE(Contains(install.MainLog(), "S3cr3t-pw"));
  EXPECT_TRUE(Contains(run(1, "sudo docker exec sarnex cat conf/proxy_auth").output, "user=proxyuser"));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(
      Contains(run(1, "sudo docker exec sarnex cat run/effective").output, "proxy_auth_user=proxyuser"));
}

}  // namespace
}  // namespace quarn::cmd

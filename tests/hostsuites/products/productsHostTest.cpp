// The product groups' `status`, `show`, `restart` and `exec-shell` through the real
// program against the test hosts (qh1 and qh2 with dockerd, qh3 with podman) and
// the product stand-ins, started here with the options of their deployments. A test
// skips when a host already has a container of the product's name.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/dovrel/dovrel.h"
#include "cmd/orvalt/orvalt.h"
#include "cmd/pelmar/pelmar.h"
#include "cmd/productManifests.h"
#include "cmd/quarnBinary.h"
#include "cmd/sarnex/sarnex.h"
#include "hostEnv.h"
#include "hostsuites/sudoHostSuite.h"
#include "quarnLib/client.h"
#include "support/text.h"
#include "support/tmuxServer.h"

namespace quarn::cmd {
namespace {

using namespace std::chrono_literals;
using product::Product;
using testhosts::HostEnv;
using testsupport::QuarnInstall;
using testsupport::RunOutcome;

using ::testsupport::Contains;

// Fixture that holds one SSH client for each of hosts 1 to 3, keyed by host number, plus the
// container names each test started on each host, so that TearDown can force-remove them.
class ProductsHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUARN_HOST_SUITE_SETUP(hosts, home, install);
    for (int i = 1; i <= 3; ++i) {
      lib::ContainerHost h = testhosts::SudoUserRecord(hosts, i);
      // The SSH port comes from the host environment and replaces whatever the user record holds,
      // so every client dials the same port the manifests use.
      h.SSHPort = hosts.Get("QH_SSH_PORT");
      // A failed ASSERT returns from SetUp at once and leaves `ready` false, so TearDown does not
      // touch a partly filled `clients` map.
      ASSERT_TRUE(testhosts::ConnectClient(h, clients[i]));
    }
    // Set only after all three clients are connected; TearDown depends on this to know the map is
    // complete.
    ready = true;
  }

  void TearDown() override {
    if (!ready) return;
    for (auto& [i, c] : clients) {
      // `docker rm -f` stops a running container as well as removing it. Its result is ignored, so
      // a container that a test already removed does not stop the rest from being cleaned up.
      for (const std::string& name : started[i]) c->ExecCmdWithResult("sudo docker rm -f " + name);
      c->Close();
    }
  }

  std::string addr(int i) const { return hosts.HostAddr(i); }
  // Upper-cases the product key to build the environment name, e.g. "pelmar" gives
  // QH_IMAGE_PELMAR. The unsigned char cast keeps std::toupper defined for bytes above 127.
  std::string image(const Product& p) const {
    std::string key = p.key;
    for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return hosts.Get("QH_IMAGE_" + key);
  }

  // Skips the test when one of the hosts already holds a container of the product.
  bool claim(const Product& p, const std::vector<int>& on) {
    // `docker inspect --type container` succeeds only when a container of that name exists. A
    // result without an error therefore means the host is taken, and the method returns false at
    // the first such host, leaving the caller to skip or fail.
    for (int i : on) {
      if (!clients[i]
               ->ExecCmdWithResult(std::string("sudo docker inspect --type container ") + p.containerName)
               .error) {
        return false;
      }
    }
    return true;
  }

  // Starts the product's stand-in on host i (the manifest's `position`-th host, for
  // the Orvalt port) with the options of its deployment and `env`; waits until it
  // answers unless `wait` is off.
  void start(const Product& p, int i, int position, const std::string& env = "", bool wait = true) {
    // Options and probe are chosen by product key. A key that matches no branch gets empty options
    // and an empty probe.
    std::string options;
    std::string probe;
    const std::string key = p.key;
    if (key == "pelmar") {
      options = "--network host --user 1050";
      probe = "curl -s -k https://localhost:44444/pelmar/api/diagnostic";
    } else if (key == "dovrel") {
      options = "--user 1370 -p 8443:8443";
      probe = "curl -s -k https://localhost:8443/content/hxhealth";
    } else if (key == "orvalt") {
      const std::string port = std::to_string(9099 + position - 1);
      options = "--network host -e serverPort=" + port;
      probe = "curl -s http://localhost:" + port + "/api/health";
    } else if (key == "sarnex") {
      // Sarnex has no HTTP probe. It counts as up once this file can be read inside the container
      // and its content contains a brace.
      probe = "sudo docker exec sarnex cat /var/log/morvane/ferrow/sarnex/pac.last_upload_at";
    }
    // `env` is spliced in after the deployment options, e.g. "-e PELMAR_UP_DELAY=never".
    lib::CmdResult r =
        clients[i]->ExecCmdWithResult("sudo docker run -d --name " + std::string(p.containerName) + " " +
                                      options + " " + env + " " + image(p));
    ASSERT_FALSE(r.error) << r.output;
    // The name is recorded only after `docker run` succeeded, so TearDown removes exactly what
    // this fixture created.
    started[i].push_back(p.containerName);
    if (!wait) return;
    // Polls up to 100 times, 100 ms apart, which is about 10 s. An answer counts only when the
    // probe exits cleanly and its output contains "{".
    for (int n = 0; n < 100; ++n) {
      lib::CmdResult s = clients[i]->ExecCmdWithResult(probe);
      if (!s.error && Contains(s.output, "{")) return;
      std::this_thread::sleep_for(100ms);
    }
    // FAIL() only returns from this void helper; the test records the failure and goes on to its
    // next step.
    FAIL() << p.key << " did not come up on " << hosts.HostName(i);
  }
  void stop(const Product& p, int i) {
    // `-t 1` lets the container run for one second after the stop signal before it is killed.
    ASSERT_FALSE(
        clients[i]->ExecCmdWithResult(std::string("sudo docker stop -t 1 ") + p.containerName).error);
  }
  void remove(const Product& p, int i) {
    // The result is ignored because this is also called on containers that may already be gone.
    clients[i]->ExecCmdWithResult(std::string("sudo docker rm -f ") + p.containerName);
  }

  // Addresses are listed in the order of `on`, so a host's manifest position is its index in `on`
  // plus one. The base folder carries the process id, so concurrent runs do not share it, and each
  // call overwrites `<key>.yml`.
  std::string writeManifest(const Product& p, const std::vector<int>& on) {
    testsupport::ProductManifestCase manifestCase;
    for (int i : on) manifestCase.addresses.push_back(addr(i));
    manifestCase.sshUser = hosts.Get("QH_USER_SUDO");
    manifestCase.keyPath = hosts.Get("QH_KEY_PLAIN");
    manifestCase.sshPort = hosts.Get("QH_SSH_PORT");
    manifestCase.baseDir = "/tmp/qpr-" + std::to_string(getpid());
    return install.Dir().Write(std::string(p.key) + ".yml",
                               testsupport::ProductManifestText(p, manifestCase));
  }

  // Builds the command line `<key> <words...> -m <manifest> -q`. The logs are cleared first, so
  // logs read after the run, such as AuditLog, hold only this run.
  RunOutcome quarn(const Product& p, std::vector<std::string> words, const std::vector<int>& on,
                   const std::string& input = "") {
    std::vector<std::string> args = {p.key};
    args.insert(args.end(), words.begin(), words.end());
    args.insert(args.end(), {"-m", writeManifest(p, on), "-q"});
    install.ClearLogs();
    return install.Run(args, input);
  }

  HostEnv hosts;
  std::unique_ptr<testhosts::TempHome> home;
  QuarnInstall install;
  std::map<int, std::unique_ptr<lib::Client>> clients;
  std::map<int, std::vector<std::string>> started;
  bool ready = false;
};

// The lead of host `n` and what follows it up to the next lead (or the end).
std::string hostPart(const std::string& out, int n, const std::string& address, bool numbered = true) {
  // Example: numbered, n=2 and address A give the lead "2. Host: A\t". The part runs from after
  // that lead up to and including the newline before "3. Host: ". Unnumbered output ends the part
  // at the next "\nHost: " instead.
  const std::string lead = (numbered ? std::to_string(n) + ". " : std::string()) + "Host: " + address + "\t";
  size_t at = out.find(lead);
  // An empty result means the host's lead was not printed at all.
  if (at == std::string::npos) return "";
  const size_t from = at + lead.size();
  size_t end = out.find(numbered ? "\n" + std::to_string(n + 1) + ". Host: " : std::string("\nHost: "), from);
  // `end + 1` keeps the part's own trailing newline. For the last host, the part runs to the end
  // of the output.
  return out.substr(from, end == std::string::npos ? std::string::npos : end + 1 - from);
}

// One of qh1 (dockerd) and qh3 (podman) running, the other stopped, qh2 never ready;
// then qh2 without a container.
TEST_F(ProductsHostTest, StatusOfEveryProduct) {
  struct Case {
    const Product& p;
    int runningOn;           // 1 or 3; the other one holds a stopped container
    const char* neverReady;  // the switch that keeps it from coming up
    std::vector<std::string> running, notReady;
  };
  const std::vector<Case> cases = {
      {pelmar::Record(),
       1,
       "-e PELMAR_UP_DELAY=never",
       {"Version: 24.12.0.3\tMail Server Connectivity: UP\tREST API Connectivity: UP\tRequests since "
        "startup: "
        "128\tDevice Policy Size in Active Cache: 12\n"},
       {"Status: Down/Stopped\n"}},
      {dovrel::Record(),
       3,
       "-e DOVREL_UP_DELAY=never",
       {"\nDovrel Host:", "\tStatus: UP\tVersion: 25.01.2.0\t", "Ping: "},
       {"Status: Down/Stopped\n"}},
      {orvalt::Record(),
       1,
       "-e ORVALT_UP_DELAY=never",
       {"Health check: 200 OK\t", "\tVersion: 3.8.2\tState: RUNNING\t"},
       {"\tVersion: 3.8.2\tState: STARTING\t"}},
      {sarnex::Record(),
       3,
       "-e SARNEX_UP_DELAY=never",
       {"Version: 25.06.0.2", "PAC Service Status: UP  |  PAC Last Upload: "},
       {"Version: 25.06.0.2", "PAC Service Status: DOWN  |  PAC Last Upload:   |  PAC Next Upload: \n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p.key);
    if (!claim(c.p, {1, 2, 3})) {
      ADD_FAILURE() << "a " << c.p.containerName << " container already exists on a test host";
      continue;
    }
    // Hosts 1 and 3 swap roles: runningOn 1 gives stoppedOn 3, and runningOn 3 gives stoppedOn 1.
    // This way each product is seen running on one engine and stopped on the other.
    const int stoppedOn = 4 - c.runningOn;
    start(c.p, c.runningOn, c.runningOn);
    start(c.p, 2, 2, c.neverReady, /*wait=*/false);
    start(c.p, stoppedOn, stoppedOn);
    stop(c.p, stoppedOn);
    if (c.p.singular) std::this_thread::sleep_for(1s);  // the never-ready one is running

    RunOutcome r = quarn(c.p, {"status"}, {1, 2, 3});
    EXPECT_EQ(r.status, 0) << r.err;
    // Singular products print bare "Host:" leads, while the others number each host.
    const bool numbered = !c.p.singular;
    const std::string running = hostPart(r.out, c.runningOn, addr(c.runningOn), numbered),
                      two = hostPart(r.out, 2, addr(2), numbered),
                      stopped = hostPart(r.out, stoppedOn, addr(stoppedOn), numbered);
    for (const std::string& part : c.running) EXPECT_TRUE(Contains(running, part)) << part << "\n" << r.out;
    for (const std::string& part : c.notReady) EXPECT_TRUE(Contains(two, part)) << part << "\n" << r.out;
    // A stopped container: the Sarnex version command is refused ("Stopped"); docker
    // stats answers with zeros on dockerd and podman alike, and the product's endpoint
    // then gives no answer.
    EXPECT_EQ(stopped, c.p.singular ? "Status: Stopped\n" : "Status: Down/Stopped\n") << r.out;

    if (c.p.singular) {
      RunOutcome j = quarn(c.p, {"status", "-j"}, {1, 2, 3});
      EXPECT_EQ(j.status, 0) << j.err;
      EXPECT_TRUE(Contains(j.out, "Multiple Sarnex containers are configured")) << j.out;
      // Text before the first "{\n" holds the warning about multiple containers; the JSON document
      // starts there.
      const size_t at = j.out.find("{\n");
      ASSERT_NE(at, std::string::npos) << j.out;
      nlohmann::json doc = nlohmann::json::parse(j.out.substr(at));
      ASSERT_EQ(doc["values"].size(), 3u) << j.out;
      // `values` follows manifest order, so host n is at index n-1.
      const nlohmann::json& up = doc["values"][c.runningOn - 1];
      EXPECT_EQ(up["Host"], addr(c.runningOn));
      EXPECT_TRUE(Contains(up["Version"].get<std::string>(), "25.06.0.2")) << j.out;
      EXPECT_TRUE(Contains(up["CPU"].get<std::string>(), "%")) << j.out;
      EXPECT_TRUE(Contains(up["Memory"].get<std::string>(), " / ")) << j.out;  // usage / limit
      EXPECT_TRUE(Contains(up["MemPercent"].get<std::string>(), "%")) << j.out;
      EXPECT_EQ(up["Status"], "");
      EXPECT_EQ(doc["values"][stoppedOn - 1]["Status"], "Stopped");
      EXPECT_EQ(doc["values"][stoppedOn - 1]["Version"], "Unknown");
    }

    remove(c.p, 2);
    // Only host 2 is selected with `-p`, after its container was removed. Because the selection
    // holds one host, a numbered product labels it "1.".
    RunOutcome absent = quarn(c.p, {"status", "-p", addr(2)}, {1, 2, 3});
    EXPECT_EQ(absent.status, 0) << absent.err;
    EXPECT_TRUE(Contains(
        absent.out, (numbered ? "1. " : "") + std::string("Host: ") + addr(2) + "\tStatus: Not Deployed\n"))
        << absent.out;
    // Both remaining containers are removed so that the next case's `claim` finds the hosts free.
    remove(c.p, 1);
    remove(c.p, 3);
  }
}

TEST_F(ProductsHostTest, ShowNumbersHostsAndRestartRestarts) {
  const Product& p = pelmar::Record();
  if (!claim(p, {1, 2, 3})) GTEST_SKIP() << "a pelmar container already exists on a test host";
  start(p, 1, 1);
  start(p, 3, 3);

  // `-p` lists host 3 before host 1, and the output numbers hosts in that order: host 3 becomes
  // "1." and host 1 becomes "2.".
  RunOutcome disk = quarn(p, {"show", "disk", "-p", addr(3) + "," + addr(1)}, {1, 2, 3});
  EXPECT_EQ(disk.status, 0) << disk.err;
  const size_t first = disk.out.find("\n1. Host: " + addr(3) + "\n"),
               second = disk.out.find("\n2. Host: " + addr(1) + "\n");
  ASSERT_NE(first, std::string::npos) << disk.out;
  ASSERT_NE(second, std::string::npos) << disk.out;
  // Only the text between the two leads, host 3's part, is checked for the `df` header.
  EXPECT_TRUE(Contains(disk.out.substr(first, second - first), "Filesystem")) << disk.out;

  // `-n 2-3` selects manifest positions 2 and 3 and renumbers them 1 and 2. Host 2 has no pelmar
  // container but is still listed.
  RunOutcome docker = quarn(p, {"show", "docker", "--inspect", "-n", "2-3"}, {1, 2, 3});
  EXPECT_EQ(docker.status, 0) << docker.err;
  EXPECT_TRUE(Contains(docker.out, "\n1. Host: " + addr(2) + "\n")) << docker.out;
  EXPECT_TRUE(Contains(docker.out, "\n2. Host: " + addr(3) + "\n")) << docker.out;
  EXPECT_TRUE(Contains(docker.out, "\"Name\"")) << docker.out;

  RunOutcome restart = quarn(p, {"restart", "-y"}, {1, 2, 3});
  EXPECT_EQ(restart.status, 0) << restart.err;
  // Both streams are joined because the restart messages are only checked as present somewhere in
  // the output.
  const std::string said = restart.out + restart.err;
  EXPECT_TRUE(Contains(said, "Pelmar container was successfully restarted on " + addr(1))) << said;
  EXPECT_TRUE(Contains(said, "Pelmar container was successfully restarted on " + addr(3))) << said;
  EXPECT_TRUE(Contains(said, "Pelmar container was not deployed on " + addr(2))) << said;
  EXPECT_TRUE(Contains(install.AuditLog(), "Pelmar container was successfully restarted on " + addr(1)));
  for (int i : {1, 3}) {
    lib::CmdResult starts =
        clients[i]->ExecCmdWithResult("sudo docker exec pelmar cat /opt/morvane/pelmar/run/starts");
    EXPECT_EQ(starts.output.substr(0, 1), "2") << hosts.HostName(i) << ": " << starts.output;
  }

  // A declined restart changes nothing.
  RunOutcome declined = quarn(p, {"restart", "-n", "1"}, {1, 2, 3}, "n\n");
  EXPECT_EQ(declined.status, 0);
  lib::CmdResult starts =
      clients[1]->ExecCmdWithResult("sudo docker exec pelmar cat /opt/morvane/pelmar/run/starts");
  EXPECT_EQ(starts.output.substr(0, 1), "2") << starts.output;
}

// The interactive shell of a product container in a real terminal (tmux).
TEST_F(ProductsHostTest, ExecShellUnderTmux) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const Product& p = dovrel::Record();
  if (!claim(p, {3})) GTEST_SKIP() << "a dovrel container already exists on qh3";
  // The manifest lists hosts 1 and 3, which makes host 3 position 2, the one `-n 2` selects.
  start(p, 3, 2);
  const std::string manifest = writeManifest(p, {1, 3});
  testsupport::TempDir dir;
  const std::string sock = dir.Join("tmux.sock");
  const std::string exe = install.Dir().Join("quarn");
  // The script runs from the install folder with the caller's HOME. It prints the exit status of
  // quarn, then sleeps so the pane stays open long enough for QUARN_EXIT to be read.
  const std::string script = dir.Write(
      "run.sh", "cd " + install.Dir().path() + "\nHOME=" + std::getenv("HOME") + " " + exe +
                    " dovrel exec-shell -q -n 2 -m " + manifest + "\necho QUARN_EXIT=$?\nsleep 60\n");
  const ::quarn::testsupport::TmuxServer server(sock, 100);
  ASSERT_EQ(server.Run("new-session -d -s t -x 120 -y 30 'bash " + script + "'"), 0);
  ::quarn::testsupport::TmuxKillAtExit kill{server};
  ASSERT_TRUE(server.WaitFor("Starting the interactive shell with Dovrel container in host: " + addr(3), 150))
      << server.Screen();
  // Gives the container shell time to show its prompt before any keys are sent.
  std::this_thread::sleep_for(500ms);
  // The shell inside the container expands $((6*7)), so "in-dovrel-42" can only appear as command
  // output, never as the typed text. The uid comes from the `--user 1370` deployment option.
  server.Run("send-keys -t t 'echo in-dovrel-$((6*7)) $(id -u)' Enter");
  ASSERT_TRUE(server.WaitFor("in-dovrel-42 1370", 150)) << server.Screen();
  server.Run("send-keys -t t 'exit' Enter");
  ASSERT_TRUE(server.WaitFor("QUARN_EXIT=0", 150)) << server.Screen();

  // Two hosts and no selection: refused without connecting.
  RunOutcome none = quarn(p, {"exec-shell"}, {1, 3});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(Contains(none.err, "Error: Node Number or IP must be provided to open exec shell")) << none.err;
}

}  // namespace
}  // namespace quarn::cmd

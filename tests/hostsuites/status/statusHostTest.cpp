// `quarn ferrow status`, `show` and `exec-shell` through the real program against the
// test hosts (qh1 and qh2 with dockerd, qh3 with podman) and the Ferrow stand-in. The
// container name `vpnserver` is fixed, so a test skips when a host already has one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/pelmar/pelmar.h"
#include "cmd/productManifests.h"
#include "cmd/quarnBinary.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "hostEnv.h"
#include "hostsuites/sudoHostSuite.h"
#include "quarnLib/client.h"
#include "quarnLib/shellQuote.h"
#include "support/runCommand.h"
#include "support/text.h"
#include "support/tmuxServer.h"

namespace quarn::cmd {
namespace {

using namespace std::chrono_literals;
using testhosts::HostEnv;
using testsupport::QuarnInstall;
using testsupport::RunOutcome;

using ::testsupport::Contains;
using ::testsupport::CountOf;

struct Node {
  int index;         // test host 1..3
  std::string role;  // server role
  std::string label = "";
  std::string sshPort = "";  // "" for the default
};

class StatusHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUARN_HOST_SUITE_SETUP(hosts, home, install);
    base = "/tmp/qst-" + std::to_string(getpid());
    for (int i = 1; i <= 3; ++i) {
      lib::ContainerHost h = testhosts::SudoUserRecord(hosts, i);
      h.SSHPort = hosts.Get("QH_SSH_PORT");
      ASSERT_TRUE(testhosts::ConnectClient(h, clients[i]));
      if (!clients[i]->ExecCmdWithResult("sudo docker inspect vpnserver").error) {
        clients.clear();
        GTEST_SKIP() << "a vpnserver container already exists on " << hosts.HostName(i);
      }
      clients[i]->ExecCmdWithResult("mkdir -p " + base);
    }
    ready = true;
  }

  void TearDown() override {
    if (!ready) return;
    if (!listenerPid.empty()) clients[1]->ExecCmdWithResult("kill " + lib::ShellQuote(listenerPid));
    for (auto& [i, c] : clients) {
      c->ExecCmdWithResult("sudo docker rm -f vpnserver");
      c->ExecCmdWithResult("rm -rf " + base);
      c->Close();
    }
  }

  std::string addr(int i) const { return hosts.HostAddr(i); }

  // Starts the stand-in on host i (stopped when `stopped`) and waits until it reports up.
  void start(int i, bool stopped = false, const std::string& env = "") {
    lib::CmdResult r = clients[i]->ExecCmdWithResult("sudo docker run -d --name vpnserver --net=none " + env +
                                                     " " + hosts.Get("QH_IMAGE_FERROW"));
    ASSERT_FALSE(r.error) << r.output;
    for (int n = 0; n < 100; ++n) {
      lib::CmdResult s = clients[i]->ExecCmdWithResult("sudo docker exec vpnserver ./vpnreport stat --json");
      if (Contains(s.output, "\"serviceStatus\": \"up\"")) break;
      std::this_thread::sleep_for(100ms);
    }
    if (stopped) {
      ASSERT_FALSE(clients[i]->ExecCmdWithResult("sudo docker stop -t 1 vpnserver").error);
    }
  }

  std::string writeManifest(const std::vector<Node>& list) {
    std::vector<testhosts::FerrowManifestHost> entries;
    for (const Node& h : list) entries.push_back({addr(h.index), h.role, h.label, h.sshPort});
    return install.Dir().Write("fr_manifest.yml",
                               testhosts::FerrowManifestText(hosts.Get("QH_IMAGE_FERROW"),
                                                             hosts.Get("QH_KEY_PLAIN"), base, entries));
  }

  RunOutcome quarn(std::vector<std::string> words, const std::vector<Node>& list,
                   const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> args = {"ferrow"};
    args.insert(args.end(), words.begin(), words.end());
    args.insert(args.end(), {"-m", writeManifest(list), "-q"});
    install.ClearLogs();
    return install.Run(args, "", env);
  }

  HostEnv hosts;
  std::unique_ptr<testhosts::TempHome> home;
  QuarnInstall install;
  std::string base;
  std::map<int, std::unique_ptr<lib::Client>> clients;
  bool ready = false;
  std::string listenerPid;  // of the silent listener on qh1, when one was started
};

// qh1 running (labelled), qh2 without a container, qh3 (podman) stopped, and qh1 again on a
// port where nothing listens (the connection is refused at once).
const std::vector<Node> kFourNodes = {{1, "0", "edge"}, {2, "0"}, {3, "0"}, {1, "0", "", "2222"}};

TEST_F(StatusHostTest, StatusRowsAndJson) {
  start(1);
  start(3, /*stopped=*/true);

  // The refused host gets no row: it is named in the closing line, status 1.
  RunOutcome text = quarn({"status"}, kFourNodes);
  EXPECT_EQ(text.status, 1) << text.err;
  EXPECT_TRUE(Contains(text.err, "\nFailed on hosts: 10.77.7.11\n")) << text.err;
  EXPECT_EQ(text.out.rfind("\nStatus of Ferrow containers deployed\n\n", 0), 0u) << text.out;
  EXPECT_TRUE(Contains(text.out,
                       " 1. Host: 10.77.7.11      Hostname: qh1.quarn.test            Label: edge         "
                       "Node(n): 1   Version: 25.03.0.1        CPU: 1.25%    Memory: 256.000 MB   "
                       "Devices: 4       Zovidez: disabled   Status: Running\n"))
      << text.out;
  EXPECT_TRUE(Contains(text.out,
                       " 2. Host: 10.77.7.12      Hostname: qh2.quarn.test            Label:              "
                       "Status: Not Deployed\n"))
      << text.out;
  EXPECT_TRUE(Contains(text.out,
                       " 3. Host: 10.77.7.13      Hostname: qh3.quarn.test            Label:              "
                       "Status: Stopped\n"))
      << text.out;
  EXPECT_FALSE(Contains(text.out, " 4. Host:")) << text.out;
  EXPECT_TRUE(Contains(text.err, "failed to get status on 10.77.7.11")) << text.err;

  RunOutcome json = quarn({"status", "-j"}, kFourNodes);
  EXPECT_EQ(json.status, 1) << json.err;
  nlohmann::json doc = nlohmann::json::parse(json.out);  // the whole of standard output
  EXPECT_EQ(doc["command"], "status");
  ASSERT_EQ(doc["values"].size(), 3u) << json.out;
  EXPECT_EQ(doc["values"][0], nlohmann::json::parse(R"({"CPU":"1.25","Devices":"4","FQDN":"qh1.quarn.test",
      "Host":"10.77.7.11","Label":"edge","Memory":"256","Node number":"1","Status":"Running",
      "Version":"25.03.0.1","Zovidez":"disabled"})"));
  EXPECT_EQ(doc["values"][1]["Status"], "Not Deployed");
  EXPECT_EQ(doc["values"][1]["Version"], "Unknown");
  EXPECT_EQ(doc["values"][2]["Status"], "Stopped");
  EXPECT_EQ(doc["values"][2]["FQDN"], "qh3.quarn.test");
  EXPECT_FALSE(Contains(json.out, "Status of Ferrow"));

  RunOutcome unknown = quarn({"status", "--nosuch"}, kFourNodes);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(Contains(unknown.err, "unknown flag: --nosuch")) << unknown.err;
}

// Whether a TCP connection to address:port is accepted (closed again at once).
bool tcpAccepted(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

// A host that takes the TCP connection and never begins the SSH handshake runs into
// the SSH library's connect time-out ("Timeout connecting to ..."): it is Down, as a
// host that cannot be reached, and the command ends with status 0. The key file is
// no key and no agent is offered, so each run makes one handshake attempt and waits
// one connect time-out (30 s); the three runs wait side by side.
TEST_F(StatusHostTest, HostThatNeverSpeaksIsDown) {
  const int port = 2298;
  lib::CmdResult listener = clients[1]->ExecCmdWithResult(
      "perl -MIO::Socket::INET -e 'my $s = IO::Socket::INET->new(LocalPort => shift, Listen => 64, ReuseAddr "
      "=> 1) "
      "or die; sleep 600' " +
      std::to_string(port) + " </dev/null >/dev/null 2>&1 & echo $!");
  ASSERT_FALSE(listener.error) << listener.output;
  listenerPid = TrimSpace(listener.output);
  bool listening = false;
  for (int n = 0; n < 200 && !listening; ++n) {
    listening = tcpAccepted(addr(1), port);
    if (!listening) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(listening) << "the listener on " << addr(1) << ":" << port << " did not come up";

  const std::string notAKey = install.Dir().Write("not-a-key", "not a key\n");
  const std::string ferrow = install.Dir().Write(
      "fr_silent.yml", testhosts::FerrowManifestText(hosts.Get("QH_IMAGE_FERROW"), notAKey, base,
                                                     {{addr(1), "0", "", std::to_string(port)}}));
  testsupport::ProductManifestCase pelmarCase;
  pelmarCase.addresses = {addr(1)};
  pelmarCase.sshUser = "qsudo";
  pelmarCase.keyPath = notAKey;
  pelmarCase.sshPort = std::to_string(port);
  pelmarCase.baseDir = base;
  const std::string pelmar = install.Dir().Write(
      "pelmar_silent.yml", testsupport::ProductManifestText(pelmar::Record(), pelmarCase));

  // Each run in its own install (its own logs), all copied before the first starts
  // (a copy still open for writing would keep another run's program from starting),
  // and bounded so that a hang fails the test.
  const std::map<std::string, std::string> env = {{"SSH_AUTH_SOCK", ""}};
  QuarnInstall installs[3];
  for (QuarnInstall& own : installs) {
    ASSERT_TRUE(own.Setup());
    own.SetTimeout(120);
  }
  auto run = [&](QuarnInstall& own, std::vector<std::string> args) {
    return std::async(std::launch::async, [&own, args, &env] { return own.Run(args, "", env); });
  };
  const auto started = std::chrono::steady_clock::now();
  auto textRun = run(installs[0], {"ferrow", "status", "-m", ferrow});
  auto jsonRun = run(installs[1], {"ferrow", "status", "-j", "-m", ferrow});
  auto pelmarRun = run(installs[2], {"pelmar", "status", "-m", pelmar});
  RunOutcome text = textRun.get();
  RunOutcome json = jsonRun.get();
  RunOutcome product = pelmarRun.get();
  std::cerr
      << "three status runs against the silent host took "
      << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
      << " s\n";

  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(
      Contains(text.out, " 1. Host: 10.77.7.11      Hostname: Unknown                   Status: Down\n"))
      << text.out;
  EXPECT_TRUE(Contains(text.err, "Timeout connecting to 10.77.7.11")) << text.err;
  EXPECT_TRUE(Contains(text.err, "failed to get status on 10.77.7.11")) << text.err;
  EXPECT_FALSE(Contains(text.err, "Failed on hosts")) << text.err;

  EXPECT_EQ(json.status, 0) << json.err;
  nlohmann::json doc = nlohmann::json::parse(json.out);  // the whole of standard output
  ASSERT_EQ(doc["values"].size(), 1u) << json.out;
  EXPECT_EQ(doc["values"][0]["Status"], "Down/Failed to connect");
  EXPECT_EQ(doc["values"][0]["FQDN"], "Unknown");
  EXPECT_EQ(doc["values"][0]["Host"], "10.77.7.11");

  EXPECT_EQ(product.status, 0) << product.err;
  EXPECT_TRUE(Contains(product.out, "1. Host: 10.77.7.11\tStatus: Down\n")) << product.out;
  EXPECT_TRUE(Contains(product.err, "Timeout connecting to 10.77.7.11")) << product.err;
}

TEST_F(StatusHostTest, ReportRowsAndJsonInHostOrder) {
  start(1);
  start(3, /*stopped=*/true);
  const std::vector<Node> nodes = {{1, "0"}, {1, "0", "", "2222"}, {3, "0"}};

  // The text report of the unreachable host fails it (status 1); in JSON its entry answers.
  RunOutcome rows = quarn({"show", "report", "-r", "2,1,99"}, nodes);
  EXPECT_EQ(rows.status, 1) << rows.err;
  EXPECT_TRUE(Contains(rows.err, "\nFailed on hosts: 10.77.7.11\n")) << rows.err;
  EXPECT_EQ(rows.out.rfind("Displaying rows:2 1 99 \nVpnreport of Ferrow containers deployed\n", 0), 0u)
      << rows.out;
  EXPECT_TRUE(Contains(rows.out,
                       "\n1. Host: 10.77.7.11\t\n Ferrow VPN Server Report\n=============================="
                       "================\n2. Host:"))
      << rows.out;
  EXPECT_TRUE(Contains(rows.out, "\n2. Host: 10.77.7.11\tError while connecting to 10.77.7.11\n"))
      << rows.out;
  EXPECT_TRUE(Contains(rows.out, "\n3. Host: 10.77.7.13\tStatus: Not Running\n")) << rows.out;

  RunOutcome full = quarn({"show", "report", "-n", "1"}, nodes);
  EXPECT_TRUE(Contains(full.out, "Cascade Mode       : disabled\n")) << full.out;
  EXPECT_FALSE(Contains(full.out, "Session Map")) << full.out;
  EXPECT_FALSE(Contains(full.out, "\n\n\n")) << full.out;

  RunOutcome json = quarn({"show", "report", "-j", "-r", "1-2"}, nodes);
  EXPECT_EQ(json.status, 0) << json.err;
  nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["command"], "report");
  ASSERT_EQ(doc["values"].size(), 3u) << json.out;
  EXPECT_TRUE(doc["values"][0]["hostName"].is_string());  // the tool's own keys pass through
  EXPECT_EQ(doc["values"][0]["cpuUsage"]["totalCpu"], 1.25);
  EXPECT_EQ(doc["values"][1],
            nlohmann::json::parse(R"({"ipAddress":"10.77.7.11","serviceStatus":"Down/Failed to connect"})"));
  EXPECT_EQ(doc["values"][2],
            nlohmann::json::parse(R"({"ipAddress":"10.77.7.13","serviceStatus":"Not Running"})"));
  EXPECT_TRUE(Contains(install.MainLog(), "Ignoring rowrange option as -j option for json is given"));

  RunOutcome bad = quarn({"show", "report", "-r", "5-x"}, nodes);
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(Contains(bad.err, "Error while parsing input rows")) << bad.err;
  EXPECT_TRUE(Contains(bad.err, "invalid range end: x")) << bad.err;
}

TEST_F(StatusHostTest, ReachabilityArgumentForms) {
  start(1);
  start(3, false, "-e FERROW_REPORT_LEGACY=1");
  const std::vector<Node> nodes = {{1, "0"}, {3, "1"}};

  RunOutcome all = quarn({"show", "reachability"}, nodes);
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(Contains(
      all.out, "\nNode 1 (10.77.7.11):\n" + std::string(70, '-') + "\n  API Server: Not configured\n"))
      << all.out;
  EXPECT_TRUE(Contains(all.out, "  Backend Server: Not applicable (Server Role: Basic Mode)\n")) << all.out;
  EXPECT_TRUE(Contains(all.err,
                       "The Ferrow container on 10.77.7.13 is an older version. Please check the container "
                       "version - this command is not supported"))
      << all.err << all.out;

  // A host holding a blank and a quote reaches the tool as one word.
  RunOutcome quoted =
      quarn({"show", "reachability", "-n", "1", "-a", "-H", "it's a host", "-P", "8443"}, nodes);
  EXPECT_EQ(quoted.status, 0) << quoted.err;
  EXPECT_TRUE(Contains(quoted.out, "  Custom Host (it's a host): Not reachable - connection failed\n"))
      << quoted.out;
  EXPECT_FALSE(Contains(quoted.out, "API Server")) << quoted.out;

  RunOutcome json = quarn({"show", "reachability", "-n", "1", "-d", "-j"}, nodes);
  EXPECT_EQ(json.status, 0) << json.err;
  nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["results"].size(), 1u) << json.out;
  EXPECT_EQ(doc["results"][0]["target_name"], "DNS_Server");

  RunOutcome portOnly = quarn({"show", "reachability", "-P", "22"}, nodes);
  EXPECT_EQ(portOnly.status, 1);
  EXPECT_TRUE(Contains(portOnly.err, "--port / -P requires --host / -H to be specified")) << portOnly.err;
  EXPECT_FALSE(Contains(install.MainLog(), "Connectivity check")) << install.MainLog();
}

// With json, standard output stays JSON when a host is down: the down host is an
// error object, its connection failure goes to standard error, and a run in which
// no host could be checked ends with status 1.
TEST_F(StatusHostTest, ReachabilityJsonWithAHostDown) {
  start(1);
  const Node down{2, "0", "", "40022"};  // nothing listens there
  const std::string outFile = install.Dir().Join("reachability.json");
  auto jsonTool = [&](const RunOutcome& r, const std::string& option) {
    install.Dir().Write("reachability.json", r.out);
    int status = -1;
    quarn::testsupport::RunTestCommand("python3 -m json.tool " + option + " " + outFile + " >/dev/null 2>&1",
                                       &status);
    return status;
  };

  RunOutcome alone = quarn({"show", "reachability", "-j"}, {down});
  EXPECT_EQ(alone.status, 1) << alone.err;
  EXPECT_EQ(jsonTool(alone, ""), 0) << alone.out;
  nlohmann::json object = nlohmann::json::parse(alone.out);
  EXPECT_EQ(object, nlohmann::json::parse("{\"ipAddress\":\"" + addr(2) +
                                          "\",\"serviceStatus\":\"Down/Failed to connect\"}"));
  EXPECT_TRUE(Contains(alone.err, "Failed to create client: ")) << alone.err;
  EXPECT_TRUE(Contains(alone.err, "failed to execute command on " + addr(2))) << alone.err;

  // One object a line, in host order: the up host's document, then the down host's error.
  RunOutcome both = quarn({"show", "reachability", "-j", "-d"}, {{1, "0"}, down});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(jsonTool(both, "--json-lines"), 0) << both.out;
  const size_t nl = both.out.find('\n');
  ASSERT_NE(nl, std::string::npos) << both.out;
  EXPECT_EQ(nlohmann::json::parse(both.out.substr(0, nl))["results"][0]["target_name"], "DNS_Server");
  EXPECT_EQ(nlohmann::json::parse(both.out.substr(nl + 1))["ipAddress"], addr(2)) << both.out;
  EXPECT_FALSE(Contains(both.out, "Failed to create client")) << both.out;
}

// A host whose SSH port is closed: each command says the connection's cause exactly
// once over both streams and ends with status 1; the host loops name the host in the
// closing line (in JSON mode the console lines go to standard error).
TEST_F(StatusHostTest, ARefusedConnectionIsSaidOnce) {
  const Node closed{1, "0", "", "2222"};
  struct Case {
    std::vector<std::string> words;
    bool closingLine;
  };
  const std::vector<Case> cases = {
      {{"list", "-a"}, true},
      {{"list", "-c"}, true},
      {{"show", "reachability"}, false},
      {{"show", "reachability", "-j"}, false},
      {{"exec-shell", "-n", "1"}, false},
  };
  const std::string cause = "unable to reach " + addr(1) + ":2222";
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& w : c.words) name += w + " ";
    SCOPED_TRACE(name);
    RunOutcome out = quarn(c.words, {closed});
    EXPECT_EQ(out.status, 1) << out.out << out.err;
    EXPECT_EQ(CountOf(out.out + out.err, cause), 1u) << out.out << out.err;
    EXPECT_EQ(Contains(out.err, "\nFailed on hosts: " + addr(1) + "\n"), c.closingLine) << out.err;
  }
}

// A container's 60 KB answer nested 30,000 deep: `show report -j` gives that host an
// error entry (no document of gigabytes, no crash) and keeps the other host's
// document; `status -j` reads the same answer into its entry.
TEST_F(StatusHostTest, DeeplyNestedAnswer) {
  const std::string deep =
      "{\"serviceStatus\": \"up\", \"version\": \"9\", \"x\": " + std::string(30000, '[') +
      std::string(30000, ']') + "}";
  start(1, false, "-e " + lib::ShellQuote("FERROW_STAT_JSON=" + deep));
  start(3);
  RunOutcome report = quarn({"show", "report", "-j"}, {{1, "0"}, {3, "0"}});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_LT(report.out.size(), 10000u);
  nlohmann::json doc = nlohmann::json::parse(report.out);
  ASSERT_EQ(doc["values"].size(), 2u) << report.out;
  EXPECT_EQ(doc["values"][0]["ipAddress"], addr(1));
  EXPECT_EQ(doc["values"][0]["error"], "JSON nesting deeper than 64 levels");
  EXPECT_EQ(doc["values"][1]["serviceStatus"], "up");
  EXPECT_TRUE(Contains(report.err, "Invalid vpnreport JSON from " + addr(1))) << report.err;

  RunOutcome status = quarn({"status", "-j"}, {{1, "0"}});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(nlohmann::json::parse(status.out)["values"][0]["Version"], "9") << status.out;
}

TEST_F(StatusHostTest, CertOnBackEndAndBasicHost) {
  start(1);
  start(3);
  RunOutcome r = quarn({"show", "cert"}, {{1, "2"}, {3, "0"}});
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t second = r.out.find("\n2. Host: 10.77.7.13\n");
  ASSERT_NE(second, std::string::npos) << r.out;
  const std::string backEnd = r.out.substr(0, second), basic = r.out.substr(second);
  for (const std::string* part : {&backEnd, &basic}) {
    EXPECT_TRUE(Contains(*part, "=== VPN Server Certificates Status ===")) << *part;
    EXPECT_TRUE(Contains(*part, "  Server SSL Cert (vpn.crt):\n     Type: End-Entity Certificate\n"))
        << *part;
    EXPECT_TRUE(Contains(*part, "  Device CA Certificate (ca.pem):\n     Type: Certificate Authority\n"))
        << *part;
    EXPECT_TRUE(Contains(*part, "     Status: Expiring Soon (")) << *part;
  }
  EXPECT_TRUE(Contains(backEnd, "  Zovidez Cert (cascade.crt):\n")) << backEnd;
  EXPECT_FALSE(Contains(basic, "cascade.crt")) << basic;
}

TEST_F(StatusHostTest, DockerPsAndInspectRefusedBeforeConnecting) {
  RunOutcome r = quarn({"show", "docker", "--ps", "--inspect"}, {{1, "0"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "--ps and --inspect are mutually exclusive")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(Contains(install.MainLog(), "Connectivity check")) << install.MainLog();

  start(3);
  RunOutcome ps = quarn({"show", "docker", "--ps"}, {{3, "0"}});
  EXPECT_EQ(ps.status, 0) << ps.err;
  EXPECT_TRUE(Contains(ps.out, "\n1. Host: 10.77.7.13\n")) << ps.out;
  EXPECT_TRUE(Contains(ps.out, "vpnserver")) << ps.out;
  RunOutcome inspect = quarn({"show", "docker", "--inspect"}, {{1, "0"}});
  EXPECT_TRUE(Contains(inspect.out, "Container is not deployed on 10.77.7.11\n")) << inspect.out;
}

// Hosts are read at once, yet every command prints what a run of one host after
// another prints, byte for byte, on both streams; the unreachable host included.
TEST_F(StatusHostTest, HostsAtOnceMatchOneAtATime) {
  start(1);
  start(3);
  const std::vector<Node> nodes = {{1, "0", "edge"}, {2, "0", "", "40022"}, {3, "0"}, {2, "0"}};
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"status", "-j"}, {"show", "report"}, {"list", "-a"}};
  for (const std::vector<std::string>& words : commands) {
    SCOPED_TRACE(words.back());
    RunOutcome serial = quarn(words, nodes, {{"QUARN_HOST_WORKERS", "1"}});
    RunOutcome pooled = quarn(words, nodes);
    EXPECT_TRUE(Contains(serial.err, addr(2))) << serial.err;  // the unreachable host is named
    EXPECT_EQ(pooled.status, serial.status);
    // The report's up time is the container's clock, not the run's.
    const auto steady = [](std::string text) {
      static const std::regex upTime("Up Time( +): [0-9]+ seconds");
      return std::regex_replace(text, upTime, "Up Time$1: N seconds");
    };
    EXPECT_EQ(steady(pooled.out), steady(serial.out));
    EXPECT_EQ(pooled.err, serial.err);
  }
}

// A host that asks for its sudo password among hosts that ask nothing: one prompt,
// on a console nothing else writes to while it waits, and the rows in host order.
TEST_F(StatusHostTest, PasswordPromptAmongHostsAtOnceUnderTmux) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  start(1);
  start(2);
  start(3);
  const std::string user = hosts.Get("QH_USER_PWSUDO");
  std::string manifest =
      testhosts::FerrowManifestText(hosts.Get("QH_IMAGE_FERROW"), hosts.Get("QH_KEY_PLAIN"), base,
                                    {{addr(1)}, {addr(2), "0", "", "22"}, {addr(3)}});
  const size_t own = manifest.rfind("ssh_user: qsudo");
  ASSERT_NE(own, std::string::npos);
  manifest.replace(own, std::string("ssh_user: qsudo").size(), "ssh_user: " + user);
  const std::string manifestPath = install.Dir().Write("pw_manifest.yml", manifest);

  testsupport::TempDir dir;
  const std::string sock = dir.Join("tmux.sock");
  const std::string script =
      dir.Write("run.sh", "cd " + install.Dir().path() + "\nHOME=" + std::getenv("HOME") + " " +
                              install.Dir().Join("quarn") + " ferrow status -m " + manifestPath +
                              "\necho QUARN_EXIT=$?\nsleep 60\n");
  const ::quarn::testsupport::TmuxServer server(sock, 200);
  ASSERT_EQ(server.Run("new-session -d -s t -x 250 -y 40 'bash " + script + "'"), 0);
  ::quarn::testsupport::TmuxKillAtExit kill{server};
  const std::string prompt = "Enter sudo password for " + user + "@" + addr(2) + ":";
  ASSERT_TRUE(server.WaitFor(prompt, 150)) << server.Screen();
  // The other hosts are done long before the answer: nothing is written meanwhile.
  std::this_thread::sleep_for(1500ms);
  const std::string waiting = server.Screen();
  const std::string tail = waiting.substr(waiting.find(prompt) + prompt.size());
  EXPECT_TRUE(TrimSpace(tail).empty()) << waiting;
  EXPECT_TRUE(Contains(waiting, " 1. Host: " + addr(1))) << waiting;
  EXPECT_FALSE(Contains(waiting, " 3. Host: ")) << waiting;

  server.Run("send-keys -t t -l " + lib::ShellQuote(hosts.Get("QH_USER_PWSUDO_PASSWORD")));
  server.Run("send-keys -t t Enter");
  ASSERT_TRUE(server.WaitFor("QUARN_EXIT=0", 150)) << server.Screen();
  const std::string screen = server.Screen();
  const size_t first = screen.find(prompt);
  EXPECT_EQ(screen.find(prompt, first + 1), std::string::npos) << screen;  // asked once
  const size_t row1 = screen.find(" 1. Host: " + addr(1)), row2 = screen.find(" 2. Host: " + addr(2)),
               row3 = screen.find(" 3. Host: " + addr(3));
  ASSERT_NE(row3, std::string::npos) << screen;
  EXPECT_LT(row1, first) << screen;
  EXPECT_LT(first, row2) << screen;
  EXPECT_LT(row2, row3) << screen;
  EXPECT_TRUE(Contains(screen.substr(row2, row3 - row2), "Status: Running")) << screen;
}

// The interactive shell in a real terminal (tmux): a command typed in the container's
// shell, exit, and the terminal back in its normal mode.
TEST_F(StatusHostTest, ExecShellUnderTmux) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  start(3);
  const std::string manifest = writeManifest({{1, "0"}, {3, "0"}});
  testsupport::TempDir dir;
  const std::string sock = dir.Join("tmux.sock");
  const std::string exe = install.Dir().Join("quarn");
  const std::string script = dir.Write(
      "run.sh", "cd " + install.Dir().path() + "\nHOME=" + std::getenv("HOME") + " " + exe +
                    " ferrow exec-shell -q -n 2 -m " + manifest +
                    "\necho QUARN_EXIT=$?\nstty -a | tr ' ' '\\n' | grep -x -- '-\\?icanon'\nsleep 60\n");
  const ::quarn::testsupport::TmuxServer server(sock, 100);
  ASSERT_EQ(server.Run("new-session -d -s t -x 120 -y 30 'bash " + script + "'"), 0);
  ::quarn::testsupport::TmuxKillAtExit kill{server};
  ASSERT_TRUE(server.WaitFor("Starting the interactive shell with Ferrow container in host: 10.77.7.13", 150))
      << server.Screen();
  std::this_thread::sleep_for(500ms);
  server.Run("send-keys -t t 'echo in-container-$((6*7)) $(hostname)' Enter");
  ASSERT_TRUE(server.WaitFor("in-container-42", 150)) << server.Screen();
  server.Run("send-keys -t t 'exit' Enter");
  ASSERT_TRUE(server.WaitFor("QUARN_EXIT=0", 150)) << server.Screen();
  ASSERT_TRUE(server.WaitFor("icanon", 150)) << server.Screen();
  EXPECT_FALSE(Contains(server.Screen(), "-icanon")) << server.Screen();  // raw mode restored

  // Two hosts and no selection: refused without connecting.
  RunOutcome none = quarn({"exec-shell"}, {{1, "0"}, {3, "0"}});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(Contains(none.err, "Error: Node Number or IP must be provided to open exec shell")) << none.err;
}

}  // namespace
}  // namespace quarn::cmd

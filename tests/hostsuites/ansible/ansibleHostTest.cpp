// The Ansible engine against the test hosts of tests/hosts: the real ansible-playbook
// deploys the Ferrow stand-in from its archive onto a dockerd host and the podman host.
// Bring the hosts up with tests/hosts/up first.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ansible/ansible.h"
#include "ansible/ansibleTestSupport.h"
#include "common/console.h"
#include "hosts/hostEnv.h"
#include "logging/logging.h"
#include "quarnLib/shellQuote.h"

namespace quarn::ansible {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::EngineFolders;
using testsupport::ReadFile;
using testsupport::RunTestCommand;
using testsupport::ScopedEnv;
using testsupport::TempFolder;
namespace fs = std::filesystem;

constexpr const char* kVantorPassword = "Vantor-host-pw-{{ 6*7 }}-'x";
constexpr const char* kProxyPassword = "Proxy-host-pw-93hf";

std::string envFilePath() {
  return testhosts::HostEnv::DefaultPath();
}

std::string E(const std::string& key) {
  return testhosts::SharedHostEnv().Value(key);
}

// The address of the first test host running `engine` ("docker" or "podman").
std::string hostWithEngine(const std::string& engine) {
  int count = std::atoi(E("QH_HOST_COUNT").c_str());
  for (int n = 1; n <= count; ++n) {
    if (E("QH_HOST" + std::to_string(n) + "_ENGINE") == engine)
      return E("QH_HOST" + std::to_string(n) + "_ADDR");
  }
  return "";
}

lib::Vantor testVantor() {
  lib::Vantor v;
  v.Url = "https://vantor.quarn.test";
  v.FerrowConfigId = "cfg-host";
  v.GroupId = "og-host";
  v.BasicAuth.Username = "api-host-user";
  v.BasicAuth.Password = kVantorPassword;
  v.OutboundProxy.ProxyHost = "proxy.quarn.test";
  v.OutboundProxy.ProxyPort = "3128";
  v.OutboundProxy.ProxyUser = "proxy-user";
  v.OutboundProxy.ProxyPassword = kProxyPassword;
  return v;
}

// Whether a TCP connection to address:port succeeds within a second.
bool tcpConnects(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1;
  if (ok && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ok = errno == EINPROGRESS;
    if (ok) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

class AnsibleHostTest : public ::testing::Test {
 protected:
  TempFolder root;
  std::string tmp = root / "tmp";
  std::string home = root / "home";
  std::ostringstream console;
  std::unique_ptr<console::ScopedStreams> streams;
  std::unique_ptr<ScopedEnv> envTmp, envHome;
  std::string dockerHost, podmanHost;

  void SetUp() override {
    if (E("QH_HOST1_ADDR").empty()) {
      GTEST_SKIP() << "test hosts are not up (no " << envFilePath() << "): run tests/hosts/up";
    }
    int st = 0;
    RunTestCommand("command -v ansible-playbook >/dev/null 2>&1", &st);
    ASSERT_EQ(st, 0) << "ansible-playbook is not installed";
    dockerHost = hostWithEngine("docker");
    podmanHost = hostWithEngine("podman");
    ASSERT_FALSE(dockerHost.empty());
    ASSERT_FALSE(podmanHost.empty());
    // Nothing is sent to an address that the test bridge does not carry.
    for (const std::string& a : {dockerHost, podmanHost}) {
      RunTestCommand("ip route get " + a + " | grep -q 'dev " + E("QH_BRIDGE") + "'", &st);
      ASSERT_EQ(st, 0) << a << " is not routed through " << E("QH_BRIDGE");
    }
    fs::create_directories(tmp);
    fs::create_directories(home + "/.ssh");
    envTmp = std::make_unique<ScopedEnv>("TMPDIR", tmp);
    envHome = std::make_unique<ScopedEnv>("HOME", home);
    streams = std::make_unique<console::ScopedStreams>(nullptr, &console);
  }

  void TearDown() override {
    streams.reset();
    for (const std::string& a : {dockerHost, podmanHost}) {
      if (!a.empty())
        onHost(a, "sudo docker rm -f vpnserver >/dev/null 2>&1; sudo rm -f /tmp/fr_image.tar.gz");
    }
  }

  lib::ContainerHost host(const std::string& address) const {
    lib::ContainerHost h;
    h.Address = address;
    h.SSHUser = E("QH_USER_SUDO");
    h.SSHKeyPath = E("QH_KEY_PLAIN");
    return h;
  }

  // Runs a command line on a test host as the NOPASSWD sudo user, with the harness's
  // own known-hosts file; returns its output (the exit status in `status`).
  std::string onHost(const std::string& address, const std::string& cmd, int* status = nullptr) {
    std::string line = "ssh -n -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" +
                       lib::ShellQuote(E("QH_KNOWN_HOSTS")) + " -i " + lib::ShellQuote(E("QH_KEY_PLAIN")) +
                       " " + lib::ShellQuote(E("QH_USER_SUDO") + "@" + address) + " " + lib::ShellQuote(cmd) +
                       " 2>&1";
    return RunTestCommand(line, status);
  }

  void expectNoSecrets(const std::string& text, const std::string& what) {
    EXPECT_THAT(text, Not(HasSubstr(kVantorPassword))) << what;
    EXPECT_THAT(text, Not(HasSubstr(kProxyPassword))) << what;
  }

  // The variables file of the only engine folder made by the run; gone after it.
  void expectVariablesRemoved() {
    std::vector<std::string> folders = EngineFolders(tmp);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(fs::exists(folders[0] + "/inventory.ini"));
    EXPECT_TRUE(fs::exists(folders[0] + "/playbook_deploy.yml"));
    EXPECT_FALSE(fs::exists(folders[0] + "/extra_vars.json"));
  }
};

// Deploys onto both engines, then deploys again: the second run replaces the running
// container. Each host ends with a running `vpnserver` that answers on port 8443 and
// holds the Vantor settings, and no copy of the password stays on the host.
TEST_F(AnsibleHostTest, DeploysFerrowOnDockerAndPodmanHosts) {
  fs::copy_file(E("QH_KNOWN_HOSTS"), home + "/.ssh/known_hosts");
  const std::string archive = E("QH_ARCHIVE_FERROW");
  const std::string image = E("QH_ARCHIVE_FERROW_REF");
  ASSERT_TRUE(fs::exists(archive)) << archive;
  const std::vector<std::string> addrs = {dockerHost, podmanHost};
  // Without the container's log folder the first run must make it (Podman refuses a
  // missing mount source).
  for (const std::string& a : addrs) {
    onHost(a, "sudo docker rm -f vpnserver >/dev/null 2>&1; sudo rm -rf /var/log/morvane/ferrow/vpnd");
  }

  std::map<std::string, std::string> firstIds;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("run " + std::to_string(round));
    console.str("");
    logging::testing::CaptureScope logs;
    auto start = std::chrono::steady_clock::now();
    Error err = DeployAnsible({host(dockerHost), host(podmanHost)}, archive, image, 2, testVantor());
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cerr << "[ansible host test] run " << round << " took " << secs << " s\n";
    if (std::getenv("QUARN_SHOW_ANSIBLE_OUTPUT")) std::cerr << console.str();
    ASSERT_TRUE(err.IsNil()) << err.Message() << "\n" << console.str();
    EXPECT_THAT(console.str(), HasSubstr("PLAY RECAP"));
    EXPECT_THAT(console.str(), HasSubstr("TASK [wait for ferrow server port]"));
    expectNoSecrets(console.str(), "console");
    for (const auto& rec : logs.Records()) {
      expectNoSecrets(rec.entry.message, "log");
      for (const auto& f : rec.entry.fields) expectNoSecrets(f.text, "log field");
    }

    for (const std::string& a : addrs) {
      SCOPED_TRACE(a);
      int st = 0;
      std::string state = onHost(a, "sudo docker inspect -f '{{.Id}} {{.State.Running}}' vpnserver", &st);
      ASSERT_EQ(st, 0) << state;
      std::istringstream words(state);
      std::string id, running;
      words >> id >> running;
      EXPECT_EQ(running, "true") << state;
      if (round == 1) {
        firstIds[a] = id;
      } else {
        EXPECT_NE(id, firstIds[a]) << "the second run did not replace the container";
      }
      // Docker and Podman both answer this template with one "NAME=VALUE" line each.
      std::string env =
          onHost(a, "sudo docker inspect -f '{{range .Config.Env}}{{println .}}{{end}}' vpnserver");
      for (const std::string& want :
           {std::string("VANTOR_API_PASSWORD=") + kVantorPassword, std::string("ORG_GROUP=og-host"),
            std::string("VANTOR_API_USER=api-host-user"),
            std::string("VANTOR_HOST=https://vantor.quarn.test")}) {
        EXPECT_THAT("\n" + env, HasSubstr("\n" + want + "\n")) << env;
      }
      EXPECT_THAT(onHost(a, "sudo docker logs vpnserver 2>&1"),
                  HasSubstr("service is up, listening on port 8443"));
      EXPECT_TRUE(tcpConnects(a, 8443)) << "port 8443 not published";
      // The container settings folder is gone again; the archive stays by design.
      EXPECT_EQ(onHost(a, "sudo sh -c 'ls -d /tmp/quarn-ferrow-* 2>/dev/null | wc -l'"), "0\n");
      EXPECT_EQ(onHost(a, "sudo test -f /tmp/fr_image.tar.gz && echo kept"), "kept\n");
      EXPECT_EQ(onHost(a, "sudo test -d /var/log/morvane/ferrow/vpnd && echo made"), "made\n");
    }
    expectVariablesRemoved();
    fs::remove_all(EngineFolders(tmp)[0]);
  }
}

// A container that cannot start fails the run; the settings folder holding the password
// is removed all the same, and docker's own complaint is shown.
TEST_F(AnsibleHostTest, FailedStartStillRemovesSettings) {
  fs::copy_file(E("QH_KNOWN_HOSTS"), home + "/.ssh/known_hosts");
  Error err =
      DeployAnsible({host(dockerHost)}, E("QH_ARCHIVE_FERROW"), "quarn/NOT-A-VALID-NAME:1", 1, testVantor());
  ASSERT_FALSE(err.IsNil());
  EXPECT_EQ(err.Message(), "ansible-playbook failed with exit status 2 (one or more hosts failed)");
  EXPECT_THAT(console.str(), HasSubstr("invalid reference format"));
  EXPECT_THAT(console.str(), HasSubstr("TASK [remove container settings]"));
  expectNoSecrets(console.str(), "console");
  EXPECT_EQ(onHost(dockerHost, "sudo sh -c 'ls -d /tmp/quarn-ferrow-* 2>/dev/null | wc -l'"), "0\n");
  expectVariablesRemoved();
}

// A host whose key is not in the user's known-hosts file, or differs from it, is never
// worked on; the failure and the output hold no password, the file is not changed.
TEST_F(AnsibleHostTest, HostKeyNotKnownFailsTheRun) {
  // The podman host's key line written under the docker host's address: a changed key.
  std::string podmanLine;
  std::istringstream lines(ReadFile(E("QH_KNOWN_HOSTS")));
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind(podmanHost + " ", 0) == 0) podmanLine = l.substr(podmanHost.size());
  }
  ASSERT_FALSE(podmanLine.empty());
  struct Case {
    const char* name;
    std::string knownHosts;
    std::string sshSays;
  };
  const Case cases[] = {
      {"unknown key", "", "Host key verification failed"},
      {"changed key", dockerHost + podmanLine + "\n", "REMOTE HOST IDENTIFICATION HAS CHANGED"},
  };
  const std::string known = home + "/.ssh/known_hosts";
  onHost(dockerHost, "sudo docker rm -f vpnserver >/dev/null 2>&1; sudo rm -f /tmp/fr_image.tar.gz");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(known, c.knownHosts, fs::perms(0600));
    console.str("");
    Error err = DeployAnsible({host(dockerHost)}, E("QH_ARCHIVE_FERROW"), E("QH_ARCHIVE_FERROW_REF"), 1,
                              testVantor());
    ASSERT_FALSE(err.IsNil()) << console.str();
    EXPECT_EQ(err.Message(),
              "ansible-playbook failed with exit status 4 (one or more hosts were unreachable or an input "
              "could not "
              "be parsed)");
    EXPECT_THAT(console.str(), HasSubstr(c.sshSays));
    EXPECT_THAT(console.str(), HasSubstr("UNREACHABLE"));
    expectNoSecrets(err.Message(), "error");
    expectNoSecrets(console.str(), "console");
    EXPECT_EQ(ReadFile(known), c.knownHosts);
    expectVariablesRemoved();
    fs::remove_all(EngineFolders(tmp)[0]);
    // Not a byte reached the host.
    EXPECT_EQ(onHost(dockerHost, "test -e /tmp/fr_image.tar.gz && echo present || echo absent"), "absent\n");
  }
}

}  // namespace
}  // namespace quarn::ansible

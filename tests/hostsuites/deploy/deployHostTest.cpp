// `quarn ferrow deploy` end to end against the test hosts of tests/hosts: the real
// program, copied into a temporary install folder, deploys the Ferrow stand-in onto the
// dockerd hosts from an archive, onto the podman host from the registry and onto the
// workstation itself; dry runs judge good and bad hosts; refusals leave every host as it
// was. The one case that must wait out the whole readiness poll runs in-process on a
// fake clock. Bring the hosts up with tests/hosts/up first.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cmd/ferrow/deploySSH.h"
#include "common/clock.h"
#include "common/console.h"
#include "constants/constants.h"
#include "hostEnv.h"
#include "hostsuites/sudoHostSuite.h"
#include "logging/logging.h"
#include "manifest/manifest.h"
#include "quarnLib/model.h"
#include "quarnLib/shellQuote.h"
#include "support/mainThreadClock.h"
#include "support/runCommand.h"
#include "support/scopedEnv.h"
#include "support/tarArchive.h"
#include "support/tempDir.h"
#include "support/tmuxServer.h"

extern char** environ;

namespace quarn::cmd {
namespace {

namespace fs = std::filesystem;
using testhosts::HostEnv;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ReadFile;
using testsupport::RunTestCommand;
using testsupport::ScopedEnv;
using testsupport::TempDir;

constexpr const char* kVantorPassword = "Vantor-pw-'q\"$x-7731";
constexpr const char* kProxyPassword = "Proxy-pw-!a&b-4410";
constexpr const char* kSubnet = "10.99.77.0/24";

using Outcome = testhosts::ProgramOutcome;

// One test's world: the hosts' state, a private HOME with the hosts' known-hosts file,
// an install folder holding the program, and per-test working folders on the hosts.
class DeployHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loaded = HostEnv::Load();
    if (!loaded) {
      if (testhosts::InCI()) FAIL() << "test hosts are not up: run tests/hosts/up";
      GTEST_SKIP() << "test hosts are not up: run tests/hosts/up";
    }
    ASSERT_TRUE(testhosts::RoutedThroughTestBridge(env()));
    home = std::make_unique<testhosts::TempHome>(env());
    exe = install / "quarn";
    fs::copy_file(QUARN_BIN, exe);
    fs::create_directories(install / "logs");
    fs::create_directories(install / "images");
    fs::create_directories(install / "certs");
    base = "/home/" + env().Get("QH_USER_SUDO") + "/qdeploy-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  void TearDown() override {
    if (!loaded) return;
    for (const std::string& a : touched) {
      onHost(
          a,
          "sudo docker rm -f vpnserver >/dev/null 2>&1; sudo ip -4 route delete local " +
              std::string(kSubnet) + " dev lo >/dev/null 2>&1; sudo rm -rf " + lib::ShellQuote(base) +
              "; for i in $(sudo docker image ls --format '{{.Repository}}:{{.Tag}}' | grep ferrow); do sudo "
              "docker rmi -f \"$i\" >/dev/null 2>&1; done; true");
    }
  }

  const HostEnv& env() const { return *loaded; }
  std::string addr(int i) const { return env().HostAddr(i); }

  // A command line on a test host as the NOPASSWD sudo user; the output and its status.
  std::string onHost(const std::string& address, const std::string& cmd, int* status = nullptr) {
    return testhosts::OnHostAsSudoUser(env(), address, cmd, status);
  }

  // The id and running state of `vpnserver` on a host ("" when there is none).
  std::pair<std::string, bool> container(const std::string& address) {
    return testhosts::HostContainer(env(), address, "vpnserver");
  }

  bool onHostExists(const std::string& address, const std::string& path) {
    return testhosts::ExistsOnHost(env(), address, path);
  }

  // Runs the program with `args` in the install folder's logs context.
  Outcome Run(const std::vector<std::string>& args, const std::string& input = "") {
    return testhosts::RunProgram(exe, args, input, "quarn-deploy-io");
  }

  std::string mainLog() const { return ReadFile(install / "logs/quarn.log"); }
  std::string auditLog() const { return ReadFile(install / "logs/quarn-audit.log"); }

  void expectNoSecrets(const Outcome& o) {
    for (const std::string& text : {mainLog(), auditLog(), o.out, o.err}) {
      EXPECT_THAT(text, Not(HasSubstr(kVantorPassword)));
      EXPECT_THAT(text, Not(HasSubstr(kProxyPassword)));
    }
  }

  // Output to files: no spinner frames, carriage returns or colour codes; the spinner's line once.
  void expectPlainLines(const Outcome& o) {
    for (const std::string& text : {o.out, o.err}) {
      EXPECT_THAT(text, Not(HasSubstr("\r")));
      EXPECT_THAT(text, Not(HasSubstr("\x1b")));
    }
  }

  // Manifest pieces.
  struct HostLine {
    std::string address, role, subnet;
  };
  std::string manifest(const std::string& image, const std::vector<HostLine>& hosts,
                       const std::string& extra = "", const std::string& vantor = "") const {
    std::string text = "version: \"4.0.0.1162\"\n";
    text += vantor.empty() ? "vantor:\n  url: https://vantor.quarn.test\n  ferrow_config_id: cfg-77\n"
                             "  admin:\n    basic_auth:\n      username: api-user\n"
                             "  outbound_proxy:\n    proxy_host: proxy.quarn.test\n    proxy_port: \"3128\"\n"
                             "    proxy_user: puser\n"
                           : vantor;
    text += "ferrow_server:\n  image_name: " + image + "\n";
    text += "  ssh_login_credentials:\n    ssh_user: " + env().Get("QH_USER_SUDO") +
            "\n    ssh_key_path: " + env().Get("QH_KEY_PLAIN") + "\n";
    text += "  container_logging:\n    max_size: \"10M\"\n    max_num_files: \"3\"\n";
    text += "  perf_tune: 0\n  global_base_dir: " + base + "\n  hosts:\n";
    for (const HostLine& h : hosts) {
      text += "    - address: " + h.address + "\n      server_role: " + h.role + "\n";
      if (!h.subnet.empty()) text += "      subnet_range: " + h.subnet + "\n";
    }
    text += extra;
    return text;
  }
  void writeManifest(const std::string& text, const std::string& name = "fr_manifest.yml") {
    std::ofstream(install / name) << text;
  }
  void copyArchive(const std::string& name = "fr_test.tar.gz") {
    fs::copy_file(env().Get("QH_ARCHIVE_FERROW"), install / ("images/" + name),
                  fs::copy_options::overwrite_existing);
  }

  std::optional<HostEnv> loaded;
  std::unique_ptr<testhosts::TempHome> home;
  TempDir install{"quarn-deploy-install"};
  std::string exe;
  std::string base;
  std::vector<std::string> touched;
};

const std::string kPasswords = std::string(kVantorPassword) + "\n" + kProxyPassword + "\n";

// Two dockerd hosts from an archive, back end first; then the back end again, which
// replaces its running container and leaves the front end alone.
TEST_F(DeployHostTest, TwoDockerHostsFromAnArchive) {
  touched = {addr(1), addr(2)};
  copyArchive();
  writeManifest(
      manifest("fr_test.tar.gz", {{addr(2), "1", ""}, {addr(1), "2", kSubnet}},
               "  opt_param: -e FERROW_UP_DELAY=2\n  host_entries:\n    - host_name: vantor.quarn.test\n"
               "      ip_address: 10.77.7.1\n"));
  Outcome o = Run({"ferrow", "deploy", "-y"}, kPasswords);
  ASSERT_EQ(o.status, 0) << o.out << o.err;

  const size_t first = o.err.find("Preparing for Ferrow container deployment on " + addr(1));
  const size_t second = o.err.find("Preparing for Ferrow container deployment on " + addr(2));
  ASSERT_NE(first, std::string::npos) << o.err;
  EXPECT_LT(first, second);
  EXPECT_THAT(o.err, HasSubstr("Deployment will proceed in cascade mode order: Backend containers first [" +
                               addr(1) + "], then Frontend containers [" + addr(2) + "]"));
  std::map<std::string, std::string> ids;
  for (const std::string& a : {addr(1), addr(2)}) {
    SCOPED_TRACE(a);
    auto [id, running] = container(a);
    EXPECT_TRUE(running);
    ids[a] = id;
    // The container read the credentials file, which is gone again with the archive copy.
    EXPECT_EQ(onHost(a, "sudo docker exec vpnserver cat /opt/morvane/ferrow/vpnd/run/shared-keys"),
              "proxy_password\nproxy_user\nvantor_password\nvantor_user\n");
    EXPECT_FALSE(onHostExists(a, base + "/var/lib/quarn/quarn.conf"));
    EXPECT_FALSE(onHostExists(a, base + "/var/lib/quarn/tmp/fr_image.tar.gz"));
    const std::string logs = onHost(a, "sudo docker logs vpnserver 2>&1");
    EXPECT_THAT(logs, HasSubstr("VANTOR_PROXY_FOR_API=http://proxy.quarn.test:3128"));
    EXPECT_THAT(logs, HasSubstr("MULTI_FERROW_ID=cfg-77"));
    EXPECT_THAT(onHost(a, "sudo docker exec vpnserver cat /etc/hosts"), HasSubstr("vantor.quarn.test"));
    EXPECT_THAT(auditLog(), HasSubstr("Deploy command has completed on " + a));
  }
  EXPECT_THAT(onHost(addr(1), "sudo docker logs vpnserver 2>&1"),
              HasSubstr("SUBNET_RANGE=" + std::string(kSubnet)));
  EXPECT_THAT(onHost(addr(1), "ip route show table local"),
              HasSubstr("local " + std::string(kSubnet) + " dev lo"));
  EXPECT_TRUE(onHostExists(addr(1), base + "/var/lib/quarn/del_route.sh"));
  EXPECT_FALSE(fs::exists(install / ".shared"));
  expectNoSecrets(o);
  expectPlainLines(o);

  // Again on the back end only: a new container replaces the running one.
  Outcome again = Run({"ferrow", "deploy", "-y", "-p", addr(1)}, kPasswords);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  auto [newId, running] = container(addr(1));
  EXPECT_TRUE(running);
  EXPECT_NE(newId, ids[addr(1)]);
  EXPECT_EQ(container(addr(2)).first, ids[addr(2)]);
  EXPECT_THAT(again.err, Not(HasSubstr("Preparing for Ferrow container deployment on " + addr(2))));
  EXPECT_THAT(onHost(addr(1), "ip route show table local"),
              HasSubstr("local " + std::string(kSubnet) + " dev lo"));
  EXPECT_TRUE(onHostExists(addr(1), base + "/var/lib/quarn/del_route.sh"));
  expectNoSecrets(again);
}

// The podman host pulls from the registry; OAuth credentials reach the container.
TEST_F(DeployHostTest, PodmanHostFromTheRegistry) {
  touched = {addr(3)};
  ASSERT_TRUE(env().HostIsPodman(3));
  const std::string image = env().Get("QH_IMAGE_FERROW");
  onHost(addr(3), "sudo docker rm -f vpnserver >/dev/null 2>&1; sudo docker rmi " + lib::ShellQuote(image) +
                      " >/dev/null 2>&1");
  writeManifest(manifest(image, {{addr(3), "0", ""}}, "",
                         "vantor:\n  url: https://vantor.quarn.test\n  group_id: og-3\n  admin:\n    oauth:\n"
                         "      client_id: cid-3\n      client_secret: Sec-ret-3\n"
                         "      token_service_url: https://auth.quarn.test/token\n"));
  Outcome o = Run({"ferrow", "deploy", "-y", "-u", "ignored-with-oauth"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(container(addr(3)).second);
  EXPECT_EQ(onHost(addr(3), "sudo docker exec vpnserver cat /opt/morvane/ferrow/vpnd/run/shared-keys"),
            "oauth_client_id\noauth_client_secret\noauth_token_service\nproxy_password\nproxy_user\n");
  EXPECT_THAT(onHost(addr(3), "sudo docker logs vpnserver 2>&1"), HasSubstr("ORG_GROUP=og-3"));
  EXPECT_THAT(onHost(addr(3), "sudo docker image ls --format '{{.Repository}}:{{.Tag}}'"), HasSubstr(image));
  EXPECT_FALSE(onHostExists(addr(3), base + "/var/lib/quarn/quarn.conf"));
  EXPECT_THAT(mainLog(), Not(HasSubstr("Sec-ret-3")));
}

// The workstation itself: nothing is copied, the archive is loaded from its own path.
TEST_F(DeployHostTest, TheWorkstationItself) {
  if (!env().Has("QH_LOCAL_DOCKER_HOST")) GTEST_SKIP() << "the test hosts offer no local dockerd";
  const std::string dockerHost = env().Get("QH_LOCAL_DOCKER_HOST");
  ScopedEnv dh("DOCKER_HOST", dockerHost);
  auto local = [&](const std::string& cmd) { return RunTestCommand("docker " + cmd + " 2>&1"); };
  local("rm -f vpnserver");
  TempDir localBase("quarn-deploy-local");
  base = localBase.path();
  TempDir archives("quarn-deploy-archive");
  const std::string archive = archives / "ferrow image.tar.gz";
  fs::copy_file(env().Get("QH_ARCHIVE_FERROW"), archive);
  writeManifest(manifest("'" + archive + "'", {{"127.0.0.1", "0", ""}}));
  Outcome o = Run({"ferrow", "deploy", "-y", "-u", kVantorPassword, "-o", kProxyPassword});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(local("inspect -f '{{.State.Running}}' vpnserver"), "true\n");
  EXPECT_EQ(local("exec vpnserver cat /opt/morvane/ferrow/vpnd/run/shared-keys"),
            "proxy_password\nproxy_user\nvantor_password\nvantor_user\n");
  EXPECT_FALSE(fs::exists(base + "/var/lib/quarn/quarn.conf"));
  EXPECT_FALSE(fs::exists(base + "/var/lib/quarn/tmp/fr_image.tar.gz"));
  EXPECT_TRUE(fs::exists(archive));
  expectNoSecrets(o);
  local("rm -f vpnserver");
  local("rmi " + env().Get("QH_ARCHIVE_FERROW_REF"));
}

TEST_F(DeployHostTest, DryRunVerdicts) {
  touched = {addr(1), addr(2), addr(3)};
  for (const std::string& a : touched) onHost(a, "mkdir -p " + lib::ShellQuote(base));
  copyArchive();
  const std::string reachable =
      "vantor:\n  url: http://quarn-ws.quarn.test:5000\n  ferrow_config_id: c\n  admin:\n    basic_auth:\n   "
      "   username: u\n";
  writeManifest(manifest("fr_test.tar.gz", {{addr(1), "2", ""}, {addr(2), "1", ""}}, "", reachable));
  Outcome good = Run({"ferrow", "deploy", "--dry-run"});
  EXPECT_EQ(good.status, 0) << good.err;
  for (const std::string& line :
       {std::string("✓ Ferrow container image location verified"),
        std::string("✓ Deployment values validated successfully"), "✓ Host " + addr(1) + " is good to deploy",
        "✓ Host " + addr(2) + " is good to deploy",
        "✓ Backend host " + addr(1) + " reachable from frontend " + addr(2) + " (applies only to FE server)",
        "✓ DNS reachable from backend " + addr(1) + " (applies only to BE server)",
        std::string("✓ All checks have passed. Manifest and hosts are good to deploy!")}) {
    EXPECT_THAT(good.err, HasSubstr(line));
  }
  // A dry run changes nothing on a host.
  for (const std::string& a : {addr(1), addr(2)}) {
    EXPECT_EQ(container(a).first, "");
    EXPECT_FALSE(onHostExists(a, base + "/var/lib/quarn"));
  }

  // A missing working folder and a Vantor port that nobody serves; the good host still passes.
  const std::string unreachable =
      "vantor:\n  url: http://quarn-ws.quarn.test:5999\n  ferrow_config_id: c\n  admin:\n    basic_auth:\n   "
      "   username: u\n";
  std::string text = manifest("fr_test.tar.gz", {{addr(3), "0", ""}}, "", unreachable);
  text = text.replace(text.find("global_base_dir: " + base), std::string("global_base_dir: " + base).size(),
                      "global_base_dir: " + base + "/missing");
  writeManifest(text);
  Outcome bad = Run({"ferrow", "deploy", "-d"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err,
              HasSubstr("✗ Host working directory " + base + "/missing does not exist on host " + addr(3)));
  EXPECT_THAT(bad.err, HasSubstr("✗ Vantor API connectivity failed from host " + addr(3)));
  EXPECT_THAT(bad.err, HasSubstr("✓ Docker is installed and running on " + addr(3)));
  EXPECT_THAT(bad.err, HasSubstr("✗ Host " + addr(3) + " is NOT ready for deployment"));
  EXPECT_THAT(bad.err, HasSubstr("Problems were found during the host prerequisite and reachability checks"));

  // The image check comes first.
  writeManifest(manifest("nosuch.tar.gz", {{addr(1), "2", ""}}, "", reachable));
  Outcome noImage = Run({"ferrow", "deploy", "--dry-run"});
  EXPECT_EQ(noImage.status, 1);
  EXPECT_THAT(noImage.err, HasSubstr("✗ Ferrow container image verification failed"));
  EXPECT_THAT(noImage.err, Not(HasSubstr("Verifying deployment prerequisites on")));
}

void writeTarGz(const std::string& path, const std::vector<::quarn::testsupport::ArchiveEntry>& entries) {
  ::quarn::testsupport::WriteTarArchive(path, entries);
}

// Every refusal leaves a running container where it is; those found before the first
// host do not even create the working folder.
TEST_F(DeployHostTest, RefusalsLeaveTheHostsAsTheyWere) {
  touched = {addr(1)};
  const std::string image = env().Get("QH_IMAGE_FERROW");
  onHost(addr(1), "sudo docker rm -f vpnserver >/dev/null 2>&1; sudo docker run -d --name vpnserver " +
                      lib::ShellQuote(image) + " >/dev/null");
  const auto [sentinel, sentinelRunning] = container(addr(1));
  ASSERT_TRUE(sentinelRunning);

  copyArchive();
  std::ofstream(install / "images/text.tar.gz") << "not an archive\n";
  writeTarGz(install / "images/nomanifest.tar.gz", {{"repositories", "{}"}});
  writeTarGz(install / "images/notags.tar.gz", {{"manifest.json", R"([{"Config":"c.json","RepoTags":[]}])"}});
  writeTarGz(install / "images/broken.tar.gz",
             {{"manifest.json",
               R"([{"Config":"c.json","RepoTags":["ferrow-broken:1.0"],"Layers":["l/layer.tar"]}])"}});

  const std::string marker = base + "-opt-param-ran";
  struct Case {
    std::string name, image, extra, want;
    bool reachesHost;
  };
  const std::vector<Case> cases = {
      {"missing archive", "nosuch.tar.gz", "",
       "Ferrow container image '" + (install / "images/nosuch.tar.gz") + "' was not found", false},
      {"not gzip", "text.tar.gz", "", "Failed to read gzip image", false},
      {"no manifest.json", "nomanifest.tar.gz", "", "Failed to inspect image", false},
      {"no tag", "notags.tar.gz", "", "Failed to inspect image", false},
      {"bad registry path", "ferrow.tgz", "", "Ferrow container image repo url 'ferrow.tgz' is not valid",
       false},
      {"missing CA file", "fr_test.tar.gz", "ca_cert_files: missing-ca.pem\n",
       "CA cert files validation failed", false},
      {"opt_param with a second command", "fr_test.tar.gz", "  opt_param: -e A=1; touch " + marker + "\n",
       "the opt_param field is refused", false},
      {"opt_param with a substitution", "fr_test.tar.gz", "  opt_param: -e \"A=$(touch " + marker + ")\"\n",
       "the opt_param field is refused", false},
      {"opt_param with a pipe", "fr_test.tar.gz", "  opt_param: -e A=1 | touch " + marker + "\n",
       "the opt_param field is refused", false},
      {"image that does not load", "broken.tar.gz", "",
       "failed to load Ferrow container image in the host (" + addr(1) + ")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeManifest(manifest(c.image, {{addr(1), "2", ""}}) + c.extra);
    Outcome o = Run({"ferrow", "deploy", "-y"}, kPasswords);
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.err, HasSubstr(c.want));
    auto [id, running] = container(addr(1));
    EXPECT_EQ(id, sentinel);
    EXPECT_TRUE(running);
    EXPECT_EQ(onHostExists(addr(1), base + "/var/lib/quarn"), c.reachesHost);
    EXPECT_FALSE(onHostExists(addr(1), base + "/var/lib/quarn/quarn.conf"));
    EXPECT_FALSE(onHostExists(addr(1), base + "/var/lib/quarn/tmp/fr_image.tar.gz"));
    EXPECT_FALSE(onHostExists(addr(1), marker));
    expectNoSecrets(o);
  }
}

// A host whose key does not match ends that host's attempt (no password is tried on it);
// destroy goes on with the next host, and its piped output stays plain lines.
TEST_F(DeployHostTest, DestroyGoesOnPastARefusedHostKey) {
  touched = {addr(1), addr(2)};
  const std::string image = env().Get("QH_IMAGE_FERROW");
  for (const std::string& a : touched) {
    onHost(a, "sudo docker rm -f vpnserver >/dev/null 2>&1; sudo docker run -d --name vpnserver " +
                  lib::ShellQuote(image) + " >/dev/null");
    ASSERT_TRUE(container(a).second) << a;
  }
  // qh1 now answers with a key that the known-hosts file gives to another host.
  const std::string knownHosts = std::string(std::getenv("HOME")) + "/.ssh/known_hosts";
  std::string known = ReadFile(knownHosts), otherKey;
  {
    std::istringstream lines(known);
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind(addr(2) + " ", 0) == 0) otherKey = line.substr(addr(2).size());
  }
  ASSERT_FALSE(otherKey.empty());
  std::string rewritten;
  {
    std::istringstream lines(known);
    std::string line;
    while (std::getline(lines, line))
      rewritten += (line.rfind(addr(1) + " ", 0) == 0 ? addr(1) + otherKey : line) + "\n";
  }
  std::ofstream(knownHosts, std::ios::trunc) << rewritten;

  writeManifest(manifest("fr_test.tar.gz", {{addr(1), "0", ""}, {addr(2), "0", ""}}));
  Outcome o = Run({"ferrow", "destroy", "-y"}, "never-read-password\n");
  // The refused host is named at the end, and the run does not report success.
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_THAT(o.err, HasSubstr("\nFailed on hosts: " + addr(1) + "\n"));
  EXPECT_TRUE(container(addr(1)).second) << "the host with the wrong key was touched";
  EXPECT_EQ(container(addr(2)).first, "") << o.err;
  EXPECT_THAT(o.err + o.out, HasSubstr(addr(1)));
  EXPECT_THAT(o.err + o.out, Not(HasSubstr("password")));
  expectPlainLines(o);
}

// On a terminal the same road animates (spinner, colour) and still ends well; the SSH user
// is taken from the environment when the manifest names a variable.
TEST_F(DeployHostTest, DeployAndDestroyOnATerminal) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  touched = {addr(2)};
  copyArchive();
  std::string text = manifest("fr_test.tar.gz", {{addr(2), "0", ""}}, "  opt_param: -e FERROW_UP_DELAY=2\n");
  const std::string userLine = "ssh_user: " + env().Get("QH_USER_SUDO") + "\n";
  text.replace(text.find(userLine), userLine.size(), "ssh_user: ${QUARN_TEST_USER}\n");
  writeManifest(text);

  TempDir dir("quarn-deploy-tty");
  const std::string raw = dir / "raw", script = dir / "run.sh";
  std::ofstream(script) << "cd " << lib::ShellQuote(install.path())
                        << "\nexport HOME=" << lib::ShellQuote(std::getenv("HOME"))
                        << " QUARN_TEST_USER=" << lib::ShellQuote(env().Get("QH_USER_SUDO")) << "\n"
                        << "./quarn ferrow deploy -y -u " << lib::ShellQuote(kVantorPassword) << " -o "
                        << lib::ShellQuote(kProxyPassword) << "\necho DEPLOY_EXIT=$?\n"
                        << "./quarn ferrow destroy -y\necho DESTROY_EXIT=$?\nsleep 60\n";
  const testsupport::TmuxServer server(dir / "tmux.sock");
  auto tmux = [&](const std::string& args) { return server.Run(args); };
  testsupport::TmuxKillAtExit kill{server};
  ASSERT_EQ(tmux("new-session -d -s t -x 160 -y 50 'sleep 0.5; bash " + script + "'"), 0);
  ASSERT_EQ(tmux("pipe-pane -t t -o 'cat >>" + raw + "'"), 0);
  bool done = false;
  for (int i = 0; i < 1200 && !done; ++i) {
    done = ReadFile(raw).find("DESTROY_EXIT=") != std::string::npos;
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string out = ReadFile(raw);
  ASSERT_TRUE(done) << out;
  EXPECT_THAT(out, HasSubstr("DEPLOY_EXIT=0"));
  EXPECT_THAT(out, HasSubstr("DESTROY_EXIT=0"));
  EXPECT_THAT(out, HasSubstr("\r"));     // the spinner redraws its line
  EXPECT_THAT(out, HasSubstr("\x1b["));  // colour and erase codes
  EXPECT_THAT(auditLog(), HasSubstr("Deploy command has completed on " + addr(2)));
  EXPECT_EQ(container(addr(2)).first, "");
  EXPECT_THAT(mainLog(), Not(HasSubstr(kVantorPassword)));
}

// ---- The whole readiness poll, on a fake clock, in this process -----------------------------

using ::quarn::testsupport::MainThreadClock;
using ::quarn::testsupport::NullBuf;

// A back end whose service never comes up: its log bundle is downloaded, its container
// destroyed, the front end after it is never touched, and the run fails.
TEST_F(DeployHostTest, ANeverReadyHostIsDestroyedAndStopsTheRun) {
  touched = {addr(1), addr(2)};
  constants::SetInstallDirForTest(install.path());
  MainThreadClock clock;
  ScopedClock scopedClock(&clock);
  NullBuf nullBuf;
  std::ostream nullOut(&nullBuf);
  console::ScopedStreams streams(nullptr, &nullOut);
  logging::testing::CaptureScope logs;
  lib::ResetAutoAcceptPromptsForTest();
  CurrentFerrowDeployState() = FerrowDeployState();
  CurrentFerrowDeployState().quiet = true;

  manifest::Manifest m;
  m.FerrowServer.ImageName = env().Get("QH_IMAGE_FERROW");
  m.FerrowServer.PerfTune = "0";
  m.FerrowServer.OptParam = "-e FERROW_UP_DELAY=never";
  lib::Vantor vantor;
  vantor.Url = "https://vantor.quarn.test";
  vantor.GroupId = "og-never";
  std::vector<lib::ContainerHost> hosts;
  for (auto [i, role] : std::vector<std::pair<int, std::string>>{{2, "1"}, {1, "2"}}) {
    lib::ContainerHost h;
    h.NodeNumber = static_cast<int>(hosts.size()) + 1;
    h.Address = addr(i);
    h.ServerRole = role;
    h.SSHUser = env().Get("QH_USER_SUDO");
    h.SSHKeyPath = env().Get("QH_KEY_PLAIN");
    h.SSHPort = "22";
    h.SSHQuietMode = true;
    h.HostWorkingDir = base;
    hosts.push_back(h);
  }
  // A fatal entry would end this test process: make it fail the test instead.
  logging::testing::SetFatalHook([](int) { throw std::runtime_error("fatal log entry"); });
  const auto start = clock.Now();
  Error err;
  EXPECT_NO_THROW(err = DeploySSH(hosts, m.FerrowServer.ImageName, m.FerrowServer.ImageName, 0, m, vantor));
  logging::testing::SetFatalHook(nullptr);
  constants::SetInstallDirForTest("");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "deployment not up within max timeout of 3 minutes");
  EXPECT_GE(clock.Now() - start, std::chrono::seconds(30 + 180));

  EXPECT_TRUE(fs::exists(install / ("logs/vpnserver." + addr(1) + ".log.tar.gz")));
  EXPECT_EQ(container(addr(1)).first, "");
  EXPECT_TRUE(logs.Has("audit", logging::Level::Info, "Ferrow container was destroyed on " + addr(1)));
  EXPECT_TRUE(logs.Has("audit", logging::Level::Error, "Deploy command execution failed on " + addr(1)));
  EXPECT_FALSE(onHostExists(addr(1), base + "/var/lib/quarn/quarn.conf"));
  // The front end was not touched.
  EXPECT_EQ(container(addr(2)).first, "");
  EXPECT_FALSE(onHostExists(addr(2), base));
  for (const std::string& msg : logs.Messages("main"))
    EXPECT_THAT(msg, Not(HasSubstr("Preparing for Ferrow container deployment on " + addr(2))));
}

}  // namespace
}  // namespace quarn::cmd

// `quarn pelmar|dovrel|orvalt|sarnex deploy` end to end against the test hosts of
// tests/hosts: the real program, copied into a temporary install folder, deploys each
// product's stand-in from an archive onto a dockerd host and from the registry onto the
// podman host, replaces a running container, runs dry runs, refuses bad input without
// touching a running container, deploys onto the workstation itself and never puts a
// secret on a process list or into a log. The case that waits out the whole readiness
// poll runs in-process on a fake clock. Bring the hosts up with tests/hosts/up first.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cmd/family/deploy.h"
#include "cmd/pelmar/pelmar.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "hostEnv.h"
#include "hostsuites/sudoHostSuite.h"
#include "logging/logging.h"
#include "quarnLib/model.h"
#include "quarnLib/shellQuote.h"
#include "support/mainThreadClock.h"
#include "support/runCommand.h"
#include "support/scopedEnv.h"
#include "support/tarArchive.h"
#include "support/tempDir.h"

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

// These values hold quotes, $, ! and &. The deploys that use them must still succeed, and
// expectNoSecrets looks for each value verbatim in every output and log.
constexpr const char* kVantorPassword = "Vantor-pw-'q\"$x-5521";
constexpr const char* kPfxPassword = "Pfx-pw-!a&b-8830";
constexpr const char* kApiKey = "ApiKey-77c1-SECRET";

using Outcome = testhosts::ProgramOutcome;

void writeTarGz(const std::string& path, const std::vector<::quarn::testsupport::ArchiveEntry>& entries) {
  ::quarn::testsupport::WriteTarArchive(path, entries);
}

// Fixture that copies the real program into a fresh install folder with the layout it expects and
// picks a per-test `base` on the hosts below the sudo user's home. A test lists in `touched` the
// hosts it changes; TearDown clears product containers, the secure-creds volume, `base` and the
// product images only there.
class ProductDeployHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stays empty when the hosts are not up; TearDown then returns early.
    loaded = HostEnv::Load();
    if (!loaded) {
      // In CI a missing host setup fails the test; outside CI it only skips.
      if (testhosts::InCI()) FAIL() << "test hosts are not up: run tests/hosts/up";
      GTEST_SKIP() << "test hosts are not up: run tests/hosts/up";
    }
    ASSERT_TRUE(testhosts::RoutedThroughTestBridge(env()));
    home = std::make_unique<testhosts::TempHome>(env());
    exe = install / "quarn";
    fs::copy_file(QUARN_BIN, exe);
    for (const char* d : {"logs", "images", "certs", "scripts", "orvalt-config"})
      fs::create_directories(install / d);
    std::ofstream(install / "orvalt-config/policies.json") << "{\"policies\": []}\n";
    std::ofstream(install / "proxy.pac") << "function FindProxyForURL(u, h) { return \"DIRECT\"; }\n";
    std::ofstream(install / "api.pfx") << "not a real pfx, only handed over\n";
    // Including the pid and the test name keeps runs and tests apart on a shared host.
    base = "/home/" + env().Get("QH_USER_SUDO") + "/qpdeploy-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  void TearDown() override {
    if (!loaded) return;
    for (const std::string& a : touched) {
      // One shell line per host. Every step hides its output and the line ends with `true`, so a
      // container, volume or image that was never created does not matter. grep -E picks images
      // whose name:tag holds any product name.
      onHost(a,
             "for c in pelmar dovrel orvalt sarnex; do sudo docker rm -f $c >/dev/null 2>&1; done; "
             "sudo docker volume rm secure-creds >/dev/null 2>&1; sudo rm -rf " +
                 lib::ShellQuote(base) +
                 "; for i in $(sudo docker image ls --format '{{.Repository}}:{{.Tag}}' | grep -E "
                 "'pelmar|dovrel|orvalt|sarnex'); do sudo docker rmi -f \"$i\" >/dev/null 2>&1; done; true");
    }
  }

  const HostEnv& env() const { return *loaded; }
  std::string addr(int i) const { return env().HostAddr(i); }

  // A command line on a test host as the NOPASSWD sudo user; the output and its status.
  std::string onHost(const std::string& address, const std::string& cmd, int* status = nullptr) {
    return testhosts::OnHostAsSudoUser(env(), address, cmd, status);
  }

  // The id and running state of a container on a host ("" when there is none).
  std::pair<std::string, bool> container(const std::string& address, const std::string& name) {
    return testhosts::HostContainer(env(), address, name);
  }

  bool onHostExists(const std::string& address, const std::string& path) {
    return testhosts::ExistsOnHost(env(), address, path);
  }

  Outcome Run(const std::vector<std::string>& args, const std::string& input = "") {
    return testhosts::RunProgram(exe, args, input, "quarn-pdeploy-io");
  }

  std::string mainLog() const { return ReadFile(install / "logs/quarn.log"); }
  std::string auditLog() const { return ReadFile(install / "logs/quarn-audit.log"); }

  // No secret (nor Pelmar's Base64 form of its password) in any output or log.
  void expectNoSecrets(const Outcome& o) {
    for (const std::string& text : {mainLog(), auditLog(), o.out, o.err}) {
      for (const std::string& secret : {std::string(kVantorPassword), std::string(kPfxPassword),
                                        std::string(kApiKey), std::string("VmQvaM3zLMZ0ATvlYiP1XFQ8NqM=")}) {
        EXPECT_THAT(text, Not(HasSubstr(secret)));
      }
    }
  }

  // ---- Manifests ----
  std::string creds() const {
    return "  ssh_login_credentials:\n    ssh_user: " + env().Get("QH_USER_SUDO") +
           "\n    ssh_key_path: " + env().Get("QH_KEY_PLAIN") +
           "\n  container_logging:\n    max_size: \"10M\"\n    max_num_files: \"3\"\n  global_base_dir: " +
           base + "\n";
  }
  // With apiPorts each host gets api_port 18089, which the Orvalt health check curls on the host.
  std::string hostsBlock(const std::vector<std::string>& addresses, bool apiPorts = false) const {
    std::string text = "  hosts:\n";
    for (const std::string& a : addresses) {
      text += "    - address: " + a + "\n";
      if (apiPorts) text += "      api_port: 18089\n";
    }
    return text;
  }
  // `extra` is inserted after creds and before the hosts, so its lines must carry the two-space
  // indent of the pelmar section, as opt_param does in the tests.
  std::string pelmarManifest(const std::string& image, const std::vector<std::string>& hosts,
                             const std::string& extra = "") const {
    return "version: \"4.0.0.1162\"\npelmar:\n  image_name: " + image + "\n" + creds() + extra +
           hostsBlock(hosts) +
           "vantor:\n  url: https://vantor.quarn.test\n  api_port: 443\n  tavrel_guid: 9f8e-7d\n"
           "  admin:\n    username: vadmin\n";
  }
  std::string dovrelManifest(const std::string& image, const std::vector<std::string>& hosts) const {
    return "version: \"4.0.0.1162\"\ndovrel:\n  image_name: " + image + "\n" + creds() + hostsBlock(hosts) +
           "vantor:\n  url: https://vantor.quarn.test\n  dovrel_endpoint_address: https://dovrel.quarn.test\n"
           "  api_port: 8443\n  api_uuid: 5d1c-77\n  admin:\n    username: vadmin\n";
  }
  std::string orvaltManifest(const std::string& image, const std::vector<std::string>& hosts,
                             const std::string& engine = "") const {
    // An empty engine writes no engine line at all; the refusal cases pass "ansible".
    return "version: \"4.0.0.1162\"\n" + (engine.empty() ? "" : "engine: " + engine + "\n") +
           "orvalt_policy_engine:\n  image_name: " + image + "\n" + creds() + hostsBlock(hosts, true);
  }
  std::string sarnexManifest(const std::string& image, const std::vector<std::string>& hosts,
                             const std::string& engine = "") const {
    // pac_file and pfx_file are absolute paths in the workstation's install folder.
    return "version: \"4.0.0.1162\"\n" + (engine.empty() ? "" : "engine: " + engine + "\n") +
           "sarnex:\n  image_name: " + image +
           "\n  log_level: 3\n  refresh_interval: 600\n  pac_file: " + (install / "proxy.pac") +
           "\n  capture_proxy_auth: 0\n" + creds() + hostsBlock(hosts) +
           "vantor:\n  api_host: vantor.quarn.test\n  api_token: " + kApiKey +
           "\n  ferrow_config_id: cfg-7\n  pfx_file: " + (install / "api.pfx") + "\n";
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(install / name) << text; }
  // `text` with `from` replaced by `to` (the first occurrence; it must be there).
  static std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
  // `text` with a permissions block after its version line.
  static std::string withPermissions(const std::string& text, const std::string& block) {
    // Every manifest starts with its version line, so the first "\n" ends that line and the block
    // lands at top level. The caller supplies the block's inner indentation.
    return replaced(text, "\n", "\npermissions:\n" + block);
  }
  // 2>/dev/null and `|| true` make a missing path give "" rather than an error; trailing newlines
  // are trimmed so the result compares to values like "600".
  std::string statOf(const std::string& address, const std::string& path, const char* format = "%U:%G %a") {
    std::string s = onHost(address, std::string("sudo stat -c '") + format + "' " + lib::ShellQuote(path) +
                                        " 2>/dev/null || true");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // Upper-cases the product name to find its archive variable ("pelmar" gives QH_ARCHIVE_PELMAR).
  // The archive is copied into images/ and its bare file name is returned for image_name. The
  // tests pass a registry reference from QH_IMAGE_* instead when the image should be pulled.
  std::string copyArchive(const std::string& product) {
    std::string upper = product;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string name = product + "_test.tar.gz";
    fs::copy_file(env().Get("QH_ARCHIVE_" + upper), install / ("images/" + name),
                  fs::copy_options::overwrite_existing);
    return name;
  }

  std::optional<HostEnv> loaded;
  std::unique_ptr<testhosts::TempHome> home;
  TempDir install{"quarn-pdeploy-install"};
  std::string exe;
  std::string base;
  // Hosts TearDown cleans; left empty by tests that change no host.
  std::vector<std::string> touched;
};

// Pelmar from an archive onto a dockerd host, then again, which replaces the running
// container; then from the registry onto the podman host.
TEST_F(ProductDeployHostTest, PelmarArchiveReplaceAndRegistry) {
  touched = {addr(1), addr(3)};
  write("pelmar_manifest.yml", pelmarManifest(copyArchive("pelmar"), {addr(1)}));
  Outcome o = Run({"pelmar", "deploy", "-y", "-u", kVantorPassword});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  auto [id, running] = container(addr(1), "pelmar");
  EXPECT_TRUE(running);
  EXPECT_THAT(onHost(addr(1), "sudo docker logs pelmar 2>&1"), HasSubstr("input file found"));
  EXPECT_FALSE(onHostExists(addr(1), base + "/var/lib/quarn/tmp/pelmar_image.tar.gz"));
  EXPECT_THAT(auditLog(), HasSubstr("Pelmar: Deploy command has completed on " + addr(1)));
  expectNoSecrets(o);

  // Deploying again must replace the running container (a new id) and reuse the image already
  // loaded.
  Outcome again = Run({"pelmar", "deploy", "-y", "-u", kVantorPassword});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  auto [newId, newRunning] = container(addr(1), "pelmar");
  EXPECT_TRUE(newRunning);
  EXPECT_NE(newId, id);
  EXPECT_THAT(mainLog(), HasSubstr("Pelmar container image is already present on the host"));

  write("pelmar_manifest.yml", pelmarManifest(env().Get("QH_IMAGE_PELMAR"), {addr(3)}));
  // Without -u the password is read from standard input after the prompt that is checked below.
  Outcome reg = Run({"pelmar", "deploy", "-y"}, std::string(kVantorPassword) + "\n");
  ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
  EXPECT_TRUE(container(addr(3), "pelmar").second);
  EXPECT_THAT(reg.out, HasSubstr("Enter Vantor password: "));
  expectNoSecrets(reg);

  // destroy takes the input file (the Vantor password) away with the container.
  const std::string input = base + "/var/lib/quarn/pelmar/launcher/input-config.json";
  ASSERT_TRUE(onHostExists(addr(3), input));
  Run({"pelmar", "destroy", "-y"});
  EXPECT_EQ(container(addr(3), "pelmar").first, "");
  EXPECT_FALSE(onHostExists(addr(3), input));
}

// Dovrel: the fixed user on a dockerd host and on rootful Podman, its port and volume.
TEST_F(ProductDeployHostTest, DovrelArchiveAndRegistry) {
  touched = {addr(1), addr(3)};
  write("dovrel_manifest.yml", dovrelManifest(copyArchive("dovrel"), {addr(1)}));
  Outcome o = Run({"dovrel", "deploy", "-y", "-u", kVantorPassword});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(container(addr(1), "dovrel").second);
  EXPECT_FALSE(onHostExists(addr(1), base + "/var/lib/quarn/tmp/dovrel_image.tar.gz"));
  expectNoSecrets(o);

  write("dovrel_manifest.yml", dovrelManifest(env().Get("QH_IMAGE_DOVREL"), {addr(3)}));
  Outcome reg = Run({"dovrel", "deploy", "-y", "-u", kVantorPassword});
  ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
  EXPECT_TRUE(container(addr(3), "dovrel").second);
  for (const std::string& a : {addr(1), addr(3)}) {
    SCOPED_TRACE(a);
    // The same configured user on a dockerd host and on Podman; the value is compared as the
    // inspect output, newline included.
    EXPECT_EQ(onHost(a, "sudo docker inspect -f '{{.Config.User}}' dovrel"), "1370\n");
    EXPECT_THAT(onHost(a, "sudo docker volume ls --format '{{.Name}}'"), HasSubstr("secure-creds"));
  }
  expectNoSecrets(reg);
}

// Orvalt: its configuration folder reaches the container on both engines.
// An owner-only file keeps its mode, also over a wider copy left by an earlier deployment.
TEST_F(ProductDeployHostTest, OrvaltArchiveAndRegistry) {
  touched = {addr(2), addr(3)};
  write("orvalt-config/secret.key", "s3cret\n");
  // The key is owner-only and policies.json world-readable; both modes must survive the copy to
  // each host.
  fs::permissions(install / "orvalt-config/secret.key", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(install / "orvalt-config/policies.json", static_cast<fs::perms>(0644));
  const std::string hostCopy = base + "/var/lib/quarn/orvalt-config";
  // Host 2 gets an earlier world-readable copy of secret.key, 0644. After the deploy it must read
  // 600, so an existing wider file is narrowed again. Host 3 starts with no copy.
  onHost(addr(2), "mkdir -p " + lib::ShellQuote(hostCopy) + " && touch " +
                      lib::ShellQuote(hostCopy + "/secret.key") + " && chmod 0644 " +
                      lib::ShellQuote(hostCopy + "/secret.key"));
  write("orvalt_manifest.yml", orvaltManifest(copyArchive("orvalt"), {addr(2)}));
  Outcome o = Run({"orvalt", "deploy", "-y"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  write("orvalt_manifest.yml", orvaltManifest(env().Get("QH_IMAGE_ORVALT"), {addr(3)}));
  Outcome reg = Run({"orvalt", "deploy", "-y"});
  ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
  for (const std::string& a : {addr(2), addr(3)}) {
    SCOPED_TRACE(a);
    EXPECT_TRUE(container(a, "orvalt").second);
    // policyStatus LOADED in the health reply shows the configuration folder reached the running
    // container.
    EXPECT_THAT(onHost(a, "curl -s http://localhost:18089/api/health"),
                HasSubstr("\"policyStatus\":\"LOADED\""));
    EXPECT_EQ(statOf(a, hostCopy + "/secret.key", "%a"), "600");
    EXPECT_EQ(statOf(a, hostCopy + "/policies.json", "%a"), "644");
    EXPECT_EQ(onHost(a, "cat " + lib::ShellQuote(hostCopy + "/secret.key")), "s3cret\n");
  }
  EXPECT_THAT(auditLog(), HasSubstr("Deploy command has completed on " + addr(3)));
}

// Sarnex: the API key and the PFX password never show on a process list of the
// workstation or of the host, nor in any log; the key file is gone afterwards.
TEST_F(ProductDeployHostTest, SarnexKeepsItsSecretsOffProcessLists) {
  touched = {addr(1), addr(3)};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::string seen;
  // Polls a process list until `stop` is set and keeps every listing that holds the API key or the
  // PFX password. `seen` is shared by both threads and guarded by `mu`.
  auto watch = [&](std::function<std::string()> ps) {
    while (!stop) {
      std::string out = ps();
      std::lock_guard<std::mutex> g(mu);
      if (out.find(kApiKey) != std::string::npos || out.find(kPfxPassword) != std::string::npos) seen += out;
    }
  };
  // The program's own line holds the password it was given until its first steps overwrite it, a
  // moment after start: that line counts only from its second second on.
  const std::string self = exe;
  std::thread local([&] {
    watch([&] {
      // etimes comes before args, so each line is read as elapsed seconds, then the rest of the
      // line as the command.
      std::istringstream lines(RunTestCommand("ps -eo etimes=,args= 2>/dev/null"));
      std::string kept, line;
      while (std::getline(lines, line)) {
        std::istringstream words(line);
        long seconds = 0;
        std::string args;
        words >> seconds >> std::ws;
        std::getline(words, args);
        // The rfind at 0 matches the program started from this install; only its lines younger
        // than one second are skipped.
        if (seconds < 1 && args.rfind(self + " ", 0) == 0) continue;
        kept += args + "\n";
      }
      return kept;
    });
  });
  // Only host 1 is watched from here; the registry run on host 3 is checked through its logs and
  // leftover files.
  std::thread remote([&] { watch([&] { return onHost(addr(1), "ps -eo args"); }); });
  // Declared after both threads, so it is destroyed first. Its destructor stops and joins them
  // when the test ends or an ASSERT returns early. A std::thread still joinable when destroyed
  // calls std::terminate.
  struct Join {
    std::atomic<bool>& stop;
    std::thread& a;
    std::thread& b;
    ~Join() {
      stop = true;
      a.join();
      b.join();
    }
  } join{stop, local, remote};

  write("sx_manifest.yml", sarnexManifest(copyArchive("sarnex"), {addr(1)}));
  Outcome o = Run({"sarnex", "deploy", "-y", "-u", kPfxPassword});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  write("sx_manifest.yml", sarnexManifest(env().Get("QH_IMAGE_SARNEX"), {addr(3)}));
  Outcome reg = Run({"sarnex", "deploy", "-y"}, std::string(kPfxPassword) + "\n");
  ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
  for (const std::string& a : {addr(1), addr(3)}) {
    SCOPED_TRACE(a);
    EXPECT_TRUE(container(a, "sarnex").second);
    const std::string logs = onHost(a, "sudo docker logs sarnex 2>&1");
    EXPECT_THAT(logs, HasSubstr("API_KEY is set"));
    // The container found all three inputs; the loop below then requires those files gone from the
    // host.
    EXPECT_THAT(logs, HasSubstr("conf=found pfx=found pac=found"));
    for (const char* f : {"sarnex.env", "quarn.conf", "api.p12", "proxy.pac"})
      EXPECT_FALSE(onHostExists(a, base + "/var/lib/quarn/" + f)) << f;
  }
  EXPECT_THAT(auditLog(), HasSubstr("Deploy Sarnex command has completed on " + addr(3)));
  EXPECT_THAT(reg.err, HasSubstr("Capture Auth proxy not configured on " + addr(3)));
  expectNoSecrets(o);
  expectNoSecrets(reg);
  // The watchers still run until `join` is destroyed, so `seen` is read under the lock.
  std::lock_guard<std::mutex> g(mu);
  EXPECT_EQ(seen, "");
}

// A user written as ${NAME} in the manifest, with the working folder below "$HOME":
// every product deploys as that user, into its real home, with its folders owned by it.
TEST_F(ProductDeployHostTest, UsersWrittenAsVariablesPerProduct) {
  touched = {addr(2)};
  const std::string user = env().Get("QH_USER_SUDO");
  ScopedEnv named("QUARN_PDEPLOY_USER", user);
  const std::string home = "/home/" + user + "/";
  ASSERT_EQ(base.rfind(home, 0), 0u);
  auto viaVariable = [&](const std::string& text) {
    return replaced(replaced(text, "ssh_user: " + user, "ssh_user: \"${QUARN_PDEPLOY_USER}\""),
                    "global_base_dir: " + base, "global_base_dir: $HOME/" + base.substr(home.size()));
  };
  const std::string group = TrimSpace(onHost(addr(2), "id -gn"));
  const std::string shared = base + "/var/lib/quarn";
  struct Case {
    // `owned` is the path checked on the host and `owner` its expected user:group; the group
    // differs per product.
    std::string product, file, manifest, owned, owner;
  };
  const std::vector<Case> cases = {
      {"pelmar", "pelmar_manifest.yml", pelmarManifest(env().Get("QH_IMAGE_PELMAR"), {addr(2)}),
       shared + "/pelmar/revoke_port_redirect.sh", user + ":users"},
      {"dovrel", "dovrel_manifest.yml", dovrelManifest(env().Get("QH_IMAGE_DOVREL"), {addr(2)}),
       shared + "/tmp", user + ":root"},
      {"orvalt", "orvalt_manifest.yml", orvaltManifest(env().Get("QH_IMAGE_ORVALT"), {addr(2)}),
       shared + "/orvalt-config", user + ":root"},
      {"sarnex", "sx_manifest.yml", sarnexManifest(env().Get("QH_IMAGE_SARNEX"), {addr(2)}), shared,
       user + ":" + group},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    write(c.file, viaVariable(c.manifest));
    std::vector<std::string> args = {c.product, "deploy", "-y"};
    // Orvalt takes no password, so only the other three get -u.
    if (c.product != "orvalt") args.insert(args.end(), {"-u", kVantorPassword});
    Outcome o = Run(args);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(container(addr(2), c.product).second);
    EXPECT_EQ(statOf(addr(2), c.owned, "%U:%G"), c.owner);
    // This literal path would exist only if the variable had been used without being expanded.
    EXPECT_FALSE(onHostExists(addr(2), "/home/${QUARN_PDEPLOY_USER}"));
    // One product at a time: their published ports do not meet.
    onHost(addr(2), "sudo docker rm -f " + c.product + " >/dev/null 2>&1; true");
  }
}

// Both hosts get `base` first. The good dry run selects host 1 with -p but must still report host
// 2, ask for no password and start no container. The later cases reuse the same install folder, so
// policies.json stays removed once the Orvalt case deletes it.
TEST_F(ProductDeployHostTest, DryRunVerdicts) {
  touched = {addr(1), addr(2)};
  for (const std::string& a : touched) onHost(a, "mkdir -p " + lib::ShellQuote(base));
  // Every manifest host is examined, also one that -p does not select.
  write("dovrel_manifest.yml", dovrelManifest(copyArchive("dovrel"), {addr(1), addr(2)}));
  Outcome good = Run({"dovrel", "deploy", "--dry-run", "-p", addr(1)});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_THAT(good.err, HasSubstr("✓ Dovrel container image location verified"));
  EXPECT_THAT(good.err, HasSubstr("✓ Deployment values validated successfully"));
  EXPECT_THAT(good.err, HasSubstr("✓ All checks have passed. Manifest and hosts are good to deploy!"));
  EXPECT_THAT(good.err, HasSubstr(addr(2)));
  EXPECT_THAT(good.out, Not(HasSubstr("Enter Vantor password")));
  EXPECT_EQ(container(addr(1), "dovrel").first, "");

  // An archive the deploy would refuse fails the dry run.
  writeTarGz(install / "images/notags.tar.gz", {{"manifest.json", R"([{"Config":"c.json","RepoTags":[]}])"}});
  write("dovrel_manifest.yml", dovrelManifest("notags.tar.gz", {addr(1)}));
  Outcome badImage = Run({"dovrel", "deploy", "-d"});
  EXPECT_EQ(badImage.status, 1);
  EXPECT_THAT(badImage.err, HasSubstr("✗ Dovrel container image verification failed"));

  // Orvalt without policies.json.
  fs::remove(install / "orvalt-config/policies.json");
  write("orvalt_manifest.yml", orvaltManifest(copyArchive("orvalt"), {addr(1)}));
  Outcome noPolicies = Run({"orvalt", "deploy", "-d"});
  EXPECT_EQ(noPolicies.status, 1);
  EXPECT_THAT(noPolicies.err, HasSubstr("✗ Policies.json validation failed"));

  // Sarnex examines only the selected hosts: none selected, all passed.
  write("sx_manifest.yml", sarnexManifest(env().Get("QH_IMAGE_SARNEX"), {addr(1)}));
  // The -p address matches no manifest host, so Sarnex has nothing to examine and passes.
  Outcome none = Run({"sarnex", "deploy", "-d", "-p", "10.77.7.99"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_THAT(none.err, HasSubstr("✓ All checks have passed."));
}

// A host that cannot be reached: the connection failure is one line of its own, and
// the closing "Deployment failed" does not repeat its cause.
TEST_F(ProductDeployHostTest, ConnectionFailureShownOnce) {
  // The connection fails before the image is used, so the Pelmar archive name also serves the
  // Dovrel manifest.
  const std::string archive = copyArchive("pelmar");
  for (const std::string product : {"pelmar", "dovrel"}) {
    SCOPED_TRACE(product);
    write(product + "_manifest.yml", product == "pelmar" ? pelmarManifest(archive, {"10.77.7.99"})
                                                         : dovrelManifest(archive, {"10.77.7.99"}));
    Outcome o = Run({product, "deploy", "-y", "-u", kVantorPassword});
    EXPECT_EQ(o.status, 1) << o.err;
    const std::string head = "Failed to create client: ";
    // The cause is the rest of the single "Failed to create client: " line on standard output. For
    // "Failed to create client: <cause>\n" it is <cause>, which must not be repeated on standard
    // error.
    const size_t line = o.out.find(head);
    ASSERT_NE(line, std::string::npos) << o.out;
    EXPECT_EQ(o.out.find(head, line + 1), std::string::npos) << o.out;
    const size_t end = o.out.find('\n', line);
    ASSERT_NE(end, std::string::npos) << o.out;
    const std::string cause = o.out.substr(line + head.size(), end - line - head.size());
    EXPECT_THAT(o.err, HasSubstr("Deployment failed"));
    EXPECT_THAT(o.err, Not(HasSubstr(cause)));
  }
}

// Refusals found before the first host touch nothing; mistakes found on the host (an
// image that does not load, a working folder below a file, a Dovrel host whose set-up
// was not run) fail it before a running container of the product's name is removed.
TEST_F(ProductDeployHostTest, RefusalsLeaveARunningContainerAlone) {
  touched = {addr(1)};
  const std::vector<std::string> names = {"pelmar", "dovrel", "orvalt", "sarnex"};
  std::map<std::string, std::string> sentinels;
  for (const std::string& name : names) {
    onHost(addr(1), "sudo docker rm -f " + name + " >/dev/null 2>&1; sudo docker run -d --name " + name +
                        " " + lib::ShellQuote(env().Get("QH_IMAGE_PELMAR")) + " >/dev/null");
    const auto [id, running] = container(addr(1), name);
    ASSERT_TRUE(running) << name;
    sentinels[name] = id;
  }
  // A working folder below a plain file.
  onHost(addr(1), "mkdir -p " + lib::ShellQuote(base) + " && touch " + lib::ShellQuote(base + "/plain"));
  const std::string belowFile = replaced(pelmarManifest(env().Get("QH_IMAGE_PELMAR"), {addr(1)}),
                                         "global_base_dir: " + base, "global_base_dir: " + base + "/plain");
  // Three bad archives: no manifest.json, a manifest with no tags, and one naming a layer l.tar
  // that the archive does not hold.
  writeTarGz(install / "images/nomanifest.tar.gz", {{"repositories", "{}"}});
  writeTarGz(install / "images/notags.tar.gz", {{"manifest.json", R"([{"Config":"c.json","RepoTags":[]}])"}});
  writeTarGz(
      install / "images/broken.tar.gz",
      {{"manifest.json", R"([{"Config":"c.json","RepoTags":["pelmar-broken:1.0"],"Layers":["l.tar"]}])"}});
  const std::string archive = copyArchive("pelmar");
  // opt_param appends `; touch` of this path; the path must never appear, so the second command
  // never ran.
  const std::string marker = base + "-opt-param-ran";

  struct Case {
    std::string name, file, manifest;
    std::vector<std::string> args;
    std::string want;
    bool reachesHost;
  };
  const std::vector<Case> cases = {
      {"no manifest.json",
       "pelmar_manifest.yml",
       pelmarManifest("nomanifest.tar.gz", {addr(1)}),
       {},
       "Failed to inspect image",
       false},
      {"no tag",
       "pelmar_manifest.yml",
       pelmarManifest("notags.tar.gz", {addr(1)}),
       {},
       "Failed to inspect image",
       false},
      {"empty selection",
       "pelmar_manifest.yml",
       pelmarManifest(archive, {addr(1)}),
       {"-p", "10.77.7.99"},
       "No node-number/host match the search criteria. Exiting",
       false},
      {"missing CA file",
       "pelmar_manifest.yml",
       pelmarManifest(archive, {addr(1)}) + "ca_cert_files: nosuch.pem\n",
       {},
       "CA cert files validation failed",
       false},
      {"opt_param with a second command",
       "pelmar_manifest.yml",
       pelmarManifest(archive, {addr(1)}, "  opt_param: -e A=1; touch " + marker + "\n"),
       {},
       "the opt_param field is refused",
       false},
      {"Orvalt by Ansible",
       "orvalt_manifest.yml",
       orvaltManifest(archive, {addr(1)}, "ansible"),
       {},
       "deployment type not supported",
       false},
      {"Sarnex by Ansible",
       "sx_manifest.yml",
       sarnexManifest(archive, {addr(1)}, "ansible"),
       {},
       "deployment type not supported",
       false},
      {"log size the container engine refuses",
       "dovrel_manifest.yml",
       replaced(dovrelManifest(archive, {addr(1)}), "max_size: \"10M\"", "max_size: \"10XB\""),
       {},
       "invalid max_size",
       false},
      {"PFX file that is not there",
       "sx_manifest.yml",
       replaced(sarnexManifest(env().Get("QH_IMAGE_SARNEX"), {addr(1)}), "api.pfx", "missing.pfx"),
       {},
       "unable to read " + (install / "missing.pfx"),
       false},
      {"working folder below a file",
       "pelmar_manifest.yml",
       belowFile,
       {},
       "cannot be used: " + base + "/plain is not a folder",
       false},
      {"Dovrel host whose set-up script was not run",
       "dovrel_manifest.yml",
       withPermissions(dovrelManifest(env().Get("QH_IMAGE_DOVREL"), {addr(1)}),
                       "  system:\n    no_sudo: true\n"),
       {},
       "the Dovrel setup script has not been run on host " + addr(1) + ": the folder " + base +
           "/var/lib/quarn/dovrel is missing",
       false},
      {"image that does not load",
       "pelmar_manifest.yml",
       pelmarManifest("broken.tar.gz", {addr(1)}),
       {},
       "failed to load Pelmar container image in the host (" + addr(1) + ")",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file, c.manifest);
    // The product follows from the manifest file each case writes.
    const std::string product = c.file == "orvalt_manifest.yml"   ? "orvalt"
                                : c.file == "sx_manifest.yml"     ? "sarnex"
                                : c.file == "dovrel_manifest.yml" ? "dovrel"
                                                                  : "pelmar";
    // Orvalt gets no -u; the others get the password so no prompt can come before the refusal.
    std::vector<std::string> args = {product, "deploy", "-y", "-u", kVantorPassword};
    if (product == "orvalt") args = {product, "deploy", "-y"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = Run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.err, HasSubstr(c.want));
    for (const std::string& name : names) {
      auto [id, running] = container(addr(1), name);
      EXPECT_EQ(id, sentinels[name]) << name;
      EXPECT_TRUE(running) << name;
    }
    EXPECT_EQ(onHostExists(addr(1), base + "/var/lib/quarn"), c.reachesHost);
    EXPECT_FALSE(onHostExists(addr(1), marker));
    EXPECT_THAT(o.out, Not(HasSubstr("Enter Vantor password")));
    expectNoSecrets(o);
  }
}

// The workstation itself: the archive is loaded from its own path, nothing copied.
TEST_F(ProductDeployHostTest, OrvaltOnTheWorkstation) {
  // Runs only where the host setup offers a dockerd on the workstation. DOCKER_HOST points this
  // test's docker calls at it, and the deployed program at it as well.
  if (!env().Has("QH_LOCAL_DOCKER_HOST")) GTEST_SKIP() << "the test hosts offer no local dockerd";
  ScopedEnv dh("DOCKER_HOST", env().Get("QH_LOCAL_DOCKER_HOST"));
  auto local = [&](const std::string& cmd) { return RunTestCommand("docker " + cmd + " 2>&1"); };
  local("rm -f orvalt");
  TempDir localBase("quarn-pdeploy-local");
  // `base` now points into a local temporary folder, and the manifest host is 127.0.0.1. `touched`
  // stays empty, so TearDown changes no remote host.
  base = localBase.path();
  write("orvalt-config/secret.key", "s3cret\n");
  fs::permissions(install / "orvalt-config/secret.key", fs::perms::owner_read | fs::perms::owner_write);
  write("orvalt_manifest.yml", orvaltManifest(copyArchive("orvalt"), {"127.0.0.1"}));
  Outcome o = Run({"orvalt", "deploy", "-y"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(local("inspect -f '{{.State.Running}}' orvalt"), "true\n");
  EXPECT_TRUE(fs::exists(base + "/var/lib/quarn/orvalt-config/policies.json"));
  // The copy keeps the owner-only mode of the file in the install folder.
  EXPECT_EQ(fs::status(base + "/var/lib/quarn/orvalt-config/secret.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The image was loaded from its own path: no copy in tmp and no copying message in the main log.
  EXPECT_FALSE(fs::exists(base + "/var/lib/quarn/tmp/orvalt_image.tar.gz"));
  EXPECT_THAT(mainLog(), Not(HasSubstr("Copying Orvalt container image to remote")));
  local("rm -f orvalt");
  local("rmi " + env().Get("QH_ARCHIVE_ORVALT_REF"));
  // sudo removes what the deploy left under var; the TempDir cleans up the rest.
  RunTestCommand("sudo rm -rf " + lib::ShellQuote(base + "/var"));
}

// ---- The whole readiness poll, on a fake clock, in this process -----------------------------

using ::quarn::testsupport::MainThreadClock;
using ::quarn::testsupport::NullBuf;

// A Pelmar host that never comes up: its log bundle is downloaded, its container
// destroyed, the next host is never touched, and the run fails.
TEST_F(ProductDeployHostTest, ANeverReadyHostIsDestroyedAndStopsTheRun) {
  touched = {addr(1), addr(2)};
  // Points the code under test at this install folder; reset to "" after the call.
  constants::SetInstallDirForTest(install.path());
  MainThreadClock clock;
  ScopedClock scopedClock(&clock);
  NullBuf nullBuf;
  std::ostream nullOut(&nullBuf);
  // Console output goes through the ScopedStreams for this scope, the second stream into nullOut,
  // which discards it.
  console::ScopedStreams streams(nullptr, &nullOut);
  // Captures log entries by logger name ("audit", "main") for the checks at the end.
  logging::testing::CaptureScope logs;
  lib::ResetAutoAcceptPromptsForTest();

  write("pelmar_manifest.yml", pelmarManifest(env().Get("QH_IMAGE_PELMAR"), {addr(1), addr(2)},
                                              "  opt_param: -e PELMAR_UP_DELAY=never\n"));
  Result<ProductDeployManifest> m =
      LoadProductDeployManifest(pelmar::Record(), install / "pelmar_manifest.yml");
  ASSERT_TRUE(m.ok()) << m.error().Message();
  // The state is held per product and reused, so it is reset before this test's flags are set.
  product::DeployState& state = ProductDeployState(pelmar::Record());
  state = product::DeployState();
  state.imageFromRegistry = true;
  state.yes = true;
  state.quiet = true;
  lib::Vantor vantor = m->vantor;
  // The password is set directly, so nothing is read from a prompt.
  vantor.Password = "cHc=";

  // A fatal log entry throws here instead of ending the process, so EXPECT_NO_THROW catches it.
  // The hook and the install folder are reset before any ASSERT can return early.
  logging::testing::SetFatalHook([](int) { throw std::runtime_error("fatal log entry"); });
  const auto start = clock.Now();
  Error err;
  EXPECT_NO_THROW(err = DeployProductSSH(*m, m->hosts, m->imageName, m->imageName, vantor));
  logging::testing::SetFatalHook(nullptr);
  constants::SetInstallDirForTest("");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "deployment not up within max timeout of 3 minutes");
  // The fake clock must have moved at least 210 seconds, so the run gave up only after the full
  // wait, not early.
  EXPECT_GE(clock.Now() - start, std::chrono::seconds(30 + 180));

  // The container's log folder was downloaded before the container went.
  bool bundle = false;
  for (const auto& e : fs::directory_iterator(install / "logs"))
    bundle = bundle || e.path().filename().string().rfind("pelmar_logs_dir." + addr(1), 0) == 0;
  EXPECT_TRUE(bundle);
  EXPECT_EQ(container(addr(1), "pelmar").first, "");
  EXPECT_TRUE(
      logs.Has("audit", logging::Level::Error, "Pelmar: Deploy command execution failed on " + addr(1)));
  // No `base` and no "Preparing" message for host 2 show the run stopped before the second host.
  EXPECT_FALSE(onHostExists(addr(2), base));
  for (const std::string& msg : logs.Messages("main"))
    EXPECT_THAT(msg, Not(HasSubstr("Preparing for Pelmar container deployment on " + addr(2))));
}

}  // namespace
}  // namespace quarn::cmd

// The SSH engine of the Ferrow deployment against recording fake clients, on a fake
// clock (the 5 s, 30 s and 180 s waits pass at once): host order, the replacement of
// an old container, the credentials hand-over, routes, layer-3 options, the failure
// paths and the script decisions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cmd/ferrow/deploySSH.h"
#include "cmd/support.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/manifest.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"
#include "quarnLib/model.h"
#include "support/mainThreadClock.h"

namespace quarn::cmd {
namespace {

using logging::Level;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::ExitCalled;
using testsupport::ExitHooks;
using testsupport::TempDir;
using namespace std::chrono_literals;

// Wraps an inner error like the clients' own error for a command that exited with status 1.
const Error kExit1 = Errorf("failed to execute command: %w", NewError("Process exited with status 1"));
// Inspection answer for a container that is running, exited with code 0 and was not restarted.
const char* kRunning = R"([{"State":{"Running":true,"ExitCode":0},"RestartCount":0}])";
// Answers of the service status command that the deployment polls: kUp ends the wait at the first
// poll, and kDown never does.
const char* kUp = R"({"version":"25.03.0.1","serviceStatus":"up"})";
const char* kDown = R"({"version":"25.03.0.1","serviceStatus":"down"})";
// Passed as both the image source and the image name wherever no archive is loaded.
const char* kImage = "ferrow:25.03.0.1";

using ::quarn::testsupport::MainThreadClock;
using ::quarn::testsupport::NullBuf;

lib::ContainerHost host(const std::string& address, const std::string& role) {
  lib::ContainerHost h;
  h.Address = address;
  h.ServerRole = role;
  h.SSHUser = "admin";
  h.HostWorkingDir = "/srv/fr";
  return h;
}

class DeploySSHTest : public ::testing::Test {
 protected:
  // The install dir gets the logs folder, where fetched log bundles land, and a certs folder. The
  // shared deploy state is reset because it holds the CA cert list and the archive flag across
  // calls.
  void SetUp() override {
    std::filesystem::create_directories(install.Join("logs"));
    std::filesystem::create_directories(install.Join("certs"));
    constants::SetInstallDirForTest(install.path());
    lib::ResetAutoAcceptPromptsForTest();
    CurrentFerrowDeployState() = FerrowDeployState();
    m.FerrowServer.ImageName = kImage;
    m.FerrowServer.PerfTune = "0";
    vantor.Url = "https://vantor.example.com";
    vantor.FerrowConfigId = "cfg-1";
    vantor.BasicAuth.Username = "api";
    vantor.BasicAuth.Password = "Vantor-pw-123";
    commonRules();
  }
  // A host where the image is present and the service comes up at the first check.
  void commonRules() {
    script->On("test -d", "Dir exists\n");
    script->On("image ls --format", std::string(kImage) + "\n");
    script->On("id -gn", "admin\n");
    // Answers the existence check that follows the log dump, so the dump counts as written.
    script->On(" logs vpnserver > ", "File exists\n");
    // Output of a successful stop-and-remove, one name per command.
    script->On("stop -t 10 vpnserver; sudo docker rm vpnserver", "vpnserver\nvpnserver\n");
    script->On("vpnreport stat --json", kUp);
  }
  // Starts over with a fresh script: rules added before commonRules() take precedence.
  void freshScript() {
    factory.reset();  // its end restores the real factory
    script = std::make_shared<lib::FakeClientScript>();
    factory = std::make_unique<lib::ScopedClientFactory>(lib::FakeClientFactory(script));
  }
  // Clears the install-dir override and the shared state, so no later test sees this test's temp
  // dir or flags.
  void TearDown() override {
    constants::SetInstallDirForTest("");
    lib::ResetAutoAcceptPromptsForTest();
    CurrentFerrowDeployState() = FerrowDeployState();
  }
  // No container of the name on `address` before the deployment (its first inspection).
  void noOldContainer(const std::string& address) {
    // The trailing 1 limits the rule to the first inspection. Later inspections fall through to
    // containerRuns' rule.
    script->OnHost(address, "inspect vpnserver", "Error: No such object: vpnserver", kExit1, 1);
  }
  // Without noOldContainer, this rule also answers the first inspection, so the deployment sees an
  // old running container; AnOldContainerIsReplaced relies on that.
  void containerRuns() { script->On("inspect vpnserver", kRunning); }
  // Addresses in connection order, repeats kept, so a second client to the same host shows up
  // twice.
  std::vector<std::string> hostsConnected() const {
    std::vector<std::string> out;
    for (const lib::ContainerHost& h : script->ConnectedHosts()) out.push_back(h.Address);
    return out;
  }
  // The first streamed command on a host is the container start line. An empty result means the
  // host was never started.
  std::string startLineOn(const std::string& address) const {
    for (const lib::FakeCall& c : script->Calls())
      if (c.host == address && c.op == "ExecCmdWithStreaming") return c.arg;
    return "";
  }
  std::vector<lib::FakeCall> callsOf(const std::string& op) const {
    std::vector<lib::FakeCall> out;
    for (const lib::FakeCall& c : script->Calls())
      if (c.op == op) out.push_back(c);
    return out;
  }

  TempDir install;
  MainThreadClock clock;
  // Waits advance the fake clock instead of sleeping, and clock.Slept() and clock.Now() measure
  // them.
  ScopedClock scopedClock{&clock};
  NullBuf nullBuf;
  std::ostream nullOut{&nullBuf};
  std::istringstream input;
  // Prompts read their answers from input, and console output is discarded.
  console::ScopedStreams streams{&input, &nullOut};
  // Process exits become the ExitCalled exception that the last test expects.
  ExitHooks exitHooks;
  std::shared_ptr<lib::FakeClientScript> script = std::make_shared<lib::FakeClientScript>();
  // Held by pointer so freshScript can destroy it before replacing the script.
  std::unique_ptr<lib::ScopedClientFactory> factory =
      std::make_unique<lib::ScopedClientFactory>(lib::FakeClientFactory(script));
  logging::testing::CaptureScope logs;
  manifest::Manifest m;
  lib::Vantor vantor;
};

TEST_F(DeploySSHTest, BackEndsFirstEachHostStartedAndCleanedUp) {
  noOldContainer("10.0.0.1");
  noOldContainer("10.0.0.2");
  containerRuns();
  Error err = DeploySSH({host("10.0.0.1", "1"), host("10.0.0.2", "2")}, kImage, kImage, 0, m, vantor);
  ASSERT_FALSE(err) << err.Message();

  // The list is given as role 1 then role 2, yet role 2 is connected first. The CASCADE value in
  // each start line equals that host's role.
  EXPECT_THAT(hostsConnected(), ElementsAre("10.0.0.2", "10.0.0.1"));
  EXPECT_TRUE(
      logs.Has("main", Level::Info,
               "Deployment will proceed in cascade mode order: Backend containers first [10.0.0.2], then "
               "Frontend containers [10.0.0.1]"));
  EXPECT_THAT(startLineOn("10.0.0.2"),
              AllOf(StartsWith("sudo docker run --restart=always "), HasSubstr("-e CASCADE=2 "),
                    HasSubstr("-e MULTI_FERROW_ID=cfg-1 "), HasSubstr("-d ferrow:25.03.0.1 ")));
  EXPECT_THAT(startLineOn("10.0.0.1"), HasSubstr("-e CASCADE=1 "));
  // quarn.conf goes over as an owner-only file and is removed after the start.
  std::vector<lib::FakeCall> copies = callsOf("ScpCopy");
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].arg2, "/srv/fr/var/lib/quarn/quarn.conf");
  // One quarn.conf copy per host, each with mode 0600.
  EXPECT_EQ(copies[0].mode, 0600u);
  EXPECT_THAT(script->CommandsOn("10.0.0.2"),
              Contains(HasSubstr("test -f /srv/fr/var/lib/quarn/quarn.conf")));
  // The local shared-info file used for the copy is gone after the run.
  EXPECT_FALSE(std::filesystem::exists(install.Join(".shared")));
  // No old container: nothing stopped or removed, and the image was not loaded again.
  EXPECT_THAT(script->Commands(), Not(Contains(HasSubstr("container rm --force"))));
  EXPECT_THAT(script->Commands(), Not(Contains(HasSubstr("image load"))));
  EXPECT_EQ(logs.Messages("audit"), (std::vector<std::string>{"Deploy command has completed on 10.0.0.2",
                                                              "Deploy command has completed on 10.0.0.1"}));
  // Each of the two hosts waits at least 30 s plus 5 s: 2 × 35 s = 70 s.
  EXPECT_GE(clock.Slept(), 2 * (30s + 5s));
  EXPECT_EQ(script->OpenClients(), 0);
  // The Vantor password appears in no log record.
  for (const auto& r : logs.Records()) EXPECT_THAT(r.entry.message, Not(HasSubstr("Vantor-pw-123")));
}

// A container of the name, running or not, is stopped, cleaned and removed first.
TEST_F(DeploySSHTest, AnOldContainerIsReplaced) {
  containerRuns();
  ASSERT_FALSE(DeploySSH({host("10.0.0.1", "0")}, kImage, kImage, 0, m, vantor));
  std::vector<std::string> cmds = script->Commands();
  // Index of the first command that contains the part, or -1 if none does.
  auto at = [&](const std::string& part) {
    for (size_t i = 0; i < cmds.size(); ++i)
      if (cmds[i].find(part) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  EXPECT_EQ(cmds[at("container stop")], "sudo docker container stop -t 5 vpnserver >/dev/null 2>&1");
  EXPECT_EQ(cmds[at("container rm")], "sudo docker container rm --force vpnserver >/dev/null 2>&1");
  // The order is stop, config clean-up, remove, then run. Removing before the clean-up or starting
  // before the removal would fail these checks.
  EXPECT_LT(at("container stop"), at("vpn_config"));
  EXPECT_LT(at("vpn_config"), at("container rm"));
  EXPECT_LT(at("container rm"), at("docker run"));
}

// The service never reports up: the log bundle is fetched, the container destroyed,
// the run stops and the next host is not touched.
TEST_F(DeploySSHTest, ANeverReadyHostStopsTheRun) {
  freshScript();
  script->OnHost("10.0.0.2", "vpnreport stat --json", kDown);
  commonRules();
  containerRuns();
  const auto start = clock.Now();
  Error err = DeploySSH({host("10.0.0.1", "0"), host("10.0.0.2", "2")}, kImage, kImage, 0, m, vantor);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "deployment not up within max timeout of 3 minutes");
  // The 30 s wait before polling plus the full 180 s limit.
  EXPECT_GE(clock.Now() - start, 30s + 180s);

  EXPECT_THAT(hostsConnected(), ElementsAre("10.0.0.2", "10.0.0.2"));  // the destroy opens its own
  EXPECT_TRUE(
      logs.Has("main", Level::Error,
               "Ferrow container deployment has encountered an error during startup. Fetching logs to check "
               "for errors"));
  std::vector<lib::FakeCall> bundles = callsOf("ScpCopyFromRemote");
  ASSERT_EQ(bundles.size(), 1u);
  // The local bundle name carries the host address, so bundles from different hosts do not
  // overwrite each other.
  EXPECT_EQ(bundles[0].arg, install.Join("logs/vpnserver.10.0.0.2.log.tar.gz"));
  EXPECT_EQ(bundles[0].arg2, "/srv/fr/var/lib/quarn/tmp/vpnserver.log.tar.gz");
  EXPECT_THAT(script->CommandsOn("10.0.0.2"),
              Contains("sudo docker stop -t 10 vpnserver; sudo docker rm vpnserver"));
  EXPECT_TRUE(logs.Has("audit", Level::Info, "Ferrow container was destroyed on 10.0.0.2"));
  EXPECT_TRUE(logs.Has("audit", Level::Error, "Deploy command execution failed on 10.0.0.2"));
  EXPECT_TRUE(script->CommandsOn("10.0.0.1").empty());
}

// A container that is not running after the wait is left as it is, with its logs fetched.
TEST_F(DeploySSHTest, ANotRunningContainerIsLeftInPlace) {
  noOldContainer("10.0.0.1");
  // Not running after three restarts fails the host. Its logs are fetched, but the container is
  // not removed.
  script->On("inspect vpnserver", R"([{"State":{"Running":false,"ExitCode":1},"RestartCount":3}])");
  Error err = DeploySSH({host("10.0.0.1", "0")}, kImage, kImage, 0, m, vantor);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Ferrow container not running");
  EXPECT_EQ(callsOf("ScpCopyFromRemote").size(), 1u);
  EXPECT_THAT(script->Commands(), Not(Contains(HasSubstr("docker rm"))));
}

// A failed image load fails the host before an old container is touched.
TEST_F(DeploySSHTest, AFailedLoadKeepsTheRunningContainer) {
  // Set before freshScript so the deployment treats its image argument as an archive to copy and
  // load.
  CurrentFerrowDeployState().imageFromArchive = true;
  freshScript();
  script->On("test -d", "Dir exists\n");
  // The image list lacks kImage, so the archive must be loaded.
  script->On("image ls --format", "other:1\n");
  script->On("df --output=avail", "10485760\n");
  script->On("gunzip -c", "Error: open /var/lib/docker/tmp/x: no space left on device\n", kExit1);
  containerRuns();
  Error err =
      DeploySSH({host("10.0.0.1", "2"), host("10.0.0.2", "1")}, "/local/fr.tar.gz", kImage, 0, m, vantor);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), StartsWith("failed to load Ferrow container image in the host (10.0.0.1): "));
  std::vector<lib::FakeCall> copies = callsOf("ScpCopy");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].arg, "/local/fr.tar.gz");
  EXPECT_EQ(copies[0].arg2, "/srv/fr/var/lib/quarn/tmp/fr_image.tar.gz");
  EXPECT_TRUE(copies[0].flag);
  for (const std::string& c : script->Commands()) {
    EXPECT_THAT(c, Not(HasSubstr("stop")));
    EXPECT_THAT(c, Not(HasSubstr(" rm ")));
    EXPECT_THAT(c, Not(HasSubstr("docker run")));
  }
  // The copied archive's path on the host is checked after the failed load.
  EXPECT_THAT(script->Commands(), Contains(HasSubstr("test -f /srv/fr/var/lib/quarn/tmp/fr_image.tar.gz")));
  EXPECT_TRUE(script->CommandsOn("10.0.0.2").empty());
}

// Mistakes that need no host stop the run before the first host.
TEST_F(DeploySSHTest, LocalMistakesStopBeforeAnyHost) {
  lib::Vantor blank = vantor;
  // A config id of only a space counts as missing when the group id is also empty.
  blank.FerrowConfigId = " ";
  blank.GroupId = "";
  Error err = DeploySSH({host("10.0.0.1", "0")}, kImage, kImage, 0, m, blank);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Please provide either ferrow_config_id or group_id in the manifest. Deployment cancelled.");

  CurrentFerrowDeployState().caCertFileList = {"missing.pem"};
  err = DeploySSH({host("10.0.0.1", "0")}, kImage, kImage, 0, m, vantor);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), StartsWith("CA cert files validation failed: "));

  testsupport::TempDir certs;
  // A file that exists but holds no certificate block fails the same validation as a missing file.
  CurrentFerrowDeployState().caCertFileList = {certs.Write("empty.pem", "no certificate here\n")};
  err = DeploySSH({host("10.0.0.1", "0")}, kImage, kImage, 0, m, vantor);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), StartsWith("CA cert files validation failed: "));
  // None of the three mistakes connected to any host.
  EXPECT_TRUE(script->ConnectedHosts().empty());
}

TEST_F(DeploySSHTest, CACertificatesGoToTheContainer) {
  containerRuns();
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";
  // A file with a certificate block, under the install's certs folder, passes validation and shows
  // up as ADD_CA_CERT in the start line.
  CurrentFerrowDeployState().caCertFileList = {install.Write("certs/ca.pem", pem)};
  ASSERT_FALSE(DeploySSH({host("10.0.0.1", "0")}, kImage, kImage, 0, m, vantor));
  EXPECT_THAT(startLineOn("10.0.0.1"), HasSubstr("-e ADD_CA_CERT="));
}

TEST_F(DeploySSHTest, LocalRouteForTheSubnetRange) {
  containerRuns();
  lib::ContainerHost h = host("10.0.0.1", "2");
  h.SubnetRange = *lib::ParseCIDR("10.99.0.0/24");
  script->On("ping -c 4", "64 bytes from 10.99.0.1: icmp_seq=1 ttl=64\n");
  ASSERT_FALSE(DeploySSH({h}, kImage, kImage, 0, m, vantor));
  EXPECT_THAT(script->Commands(), Contains("sudo ip -4 route add local 10.99.0.0/24 dev lo"));
  EXPECT_THAT(script->Commands(), Contains("ping -c 4 10.99.0.1"));
  EXPECT_THAT(startLineOn("10.0.0.1"), HasSubstr("-e SUBNET_RANGE=10.99.0.0/24 "));
  std::vector<lib::FakeCall> copies = callsOf("ScpCopy");
  ASSERT_EQ(copies.size(), 2u);
  // The route-removal script is the second copy, after quarn.conf.
  EXPECT_EQ(copies[1].arg2, "/srv/fr/var/lib/quarn/del_route.sh");

  // A route that exists already: an empty SUBNET_RANGE and no route-removal script.
  freshScript();
  // "File exists" with status 1 is not a failure. The deployment goes on with an empty
  // SUBNET_RANGE and copies no removal script.
  script->On("route add", "RTNETLINK answers: File exists\n", kExit1);
  commonRules();
  containerRuns();
  ASSERT_FALSE(DeploySSH({h}, kImage, kImage, 0, m, vantor));
  EXPECT_THAT(startLineOn("10.0.0.1"), HasSubstr("-e SUBNET_RANGE= "));
  EXPECT_EQ(callsOf("ScpCopy").size(), 1u);
  EXPECT_TRUE(logs.Has("main", Level::Info, "Deployment will continue with empty value for subnet_range"));
}

// Layer-3 mode: the back end gets the script, the options and the reboot hints; the
// front end gets the checks but neither script nor options.
TEST_F(DeploySSHTest, LayerThreeModeByRole) {
  // Auto-accept answers the run-wide script question without reading input.
  lib::EnableAutoAcceptPrompts();
  containerRuns();
  m.FerrowServer.PerfTune = "1";
  m.FerrowServer.EnableL3Vpn = "1";
  // A failing lsmod means the tun module is not loaded, which triggers the warning for the back
  // end only.
  script->On("lsmod", "", kExit1);
  script->On("/dev/net/tun", "exists\n");
  ASSERT_FALSE(DeploySSH({host("10.0.0.1", "1"), host("10.0.0.2", "2")}, kImage, kImage, 0, m, vantor));
  EXPECT_THAT(startLineOn("10.0.0.2"),
              HasSubstr("-e L3_VPN_MODE=1 --device=/dev/net/tun:/dev/net/tun:rwm -d ferrow:25.03.0.1 "));
  EXPECT_THAT(startLineOn("10.0.0.1"), Not(HasSubstr("L3_VPN_MODE")));
  std::vector<std::string> scripts;
  for (const lib::FakeCall& c : callsOf("ExecScriptWithMode")) scripts.push_back(c.host + " " + c.arg);
  EXPECT_THAT(scripts,
              ElementsAre("10.0.0.2 perf_tune.sh", "10.0.0.2 enable_l3_vpn.sh", "10.0.0.1 perf_tune.sh"));
  EXPECT_TRUE(
      logs.Has("main", Level::Info, "Skipping enable_l3_vpn setup script on Front-end host: 10.0.0.1"));
  EXPECT_TRUE(logs.Has("main", Level::Warn,
                       "IMPORTANT: tun module was not loaded before deployment on host 10.0.0.2"));
  EXPECT_FALSE(logs.Has("main", Level::Warn,
                        "IMPORTANT: tun module was not loaded before deployment on host 10.0.0.1"));
}

TEST_F(DeploySSHTest, ScriptDecisions) {
  // perfTune and l3 are the manifest's values, and answer is what input holds. accept turns on
  // auto-accept, and the want fields are the expected decision.
  struct Case {
    std::string perfTune, l3, answer;
    bool accept;
    bool wantPerf, wantL3, wantExit;
  };
  // From the rows: " YES " is trimmed and read case-insensitively. Any answer other than yes runs
  // neither script. "n" sets userExited only when perf tune is "0" and L3 is "1". Empty input
  // never exits. Auto-accept runs each script whose value is "1", except L3 when perf tune is "0".
  const std::vector<Case> cases = {
      {"1", "0", "y\n", false, true, false, false},      {"1", "0", "no\n", false, false, false, false},
      {"1", "0", "maybe\n", false, false, false, false}, {"1", "1", " YES \n", false, true, true, false},
      {"1", "1", "n\n", false, false, false, false},     {"0", "1", "y\n", false, false, false, false},
      {"0", "1", "n\n", false, false, false, true},      {"0", "1", "", false, false, false, false},
      {"0", "0", "n\n", false, false, false, false},     {"1", "1", "", true, true, true, false},
      {"0", "1", "", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.perfTune + "/" + c.l3 + " answer " + c.answer + (c.accept ? " auto-accept" : ""));
    lib::ResetAutoAcceptPromptsForTest();
    if (c.accept) lib::EnableAutoAcceptPrompts();
    // Clears the end-of-file state left by the previous case's read before new text is given.
    input.clear();
    input.str(c.answer);
    ScriptDecision d = DecideHostScripts(c.perfTune, c.l3, false);
    EXPECT_EQ(d.runPerfTune, c.wantPerf);
    EXPECT_EQ(d.runL3Script, c.wantL3);
    EXPECT_EQ(d.userExited, c.wantExit);
  }

  // Declining the run-wide question deploys nowhere.
  lib::ResetAutoAcceptPromptsForTest();
  m.FerrowServer.EnableL3Vpn = "1";
  input.clear();
  input.str("n\n");
  logs.Clear();
  // With L3 "1" and perf tune "0", the "n" answer matches the table's exiting row. ErrUserExited
  // comes back before any host is connected.
  Error err = DeploySSH({host("10.0.0.1", "0")}, kImage, kImage, 0, m, vantor);
  EXPECT_TRUE(err.Is(ErrUserExited));
  EXPECT_TRUE(script->ConnectedHosts().empty());
  EXPECT_TRUE(logs.Has("audit", Level::Info, "User exited deploy command"));
}

// Declining at the disk-space question skips that host only.
TEST_F(DeploySSHTest, DecliningAHostSkipsIt) {
  freshScript();
  script->On("test -d", "Dir exists\n");
  script->OnHost("10.0.0.1", "image ls --format", "other:1\n");
  script->On("image ls --format", std::string(kImage) + "\n");
  script->On("df --output=avail", "1048576\n");
  script->On("id -gn", "admin\n");
  script->On("vpnreport stat --json", kUp);
  containerRuns();
  input.str("n\n");
  // Skipping one host is not an error: the run returns no error and the role-1 host is still
  // deployed.
  ASSERT_FALSE(DeploySSH({host("10.0.0.1", "2"), host("10.0.0.2", "1")}, kImage, kImage, 0, m, vantor));
  EXPECT_EQ(startLineOn("10.0.0.1"), "");
  EXPECT_NE(startLineOn("10.0.0.2"), "");
  EXPECT_TRUE(logs.Has("audit", Level::Info, "User exited deploy command on 10.0.0.1"));
  EXPECT_TRUE(logs.Has("audit", Level::Info, "Deploy command has completed on 10.0.0.2"));
}

// The two failures that end the process at once.
TEST_F(DeploySSHTest, AFailedHandOverOrStartEndsTheProcess) {
  containerRuns();
  // Every copy fails, so the first copy, quarn.conf, fails and the process exits.
  script->SetScpError(NewError("failed to copy file to remote: disk full"));
  EXPECT_THROW(DeploySSH({host("10.0.0.1", "0")}, kImage, kImage, 0, m, vantor), ExitCalled);
  EXPECT_TRUE(logs.Has("main", Level::Fatal,
                       "Unable to copy shared info file to remote host: 10.0.0.1. Deployment aborted"));

  // An empty Error clears the copy failure, so this time the start command fails. Both paths close
  // their clients before exiting.
  script->SetScpError(Error());
  script->On("docker run", "docker: Error response from daemon: invalid option.\n", kExit1);
  EXPECT_THROW(DeploySSH({host("10.0.0.1", "0")}, kImage, kImage, 0, m, vantor), ExitCalled);
  EXPECT_TRUE(logs.Has("main", Level::Fatal, "Ferrow container deployment has failed"));
  EXPECT_EQ(script->OpenClients(), 0);
}

}  // namespace
}  // namespace quarn::cmd

// Deployment prerequisite checks and the certificate listing against the test hosts:
// qh1 (dockerd), qh3 (podman answering to docker), users without password-less sudo,
// without sudo or without access to the docker socket, and a docker command whose
// daemon cannot be reached (the workstation's docker client pointed at no socket).
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "hostsuites/quarnLib/copsHosts.h"
#include "logging/logging.h"
#include "quarnLib/certOperations.h"
#include "quarnLib/prerequisites.h"

namespace quarn::lib {
namespace {

using namespace copshosts;
using logging::Level;
using logging::testing::CaptureScope;

// Compares whole main-channel messages after stripping ANSI escapes. A match must therefore
// include any leading "\n" or "Error: " the message carries.
bool hasPlain(const CaptureScope& cap, const std::string& message) {
  for (const std::string& m : cap.Messages("main")) {
    if (logging::StripAnsiEscapes(m) == message) return true;
  }
  return false;
}

// Whether the file system holding the hosts' home folders has less than 3 GiB free
// (the hosts' /home is a folder of the harness's state).
bool stateDiskLow(const std::string& hostName) {
  // Uses the harness's state folder for the host, because the host's /home lives there.
  struct statvfs st {};
  std::string dir = Env("QH_STATE_DIR") + "/run/" + hostName + "/home";
  // A folder that cannot be queried counts as not low.
  if (statvfs(dir.c_str(), &st) != 0) return false;
  // Free bytes available to unprivileged users are f_bavail times f_frsize, divided by 2^30. For
  // example, 500000 blocks of 4096 bytes is about 1.91 GiB, which is below 3 and counts as low.
  double gib = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize) / (1024.0 * 1024 * 1024);
  return gib < 3.0;
}

// The sudo password cache is process-wide. Clearing it before and after each test keeps a cached
// password from reaching another test.
class PrereqHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    COPS_REQUIRE_HOSTS();
    env_ = std::make_unique<ScopedHostEnvironment>();
    CurrentSudoPasswordCache().ClearForTest();
  }
  void TearDown() override { CurrentSudoPasswordCache().ClearForTest(); }

  // The working folder is set to the user's home, which always exists on the host.
  static ContainerHost hostAs(const std::string& name, const std::string& user) {
    ContainerHost h = TestHost(name);
    h.SSHUser = user;
    h.HostWorkingDir = "/home/" + user;
    return h;
  }

  std::unique_ptr<ScopedHostEnvironment> env_;
};

TEST_F(PrereqHosts, DockerHostPassesAndBadHostsFail) {
  ContainerHost good = hostAs("qh1", Env("QH_USER_SUDO"));
  ContainerHost noFolder = good;
  noFolder.NodeNumber = 2;
  noFolder.HostWorkingDir = "/home/" + good.SSHUser + "/missing dir " + Suffix();
  ContainerHost unreachable = hostAs("qh2", Env("QH_USER_SUDO"));
  unreachable.NodeNumber = 3;
  unreachable.SSHPort = "2222";  // nothing listens there
  // Host readiness depends on the harness's disk space, so the expected outcome follows the same
  // measurement.
  bool low = stateDiskLow("qh1");

  {
    CaptureScope cap;
    // True only when every check passes, so it equals !low.
    EXPECT_EQ(VerifyHostPrerequisites({good}), !low);
    EXPECT_TRUE(hasPlain(cap, "✓ SSH connectivity successful to host " + good.Address));
    EXPECT_TRUE(hasPlain(cap, "✓ Docker is installed and running on " + good.Address));
    EXPECT_TRUE(
        hasPlain(cap, "✓ Host working directory " + good.HostWorkingDir + " exists on host " + good.Address));
    EXPECT_TRUE(
        hasPlain(cap, low ? "\n✗ Host " + good.Address +
                                " is NOT ready for deployment. Please act on the error/warning messages above"
                          : "\n✓ Host " + good.Address + " is good to deploy"));
  }
  {
    CaptureScope cap;
    // Both bad hosts in one call. Each failure is reported, and the overall result is false.
    EXPECT_FALSE(VerifyHostPrerequisites({unreachable, noFolder}));
    EXPECT_TRUE(hasPlain(cap, "✗ SSH connectivity failed to host " + unreachable.Address));
    EXPECT_TRUE(hasPlain(cap, "✗ Host working directory " + noFolder.HostWorkingDir +
                                  " does not exist on host " + noFolder.Address +
                                  ". Please create the directory and ensure the Linux user has read/write "
                                  "permissions to it"));
    // With the working folder missing, the disk space check is never announced.
    EXPECT_FALSE(hasPlain(cap,
                          "\nChecking for availability of sufficient free disk space in the host working "
                          "directory: " +
                              noFolder.HostWorkingDir));
  }
}

TEST_F(PrereqHosts, SmallChecksOnADockerHost) {
  ContainerHost host = hostAs("qh1", Env("QH_USER_SUDO"));
  std::unique_ptr<Client> client = Connect(host);
  ASSERT_NE(client, nullptr);

  // A working folder whose name the shell must not split.
  host.HostWorkingDir = "/home/" + host.SSHUser + "/prereq it's " + Suffix();
  // ShellQuote keeps the apostrophe and spaces from splitting the path.
  MustRun(*client, "mkdir -p " + ShellQuote(host.HostWorkingDir));
  // A true value means the space is low. It must agree with the harness's own statvfs measurement.
  Result<bool> low = CheckForDiskSpace(*client, host);
  EXPECT_TRUE(low.ok()) << low.error().Message();
  EXPECT_EQ(low.value_or(false), stateDiskLow("qh1"));
  MustRun(*client, "rm -rf " + ShellQuote(host.HostWorkingDir));

  Result<bool> ipv6 = CheckIPv6Enabled(*client, host);
  EXPECT_TRUE(ipv6.ok()) << ipv6.error().Message();
  EXPECT_TRUE(ipv6.value_or(false));  // the hosts' namespaces keep IPv6 on (loopback ::1)

  // On a docker host the alias check must succeed and report false.
  Result<bool> podman = IsDockerAliasedToPodman(*client);
  EXPECT_FALSE(podman.value_or(false));
  EXPECT_TRUE(podman.ok()) << podman.error().Message();
  client->Close();
}

TEST_F(PrereqHosts, PodmanHost) {
  ContainerHost host = hostAs("qh3", Env("QH_USER_SUDO"));
  std::unique_ptr<Client> client = Connect(host);
  ASSERT_NE(client, nullptr);
  CaptureScope cap;
  // Configuration checks must pass on a host where docker is podman.
  Error err = RunHostConfigurationCheck(*client, host);
  EXPECT_FALSE(err) << err.Message();
  Result<bool> podman = IsDockerAliasedToPodman(*client);
  EXPECT_TRUE(podman.value_or(false));
  EXPECT_TRUE(podman.ok());
  client->Close();
}

TEST_F(PrereqHosts, UsersThatCannotRunDocker) {
  struct Case {
    std::string name;
    std::string user;
    bool dockerNoSudo;
    bool cacheSudoPassword;  // the sudo password given (sudo then judges the user)
    std::string consoleError;
  } cases[] = {
      {"password sudo without a password", Env("QH_USER_PWSUDO"), false, false,
       "✗ Passwordless sudo is not setup for the Linux user on "},
      {"no sudo rights", Env("QH_USER_DOCKER"), false, true,
       "✗ Linux user must be configured to use sudo on "},
      {"not in the docker group", Env("QH_USER_SUDO"), true, false,
       "✗ Please ensure the Linux user is added to the docker group or has sufficient permissions to access "
       "the "
       "Docker daemon socket on "},
      {"docker group member", Env("QH_USER_DOCKER"), true, false, ""},
  };
  for (const Case& c : cases) {
    // Labels failures with the case name, since all cases run in one test.
    SCOPED_TRACE(c.name);
    CurrentSudoPasswordCache().ClearForTest();
    ContainerHost host = hostAs("qh1", c.user);
    host.Permissions.Docker.NoSudo = c.dockerNoSudo;
    // Caching the password lets sudo run, so the failure then comes from the user's rights rather
    // than the missing password.
    if (c.cacheSudoPassword) CurrentSudoPasswordCache().Set(host.Address, Env("QH_USER_DOCKER_PASSWORD"));
    std::unique_ptr<Client> client = Connect(host);
    ASSERT_NE(client, nullptr);
    CaptureScope cap;

    Error err = RunHostConfigurationCheck(*client, host);

    // An empty console error marks the one user who may run docker directly.
    if (c.consoleError.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_TRUE(err);
      // The console line carries an "Error: " prefix and ends with the host's address.
      EXPECT_TRUE(hasPlain(cap, "Error: " + c.consoleError + host.Address)) << (err ? err.Message() : "");
    }
    client->Close();
  }
}

TEST_F(PrereqHosts, DockerDaemonNotReachable) {
  // The workstation's own docker client, pointed at a socket nobody serves.
  std::string socket = env_->Dir() + "/no-engine/docker.sock";
  // Overrides the DOCKER_HOST the scoped environment set, so the local docker client reaches no
  // daemon.
  SetEnv("DOCKER_HOST", "unix://" + socket);
  ContainerHost host = LocalHost(env_->Dir());
  host.Permissions.Docker.NoSudo = true;
  CaptureScope cap;

  EXPECT_FALSE(VerifyHostPrerequisites({host}));

  EXPECT_TRUE(hasPlain(cap, "Error: ✗ Docker is not running on 127.0.0.1"));
  EXPECT_TRUE(hasPlain(cap, "✗ Docker verification failed on 127.0.0.1"));
  // The folder check still passes, since the scoped folder exists.
  EXPECT_TRUE(hasPlain(cap, "✓ Host working directory " + env_->Dir() + " exists on host 127.0.0.1"));
}

// ---- certificates of a running Ferrow stand-in ------------------------------------------

TEST_F(PrereqHosts, CertificateListing) {
  ContainerHost host = TestHost("qh1");
  // Under role "2" the listing includes the Zovidez entry; under role "1" below, it is absent.
  host.ServerRole = "2";
  std::unique_ptr<Client> client = Connect(host);
  ASSERT_NE(client, nullptr);
  // Validity days per certificate: 3650 shows 3649 remaining, -3 shows expired 3 days ago, 20
  // shows 19 remaining as expiring soon, and 8000 shows as 7000+.
  TestContainer c(*client, host, "prereq-certs-" + Suffix(),
                  "-e FERROW_CERT_DAYS_CA=3650 -e FERROW_CERT_DAYS_VPN=-3 -e FERROW_CERT_DAYS_KESSIT=20 "
                  "-e FERROW_CERT_DAYS_CASCADE=8000");
  ASSERT_TRUE(c.Started());
  std::string docker = GetDockerCommand(host);
  // TestContainer only waits for "starting". The listing needs the certificates, which are ready
  // once this line appears.
  ASSERT_TRUE(WaitFor(
      [&] {
        CmdResult r = client->ExecCmdWithResult(docker + " logs " + ShellQuote(c.Name()));
        return r.output.find("certificate cascade remade") != std::string::npos;
      },
      20s));

  std::ostringstream out;
  {
    console::ScopedStreams streams(nullptr, &out);
    // False means the listing ran without error.
    EXPECT_FALSE(ExecShowCertOnHost(c.Name(), true, host));
  }
  std::string text = out.str();
  // regex_match must cover the whole output. Only the VPN certificate's Valid line checks the date
  // format; the others accept any text.
  std::regex want(
      "\n=== VPN Server Certificates Status ===\n"
      "  Server SSL Cert \\(vpn\\.crt\\):\n"
      "     Type: End-Entity Certificate\n"
      "     Purpose: Server certificate of ferrow gateway\n"
      "     Subject CN: vpn\\.ferrow\\.test\n"
      "     Issuer CN: Ferrow Device CA\n"
      "     Valid: [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} [0-9]{4} GMT → [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} [0-9]{4} "
      "GMT\n"
      "     Status: EXPIRED \\(3 days ago\\)\n"
      "\n"
      "  Device CA Certificate \\(ca\\.pem\\):\n"
      "     Type: Certificate Authority\n"
      "     Purpose: Verify device client certificates\n"
      "     Subject CN: Ferrow Device CA\n"
      "     Issuer CN: Ferrow Device CA\n"
      "     Valid: .* GMT → .* GMT\n"
      "     Status: Valid \\(3649 days remaining\\)\n"
      "\n"
      "  API/Kessit Cert \\(kessit\\.crt\\):\n"
      "     Type: End-Entity Certificate\n"
      "     Purpose: Certificate used for authentication to Console API and Kessit\n"
      "     Subject CN: kessit\\.ferrow\\.test\n"
      "     Issuer CN: kessit\\.ferrow\\.test\n"
      "     Valid: .* GMT → .* GMT\n"
      "     Status: Expiring Soon \\(19 days remaining\\)\n"
      "\n"
      "  Zovidez Cert \\(cascade\\.crt\\):\n"
      "     Type: End-Entity Certificate\n"
      "     Purpose: Client/Server certificate used for authentication between Zovidez FrontEnd and BackEnd\n"
      "     Subject CN: cascade\\.ferrow\\.test\n"
      "     Issuer CN: Ferrow Device CA\n"
      "     Valid: .* GMT → .* GMT\n"
      "     Status: Valid \\(7000\\+ days remaining\\)\n"
      "\n");
  EXPECT_TRUE(std::regex_match(text, want)) << text;

  // A certificate missing from the container, then the container stopped.
  MustRun(*client, docker + " exec " + ShellQuote(c.Name()) + " rm -f /opt/morvane/ferrow/vpnd/kessit.crt");
  out.str("");
  {
    console::ScopedStreams streams(nullptr, &out);
    host.ServerRole = "1";
    EXPECT_FALSE(ExecShowCertOnHost(c.Name(), true, host));
  }
  EXPECT_NE(out.str().find("\n  API/Kessit Cert (kessit.crt): Not found in container\n\n"), std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("Zovidez"), std::string::npos) << out.str();

  // Once stopped, the container gets the same single line as a missing one.
  MustRun(*client, docker + " stop -t 1 " + ShellQuote(c.Name()));
  out.str("");
  {
    console::ScopedStreams streams(nullptr, &out);
    EXPECT_FALSE(ExecShowCertOnHost(c.Name(), true, host));
  }
  EXPECT_EQ(
      out.str(),
      "\n=== VPN Server Certificates Status ===\n  Ferrow container is not deployed or not running on " +
          host.Address + "\n");
  // No explicit Close: the container is removed through the client before the client goes.
}

TEST_F(PrereqHosts, CertificateListingWithoutContainerOrConnection) {
  ContainerHost host = TestHost("qh1");
  std::ostringstream out;
  console::ScopedStreams streams(nullptr, &out);
  // A missing container prints the not-deployed line and still returns false.
  EXPECT_FALSE(ExecShowCertOnHost("prereq-absent-" + Suffix(), true, host));
  EXPECT_EQ(
      out.str(),
      "\n=== VPN Server Certificates Status ===\n  Ferrow container is not deployed or not running on " +
          host.Address + "\n");

  out.str("");
  // Nothing listens on port 2222, so the call returns true and prints only the connection error.
  host.SSHPort = "2222";
  EXPECT_TRUE(ExecShowCertOnHost("vpnserver", true, host));
  EXPECT_EQ(out.str(), "Error while connecting to " + host.Address + "\n");
}

}  // namespace
}  // namespace quarn::lib

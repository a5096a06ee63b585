// Helpers of the host suites that run the real program against the test hosts: a fixture's
// start (hosts, private HOME, installed program), SSH clients as the NOPASSWD sudo user,
// command lines on a host as that user over plain ssh, the state of a container there, and
// a run of the installed program with its standard streams in files.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "hostEnv.h"
#include "quarnLib/client.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/model.h"
#include "quarnLib/shellQuote.h"
#include "support/fileIo.h"
#include "support/runCommand.h"
#include "support/tempDir.h"

extern char** environ;

// In a host-suite fixture's SetUp: `hosts` gets the test hosts' state, `home` a private
// HOME (a std::unique_ptr<TempHome>) and `install` the program (its Setup()). The test is
// skipped when the hosts are down (a failure in CI) or when there is no program.
#define QUARN_HOST_SUITE_SETUP(hosts, home, install)                                               \
  do {                                                                                             \
    std::optional<::quarn::testhosts::HostEnv> loadedHosts_ = ::quarn::testhosts::HostEnv::Load(); \
    if (!loadedHosts_) {                                                                           \
      if (::quarn::testhosts::InCI()) FAIL() << "test hosts are not up: run tests/hosts/up";       \
      GTEST_SKIP() << "test hosts are not up: run tests/hosts/up";                                 \
    }                                                                                              \
    hosts = *loadedHosts_;                                                                         \
    home = std::make_unique<::quarn::testhosts::TempHome>(hosts);                                  \
    if (!install.Setup()) GTEST_SKIP() << "set QUARN_BIN to the quarn program";                    \
  } while (0)

namespace quarn::testhosts {

// The record of test host `i` for the NOPASSWD sudo user with the plain key, asking nothing.
inline lib::ContainerHost SudoUserRecord(const HostEnv& env, int i) {
  lib::ContainerHost h;
  h.Address = env.HostAddr(i);
  h.SSHUser = env.Get("QH_USER_SUDO");
  h.SSHKeyPath = env.Get("QH_KEY_PLAIN");
  h.SSHQuietMode = true;
  return h;
}

// Connects `client` to `h`; a failure names the host and the reason.
inline ::testing::AssertionResult ConnectClient(const lib::ContainerHost& h,
                                                std::unique_ptr<lib::Client>& client) {
  Result<std::unique_ptr<lib::Client>> c = lib::NewClient(h);
  if (!c.ok())
    return ::testing::AssertionFailure() << "cannot connect to " << h.Address << ": " << c.error().Message();
  client = std::move(c).value();
  return ::testing::AssertionSuccess();
}

// Every test host is reached through the test bridge (not some other route to its address).
inline ::testing::AssertionResult RoutedThroughTestBridge(const HostEnv& env) {
  for (int i = 1; i <= 3; ++i) {
    int st = 0;
    testsupport::RunTestCommand(
        "ip route get " + env.HostAddr(i) + " | grep -q 'dev " + env.Get("QH_BRIDGE") + "'", &st);
    if (st != 0) {
      return ::testing::AssertionFailure() << env.HostAddr(i) << " is not routed through the test bridge";
    }
  }
  return ::testing::AssertionSuccess();
}

// A command line on a test host as the NOPASSWD sudo user; its output (standard error
// included) and its status.
inline std::string OnHostAsSudoUser(const HostEnv& env, const std::string& address, const std::string& cmd,
                                    int* status = nullptr) {
  const std::string line =
      "ssh -n -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=yes -o "
      "GlobalKnownHostsFile=/dev/null -o UserKnownHostsFile=" +
      lib::ShellQuote(env.Get("QH_KNOWN_HOSTS")) + " -i " + lib::ShellQuote(env.Get("QH_KEY_PLAIN")) + " " +
      lib::ShellQuote(env.Get("QH_USER_SUDO") + "@" + address) + " " + lib::ShellQuote(cmd) + " 2>&1";
  return testsupport::RunTestCommand(line, status);
}

// The id and running state of container `name` on a host ("" when there is none).
inline std::pair<std::string, bool> HostContainer(const HostEnv& env, const std::string& address,
                                                  const std::string& name) {
  int st = 0;
  std::string out =
      OnHostAsSudoUser(env, address, "sudo docker inspect -f '{{.Id}} {{.State.Running}}' " + name, &st);
  if (st != 0) return {"", false};
  std::istringstream words(out);
  std::string id, running;
  words >> id >> running;
  return {id, running == "true"};
}

// Whether `path` exists on a host.
inline bool ExistsOnHost(const HostEnv& env, const std::string& address, const std::string& path) {
  return OnHostAsSudoUser(env, address,
                          "sudo test -e " + lib::ShellQuote(path) + " && echo yes || echo no") == "yes\n";
}

// One host of a Ferrow manifest written by FerrowManifestText.
struct FerrowManifestHost {
  std::string address;
  std::string role = "0";    // server role
  std::string label = "";    // none when empty
  std::string sshPort = "";  // with a host_info block of its own when set
};

// The Ferrow manifest the host suites run the program with: the sudo user "qsudo" logging
// in with the key at `keyPath` on port 22, the hosts' folders at `baseDir`.
inline std::string FerrowManifestText(const std::string& image, const std::string& keyPath,
                                      const std::string& baseDir,
                                      const std::vector<FerrowManifestHost>& hosts) {
  std::ostringstream m;
  m << "version: \"4.0.0.1162\"\n"
       "vantor:\n  url: https://vantor.example.com\n  ferrow_config_id: cfg-1\n  group_id: grp-1\n"
       "  admin:\n    oauth:\n      client_id: cid\n      client_secret: s3cret\n"
       "      token_service_url: https://auth.example.com/token\n"
       "ferrow_server:\n  image_name: "
    << image << "\n  ssh_login_credentials:\n    ssh_user: qsudo\n    ssh_key_path: " << keyPath
    << "\n    ssh_port: 22\n  container_logging:\n    max_size: \"10M\"\n    max_num_files: \"5\"\n  "
       "hosts:\n";
  for (const FerrowManifestHost& h : hosts) {
    m << "    - address: " << h.address << "\n      server_role: " << h.role
      << "\n      host_base_dir: " << baseDir << "\n";
    if (!h.label.empty()) m << "      label: " << h.label << "\n";
    if (!h.sshPort.empty()) {
      m << "      host_info:\n        ssh_user: qsudo\n        ssh_key_path: " << keyPath
        << "\n        ssh_port: " << h.sshPort << "\n";
    }
  }
  m << "  perf_tune: 0\n";
  return m.str();
}

using ProgramOutcome = testsupport::ProgramOutcome;

// Runs program `exe` with `args` and `input` on its standard input, in this process's
// environment; its streams go through files in a temporary folder named after `ioPrefix`.
inline ProgramOutcome RunProgram(const std::string& exe, const std::vector<std::string>& args,
                                 const std::string& input, const std::string& ioPrefix) {
  testsupport::TempDir io(ioPrefix);
  return testsupport::RunProgram(exe, args, input, io.path());
}

}  // namespace quarn::testhosts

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
#include "support/file_io.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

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

struct ProgramOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs program `exe` with `args` and `input` on its standard input, in this process's
// environment; the exit status (-1 when it did not exit) and what it wrote on each stream.
// The streams go through files in a temporary folder named after `ioPrefix`.
inline ProgramOutcome RunProgram(const std::string& exe, const std::vector<std::string>& args,
                                 const std::string& input, const std::string& ioPrefix) {
  testsupport::TempDir io(ioPrefix);
  const std::string inPath = io / "in", outPath = io / "out", errPath = io / "err";
  std::ofstream(inPath) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words = {exe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ProgramOutcome o;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn failed: " << rc;
    return o;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = testsupport::ReadFile(outPath);
  o.err = testsupport::ReadFile(errPath);
  return o;
}

}  // namespace quarn::testhosts

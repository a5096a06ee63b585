// Shared helpers of the container-operation and diagnostic host suites: the test-host
// state file, host records for qh1 (dockerd) and qh3 (podman), a scoped environment
// (HOME with the hosts' known-hosts file, an install folder for LogsDir), raw commands,
// child processes of this test binary and a private tmux server.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "constants/constants.h"
#include "hosts/hostEnv.h"
#include "quarnLib/client.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/model.h"
#include "quarnLib/shellQuote.h"
#include "support/runCommand.h"
#include "support/scopedEnv.h"
#include "support/tempDir.h"
#include "support/tmuxServer.h"

extern char** environ;

namespace quarn::lib::copshosts {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// KEY=VALUE lines of tests/hosts/state/env; empty when the hosts are not up.
inline const std::map<std::string, std::string>& HostEnv() {
  return testhosts::SharedHostEnv().values;
}

inline std::string Env(const std::string& key) {
  return testhosts::SharedHostEnv().Value(key);
}

#define COPS_REQUIRE_HOSTS()                                        \
  do {                                                              \
    if (::quarn::lib::copshosts::HostEnv().empty())                 \
      GTEST_SKIP() << "test hosts are not up (run tests/hosts/up)"; \
  } while (0)

// The state-file index (1-based) of a host name such as "qh1".
inline std::string HostKey(const std::string& name, const std::string& field) {
  int n = std::stoi(Env("QH_HOST_COUNT").empty() ? "0" : Env("QH_HOST_COUNT"));
  for (int i = 1; i <= n; ++i) {
    if (Env("QH_HOST" + std::to_string(i) + "_NAME") == name)
      return Env("QH_HOST" + std::to_string(i) + "_" + field);
  }
  return "";
}

inline std::string Suffix() {
  static const std::string s = std::to_string(getpid());
  return s;
}

// The record of test host `name` for the NOPASSWD sudo user, working below its home.
inline ContainerHost TestHost(const std::string& name) {
  ContainerHost h;
  h.NodeNumber = 1;
  h.Address = HostKey(name, "ADDR");
  h.SSHUser = Env("QH_USER_SUDO");
  h.SSHKeyPath = Env("QH_KEY_PLAIN");
  h.SSHPort = Env("QH_SSH_PORT");
  h.SSHQuietMode = true;
  h.HostWorkingDir = "/home/" + h.SSHUser + "/cops-" + Suffix();
  return h;
}

// The workstation itself, with the harness's own dockerd.
inline ContainerHost LocalHost(const std::string& workDir) {
  ContainerHost h;
  h.NodeNumber = 1;
  h.Address = "127.0.0.1";
  h.IsLocalHost = true;
  h.SSHUser = "root";
  h.HostWorkingDir = workDir;
  return h;
}

inline void SetEnv(const std::string& k, const std::string& v) {
  setenv(k.c_str(), v.c_str(), 1);
}

// HOME with the hosts' known-hosts file, an install folder (LogsDir) and the local
// dockerd, for the life of the object.
class ScopedHostEnvironment {
 public:
  ScopedHostEnvironment() {
    fs::create_directories(dir_ + "/home/.ssh");
    fs::create_directories(dir_ + "/install/logs");
    fs::copy_file(Env("QH_KNOWN_HOSTS"), dir_ + "/home/.ssh/known_hosts",
                  fs::copy_options::overwrite_existing);
    constants::SetInstallDirForTest(dir_ + "/install");
  }
  ~ScopedHostEnvironment() { constants::SetInstallDirForTest(savedInstall_); }
  ScopedHostEnvironment(const ScopedHostEnvironment&) = delete;
  ScopedHostEnvironment& operator=(const ScopedHostEnvironment&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string LogsDir() const { return dir_ + "/install/logs"; }

 private:
  testsupport::TempDir tmp_{"cops-hosts"};
  std::string dir_ = tmp_.path();
  testsupport::ScopedEnv home_{"HOME", dir_ + "/home"};
  testsupport::ScopedEnv dockerHost_{"DOCKER_HOST", Env("QH_LOCAL_DOCKER_HOST")};
  std::string savedInstall_ = constants::InstallDir();
};

inline std::unique_ptr<Client> Connect(const ContainerHost& host) {
  Result<std::unique_ptr<Client>> c = NewClient(host);
  if (!c.ok()) {
    ADD_FAILURE() << "cannot connect to " << host.Address << ": " << c.error().Message();
    return nullptr;
  }
  return std::move(c).value();
}

// Runs a set-up command; a failure fails the test with its output.
inline std::string MustRun(Client& client, const std::string& cmd) {
  CmdResult r = client.ExecCmdWithResult(cmd);
  EXPECT_FALSE(r.error) << cmd << ": " << (r.error ? r.error.Message() : "") << "\n" << r.output;
  return r.output;
}

// Polls `cond` every 100 ms for up to `limit`.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return cond();
}

// A container from the stand-in Ferrow image, removed again by the destructor.
class TestContainer {
 public:
  TestContainer(Client& client, const ContainerHost& host, const std::string& name,
                const std::string& extra = "")
      : client_(client), docker_(GetDockerCommand(host)), name_(name) {
    client_.ExecCmdWithResult(docker_ + " rm -f " + ShellQuote(name_));
    MustRun(client_, docker_ + " run -d --name " + ShellQuote(name_) + " " + extra + " " +
                         ShellQuote(Env("QH_IMAGE_FERROW")));
    running_ = WaitFor(
        [this] {
          CmdResult r = client_.ExecCmdWithResult(docker_ + " logs " + ShellQuote(name_));
          return !r.error && r.output.find("starting") != std::string::npos;
        },
        20s);
  }
  ~TestContainer() { client_.ExecCmdWithResult(docker_ + " rm -f " + ShellQuote(name_)); }
  TestContainer(const TestContainer&) = delete;
  TestContainer& operator=(const TestContainer&) = delete;

  bool Started() const { return running_; }
  const std::string& Name() const { return name_; }

 private:
  Client& client_;
  std::string docker_;
  std::string name_;
  bool running_ = false;
};

inline std::string SelfExe() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

// A child process of this test binary running one disabled helper test, with its
// standard output (and error) collected.
class Child {
 public:
  Child(const std::string& testFilter, const std::map<std::string, std::string>& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = SelfExe();
    std::string filter = "--gtest_filter=" + testFilter;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
    // A fresh signal state: the test runner may ignore or block signals.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, exe.c_str(), &fa, &attr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    out_ = fds[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Reads what is available; true once the output holds `text` (waits up to `limit`).
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      struct pollfd p {};
      p.fd = out_;
      p.events = POLLIN;
      poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
      Drain();
    }
    return true;
  }

  // Whether the child is still running (collects its status once it ended).
  bool Running() {
    if (exited_) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      status_ = st;
      return false;
    }
    return true;
  }

  // Waits up to `limit` for the child to end; its wait status, or nothing.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (Running()) {
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      Drain();
      std::this_thread::sleep_for(50ms);
    }
    Drain();
    return status_;
  }

  const std::string& Output() {
    Drain();
    return output_;
  }

 private:
  void Drain() {
    char buf[4096];
    while (true) {
      ssize_t n = read(out_, buf, sizeof buf);
      if (n > 0) {
        output_.append(buf, static_cast<size_t>(n));
        continue;
      }
      return;
    }
  }
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string output_;
};

// A private tmux server with one 120x30 session running `command`.
class Tmux {
 public:
  // Each session gets its own server socket: a server told to exit by an earlier session may still
  // hold its socket for a moment, and a new session on it would fail.
  explicit Tmux(const std::string& dir, const std::string& command)
      : sock_(dir + "/tmux-" + std::to_string(NextId()) + ".sock") {
    ok_ = Run("new-session -d -s t -x 120 -y 30 " + ShellQuote(command)) == 0;
  }
  ~Tmux() { testsupport::TmuxServer(sock_).Kill(); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  bool Ok() const { return ok_; }
  int SendKeys(const std::string& keys) { return Run("send-keys -t t " + keys); }
  std::string Capture() {
    return testsupport::RunTestCommand("tmux -S " + ShellQuote(sock_) +
                                       " capture-pane -p -t t -S -200 2>/dev/null");
  }
  bool WaitForScreen(const std::function<bool(const std::string&)>& cond, std::chrono::milliseconds limit) {
    return WaitFor([&] { return cond(Capture()); }, limit);
  }

 private:
  int Run(const std::string& args) {
    return system(("tmux -S " + ShellQuote(sock_) + " " + args + " </dev/null >/dev/null 2>&1").c_str());
  }
  static int NextId() {
    static std::atomic<int> next{0};
    return ++next;
  }
  std::string sock_;
  bool ok_ = false;
};

}  // namespace quarn::lib::copshosts

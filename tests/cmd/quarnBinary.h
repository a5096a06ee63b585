// Runs the real quarn program, copied into a temporary install folder (with its
// logs folder), with a given standard input. The program is found through the
// environment variable QUARN_BIN, else the build's own path (QUARN_BIN_DEFAULT).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cmd/support.h"

extern char** environ;

namespace quarn::cmd::testsupport {

inline std::string QuarnBinaryPath() {
  if (const char* env = std::getenv("QUARN_BIN"); env && *env) return env;
#ifdef QUARN_BIN_DEFAULT
  return QUARN_BIN_DEFAULT;
#else
  return "";
#endif
}

struct RunOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

class QuarnInstall {
 public:
  // False when no program was found (the caller skips).
  bool Setup() {
    const std::string bin = QuarnBinaryPath();
    if (bin.empty() || !std::filesystem::exists(bin)) return false;
    exe_ = install_.Join("quarn");
    std::filesystem::copy_file(bin, exe_);
    std::filesystem::create_directory(install_.Join("logs"));
    return true;
  }

  // Runs the program with `args`; `env` entries are added to (or replace) the
  // environment of this process.
  RunOutcome Run(const std::vector<std::string>& args, const std::string& input = "",
                 const std::map<std::string, std::string>& env = {}) {
    return RunUnder({}, args, input, env);
  }

  // Runs the program through a wrapper command (`wrapper` then the program and
  // `args`), for example {"prlimit", "--as=1073741824", "--"}.
  RunOutcome RunUnder(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                      const std::string& input = "", const std::map<std::string, std::string>& env = {}) {
    const std::string inPath = io_.Write("in", input);
    const std::string outPath = io_.Join("out");
    const std::string errPath = io_.Join("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> words = wrapper;
    words.push_back(exe_);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::vector<std::string> envWords;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!env.count(kv.substr(0, kv.find('=')))) envWords.push_back(kv);
    }
    for (const auto& [k, v] : env) envWords.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& w : envWords) envp.push_back(w.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    RunOutcome outcome;
    int rc = wrapper.empty() ? posix_spawn(&pid, exe_.c_str(), &actions, nullptr, argv.data(), envp.data())
                             : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "posix_spawn failed: " << rc;
      return outcome;
    }
    int status = 0;
    if (timeoutSeconds_ <= 0) {
      waitpid(pid, &status, 0);
    } else {
      // A run that outlives the limit is killed and fails the test instead of
      // holding it.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_);
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          ADD_FAILURE() << "quarn did not finish within " << timeoutSeconds_ << " s";
          break;
        }
        usleep(20000);
      }
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadFile(outPath);
    outcome.err = ReadFile(errPath);
    return outcome;
  }

  // Later runs are killed (and fail the test) when they take longer than this; 0: no limit.
  void SetTimeout(int seconds) { timeoutSeconds_ = seconds; }

  std::string MainLog() const { return ReadFile(install_.Join("logs/quarn.log")); }
  std::string AuditLog() const { return ReadFile(install_.Join("logs/quarn-audit.log")); }
  void ClearLogs() const {
    std::filesystem::remove(install_.Join("logs/quarn.log"));
    std::filesystem::remove(install_.Join("logs/quarn-audit.log"));
  }
  const TempDir& Dir() const { return install_; }

 private:
  TempDir install_;
  TempDir io_;
  std::string exe_;
  int timeoutSeconds_ = 0;
};

}  // namespace quarn::cmd::testsupport

// Runs programs for the tests: a command line of the test itself through /bin/sh, and a
// program under test with a given standard input, its output streams read back.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fileIo.h"

extern char** environ;

namespace quarn::testsupport {

// The standard output of `cmd`; its exit status goes to `status` (-1 when it did not exit
// normally or could not be started).
inline std::string RunTestCommand(const std::string& cmd, int* status = nullptr) {
  std::string out;
  if (status) *status = -1;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// What a program run by RunProgram did: its exit status (-1 when it did not exit) and what
// it wrote on each stream.
struct ProgramOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

struct ProgramOptions {
  // Run the program through this command (looked up on PATH), e.g. {"prlimit", "--as=1073741824", "--"}.
  std::vector<std::string> wrapper;
  // Entries added to (or replacing) this process's environment.
  std::map<std::string, std::string> env;
  // A run that outlives this is killed and fails the test; 0: no limit.
  int timeoutSeconds = 0;
};

// Runs `exe` with `args` and `input` on its standard input. The streams go through the
// files in, out and err of the folder `ioDir`. A program that cannot be started fails the test.
inline ProgramOutcome RunProgram(const std::string& exe, const std::vector<std::string>& args,
                                 const std::string& input, const std::string& ioDir,
                                 const ProgramOptions& options = {}) {
  const std::filesystem::path io(ioDir);
  const std::string inPath = (io / "in").string(), outPath = (io / "out").string(),
                    errPath = (io / "err").string();
  WriteFile(inPath, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> words = options.wrapper;
  words.push_back(exe);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::vector<std::string> envWords;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!options.env.count(kv.substr(0, kv.find('=')))) envWords.push_back(kv);
  }
  for (const auto& [k, v] : options.env) envWords.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& w : envWords) envp.push_back(w.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  ProgramOutcome outcome;
  int rc = options.wrapper.empty()
               ? posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data())
               : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn failed: " << rc;
    return outcome;
  }
  int status = 0;
  if (options.timeoutSeconds <= 0) {
    waitpid(pid, &status, 0);
  } else {
    // A run that outlives the limit is killed and fails the test instead of holding it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << std::filesystem::path(exe).filename().string() << " did not finish within "
                      << options.timeoutSeconds << " s";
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

}  // namespace quarn::testsupport

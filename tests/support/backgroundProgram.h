// A program run in the background by a test: started with its output in files, waited
// for a text in that output, and waited for (killed when it outlives a deadline).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fileIo.h"

extern char** environ;

namespace quarn::testsupport {

// Starts `exe` with `args`, standard input from /dev/null, standard output into `outPath`
// and standard error into `outPath`.err; the pid, -1 when it could not be started.
inline pid_t SpawnInBackground(const std::string& exe, const std::vector<std::string>& args,
                               const std::string& outPath) {
  std::vector<std::string> words = {exe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, (outPath + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits until the file at `path` holds `text` or `timeout` has passed, looking every 100 ms.
inline void WaitForFileText(const std::string& path, const std::string& text,
                            std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (ReadFile(path).find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Waits for `pid` to end, its wait status into `status`; false when it was still running after
// `timeout` (it is killed then).
inline bool WaitForExit(pid_t pid, std::chrono::steady_clock::duration timeout, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (waitpid(pid, status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace quarn::testsupport

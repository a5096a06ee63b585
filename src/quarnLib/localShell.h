// Command lines run through the local shell (sh -c) in child processes: start
// with chosen standard streams, read a pipe to its end, wait for the end; a
// cancel stops readers and children when their client is closed.
#pragma once

#include <sys/eventfd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "common/error.h"

namespace quarn::lib::detail {

// Stops readers and children when the client is closed.
struct ShellCancel {
  int eventFd = -1;
  std::mutex mu;
  std::set<pid_t> running;
  bool closed = false;
  ShellCancel() { eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  ~ShellCancel() {
    if (eventFd >= 0) close(eventFd);
  }
};

enum class Stdio { Null, Inherit, Pipe, ToStdout };

struct Child {
  pid_t pid = -1;
  int outFd = -1;  // read end of the standard output pipe
  int errFd = -1;  // read end of the standard error pipe
};

using ShellSink = std::function<void(const char*, size_t)>;

// Starts sh -c `cmd` with the given standard streams.
Result<Child> SpawnShell(const std::string& cmd, Stdio in, Stdio out, Stdio err, ShellCancel* cancel);

// Waits for the child's end; the error of a non-zero exit status or a signal.
Error WaitChild(pid_t pid, ShellCancel* cancel);

// Reads `fd` until its end or until the client is closed; closes it.
Error ReadAll(int fd, ShellCancel* cancel, const ShellSink& sink);

}  // namespace quarn::lib::detail

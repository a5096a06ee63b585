// Remote command runs on an open SSH connection: one exec channel per run, pumped
// by the operation's own thread, stopped when the client is closed on another.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "quarnLib/client.h"
#include "quarnLib/sshSession.h"

namespace quarn::lib::detail {

inline constexpr size_t kReadChunk = 64 * 1024;

using Sink = std::function<void(const char*, size_t)>;

std::string ExitStatusText(int status);

// Raised by Close on another thread: the operation's pump wakes up, stops its
// remote commands and returns.
struct Interrupt {
  std::atomic<bool> flag{false};
  int fd = -1;
  Interrupt() { fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  ~Interrupt() {
    if (fd >= 0) close(fd);
  }
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;
  void Fire() {
    flag = true;
    uint64_t one = 1;
    ssize_t ignored = write(fd, &one, sizeof one);
    (void)ignored;
  }
};

// One exec channel on the connection. Its streams are read by the pump of the
// operation's own thread: a libssh session is never used from two threads at once.
class RemoteRun {
 public:
  RemoteRun(ssh_session s, const Interrupt* intr) : s_(s), intr_(intr) {}
  ~RemoteRun() {
    if (ch_) ssh_channel_free(ch_);
  }
  RemoteRun(const RemoteRun&) = delete;
  RemoteRun& operator=(const RemoteRun&) = delete;

  Error Open() {
    ch_ = ssh_channel_new(s_);
    if (ch_ == nullptr) return SessionError(s_);
    if (ssh_channel_open_session(ch_) != SSH_OK) {
      Error e = SessionError(s_);
      ssh_channel_free(ch_);
      ch_ = nullptr;
      return e;
    }
    return Error();
  }
  Error RequestPty(const std::string& term, int cols, int rows) {
    if (ssh_channel_request_pty_size(ch_, term.c_str(), cols, rows) != SSH_OK) return SessionError(s_);
    return Error();
  }
  Error Exec(const std::string& cmd) {
    if (ssh_channel_request_exec(ch_, cmd.c_str()) != SSH_OK) return SessionError(s_);
    return Error();
  }
  // Feeds `input` and closes the remote standard input.
  Error FeedAndClose(const std::string& input) {
    if (!input.empty()) {
      int w = ssh_channel_write(ch_, input.data(), static_cast<uint32_t>(input.size()));
      if (w == SSH_ERROR) return SessionError(s_);
    }
    if (ssh_channel_send_eof(ch_) != SSH_OK) return SessionError(s_);
    return Error();
  }
  Error Write(const char* data, size_t n) {
    if (ssh_channel_write(ch_, data, static_cast<uint32_t>(n)) == SSH_ERROR) return SessionError(s_);
    return Error();
  }

  // Reads what both streams hold without waiting; true when anything was read.
  bool Drain() {
    bool any = false;
    for (int st = 0; st < 2; ++st) {
      for (int rounds = 0; rounds < 16 && !done_[st]; ++rounds) {
        int n = ssh_channel_read_nonblocking(ch_, buf_, sizeof buf_, st);
        if (n > 0) {
          any = true;
          const Sink& sink = st == 0 ? onOut : onErr;
          if (sink) sink(buf_, static_cast<size_t>(n));
          continue;
        }
        if (n == SSH_EOF || (n == 0 && (ssh_channel_is_eof(ch_) || ssh_channel_is_closed(ch_)))) {
          if (n == SSH_EOF || ssh_channel_poll(ch_, st) <= 0) done_[st] = true;
        } else if (n < 0) {
          ioError = SessionError(s_);
          done_[0] = done_[1] = true;
        }
        break;
      }
    }
    return any;
  }
  bool OutputDone() const { return done_[0] && done_[1]; }
  bool Interrupted() const { return intr_ && intr_->flag; }
  const Interrupt* interrupt() const { return intr_; }

  // Stops a command that is still running: its process is sent SIGTERM and the
  // channel is closed when the run is freed.
  void Abort() {
    if (ch_ && !OutputDone()) ssh_channel_request_send_signal(ch_, "TERM");
    if (!ioError) ioError = ErrClientClosed;
    done_[0] = done_[1] = true;
  }

  // The exit status once the output has ended; an error without one.
  Result<int> ExitStatus() {
    if (ioError) return ioError;
    int rc = ssh_channel_get_exit_status(ch_);
    if (rc < 0) {
      if (ssh_is_connected(s_) == 0) return Errorf("connection lost: %v", SessionError(s_));
      return NewError("wait: remote command exited without exit status or exit signal");
    }
    return rc;
  }

  Sink onOut, onErr;
  Error ioError;

 private:
  ssh_session s_;
  const Interrupt* intr_;
  ssh_channel ch_ = nullptr;
  bool done_[2] = {false, false};
  char buf_[kReadChunk];
};

// Waits for data on the connection, for an interrupt (and on `extraFd` when given).
int WaitReadable(ssh_session s, const Interrupt* intr, int extraFd, int timeoutMs,
                 bool* extraReady = nullptr);

// Pumps the runs until `run` has finished its output (or the client is closed).
void PumpUntilDone(ssh_session s, RemoteRun& run, std::vector<RemoteRun*> others = {});

struct RunOutcome {
  Error openError;  // the channel could not be opened
  Error runError;   // the command could not be started or did not end with status 0
  int exitStatus = -1;
};

// Runs one command line to its end, feeding `input` on its standard input.
RunOutcome RunRemote(ssh_session s, const Interrupt* intr, const std::string& cmd, const std::string& input,
                     Sink onOut, Sink onErr);

}  // namespace quarn::lib::detail

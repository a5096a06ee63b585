// SCP copies of SSHClient and the byte progress bar they draw on standard error.
#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"

namespace quarn::lib::detail {

// A byte count in decimal units: "512 B", "1.5 kB", "3.2 MB".
std::string humanBytes(double v);

// A byte progress bar on standard error: "Progress", the percentage, a bar over
// the console width, bytes done and total, and the rate; redrawn at most every 65 ms.
class ProgressBar {
 public:
  explicit ProgressBar(uint64_t total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  void Add(uint64_t n);

 private:
  void draw(std::chrono::steady_clock::time_point now);
  uint64_t total_;
  uint64_t done_ = 0;
  bool finished_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
};

// Copies a local file to `remote` over SCP on the session, created with `mode`; a
// progress bar on standard error with `showProgress` when it is a terminal.
// `interrupted` tells a write cut off by Close from a connection error.
Error ScpPush(ssh_session s, const std::string& localPath, const std::string& remote, bool showProgress,
              unsigned mode, const std::function<bool()>& interrupted);

// Copies `remote` over SCP on the session to the local file `localPath`.
Error ScpPull(ssh_session s, const std::string& localPath, const std::string& remote,
              const std::function<bool()>& interrupted);

}  // namespace quarn::lib::detail

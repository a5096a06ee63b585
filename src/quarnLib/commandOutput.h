// The console side of a running command's output: the spinner drawn while a long
// command runs and a splitter of a byte stream into lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/console.h"
#include "logging/logging.h"

namespace quarn::lib::detail {

inline constexpr size_t kMaxLineLength = 64 * 1024;

// The spinner drawn while a streamed command runs: "Processing... <c>" from the
// line's start, erased with an empty line at the end; piped, "Processing..." once.
inline console::SpinnerLook ProcessingSpinner() {
  return console::SpinnerLook{"Processing... ", false, "\n", "Processing...\n", ""};
}

// Splits a stream into lines (a carriage return before the line end dropped); a
// line longer than 64 KiB stops the output of that stream with an error entry.
class LineSplitter {
 public:
  LineSplitter(std::function<void(const std::string&)> onLine, std::string errorMessage)
      : onLine_(std::move(onLine)), errorMessage_(std::move(errorMessage)) {}
  void Feed(const char* p, size_t n) {
    if (failed_) return;
    buf_.append(p, n);
    size_t nl;
    while ((nl = buf_.find('\n')) != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      emit(line);
      if (failed_) {
        buf_.clear();
        return;
      }
    }
    if (buf_.size() > kMaxLineLength) {
      failed_ = true;
      buf_.clear();
      logging::MainLogger().Error().Err(NewError("token too long")).Msg(errorMessage_);
    }
  }
  void Finish() {
    if (!failed_ && !buf_.empty()) emit(buf_);
    buf_.clear();
  }

 private:
  void emit(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLineLength) {
      failed_ = true;
      logging::MainLogger().Error().Err(NewError("token too long")).Msg(errorMessage_);
      return;
    }
    onLine_(line);
  }
  std::function<void(const std::string&)> onLine_;
  std::string errorMessage_;
  std::string buf_;
  bool failed_ = false;
};

}  // namespace quarn::lib::detail

// The console side of a running command's output: whole lines printed under one
// lock, a spinner while a long command runs, and a splitter of a byte stream into lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/console.h"
#include "common/format.h"
#include "logging/logging.h"

namespace quarn::lib::detail {

inline constexpr size_t kMaxLineLength = 64 * 1024;

// Console output of the streaming operations comes from more than one thread.
std::mutex& outMu();
void printOut(const std::string& text);

// What starts a line printed over a spinner: a return and an erase on a
// terminal, nothing on piped or redirected output (where no spinner is drawn).
std::string overSpinner(const char* onTerminal);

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

// "\rProcessing... c" every 100 ms until stopped; then the line is cleared and ended.
// Without a terminal "Processing..." is printed once instead.
class Spinner {
 public:
  void Start() {
    if (!console::OutAnimates()) {
      printOut("Processing...\n");
      return;
    }
    thread_ = std::thread([this] {
      const char chars[] = {'-', '\\', '|', '/'};
      size_t k = 0;
      std::unique_lock<std::mutex> l(mu_);
      while (!stop_) {
        l.unlock();
        printOut(Sprintf("\rProcessing... %c", chars[k++ % 4]));
        l.lock();
        cv_.wait_for(l, std::chrono::milliseconds(100), [this] { return stop_; });
      }
      l.unlock();
      printOut("\r\x1b[K\n");
    });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ~Spinner() { Stop(); }

 private:
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
};

}  // namespace quarn::lib::detail

// Helpers of the teardown and readiness tests: a console stream that several
// threads may write at once, a fake clock that only the test's own thread moves,
// and host records.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include "common/clock.h"
#include "quarnLib/model.h"

namespace quarn::cmd::testsupport {

// An output stream whose writes are serialised, for code that prints while a
// spinner thread draws on the same console.
class LockedOutput {
 public:
  LockedOutput() : stream_(&buf_) {}
  std::ostream& stream() { return stream_; }
  std::string str() const {
    std::lock_guard<std::mutex> g(buf_.mu);
    return buf_.text;
  }

 private:
  struct Buf : std::streambuf {
    mutable std::mutex mu;
    std::string text;
    int_type overflow(int_type c) override {
      if (c == traits_type::eof()) return traits_type::not_eof(c);
      std::lock_guard<std::mutex> g(mu);
      text.push_back(static_cast<char>(c));
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard<std::mutex> g(mu);
      text.append(s, static_cast<size_t>(n));
      return n;
    }
  };
  Buf buf_;
  std::ostream stream_;
};

// A fake clock moved only by SleepFor on the thread that made it; other threads
// (the spinner) sleep a real millisecond and leave the time alone.
class OwnerThreadClock : public Clock {
 public:
  OwnerThreadClock() : owner_(std::this_thread::get_id()), now_(std::chrono::system_clock::now()) {}
  TimePoint Now() override {
    std::lock_guard<std::mutex> g(mu_);
    return now_;
  }
  void SleepFor(Duration d) override {
    if (std::this_thread::get_id() != owner_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    Advance(d);
  }
  void Advance(Duration d) {
    std::lock_guard<std::mutex> g(mu_);
    now_ += d;
  }
  // Time since the clock was made.
  Duration Elapsed() {
    std::lock_guard<std::mutex> g(mu_);
    return now_ - start_;
  }

 private:
  std::thread::id owner_;
  std::mutex mu_;
  TimePoint now_;
  TimePoint start_ = now_;
};

inline lib::ContainerHost TestHost(const std::string& address, const std::string& role = "0", int node = 1) {
  lib::ContainerHost h;
  h.NodeNumber = node;
  h.Address = address;
  h.ServerRole = role;
  h.SSHUser = "admin";
  h.HostWorkingDir = "/srv/base";
  return h;
}

}  // namespace quarn::cmd::testsupport

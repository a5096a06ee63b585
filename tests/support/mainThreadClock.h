// A fake clock for code that waits on the main thread while a spinner thread draws,
// and a console stream that drops what the threads write.
#pragma once

#include <chrono>
#include <streambuf>
#include <thread>

#include "common/clock.h"

namespace quarn::testsupport {

// Waits of the main thread (the one that made the clock) pass at once; other threads
// (the spinner) really sleep, so they cannot move the clock.
class MainThreadClock : public FakeClock {
 public:
  void SleepFor(Duration d) override {
    if (std::this_thread::get_id() == main_) {
      Advance(d);
      slept_ += d;
    } else {
      std::this_thread::sleep_for(d);
    }
  }
  // The time the main thread has waited.
  Duration Slept() const { return slept_; }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  Duration slept_{};
};

// Console output from several threads (spinner), dropped.
class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace quarn::testsupport

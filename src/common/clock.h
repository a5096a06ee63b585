// The clock seam: every wait and time stamp of the tool goes through Clock, so
// tests can run long polls on a fake clock without waiting.
#pragma once

#include <chrono>
#include <mutex>

namespace quarn {

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Duration = std::chrono::system_clock::duration;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  virtual void SleepFor(Duration d) = 0;
};

// The process clock (the system clock unless a test installed another).
Clock& GetClock();
// Installs `clock` as the process clock; nullptr restores the system clock.
void SetClock(Clock* clock);

// A clock for tests: time stands still until SleepFor or Advance moves it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint start = std::chrono::system_clock::now()) : now_(start) {}
  TimePoint Now() override {
    std::lock_guard<std::mutex> g(mu_);
    return now_;
  }
  void SleepFor(Duration d) override { Advance(d); }
  void Advance(Duration d) {
    std::lock_guard<std::mutex> g(mu_);
    now_ += d;
  }

 private:
  std::mutex mu_;
  TimePoint now_;
};

// Installs a clock for the life of the scope.
class ScopedClock {
 public:
  explicit ScopedClock(Clock* clock) { SetClock(clock); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace quarn

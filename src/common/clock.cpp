/*
 * Keeps the process clock in an atomic pointer that starts at a system-clock wrapper; SetClock
 * with nullptr points it back there.
 */
#include "common/clock.h"

#include <atomic>
#include <thread>

namespace quarn {
namespace {

class SystemClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::system_clock::now(); }
  void SleepFor(Duration d) override { std::this_thread::sleep_for(d); }
};

SystemClock systemClock;
std::atomic<Clock*> current{&systemClock};

}  // namespace

Clock& GetClock() { return *current.load(); }

void SetClock(Clock* clock) { current.store(clock ? clock : &systemClock); }

}  // namespace quarn

#include "cmd/kit/readiness.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "common/console.h"
#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/quarnLib.h"

namespace quarn::cmd {
namespace {

using logging::MainLogger;

}  // namespace

Error PollUntilReady(Clock::Duration timeout, Clock::Duration interval,
                     const std::function<ReadinessCheck()>& check, const std::function<void()>& notReady,
                     const std::function<void()>& beforeCheck) {
  lib::NewSpinnerStop();
  lib::StartSpinner("Fetching the deployment status. Please wait. This may take some time");
  // The spinner's final line is drawn before the poll returns.
  struct SpinnerGuard {
    ~SpinnerGuard() {
      std::shared_ptr<lib::StopQueue> stop = lib::SpinnerStop();
      stop->Send();
      stop->Close();  // also ends any other spinner still watching this queue
    }
  } spinner;

  Clock& clock = GetClock();
  if (interval <= Clock::Duration::zero()) interval = std::chrono::seconds(1);
  const Clock::TimePoint deadline = clock.Now() + timeout;
  Clock::TimePoint nextTick = clock.Now() + interval;

  for (;;) {
    Clock::TimePoint now = clock.Now();
    if (now >= deadline || nextTick > deadline) {
      if (deadline > now) clock.SleepFor(deadline - now);
      return NewError("deployment not up within max timeout of 3 minutes");
    }
    if (nextTick > now) clock.SleepFor(nextTick - now);

    if (beforeCheck) beforeCheck();
    auto [stop, err] = check();
    if (stop && !err) {
      console::EraseLine();
      MainLogger().Debug().Msg("Deployment is up!");
      return Error();
    }
    if (stop) return NewError(Sprintf("error occurred during deployment: %v", err));
    if (!err) notReady();

    // Like a ticker: ticks missed during a slow check collapse into one that is
    // due at once; the schedule stays on whole intervals from the start.
    nextTick += interval;
    now = clock.Now();
    if (nextTick < now) nextTick += ((now - nextTick) / interval) * interval;
  }
}

}  // namespace quarn::cmd

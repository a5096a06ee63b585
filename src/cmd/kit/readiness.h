// The readiness poll of a deployment: one product's readiness check repeated on a
// fixed schedule, under the console spinner, until the service reports itself up.
#pragma once

#include <functional>

#include "common/clock.h"
#include "common/error.h"

namespace quarn::cmd {

// One answer of a readiness check: `done` ends the poll (with `error` set the
// deployment failed); not done with `error` set means "keep polling, but the
// not-ready step is skipped".
struct ReadinessCheck {
  bool done = false;
  Error error;
};

// The readiness poll of every product under the console spinner: `check` runs
// every `interval` (the first time one interval after the start) until it answers
// (true, nil) (success, "Deployment is up!" at Debug), (true, err) ("error occurred
// during deployment: %v") or `timeout` has passed ("deployment not up within max
// timeout of 3 minutes"); `notReady` runs after each (false, nil) answer and
// `beforeCheck` (when set) before each check. Waits on GetClock().
Error PollUntilReady(Clock::Duration timeout, Clock::Duration interval,
                     const std::function<ReadinessCheck()>& check, const std::function<void()>& notReady,
                     const std::function<void()>& beforeCheck = nullptr);

}  // namespace quarn::cmd

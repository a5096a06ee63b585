// Whether a freshly started Dovrel container has come up: one check of the
// container and its status, and the poll that repeats it.
#pragma once

#include <utility>

#include "cmd/kit/readiness.h"
#include "common/clock.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::dovrel {

// (true, nil) up ("UP"); (false, nil) not yet; (false, err) status not readable;
// (true, err) the container exited, restarted or cannot be inspected.
ReadinessCheck CheckDeploymentStatus(lib::Client& client, const lib::ContainerHost& host);

// Checks every `interval` until the product is up, a check gives up or `timeout`
// passed (the deployment passes 180 s and 5 s); waits on GetClock().
Error PollDeploymentStatus(Clock::Duration timeout, Clock::Duration interval, lib::Client& client,
                           const lib::ContainerHost& host);

}  // namespace quarn::cmd::dovrel

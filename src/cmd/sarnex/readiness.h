// Whether the Sarnex container installed itself: the failure marker it writes.
#pragma once

#include <string>
#include <utility>

#include "cmd/kit/readiness.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::sarnex {

// The marker the container writes when its own installation fails.
inline constexpr const char* FailedMarkerPath = "/opt/morvane/ferrow/sarnex/FAILED";

// (true, nil) when the marker is absent (any failure of the test counts as absent),
// (false, nil) when it is there; never an error.
ReadinessCheck CheckSarnexInstallationStatus(lib::Client& client, const std::string& containerName,
                                             const lib::ContainerHost& host);

}  // namespace quarn::cmd::sarnex

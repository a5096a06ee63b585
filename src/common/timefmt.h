// Time stamps in the forms the tool writes: RFC 3339 (logs, status texts) and
// strftime-style local stamps (backup suffixes such as 20250304_101112).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quarn {

using TimePoint = std::chrono::system_clock::time_point;

// RFC 3339 in local time with the local offset, whole seconds:
// "2025-03-04T10:11:12+01:00"; "Z" in place of the offset when it is zero.
std::string FormatRFC3339Local(TimePoint t);

// RFC 3339 in UTC, whole seconds: "2025-03-04T09:11:12Z".
std::string FormatRFC3339UTC(TimePoint t);

// The local time of `t` formatted with strftime(3), e.g. "%Y%m%d_%H%M%S".
std::string LocalTimestamp(TimePoint t, const char* strftimeFormat);

// Reads an RFC 3339 time strictly: "YYYY-MM-DDTHH:MM:SS", an optional fraction of
// one or more digits (nanoseconds kept), then "Z" or "+HH:MM" / "-HH:MM"; every
// field in range (the day for its month and year). Anything else is nullopt.
std::optional<TimePoint> ParseRFC3339(const std::string& text);

}  // namespace quarn

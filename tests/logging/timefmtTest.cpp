/*
 * Pins the log timestamp formatters to fixed POSIX TZ zones through ScopedTZ and formats one
 * instant, kT, whose 999 ms fraction every expected string drops.
 */
#include "common/timefmt.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "support/scopedTz.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;

using testsupport::ScopedTZ;

const TimePoint kT = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 9h + 11min + 12s + 999ms;

// POSIX TZ signs run against ISO ones: XXX-1 is one hour east, so 09:11:12 UTC prints as
// 10:11:12+01:00. The last case needs flooring, because truncating 500 ms before the epoch would
// give midnight.
TEST(LogTimestamps, RFC3339LocalOffsets) {
  struct Case {
    const char* tz;
    TimePoint t;
    std::string want;
  } cases[] = {
      {"XXX-1", kT, "2025-03-04T10:11:12+01:00"},
      {"UTC0", kT, "2025-03-04T09:11:12Z"},
      {"XXX+5:30", kT, "2025-03-04T03:41:12-05:30"},
      {"XXX-14", kT, "2025-03-04T23:11:12+14:00"},
      {"UTC0", TimePoint{} - 500ms, "1969-12-31T23:59:59Z"},  // whole seconds round down
  };
  for (const auto& c : cases) {
    ScopedTZ tz(c.tz);
    EXPECT_EQ(FormatRFC3339Local(c.t), c.want) << c.tz;
  }
}

TEST(LogTimestamps, RFC3339UTCIgnoresTheLocalZone) {
  ScopedTZ tz("XXX-1");
  EXPECT_EQ(FormatRFC3339UTC(kT), "2025-03-04T09:11:12Z");
}

TEST(LogTimestamps, LocalStrftime) {
  ScopedTZ tz("XXX-1");
  EXPECT_EQ(LocalTimestamp(kT, "%Y%m%d_%H%M%S"), "20250304_101112");
  EXPECT_EQ(LocalTimestamp(kT, ""), "");
  EXPECT_EQ(LocalTimestamp(kT, "%p"), "AM");
}

}  // namespace
}  // namespace quarn

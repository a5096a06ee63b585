/*
 * Tests ParseRFC3339 through a helper that turns its result into nanoseconds since the Unix epoch.
 * One table holds accepted times with offsets, fractions and a leap day; one list holds strings
 * that must be refused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/timefmt.h"

namespace quarn {
namespace {

using namespace std::chrono;

// Gives -1 when parsing fails, a value no accepted case expects.
long long unixNanos(const std::string& text) {
  std::optional<TimePoint> t = ParseRFC3339(text);
  if (!t) return -1;
  return duration_cast<nanoseconds>(t->time_since_epoch()).count();
}

// Offsets are removed to reach UTC, so 10:11:12+01:00 and 03:41:12-05:30 both equal 09:11:12Z.
// Only nanoseconds are kept: .123456789123 gives 123456789.
TEST(ParseRFC3339, ReadsOffsetsAndFractions) {
  struct Case {
    const char* text;
    long long nanos;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2025-03-04T09:11:12Z", 1741079472LL * 1000000000},
      {"2025-03-04T10:11:12+01:00", 1741079472LL * 1000000000},
      {"2025-03-04T03:41:12-05:30", 1741079472LL * 1000000000},
      {"2025-03-04T09:11:12.5Z", 1741079472LL * 1000000000 + 500000000},
      {"2025-03-04T09:11:12.123456789123Z", 1741079472LL * 1000000000 + 123456789},
      {"2024-02-29T00:00:00Z", 1709164800LL * 1000000000},
  };
  for (const Case& c : cases) EXPECT_EQ(unixNanos(c.text), c.nanos) << c.text;
}

// Refused inputs include a lowercase t or z, a space separator, a missing or compact offset and an
// empty fraction. So are surrounding spaces, days that do not exist (29 February 2025, 31 April),
// hour 24, minute or second 60, and offsets of 24 hours or 60 minutes.
TEST(ParseRFC3339, RefusesAnythingElse) {
  for (const char* text : {"",
                           "not a time",
                           "2025-03-04",
                           "2025-03-04 09:11:12Z",
                           "2025-03-04t09:11:12Z",
                           "2025-03-04T09:11:12z",
                           "2025-03-04T09:11:12",
                           "2025-03-04T09:11:12+0100",
                           "2025-03-04T09:11:12+01",
                           "2025-03-04T09:11:12.Z",
                           "2025-03-04T09:11:12Z ",
                           " 2025-03-04T09:11:12Z",
                           "2025-02-29T00:00:00Z",
                           "2025-13-01T00:00:00Z",
                           "2025-04-31T00:00:00Z",
                           "2025-03-04T24:00:00Z",
                           "2025-03-04T09:60:00Z",
                           "2025-03-04T09:11:60Z",
                           "2025-03-04T09:11:12+24:00",
                           "2025-03-04T09:11:12+01:60",
                           "2025-03-04T09:11:12.5.5Z",
                           "+2025-03-04T09:11:12Z"}) {
    EXPECT_FALSE(ParseRFC3339(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace quarn

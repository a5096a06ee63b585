#include "common/timefmt.h"

#include <ctime>
#include <vector>

#include <fmt/format.h>

namespace quarn {
namespace {

std::time_t WholeSeconds(TimePoint t) {
  // floor, not truncation, so that instants before 1970 keep their second.
  return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

std::string DateTime(const std::tm& tm) {
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string FormatRFC3339Local(TimePoint t) {
  std::time_t secs = WholeSeconds(t);
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return FormatRFC3339UTC(t);
  long offset = tm.tm_gmtoff;
  if (offset == 0) return DateTime(tm) + "Z";
  char sign = offset < 0 ? '-' : '+';
  long minutes = (offset < 0 ? -offset : offset) / 60;
  return DateTime(tm) + fmt::format("{}{:02d}:{:02d}", sign, minutes / 60, minutes % 60);
}

std::string FormatRFC3339UTC(TimePoint t) {
  std::time_t secs = WholeSeconds(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return DateTime(tm) + "Z";
}

std::string LocalTimestamp(TimePoint t, const char* strftimeFormat) {
  if (strftimeFormat == nullptr || *strftimeFormat == '\0') return "";
  std::time_t secs = WholeSeconds(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // strftime returns 0 both for "buffer too small" and for an empty result;
  // grow a few times and give up with an empty text.
  for (size_t size = 64; size <= 64 * 1024; size *= 4) {
    std::vector<char> buf(size);
    size_t n = std::strftime(buf.data(), buf.size(), strftimeFormat, &tm);
    if (n > 0) return std::string(buf.data(), n);
  }
  return "";
}

}  // namespace quarn

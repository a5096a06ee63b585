/*
 * Formats time points as RFC 3339 text in UTC or local time and as strftime stamps, and parses RFC
 * 3339 back strictly. Each formatter floors the time to whole seconds with WholeSeconds and breaks
 * it down with the reentrant localtime_r or gmtime_r. DateTime writes the date-and-time part that
 * both RFC 3339 forms share. ParseRFC3339 reads the fixed 19-character prefix at fixed offsets
 * through digits, then an optional fraction, then the zone.
 */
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
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string FormatRFC3339Local(TimePoint t) {
  std::time_t secs = WholeSeconds(t);
  std::tm tm{};
  // If the local breakdown fails, the result is UTC text rather than an empty string.
  if (localtime_r(&secs, &tm) == nullptr) return FormatRFC3339UTC(t);
  long offset = tm.tm_gmtoff;
  if (offset == 0) return DateTime(tm) + "Z";
  char sign = offset < 0 ? '-' : '+';
  // Leftover seconds of the offset are dropped. An offset of -5400 gives 90 minutes, written
  // "-01:30".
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
  // A null or empty format returns "" at once; otherwise an empty result would retry every buffer
  // size.
  if (strftimeFormat == nullptr || *strftimeFormat == '\0') return "";
  std::time_t secs = WholeSeconds(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // strftime returns 0 both for "buffer too small" and for an empty result;
  // grow a few times and give up with an empty text.
  for (size_t size = 64; size <= 64 * 1024; size *= 4) {
    std::vector<char> buf(size);
    // The sizes tried are 64, 256, 1024, 4096, 16384 and 65536 bytes; a result that still fits
    // none of them gives "".
    size_t n = std::strftime(buf.data(), buf.size(), strftimeFormat, &tm);
    if (n > 0) return std::string(buf.data(), n);
  }
  return "";
}

namespace {

// The number of `n` digits at `pos`, or -1 when they are not all digits.
int digits(const std::string& s, size_t pos, size_t n) {
  // This check also guards ParseRFC3339's fixed offsets: a string too short for a field gives -1
  // instead of being read out of range.
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<TimePoint> ParseRFC3339(const std::string& s) {
  using namespace std::chrono;
  const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  // Indexing is in range here because the seconds field's check proved the string has at least 19
  // bytes.
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  // ymd.ok() checks the day against its month and year, so 2023-02-29 fails. A leap second of 60
  // is refused as well.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are consumed but ignored, which truncates the fraction to
      // nanoseconds.
      if (pos - start < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // A short fraction is scaled up: ".5" gives 500000000 ns.
    for (size_t n = pos - start; n < 9; ++n) nanos *= 10;
  }
  // A zone is required; text that ends after the seconds or the fraction fails.
  if (pos >= s.size()) return std::nullopt;
  long offsetSeconds = 0;
  if (s[pos] == 'Z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    // The ':' at pos + 3 is read only after digits has proved that six characters follow the sign.
    const int oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (oh < 0 || om < 0 || s[pos + 3] != ':' || oh > 23 || om > 59) return std::nullopt;
    // The offset is subtracted below to reach UTC: 10:00+02:00 becomes 08:00Z.
    offsetSeconds = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  sys_seconds t = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) - seconds(offsetSeconds);
  // The sum is truncated to system_clock's own tick.
  return time_point_cast<system_clock::duration>(t + nanoseconds(nanos));
}

}  // namespace quarn

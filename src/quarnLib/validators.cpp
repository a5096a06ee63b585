/*
 * Checks manifest values. Image and repository paths return a bool and log the reason for a
 * refusal. Ports, times, versions and container log limits return an Error or Result instead.
 * VerifyImagePath passes any name not ending in .tar.gz to VerifyRepoPath, and otherwise expands
 * and stats a local archive path. ValidateTime tries RFC 3339 first and falls back to a relative
 * span before the clock's current time. Both paths are normalised through the epoch-second
 * helpers, which use the std::chrono calendar types. Each regular expression is compiled once, on
 * first use, in a function-local static.
 */
#include "quarnLib/validators.h"

#include <algorithm>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include <re2/re2.h>

#include "common/clock.h"
#include "common/console.h"
#include "common/env.h"
#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/ipAddress.h"
#include "quarnLib/url.h"

namespace quarn::lib {

namespace {

// ---- time -----------------------------------------------------------------------

// Seconds since the epoch of a civil UTC time.
int64_t CivilToSeconds(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  // year_month_day converts to sys_days, a day count from the epoch, so the result is whole days
  // times 86400 plus the time of day; for example, day 2 of month 1 of 1970 at 00:00:00 gives
  // 86400.
  sys_days days = year_month_day{year{y}, month{mo}, day{d}};
  return static_cast<int64_t>(days.time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + s;
}

// "2006-01-02T15:04:05Z" of a count of seconds since the epoch.
std::string FormatUTCSeconds(int64_t secs) {
  using namespace std::chrono;
  // Floor division, so negative counts round toward the earlier day; secs = -1 gives dayCount -1
  // and rem 86399, which prints 23:59:59 of the day before the epoch.
  int64_t dayCount = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - dayCount * 86400;
  year_month_day ymd{sys_days{days{dayCount}}};
  int y = static_cast<int>(ymd.year());
  // A negative year keeps four digits after its minus sign, so year -5 prints as "-0005".
  std::string year = y < 0 ? Sprintf("-%04d", -y) : Sprintf("%04d", y);
  return Sprintf("%s-%02d-%02dT%02d:%02d:%02dZ", year, static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()), rem / 3600, rem % 3600 / 60, rem % 60);
}

// Reads RFC 3339 ("2006-01-02T15:04:05[.frac](Z|+hh:mm|-hh:mm)"); the seconds since
// the epoch in UTC, the fraction dropped.
std::optional<int64_t> ParseRFC3339(const std::string& s) {
  // The fixed part "YYYY-MM-DDTHH:MM:SS" is 19 characters, and every index the num lambda reads
  // below lies under 19, so this length check keeps those reads in range.
  if (s.size() < 19) return std::nullopt;
  bool ok = true;
  // The lambda reads a fixed-width decimal field and checks it against [lo, hi]. On a non-digit or
  // out-of-range value it clears ok and returns lo, so later calls still get usable numbers; the
  // result is only refused once ok is tested.
  auto num = [&](size_t pos, size_t len, int lo, int hi) {
    int x = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (!IsAsciiDigit(s[i])) {
        ok = false;
        return lo;
      }
      x = x * 10 + (s[i] - '0');
    }
    if (x < lo || x > hi) {
      ok = false;
      return lo;
    }
    return x;
  };
  int y = num(0, 4, 0, 9999);
  int mo = num(5, 2, 1, 12);
  // The year and month must be valid before the month's length can be asked for.
  if (!ok) return std::nullopt;
  using namespace std::chrono;
  // dim is the last day of the given month in the given year, so day 30 of month 2 is refused
  // whether or not the year is a leap year.
  int dim = static_cast<int>(static_cast<unsigned>(
      year_month_day_last{year{y}, month_day_last{month{static_cast<unsigned>(mo)}}}.day()));
  int d = num(8, 2, 1, dim);
  int h = num(11, 2, 0, 23);
  int mi = num(14, 2, 0, 59);
  int sec = num(17, 2, 0, 59);
  // The separators are tested only after all fields are read, and a refusal here covers both bad
  // digits and bad punctuation.
  if (!ok || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  size_t i = 19;
  // A fraction needs at least one digit after '.' or ','. Its digits are skipped, so sub-second
  // precision is dropped.
  if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && IsAsciiDigit(s[i + 1])) {
    ++i;
    while (i < s.size() && IsAsciiDigit(s[i])) ++i;
  }
  std::string zone = s.substr(i);
  int64_t t = CivilToSeconds(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, sec);
  if (zone == "Z") return t;
  // Apart from "Z", only a six-character "+hh:mm" or "-hh:mm" suffix is accepted; anything else,
  // including an empty suffix, is refused.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  int zh = 0;
  int zm = 0;
  for (int k : {1, 2}) {
    if (!IsAsciiDigit(zone[k])) return std::nullopt;
    zh = zh * 10 + (zone[k] - '0');
  }
  for (int k : {4, 5}) {
    if (!IsAsciiDigit(zone[k])) return std::nullopt;
    zm = zm * 10 + (zone[k] - '0');
  }
  if (zh > 23 || zm > 59) return std::nullopt;
  int64_t offset = (zh * 60 + zm) * 60;
  // Local time minus the offset gives UTC: 12:00:00+02:00 becomes 10:00:00Z, and 12:00:00-02:00
  // becomes 14:00:00Z.
  return zone[0] == '-' ? t + offset : t - offset;
}

// ---- compiled patterns ------------------------------------------------------------

const RE2& DomainPattern() {
  // One or more dot-terminated labels followed by a top-level part of at least two letters, so a
  // bare "localhost" does not match.
  static const RE2 re("^(?:[a-zA-Z0-9-]+\\.)+[a-zA-Z]{2,}$");
  return re;
}
const RE2& TagPattern() {
  // The whole last path segment must be name:tag with no slash, for example "app:1.2".
  static const RE2 re("^[a-zA-Z0-9-_]+:[a-zA-Z0-9-_.]+$");
  return re;
}
const RE2& RelativeTimePattern() {
  // Captures the count and the unit, for example "-30m" gives "30" and "m".
  static const RE2 re("^-(\\d+)([mhdw])$");
  return re;
}
const RE2& MaxSizePattern() {
  // Case-insensitive, so "10k" and "10K" both match.
  static const RE2 re("(?i)^\\d+(k|m|g)$");
  return re;
}

}  // namespace

bool VerifyImagePath(const std::string& imageName) {
  if (imageName.empty()) {
    logging::MainLogger().Error().Msg("The image_name field is empty in the manifest");
    return false;
  }
  const std::string suffix = ".tar.gz";
  // Names too short to hold the suffix, or ending in anything else, are judged as registry paths
  // instead of files.
  if (imageName.size() < suffix.size() ||
      imageName.compare(imageName.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return VerifyRepoPath(imageName);
  }
  // Environment names are expanded first, then a leading tilde, so a variable whose value starts
  // with "~" is expanded as well.
  auto expanded = ExpandLeadingTilde(ExpandEnvNamesOnly(imageName));
  if (!expanded) {
    logging::MainLogger()
        .Error()
        .Err(expanded.error())
        .Msgf("Error expanding path: %s", console::EscapeControls(imageName, false));
    return false;
  }
  std::string path = *expanded;
  bool isAbsolute = std::filesystem::path(path).is_absolute();
  logging::FileLogger().Debug().Str("Imagename given:", path).Bool("isAbsolute:", isAbsolute).Send();
  // A relative archive name is looked up under ImagesDir, not the working directory.
  if (!isAbsolute) path = (std::filesystem::path(constants::ImagesDir()) / path).string();
  struct stat st {};
  // stat only confirms that something exists at the path.
  if (::stat(path.c_str(), &st) == 0) {
    logging::FileLogger().Debug().Msg("Verification of container image file path is success.");
    return true;
  }
  // errno is saved straight after stat, before any logging call can change it.
  int err = errno;
  Error statErr = PathError("stat", path, err);
  if (err == ENOENT) {
    logging::MainLogger().Error().Err(statErr).Msgf("Container image '%s' was not found",
                                                    console::EscapeControls(path, false));
  } else {
    logging::MainLogger().Error().Err(statErr).Msg("Error while processing image_name");
  }
  return false;
}

bool VerifyRepoPath(const std::string& imagePath) {
  logging::FileLogger().Debug().Msg("Checking if the image_name given is a valid repo path");
  std::string text = imagePath;
  // Without a scheme, the URL parser would not split out a host, so "registry.test/app:1" is read
  // as host "registry.test" with path "/app:1".
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto notValid = [&] {
    logging::MainLogger().Error().Msgf("The value for image_name: '%s' is not a valid repo URL",
                                       console::EscapeControls(imagePath, false));
  };
  auto url = ParseURL(text);
  // A repo path needs both a host and a path; a bare host is refused.
  if (!url || url->Host.empty() || url->Path.empty()) {
    notValid();
    return false;
  }
  std::string host = url->Hostname();
  // The host must be an IP address or a dotted domain name.
  if (!IsValidIp(host) && !RE2::FullMatch(host, DomainPattern())) {
    notValid();
    logging::FileLogger().Debug().Msgf("Reason: invalid domain or ip: %s",
                                       console::EscapeControls(host, false));
    return false;
  }
  std::string path = TrimSpace(url->Path);
  size_t slash = path.rfind('/');
  // Only the segment after the last slash is checked against the name:tag pattern.
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!RE2::FullMatch(last, TagPattern())) {
    logging::FileLogger().Debug().Msgf("Regex failed for last segment '%s'",
                                       console::EscapeControls(last, false));
    notValid();
    logging::FileLogger().Debug().Msgf("Reason: invalid tag or tag not found in path: %s",
                                       console::EscapeControls(url->Path, false));
    return false;
  }
  logging::FileLogger().Debug().Msg("Container image repo url given is in valid format.");
  return true;
}

Error ValidatePort(const std::string& value, const std::string& fieldName) {
  // An empty value means the field was not set, which is allowed.
  if (value.empty()) return Error();
  auto port = ParseInt(value);
  if (!port || *port < 1 || *port > 65535) {
    return Errorf(
        "the %s field contains an invalid value: %s. The port must be a numeric value between 1 and 65535",
        fieldName, console::EscapeControls(value, false));
  }
  return Error();
}

Result<std::string> ValidateTime(const std::string& text) {
  // An absolute time is re-emitted in UTC without its fraction or offset.
  if (auto t = ParseRFC3339(text)) return FormatUTCSeconds(*t);
  std::string digits;
  std::string unit;
  if (!RE2::FullMatch(text, RelativeTimePattern(), &digits, &unit)) {
    return NewError("timestamp must be RFC3339 UTC or a relative duration such as -30m, -2h, -2d, or -2w");
  }
  auto count = ParseInt(digits);
  if (!count) return Errorf("parse relative timestamp: %w", Errorf("parsing %q: value out of range", digits));
  // The base unit is one minute in nanoseconds; hours, days and weeks multiply it up.
  int64_t unitNanos = 60LL * 1000000000LL;
  if (unit == "h") unitNanos *= 60;
  if (unit == "d") unitNanos *= 60 * 24;
  if (unit == "w") unitNanos *= 60 * 24 * 7;
  // A span that does not fit signed 64-bit nanoseconds is refused rather than
  // wrapped around into a meaningless time.
  int64_t spanNanos = 0;
  // For example, weeks are 6.048e14 ns each, so counts above 15250 weeks do not fit in int64 and
  // are refused.
  if (__builtin_mul_overflow(*count, unitNanos, &spanNanos)) {
    return Errorf("parse relative timestamp: %w", Errorf("duration %q is out of range", text.substr(1)));
  }
  using namespace std::chrono;
  int64_t nowNanos = duration_cast<nanoseconds>(GetClock().Now().time_since_epoch()).count();
  int64_t thenNanos = 0;
  if (__builtin_sub_overflow(nowNanos, spanNanos, &thenNanos)) {
    return Errorf("parse relative timestamp: %w", Errorf("duration %q is out of range", text.substr(1)));
  }
  int64_t secs = thenNanos / 1000000000LL;
  // Integer division truncates toward zero, so a negative remainder means the second must step
  // down; thenNanos = -1 gives secs -1, not 0.
  if (thenNanos % 1000000000LL < 0) --secs;
  return FormatUTCSeconds(secs);
}

Result<VersionNumbers> DecodeVersion(const std::string& version) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = version.find('.', start);
    // Empty pieces are kept, so "1..2.3" still yields four parts and leaves the empty one to
    // ParseInt.
    parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Exactly four dot-separated parts are needed; "1.2.3" and "1.2.3.4.5" are both refused.
  if (parts.size() != 4) return Errorf("invalid version format: %s", console::EscapeControls(version, false));
  static const char* const names[] = {"major", "minor", "patch", "build"};
  int64_t values[4] = {};
  for (int i = 0; i < 4; ++i) {
    auto v = ParseInt(parts[i]);
    if (!v) return Errorf("invalid %s version: %s", names[i], console::EscapeControls(parts[i], false));
    values[i] = *v;
  }
  return VersionNumbers{values[0], values[1], values[2], values[3]};
}

Error ValidateContainerLogging(const std::string& maxSize, const std::string& maxNumFiles) {
  bool sizeOk = RE2::FullMatch(maxSize, MaxSizePattern());
  if (sizeOk) {
    // The pattern guarantees a single letter suffix, so dropping the last character leaves only
    // digits.
    auto n = ParseInt(maxSize.substr(0, maxSize.size() - 1));
    // Zero is refused, so "0M" fails even though it matches the pattern.
    sizeOk = n && *n > 0;
  }
  if (!sizeOk) return NewError("invalid max_size: must be a positive number followed by 'K', 'M', or 'G'");
  auto files = ParseInt(maxNumFiles);
  if (!files || *files <= 0) return NewError("invalid max_num_files: must be a positive integer");
  return Error();
}

}  // namespace quarn::lib

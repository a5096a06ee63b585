/*
 * Holds the helpers used by manifest checks and remote commands: ASCII text and integer parsing,
 * IP and URL reading, RFC 3339 and relative time handling, environment and home-folder expansion,
 * and shell quoting with a sudo prefix chosen by each host permission. Validators of image paths,
 * ports, times, versions, log limits and option strings build on them. A manifest is checked by
 * CheckYamlSyntax, which reads the file with ReadManifestFile and hands each line through
 * CheckYamlText to CheckSpace; the first failing line ends the check. The compiled patterns are
 * function-local statics built on first use, and no other state is shared. HandleScript and
 * VerifyImagePath report through the loggers as well as through their results.
 */
#include "quarnLib/utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>

#include <re2/re2.h>

#include "common/clock.h"
#include "common/console.h"
#include "common/fileio.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"

namespace quarn::lib {

namespace {

// ---- small text helpers -------------------------------------------------------

bool IsAsciiSpace(char c) {
  // Only the six ASCII whitespace bytes count; bytes above 0x7f are never space, whatever the
  // locale.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// Only ASCII letters change, so the bytes of UTF-8 sequences pass through untouched.
std::string ToLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Scanning resumes after the inserted text, so a replacement that contains `from` is not replaced
// again. An empty `from` returns s unchanged, since it would otherwise match at every position
// forever.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// Reads a decimal integer: an optional sign, then at least one digit; the value
// must fit a signed 64-bit integer.
std::optional<int64_t> ParseInt(const std::string& s) {
  // The whole string must be the number: leading blanks, a trailing character or a bare sign give
  // nullopt.
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  uint64_t value = 0;
  // A negative value may reach one more than INT64_MAX. For "-9223372036854775808" the last digit
  // 8 meets value 922337203685477580, which equals (limit - 8) / 10 and passes; the same digits
  // without the sign fail, because (INT64_MAX - 8) / 10 is one less.
  const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  for (; i < s.size(); ++i) {
    if (!IsAsciiDigit(s[i])) return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(s[i] - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // INT64_MIN has no positive int64 counterpart, so it is returned directly instead of negating.
  if (negative)
    return value == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

// The workstation user's home folder: $HOME, else the password database.
Result<std::string> WorkstationHomeDir() {
  // An empty HOME counts as unset, and the password database entry of the real user id is used
  // instead.
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home);
  // sysconf may return -1 when no limit is known, so a 16384-byte buffer is used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pwd{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pwd, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
    return std::string(result->pw_dir);
  }
  return NewError("$HOME is not defined");
}

// ---- IP addresses -----------------------------------------------------------------

// An IP address as 16 bytes (IPv4 in its IPv6-mapped form).
std::optional<std::array<uint8_t, 16>> ParseIP(const std::string& text) {
  // IPv4 is stored in its ::ffff: mapped form, so a dotted address and its mapped IPv6 text give
  // the same 16 bytes and compare equal with interface addresses built the same way.
  std::array<uint8_t, 16> out{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

// Accepts bare literals only: a port, brackets or a zone suffix make it fail.
bool isValidIp(const std::string& text) {
  return ParseIP(text).has_value();
}

// ---- URL grammar ----------------------------------------------------------------

enum class Encoding { Path, Host, Zone, Fragment };

bool IsHex(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Called only after IsHex has accepted the character, so the uppercase branch sees only 'A' to
// 'F'.
int Unhex(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Letters and digits are always raw. Hosts and zones additionally keep sub-delimiters, ':',
// brackets, '<', '>' and '"' raw; '-', '_', '.' and '~' are raw everywhere.
bool ShouldEscape(unsigned char c, Encoding mode) {
  if (IsAsciiLetter(static_cast<char>(c)) || IsAsciiDigit(static_cast<char>(c))) return false;
  if (mode == Encoding::Host || mode == Encoding::Zone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // Of the reserved set, a path must escape only '?'; a fragment escapes none; a host still
      // escapes '/', '?' and '@', which reach the final return.
      if (mode == Encoding::Path) return c == '?';
      if (mode == Encoding::Fragment) return false;
      break;
    default:
      break;
  }
  if (mode == Encoding::Fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Percent-decodes `s`; hosts may hold only escapes of non-ASCII bytes (and "%25"
// before a zone) and no character that needs escaping.
Result<std::string> Unescape(const std::string& s, Encoding mode) {
  // The first pass validates all escapes and raw host characters, so the second pass can decode
  // without checks; a failure anywhere rejects the whole piece.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Errorf("invalid URL escape %q", s.substr(i, 3));
      }
      std::string esc = s.substr(i, 3);
      // Hosts accept "%25" and escapes of bytes 0x80 and above only; for example "%7e" is refused
      // and "%e2" passes.
      if (mode == Encoding::Host && Unhex(s[i + 1]) < 8 && esc != "%25") {
        return Errorf("invalid URL escape %q", esc);
      }
      if (mode == Encoding::Zone) {
        unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        // A zone escape may decode to a space, to '%' or to any byte a host keeps raw; "%2F" fails
        // because a host must escape '/'.
        if (esc != "%25" && v != ' ' && ShouldEscape(v, Encoding::Host)) {
          return Errorf("invalid URL escape %q", esc);
        }
      }
      i += 3;
      continue;
    }
    // Raw bytes of 0x80 and above always pass; raw ASCII must be a character the mode keeps
    // unescaped.
    if ((mode == Encoding::Host || mode == Encoding::Zone) && c < 0x80 && ShouldEscape(c, mode)) {
      return Errorf("invalid character %q in host name", std::string(1, static_cast<char>(c)));
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 3;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(const std::string& port) {
  // An empty string or ":" followed by any number of digits, including none.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (size_t i = 1; i < port.size(); ++i) {
    if (!IsAsciiDigit(port[i])) return false;
  }
  return true;
}

// With brackets, the zone from "%25" up to the last ']' is decoded in Zone mode and the pieces on
// either side in Host mode, then joined back with the brackets and the port kept.
Result<std::string> ParseHost(const std::string& host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string::npos) return NewError("missing ']' in host");
    std::string colonPort = host.substr(close + 1);
    if (!ValidOptionalPort(colonPort)) return Errorf("invalid port %q after host", colonPort);
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string::npos) {
      auto h1 = Unescape(host.substr(0, zone), Encoding::Host);
      if (!h1) return h1.error();
      auto h2 = Unescape(host.substr(zone, close - zone), Encoding::Zone);
      if (!h2) return h2.error();
      auto h3 = Unescape(host.substr(close), Encoding::Host);
      if (!h3) return h3.error();
      return *h1 + *h2 + *h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    // Only the text after the last colon must be a port; earlier colons are allowed raw in hosts.
    std::string colonPort = host.substr(colon);
    if (!ValidOptionalPort(colonPort)) return Errorf("invalid port %q after host", colonPort);
  }
  return Unescape(host, Encoding::Host);
}

// The userinfo is checked character by character but never decoded, so a stray '%' is accepted.
bool ValidUserinfo(const std::string& s) {
  for (char ch : s) {
    if (IsAsciiLetter(ch) || IsAsciiDigit(ch)) continue;
    switch (ch) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Error ParseAuthority(const std::string& authority, ParsedURL& url) {
  // The last '@' separates userinfo from host. When there is no '@', HasUser stays false and User
  // stays empty.
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  url.Host = *host;
  if (at != std::string::npos) {
    std::string userinfo = authority.substr(0, at);
    if (!ValidUserinfo(userinfo)) return NewError("net/url: invalid userinfo");
    url.User = userinfo;
    url.HasUser = true;
  }
  return Error();
}

// Control bytes anywhere fail the parse first. Then come the scheme, the query, the opaque or
// relative-path checks, the authority, and finally the decoded path.
Error ParseWithoutFragment(const std::string& raw, ParsedURL& url) {
  for (char c : raw) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return NewError("net/url: invalid control character in URL");
  }
  if (raw.empty()) return Error();
  if (raw == "*") {
    url.Path = "*";
    return Error();
  }
  // scheme
  std::string rest = raw;
  // The scan stops at the first character that is not allowed in a scheme. Only a ':' reached
  // after at least one letter sets Scheme, lower-cased, so "Http:x" gives the scheme "http".
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (IsAsciiLetter(c)) continue;
    if (IsAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return NewError("missing protocol scheme");
      url.Scheme = ToLower(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    break;
  }
  // query
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    // A lone trailing '?' means an empty query that was written out; with more than one '?', the
    // first one splits off RawQuery.
    url.ForceQuery = true;
    rest.pop_back();
  } else if (size_t q = rest.find('?'); q != std::string::npos) {
    url.RawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // A scheme followed by a rest without a leading '/' makes the URL opaque and stops parsing, so
  // no host is read.
  if (rest.empty() || rest[0] != '/') {
    if (!url.Scheme.empty()) {
      url.Opaque = rest;
      return Error();
    }
    size_t slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string::npos) {
      return NewError("first path segment in URL cannot contain colon");
    }
  }
  // "//" begins an authority, except that "///" without a scheme is kept as a path.
  if ((!url.Scheme.empty() || rest.rfind("///", 0) != 0) && rest.rfind("//", 0) == 0) {
    std::string authority = rest.substr(2);
    rest.clear();
    if (size_t slash = authority.find('/'); slash != std::string::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error err = ParseAuthority(authority, url)) return err;
  }
  auto path = Unescape(rest, Encoding::Path);
  if (!path) return path.error();
  url.Path = *path;
  return Error();
}

// ---- time -----------------------------------------------------------------------

// Seconds since the epoch of a civil UTC time.
int64_t CivilToSeconds(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  // No range check is done here; ParseRFC3339 has checked every field before calling.
  sys_days days = year_month_day{year{y}, month{mo}, day{d}};
  return static_cast<int64_t>(days.time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + s;
}

// "2006-01-02T15:04:05Z" of a count of seconds since the epoch.
std::string FormatUTCSeconds(int64_t secs) {
  using namespace std::chrono;
  // Floor division keeps the time of day positive before the epoch: secs -1 gives dayCount -1 and
  // rem 86399, that is 23:59:59 on the day before the epoch.
  int64_t dayCount = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - dayCount * 86400;
  year_month_day ymd{sys_days{days{dayCount}}};
  int y = static_cast<int>(ymd.year());
  // Years before year 0 get a leading '-' and at least four digits, so year -1 prints as "-0001".
  std::string year = y < 0 ? Sprintf("-%04d", -y) : Sprintf("%04d", y);
  return Sprintf("%s-%02d-%02dT%02d:%02d:%02dZ", year, static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()), rem / 3600, rem % 3600 / 60, rem % 60);
}

// Reads RFC 3339 ("2006-01-02T15:04:05[.frac](Z|+hh:mm|-hh:mm)"); the seconds since
// the epoch in UTC, the fraction dropped.
std::optional<int64_t> ParseRFC3339(const std::string& s) {
  // Nineteen bytes is the shortest text holding a full date and time without zone; shorter text is
  // refused before any index is read.
  if (s.size() < 19) return std::nullopt;
  bool ok = true;
  // num reads a fixed-width field and clears ok when a byte is not a digit or the value is out of
  // range; every field is read before ok is tested.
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
  // Year and month are read first because the day limit depends on them; day 29 of month 2 passes
  // only in leap years.
  int y = num(0, 4, 0, 9999);
  int mo = num(5, 2, 1, 12);
  if (!ok) return std::nullopt;
  using namespace std::chrono;
  // Month is already known to be 1 to 12 here, so the last-day lookup gets a valid month.
  int dim = static_cast<int>(static_cast<unsigned>(
      year_month_day_last{year{y}, month_day_last{month{static_cast<unsigned>(mo)}}}.day()));
  int d = num(8, 2, 1, dim);
  int h = num(11, 2, 0, 23);
  int mi = num(14, 2, 0, 59);
  int sec = num(17, 2, 0, 59);
  // The separators are checked only after all digit fields, so a wrong separator and a bad field
  // give the same nullopt.
  if (!ok || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  size_t i = 19;
  // A '.' or ',' counts as a fraction only when a digit follows, and the digits are skipped
  // without affecting the result.
  if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && IsAsciiDigit(s[i + 1])) {
    ++i;
    while (i < s.size() && IsAsciiDigit(s[i])) ++i;
  }
  std::string zone = s.substr(i);
  int64_t t = CivilToSeconds(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, sec);
  if (zone == "Z") return t;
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
  // A positive offset is subtracted to reach UTC: "+02:00" takes 7200 seconds away, "-02:00" adds
  // them.
  return zone[0] == '-' ? t + offset : t - offset;
}

// ---- compiled patterns ------------------------------------------------------------

const RE2& DomainPattern() {
  // Needs at least one dot and a final label of two or more letters, so "localhost" and names with
  // '_' fail.
  static const RE2 re("^(?:[a-zA-Z0-9-]+\\.)+[a-zA-Z]{2,}$");
  return re;
}
const RE2& TagPattern() {
  // A name and a tag joined by exactly one ':', with dots allowed only in the tag, e.g. "app:1.2".
  static const RE2 re("^[a-zA-Z0-9-_]+:[a-zA-Z0-9-_.]+$");
  return re;
}
const RE2& RelativeTimePattern() {
  // Only the minus form with a single unit letter, e.g. "-30m" captures "30" and "m"; "+30m" and
  // "-1h30m" fail.
  static const RE2 re("^-(\\d+)([mhdw])$");
  return re;
}
const RE2& MaxSizePattern() {
  // Case-insensitive, so "10M" and "10m" both match; a zero count still matches here and is
  // refused by the caller.
  static const RE2 re("(?i)^\\d+(k|m|g)$");
  return re;
}

// ---- environment expansion --------------------------------------------------------

// Replaces $NAME and ${NAME} by the variable's value (empty when unset). A "$"
// that starts neither form is kept.
std::string ExpandEnv(const std::string& s) {
  // "$USER_dir" reads the whole run "USER_dir" as the name. An unset variable expands to nothing,
  // and a final '$' is copied.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '$' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    std::string name;
    size_t end = i + 1;
    // "${}" or a "${" with no closing brace leaves the name empty, so the '$' is kept and the rest
    // is copied as plain text.
    if (s[i + 1] == '{') {
      size_t close = s.find('}', i + 2);
      if (close != std::string::npos && close > i + 2) {
        name = s.substr(i + 2, close - i - 2);
        end = close + 1;
      }
    } else {
      size_t j = i + 1;
      while (j < s.size() && (IsAsciiLetter(s[j]) || IsAsciiDigit(s[j]) || s[j] == '_')) ++j;
      name = s.substr(i + 1, j - i - 1);
      end = j;
    }
    if (name.empty()) {
      out.push_back(s[i]);
      continue;
    }
    const char* value = std::getenv(name.c_str());
    if (value != nullptr) out += value;
    i = end - 1;
  }
  return out;
}

// A leading "~" ("~" alone, or followed by "/" or "\") replaced by the workstation
// user's home folder.
Result<std::string> ExpandLeadingTilde(const std::string& path) {
  // "~name/..." is refused instead of being looked up; "~", "~/x" and "~\x" take the workstation
  // home.
  if (path.empty() || path[0] != '~') return path;
  if (path.size() > 1 && path[1] != '/' && path[1] != '\\') {
    return NewError("cannot expand user-specific home dir");
  }
  auto home = WorkstationHomeDir();
  if (!home) return home.error();
  return *home + path.substr(1);
}

// ---- secrets in pre-check messages ---------------------------------------------------

bool IsSecretKey(const std::string& key) {
  // Case-insensitive substring match, so "DB_Password" and "tokens" both count as secret.
  std::string lower = ToLower(key);
  for (const char* word : {"password", "secret", "passphrase", "api_key", "token"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// ---- local files ------------------------------------------------------------------

// Opens `path` for writing (created when missing, emptied), writes `content` and
// closes it. `failedCreate` tells which step failed.
Error WriteFileTruncate(const std::string& path, const std::string& content, mode_t mode,
                        bool* failedCreate) {
  // The mode applies only when the file is created, minus the process umask; an existing file
  // keeps its mode and is emptied.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    if (failedCreate) *failedCreate = true;
    return PathError("open", path, errno);
  }
  if (failedCreate) *failedCreate = false;
  // The descriptor is closed on every path; a failing close after a full write is still reported.
  if (int err = WriteAll(fd, content); err != 0) {
    ::close(fd);
    return PathError("write", path, err);
  }
  if (::close(fd) != 0) return PathError("close", path, errno);
  return Error();
}

}  // namespace

// Only ASCII whitespace is removed, from both ends; bytes above 0x7f stay.
std::string TrimSpace(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsAsciiSpace(s[b])) ++b;
  while (e > b && IsAsciiSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// ============================================================================
// Shell quoting, remote paths and command prefixes
// ============================================================================

std::string ShellQuote(const std::string& value) {
  // Values made only of letters, digits and _@%+=:,./- are returned bare; everything else is
  // single-quoted.
  if (value.empty()) return "''";
  bool plain = true;
  for (char c : value) {
    if (IsAsciiLetter(c) || IsAsciiDigit(c)) continue;
    switch (c) {
      case '_':
      case '@':
      case '%':
      case '+':
      case '=':
      case ':':
      case ',':
      case '.':
      case '/':
      case '-':
        continue;
      default:
        plain = false;
    }
    if (!plain) break;
  }
  if (plain) return value;
  // Each single quote closes the quoting, adds a double-quoted quote and reopens it, so "it's"
  // becomes 'it'"'"'s'.
  return "'" + ReplaceAll(value, "'", "'\"'\"'") + "'";
}

// Backslashes become forward slashes so paths written with Windows separators work on the remote
// shell.
std::string ToRemotePath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Only a '*' in the last path segment is left for the shell to expand. "/var/log/app*.log" becomes
// /var/log/'app'*'.log', while a star in a folder name is quoted like any other character.
std::string QuoteRemotePattern(const std::string& path) {
  std::string p = ToRemotePath(path);
  size_t slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  // Without a star in the last segment, the whole path is quoted as one word.
  if (last.find('*') == std::string::npos) return ShellQuote(p);
  std::string out;
  if (slash != std::string::npos) out = ShellQuote(p.substr(0, slash)) + "/";
  size_t start = 0;
  for (;;) {
    size_t star = last.find('*', start);
    std::string piece = last.substr(start, star == std::string::npos ? std::string::npos : star - start);
    if (!piece.empty()) out += "'" + ReplaceAll(piece, "'", "'\"'\"'") + "'";
    if (star == std::string::npos) break;
    out += "*";
    start = star + 1;
  }
  return out;
}

namespace {
// Adds "sudo " unless the matching permission sets NoSudo; RewriteSudoCommand can later turn that
// prefix into its stdin form.
std::string Prefixed(bool noSudo, const std::string& command) {
  return noSudo ? command : "sudo " + command;
}
}  // namespace

std::string GetDockerCommand(const ContainerHost& host) {
  return Prefixed(host.Permissions.Docker.NoSudo, "docker");
}

// Shared by the mkdir, chown, cp and rm helpers below, which all follow the FileOperations
// permission.
std::string GetFileCommand(const ContainerHost& host, const std::string& command) {
  return Prefixed(host.Permissions.FileOperations.NoSudo, command);
}

std::string GetMkdirCommand(const ContainerHost& host) {
  return GetFileCommand(host, "mkdir");
}
std::string GetChownCommand(const ContainerHost& host) {
  return GetFileCommand(host, "chown");
}
std::string GetCpCommand(const ContainerHost& host) {
  return GetFileCommand(host, "cp");
}
std::string GetRmCommand(const ContainerHost& host) {
  return GetFileCommand(host, "rm");
}

std::string GetNetworkCommand(const ContainerHost& host, const std::string& command) {
  return Prefixed(host.Permissions.Network.NoSudo, command);
}

// Paths with neither a leading "~" nor "$HOME" are returned unchanged. A remote home is derived
// from the SSH user name ("/root" for root, else "/home/<user>") and is not looked up on the host.
std::string ExpandHomeDir(const std::string& path, const ContainerHost& host) {
  if (path.rfind("~", 0) != 0 && path.find("$HOME") == std::string::npos) return path;
  std::string home;
  if (host.IsLocalHost) {
    auto dir = WorkstationHomeDir();
    if (!dir) {
      // When the workstation home cannot be found, the path is returned unexpanded after a
      // warning, not as an error.
      logging::MainLogger().Warn().Msgf("Failed to resolve home directory for localhost: %v", dir.error());
      return path;
    }
    home = *dir;
  } else if (host.SSHUser == "root") {
    home = "/root";
  } else {
    home = "/home/" + host.SSHUser;
  }
  // Every "~" and every "$HOME" in the path is replaced, not only a leading one.
  return ReplaceAll(ReplaceAll(path, "~", home), "$HOME", home);
}

// ============================================================================
// URLs
// ============================================================================

std::string ParsedURL::Hostname() const {
  // Drops a trailing ":digits" and then surrounding brackets, giving the bare name or literal used
  // for IP and domain checks.
  std::string host = Host;
  size_t colon = host.rfind(':');
  if (colon != std::string::npos && ValidOptionalPort(host.substr(colon))) host = host.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// Returns the digits after the last colon, or "" when that text is not a port.
std::string ParsedURL::Port() const {
  size_t colon = Host.rfind(':');
  if (colon != std::string::npos && ValidOptionalPort(Host.substr(colon))) return Host.substr(colon + 1);
  return "";
}

// Splits at the first '#'; the fragment is decoded separately and any error carries the whole
// input text.
Result<ParsedURL> ParseURL(const std::string& text) {
  ParsedURL url;
  std::string rest = text;
  std::optional<std::string> fragment;
  if (size_t hash = text.find('#'); hash != std::string::npos) {
    rest = text.substr(0, hash);
    fragment = text.substr(hash + 1);
  }
  if (Error err = ParseWithoutFragment(rest, url)) return Errorf("parse %q: %w", text, err);
  if (fragment) {
    auto f = Unescape(*fragment, Encoding::Fragment);
    if (!f) return Errorf("parse %q: %w", text, f.error());
    url.Fragment = *f;
  }
  return url;
}

// Requires a scheme and a host; a written port must lie in 1..65535. The http and https flags
// compare the lower-cased scheme.
URLCheck IsURL(const std::string& text) {
  auto url = ParseURL(text);
  if (!url || url->Scheme.empty() || url->Host.empty()) return {};
  // A port, when one is written, names a real one.
  const std::string port = url->Port();
  if (!port.empty()) {
    auto n = ParseInt(port);
    if (!n || *n < 1 || *n > 65535) return {};
  }
  return {true, url->Scheme == "http", url->Scheme == "https"};
}

// ============================================================================
// Validators
// ============================================================================

std::pair<bool, Error> IsLocalhost(const std::string& address) {
  if (address == "127.0.0.1" || address == "localhost") return {true, Error()};
  if (auto ip = ParseIP(address)) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
      return {false, Errorf("could not get interface addresses: %w", NewError(std::strerror(errno)))};
    }
    bool found = false;
    for (ifaddrs* ifa = list; ifa != nullptr && !found; ifa = ifa->ifa_next) {
      if (ifa->ifa_addr == nullptr) continue;
      std::array<uint8_t, 16> bytes{};
      if (ifa->ifa_addr->sa_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
        bytes[10] = 0xff;
        bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, &sin->sin_addr, 4);
      } else if (ifa->ifa_addr->sa_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
        std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
      } else {
        continue;
      }
      found = bytes == *ip;
    }
    freeifaddrs(list);
    return {found, Error()};
  }
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
  // NUL-terminated even when truncated.
  char name[HOST_NAME_MAX + 2] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return {false, Errorf("could not get hostname: %w", NewError(std::strerror(errno)))};
  }
  if (address == name) return {true, Error()};
  // A name other than the machine's hostname returns false together with an error, unlike an
  // unmatched IP.
  return {false, Errorf("invalid IP address: %s", address)};
}

// Names that do not end in ".tar.gz" are checked as repository references. Archive paths get
// environment and tilde expansion, a relative path is resolved under the images folder, and the
// file must exist.
bool VerifyImagePath(const std::string& imageName) {
  if (imageName.empty()) {
    logging::MainLogger().Error().Msg("The image_name field is empty in the manifest");
    return false;
  }
  const std::string suffix = ".tar.gz";
  if (imageName.size() < suffix.size() ||
      imageName.compare(imageName.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return VerifyRepoPath(imageName);
  }
  auto expanded = ExpandLeadingTilde(ExpandEnv(imageName));
  if (!expanded) {
    logging::MainLogger().Error().Err(expanded.error()).Msgf("Error expanding path: %s", imageName);
    return false;
  }
  std::string path = *expanded;
  bool isAbsolute = std::filesystem::path(path).is_absolute();
  logging::FileLogger().Debug().Str("Imagename given:", path).Bool("isAbsolute:", isAbsolute).Send();
  // Only relative paths are joined under constants::ImagesDir(); absolute ones are used as given.
  if (!isAbsolute) path = (std::filesystem::path(constants::ImagesDir()) / path).string();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    logging::FileLogger().Debug().Msg("Verification of container image file path is success.");
    return true;
  }
  int err = errno;
  Error statErr = PathError("stat", path, err);
  // A missing file and any other stat failure are logged with different messages, but both return
  // false.
  if (err == ENOENT) {
    logging::MainLogger().Error().Err(statErr).Msgf("Container image '%s' was not found", path);
  } else {
    logging::MainLogger().Error().Err(statErr).Msg("Error while processing image_name");
  }
  return false;
}

// Checks a registry reference: the host must be an IP literal or a dotted domain, and the last
// path segment must be name:tag.
bool VerifyRepoPath(const std::string& imagePath) {
  logging::FileLogger().Debug().Msg("Checking if the image_name given is a valid repo path");
  std::string text = imagePath;
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto notValid = [&] {
    logging::MainLogger().Error().Msgf("The value for image_name: '%s' is not a valid repo URL", imagePath);
  };
  auto url = ParseURL(text);
  if (!url || url->Host.empty() || url->Path.empty()) {
    notValid();
    return false;
  }
  // Hostname drops the port and brackets, so a bracketed IPv6 literal with a port passes
  // isValidIp.
  std::string host = url->Hostname();
  if (!isValidIp(host) && !RE2::FullMatch(host, DomainPattern())) {
    notValid();
    logging::FileLogger().Debug().Msgf("Reason: invalid domain or ip: %s", host);
    return false;
  }
  // Only the last segment is matched: for a path "/team/app:1.2" the text "app:1.2" must fit
  // TagPattern, and a reference without ':' fails.
  std::string path = TrimSpace(url->Path);
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!RE2::FullMatch(last, TagPattern())) {
    logging::FileLogger().Debug().Msgf("Regex failed for last segment '%s'", last);
    notValid();
    logging::FileLogger().Debug().Msgf("Reason: invalid tag or tag not found in path: %s", url->Path);
    return false;
  }
  logging::FileLogger().Debug().Msg("Container image repo url given is in valid format.");
  return true;
}

// An empty value means the field was left out and passes. Otherwise the whole text must be an
// integer from 1 to 65535, so "80 " or "0x50" fail.
Error ValidatePort(const std::string& value, const std::string& fieldName) {
  if (value.empty()) return Error();
  auto port = ParseInt(value);
  if (!port || *port < 1 || *port > 65535) {
    return Errorf(
        "the %s field contains an invalid value: %s. The port must be a numeric value between 1 and 65535",
        fieldName, value);
  }
  return Error();
}

// An RFC 3339 time, with any offset, comes back as UTC with a "Z" suffix and the fraction dropped;
// otherwise only the relative form "-<count><unit>" is accepted.
Result<std::string> ValidateTime(const std::string& text) {
  if (auto t = ParseRFC3339(text)) return FormatUTCSeconds(*t);
  std::string digits;
  std::string unit;
  if (!RE2::FullMatch(text, RelativeTimePattern(), &digits, &unit)) {
    return NewError("timestamp must be RFC3339 UTC or a relative duration such as -30m, -2h, -2d, or -2w");
  }
  auto count = ParseInt(digits);
  if (!count) return Errorf("parse relative timestamp: %w", Errorf("parsing %q: value out of range", digits));
  // The unit starts at one minute in nanoseconds and is scaled for hours, days and weeks; "-30m"
  // gives 30 × 60,000,000,000 ns.
  int64_t unitNanos = 60LL * 1000000000LL;
  if (unit == "h") unitNanos *= 60;
  if (unit == "d") unitNanos *= 60 * 24;
  if (unit == "w") unitNanos *= 60 * 24 * 7;
  // A span that does not fit signed 64-bit nanoseconds is refused rather than
  // wrapped around into a meaningless time.
  int64_t spanNanos = 0;
  // The multiplication is checked for overflow, so a huge count gives an error instead of a
  // wrapped time.
  if (__builtin_mul_overflow(*count, unitNanos, &spanNanos)) {
    return Errorf("parse relative timestamp: %w", Errorf("duration %q is out of range", text.substr(1)));
  }
  using namespace std::chrono;
  int64_t nowNanos = duration_cast<nanoseconds>(GetClock().Now().time_since_epoch()).count();
  int64_t thenNanos = 0;
  if (__builtin_sub_overflow(nowNanos, spanNanos, &thenNanos)) {
    return Errorf("parse relative timestamp: %w", Errorf("duration %q is out of range", text.substr(1)));
  }
  // Division rounds toward zero, so a negative remainder steps back one second: thenNanos -1 gives
  // secs -1, not 0.
  int64_t secs = thenNanos / 1000000000LL;
  if (thenNanos % 1000000000LL < 0) --secs;
  return FormatUTCSeconds(secs);
}

// Exactly four dot-separated integers are required: "1.2.3" fails on the count, "1.2.3.x" on the
// build part. Signs are accepted because ParseInt accepts them.
Result<VersionNumbers> DecodeVersion(const std::string& version) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return Errorf("invalid version format: %s", version);
  static const char* const names[] = {"major", "minor", "patch", "build"};
  int64_t values[4] = {};
  for (int i = 0; i < 4; ++i) {
    auto v = ParseInt(parts[i]);
    if (!v) return Errorf("invalid %s version: %s", names[i], parts[i]);
    values[i] = *v;
  }
  return VersionNumbers{values[0], values[1], values[2], values[3]};
}

// max_size needs digits and one K, M or G suffix in either case, with a count above zero;
// max_num_files must be a positive integer.
Error ValidateContainerLogging(const std::string& maxSize, const std::string& maxNumFiles) {
  bool sizeOk = RE2::FullMatch(maxSize, MaxSizePattern());
  if (sizeOk) {
    // The pattern has already guaranteed one suffix letter after the digits, so dropping the last
    // byte leaves only digits; "0k" fails here.
    auto n = ParseInt(maxSize.substr(0, maxSize.size() - 1));
    sizeOk = n && *n > 0;
  }
  if (!sizeOk) return NewError("invalid max_size: must be a positive number followed by 'K', 'M', or 'G'");
  auto files = ParseInt(maxNumFiles);
  if (!files || *files <= 0) return NewError("invalid max_num_files: must be a positive integer");
  return Error();
}

namespace {

// `text` with control bytes and bytes that are not UTF-8 written as \xNN, so
// that a message never carries a raw byte to the console or a log.
std::string EscapeBytes(const std::string& text) {
  // Printable ASCII and complete multi-byte UTF-8 sequences are copied unchanged. Every other
  // byte, tabs included, becomes \xNN, so "a\tb" prints as a\x09b.
  std::string out;
  size_t k = 0;
  while (k < text.size()) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++k;
      continue;
    }
    size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    bool valid = len > 0 && k + len <= text.size() && c < 0xf8;
    for (size_t j = 1; valid && j < len; ++j)
      valid = (static_cast<unsigned char>(text[k + j]) & 0xc0) == 0x80;
    if (valid) {
      out.append(text, k, len);
      k += len;
      continue;
    }
    out += Sprintf("\\x%02x", static_cast<unsigned>(c));
    ++k;
  }
  return out;
}

}  // namespace

// Rejects control bytes other than tab, tabs in the indentation, a missing colon, a value on a
// section key, and a value not separated from its colon by whitespace. Blank and comment lines
// pass.
Error CheckSpace(const std::string& line, int lineNumber, const std::set<std::string>& sectionKeys) {
  // Control bytes (a tab excepted) have no place in a manifest: some readers
  // take a NUL for an escape and a lone carriage return for a line break.
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return Errorf("control character \\x%02x in line %d. Please remove it", static_cast<unsigned>(c),
                    lineNumber);
  }
  std::string trimmed = TrimSpace(line);
  if (trimmed.empty() || trimmed[0] == '#') return Error();
  const size_t indent = line.find_first_not_of(" \t");
  // A tab anywhere before the first non-blank byte fails, so "\tkey: v" is refused while a tab
  // inside the value is allowed.
  if (line.find('\t') < indent)
    return Errorf("tab character in the indentation of line %d. Please indent with spaces", lineNumber);
  size_t colon = trimmed.find(':');
  if (colon == std::string::npos) return Errorf("missing colon in line %d", lineNumber);
  std::string after = trimmed.substr(colon + 1);
  std::string key = TrimSpace(trimmed.substr(0, colon));
  std::string value = TrimSpace(after);
  // The value of a password-like key never reaches a message.
  std::string shown = IsSecretKey(key) ? "<REDACTED>" : EscapeBytes(value);
  // Keys listed as sections must stand alone; "server: x" fails when server is one of them.
  if (sectionKeys.count(key) > 0 && !value.empty()) {
    return Errorf("unexpected value: %s for key: %s at line %d. Please remove the value", shown,
                  EscapeBytes(key), lineNumber);
  }
  // "name:x" fails because the byte after the colon is not whitespace; "name:" with nothing after
  // it passes.
  if (!value.empty() && !IsAsciiSpace(after[0])) {
    return Errorf("missing space before value: %s for key: %s at line %d. Please add a space", shown,
                  EscapeBytes(key), lineNumber);
  }
  return Error();
}

// Splits an option string into words the way a shell would, refusing anything that could run or
// redirect a command. Example: `--opt "a b" c` gives "--opt", "a b" and "c".
Result<std::vector<std::string>> SplitOptionWords(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  enum class Q { None, Single, Double } q = Q::None;
  auto refuse = [](const std::string& what) {
    return Errorf("%s is not allowed in an option string: it may only hold options", what);
  };
  // A line break inside quotes would reach the container's start line (and a
  // backslash before it would join "$" and "(" for a shell): refused anywhere,
  // like every other control character.
  if (text.find_first_of("\n\r") != std::string::npos) return refuse("a line break");
  if (HasControlCharacter(text)) return refuse("a control character");
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    // Inside single quotes every byte is literal until the closing quote, so a backtick or "$("
    // there is kept.
    if (q == Q::Single) {
      if (c == '\'')
        q = Q::None;
      else
        cur += c;
      continue;
    }
    // Backticks and "$(" are refused both outside and inside double quotes, since a shell would
    // run them in either place.
    if (c == '`') return refuse("a backtick");
    if (c == '$' && k + 1 < text.size() && text[k + 1] == '(') return refuse("command substitution");
    // Inside double quotes a backslash escapes only \, ", $ and a backtick; before any other byte
    // it is kept.
    if (q == Q::Double) {
      if (c == '"') {
        q = Q::None;
      } else if (c == '\\' && k + 1 < text.size() &&
                 std::string("\\\"$`").find(text[k + 1]) != std::string::npos) {
        cur += text[++k];
      } else {
        cur += c;
      }
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
        // Blanks end a word; a run of blanks adds no empty words.
        if (inWord) words.push_back(cur);
        cur.clear();
        inWord = false;
        continue;
      case ';':
      case '|':
      case '&':
      case '<':
      case '>':
      case '(':
      case ')':
        return refuse(Sprintf("%q", std::string(1, c)));
      case '\'':
        q = Q::Single;
        break;
      case '"':
        q = Q::Double;
        break;
      case '\\':
        if (k + 1 >= text.size()) return refuse("a trailing backslash");
        cur += text[++k];
        break;
      default:
        cur += c;
    }
    // Quotes alone also mark a word, so '' yields one empty word.
    inWord = true;
  }
  // An unclosed quote fails the whole string instead of yielding a partial last word.
  if (q != Q::None) return NewError("an option string has an unclosed quote");
  if (inWord) words.push_back(cur);
  return words;
}

// Only regular files up to MaxManifestBytes are read. openErrno is set only when the open itself
// fails, and stays 0 otherwise.
Result<std::string> ReadManifestFile(const std::string& filePath, int* openErrno) {
  if (openErrno) *openErrno = 0;
  // Not blocking, so that a named pipe given as the manifest cannot hold the open.
  int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (openErrno) *openErrno = errno;
    return PathError("open", filePath, errno);
  }
  struct stat st {};
  Error refused;
  if (::fstat(fd, &st) != 0) {
    refused = PathError("stat", filePath, errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused = Errorf("%s is not a regular file", filePath);
  } else if (static_cast<uint64_t>(st.st_size) > MaxManifestBytes) {
    refused = Errorf("%s is larger than %d MiB", filePath, MaxManifestBytes >> 20);
  }
  if (refused) {
    ::close(fd);
    return refused;
  }
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // EINTR and EAGAIN retry the read; any other error closes the descriptor and is returned.
      if (errno == EINTR || errno == EAGAIN) continue;
      Error err = PathError("read", filePath, errno);
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    // The size is checked again while reading, because fstat gave the size only at open time.
    if (bytes.size() > MaxManifestBytes) {  // the file grew while it was read
      ::close(fd);
      return Errorf("%s is larger than %d MiB", filePath, MaxManifestBytes >> 20);
    }
  }
  ::close(fd);
  return bytes;
}

// Lines are numbered from 1, and a trailing line feed does not create an extra empty line. The
// first failing line ends the check.
Error CheckYamlText(const std::string& text, const std::set<std::string>& sectionKeys) {
  // A line may hold at most 65536 bytes, its line feed included.
  constexpr size_t kMaxLine = 65536;
  size_t start = 0;
  int lineNumber = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    const bool last = nl == std::string::npos;
    const size_t end = last ? text.size() : nl;
    ++lineNumber;
    // A line with its line feed may be up to 65536 bytes, so 65535 bytes plus '\n' pass; a last
    // line without a line feed must be shorter than 65536.
    if (end - start + (last ? 0 : 1) > kMaxLine || (last && end - start >= kMaxLine))
      return Errorf(
          "error scanning file: %w",
          NewError(Sprintf("token too long: line %d is longer than %d bytes", lineNumber, kMaxLine)));
    std::string line = text.substr(start, end - start);
    // A carriage return before the line feed is dropped, so CRLF files pass; any other carriage
    // return is refused by CheckSpace.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Error err = CheckSpace(line, lineNumber, sectionKeys)) return err;
    if (last) break;
    start = nl + 1;
  }
  return Error();
}

// A missing file gets a message pointing to quarn init; read failures and other open or stat
// failures get their own wording.
Error CheckYamlSyntax(const std::string& filePath, const std::set<std::string>& sectionKeys) {
  int openErrno = 0;
  Result<std::string> bytes = ReadManifestFile(filePath, &openErrno);
  if (!bytes.ok()) {
    if (openErrno == ENOENT) {
      return Errorf(
          "failed to find deployment manifest. please ensure it exists. if using Quarn for the first time, "
          "please "
          "consult quarn init --help. Error: %w",
          bytes.error());
    }
    // The error's own message is used to tell a read failure from an open or stat failure.
    if (bytes.error().Message().rfind("read ", 0) == 0)
      return Errorf("error scanning file: %w", bytes.error());
    return Errorf("failed to read deployment manifest: %w", bytes.error());
  }
  return CheckYamlText(*bytes, sectionKeys);
}

// ============================================================================
// Local files, scripts and text helpers
// ============================================================================

Error HandleScript(const std::string& filePath, const std::string& content, const std::string& displayName) {
  // A missing file is created with content. An identical existing file is left alone. A changed
  // file is overwritten only after the user answers yes or y; any other answer keeps it and still
  // returns no error.
  struct stat st {};
  if (::stat(filePath.c_str(), &st) != 0) {
    int err = errno;
    if (err != ENOENT) {
      Error statErr = PathError("stat", filePath, err);
      logging::MainLogger().Error().Err(statErr).Msgf("Failed to check for %s at %s", displayName, filePath);
      return statErr;
    }
    bool failedCreate = false;
    // Mode 0666 is reduced by the umask at creation; failedCreate decides whether the open or the
    // write is reported.
    if (Error werr = WriteFileTruncate(filePath, content, 0666, &failedCreate)) {
      if (failedCreate) {
        logging::MainLogger().Error().Err(werr).Msgf("Failed to create %s", displayName);
      } else {
        logging::MainLogger().Error().Err(werr).Msgf("Failed to write content to %s", displayName);
      }
      return werr;
    }
    logging::MainLogger().Info().Msgf("%s created at %s", displayName, filePath);
    return Error();
  }
  auto existing = ReadWholeFile(filePath);
  if (!existing) {
    logging::MainLogger().Error().Err(existing.error()).Msgf("Error reading %s", displayName);
    return existing.error();
  }
  std::ostream& out = console::Out();
  if (*existing == content) {
    out << Sprintf(
        "%s already exists. No change in the script in the new quarn package. Skipping the copy.\n",
        displayName);
    out.flush();
    return Error();
  }
  out << Sprintf("The file %s has changed in the new quarn version.\n", displayName);
  out << "Do you want to overwrite the file? (yes/no): ";
  out.flush();
  std::string answer;
  // Only the first word of the answer counts, so " yes please" accepts, and a failed read leaves
  // the answer empty, which means no.
  if (auto line = console::ReadLine()) {
    std::istringstream words(*line);
    words >> answer;
  }
  if (answer == "yes" || answer == "y") {
    // The file already exists here, so 0644 has no effect and the file is only emptied and
    // rewritten.
    if (Error werr = WriteFileTruncate(filePath, content, 0644, nullptr)) {
      out << Sprintf("Error overwriting %s: %v\n", displayName, werr);
      out.flush();
      return werr;
    }
    out << Sprintf("Updated %s\n", displayName);
    out.flush();
    return Error();
  }
  logging::MainLogger().Error().Msgf(
      "%s is outdated. If you wish to use the latest version, it is recommended to update the file "
      "manually.\n",
      displayName);
  return Error();
}

// An existing path of any type is accepted as it is. Otherwise the missing parents are collected
// bottom-up and created top-down with mode 0755.
Error CreateDir(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    logging::MainLogger().Info().Msgf("Directory: %s already exists", path);
    return Error();
  }
  if (errno != ENOENT) return PathError("stat", path, errno);
  // Create each missing folder from the top down, mode 0755.
  std::vector<std::string> missing;
  // lexically_normal drops "." parts and a trailing slash, so "a/b/" and "a/./b" walk the same
  // ancestors.
  std::filesystem::path p = std::filesystem::path(path).lexically_normal();
  while (!p.empty()) {
    struct stat pst {};
    std::string s = p.string();
    if (::stat(s.c_str(), &pst) == 0) {
      if (!S_ISDIR(pst.st_mode)) return NewError("mkdir " + s + ": not a directory");
      break;
    }
    if (errno != ENOENT) return PathError("stat", s, errno);
    missing.push_back(s);
    std::filesystem::path parent = p.parent_path();
    // The walk also ends at the root or at the first relative component, where parent_path gives
    // an empty or unchanged path.
    if (parent == p) break;
    p = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is ignored so that a folder created by another process between the checks does not
    // fail the call.
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) return PathError("mkdir", *it, errno);
  }
  logging::MainLogger().Info().Msgf("Created dir: %s", path);
  return Error();
}

// True for C0 controls except tab, DEL, U+0080..U+009F encoded in UTF-8 (e.g. "\xc2\x85") and lone
// bytes 0x80..0x9f. Other non-ASCII bytes pass, even when they do not form valid UTF-8.
bool HasControlCharacter(std::string_view text) {
  size_t k = 0;
  while (k < text.size()) {
    const auto c = static_cast<unsigned char>(text[k]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    if (c < 0x80) {
      ++k;
      continue;
    }
    // A whole UTF-8 sequence is passed over unless it is U+0080..U+009F; a
    // byte 0x80..0x9f outside of any sequence is a control byte of 8-bit sets.
    const size_t len = c >= 0xc2 && c < 0xe0 ? 2 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    bool sequence = len > 0 && k + len <= text.size();
    for (size_t j = 1; sequence && j < len; ++j)
      sequence = (static_cast<unsigned char>(text[k + j]) & 0xc0) == 0x80;
    if (sequence) {
      // A two-byte sequence led by 0xc2 with a second byte up to 0x9f encodes U+0080..U+009F, the
      // C1 controls.
      if (c == 0xc2 && static_cast<unsigned char>(text[k + 1]) <= 0x9f) return true;
      k += len;
      continue;
    }
    // Outside a sequence, bytes 0xa0 and above are skipped, while 0x80..0x9f count as controls.
    if (c <= 0x9f) return true;
    ++k;
  }
  return false;
}

// Every comma splits, and each piece is trimmed: "a, ,b" gives "a", "" and "b", and empty text
// gives one empty item.
std::vector<std::string> ProcessCommaSeparatedValues(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    items.push_back(
        TrimSpace(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// Takes everything from the first '{' to the last '}', so text around a single JSON object is
// dropped; the slice is not parsed or checked here.
Result<std::string> ExtractJSONFromString(const std::string& text) {
  size_t open = text.find('{');
  size_t close = text.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return NewError("no JSON data found in the command output");
  }
  return text.substr(open, close - open + 1);
}

}  // namespace quarn::lib

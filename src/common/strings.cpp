/*
 * ASCII-only text helpers: character classes, case folding, replacing, trimming and splitting, a
 * checked decimal parser, and a scanner that finds control characters in UTF-8 text.
 * HasControlCharacter walks the text byte by byte; at a lead byte it first confirms the whole
 * sequence, then asks SeparatorOrDirectionControlAt about the three-byte forms. Nothing here
 * depends on the locale.
 */
#include "common/strings.h"

#include <climits>

namespace quarn {

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string ToLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // The search resumes after the inserted text, so a `to` that contains `from` is never replaced
    // again: ReplaceAll("aa", "a", "aa") gives "aaaa".
    pos += to.size();
  }
  return s;
}

std::optional<int64_t> ParseInt(const std::string& s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  uint64_t value = 0;
  // A negative value may reach one past INT64_MAX, so "-9223372036854775808" parses while the same
  // digits with no sign fail.
  const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  for (; i < s.size(); ++i) {
    if (!IsAsciiDigit(s[i])) return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(s[i] - '0');
    // The check runs before the multiply, so the uint64 never wraps. With the positive limit
    // 9223372036854775807 and value 922337203685477580, digit 8 fails because (limit - 8) / 10 is
    // 922337203685477579.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // INT64_MIN is returned as a constant because negating its magnitude as an int64_t would
  // overflow.
  if (negative)
    return value == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

std::string TrimSpace(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsAsciiSpace(s[b])) ++b;
  while (e > b && IsAsciiSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool IsSeparatorOrDirectionControl(char32_t cp) {
  return (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

char32_t SeparatorOrDirectionControlAt(std::string_view text, size_t k) {
  if (k + 3 > text.size() || static_cast<unsigned char>(text[k]) != 0xe2) return 0;
  const auto b1 = static_cast<unsigned char>(text[k + 1]);
  const auto b2 = static_cast<unsigned char>(text[k + 2]);
  if ((b1 & 0xc0) != 0x80 || (b2 & 0xc0) != 0x80) return 0;
  // The lead byte 0xe2 supplies the top bits 0x2000. For example, 0xe2 0x80 0xa8 gives 0x2000 |
  // (0x00 << 6) | 0x28, which is U+2028.
  const char32_t cp = 0x2000 | (char32_t(b1 & 0x3f) << 6) | char32_t(b2 & 0x3f);
  return IsSeparatorOrDirectionControl(cp) ? cp : 0;
}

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
    // A lead byte whose sequence runs past the end counts as no sequence. So does an invalid lead
    // (0x80..0xc1 or 0xf5 and up), whose len is 0.
    bool sequence = len > 0 && k + len <= text.size();
    for (size_t j = 1; sequence && j < len; ++j)
      sequence = (static_cast<unsigned char>(text[k + j]) & 0xc0) == 0x80;
    if (sequence) {
      // 0xc2 followed by 0x80..0x9f is the two-byte form of U+0080..U+009F.
      if (c == 0xc2 && static_cast<unsigned char>(text[k + 1]) <= 0x9f) return true;
      if (SeparatorOrDirectionControlAt(text, k) != 0) return true;
      k += len;
      continue;
    }
    // Here the byte starts no complete sequence. Only 0x80..0x9f count as control; any other stray
    // byte is stepped over one at a time.
    if (c <= 0x9f) return true;
    ++k;
  }
  return false;
}

std::vector<std::string> ProcessCommaSeparatedValues(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // With no comma left, the rest of the text becomes the last item. So "" gives one empty item,
    // and "a," gives "a" and "".
    items.push_back(
        TrimSpace(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

Result<std::string> ExtractJSONFromString(const std::string& text) {
  size_t open = text.find('{');
  size_t close = text.rfind('}');
  // close < open happens only when every "}" comes before the first "{", as in "} {".
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return NewError("no JSON data found in the command output");
  }
  return text.substr(open, close - open + 1);
}

}  // namespace quarn

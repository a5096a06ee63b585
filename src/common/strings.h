// Small text helpers shared by every layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quarn {

// Whether `sub` occurs in `s`.
inline bool Contains(std::string_view s, std::string_view sub) {
  return s.find(sub) != std::string_view::npos;
}
// Whether `c` occurs in `s`.
inline bool Contains(std::string_view s, char c) {
  return s.find(c) != std::string_view::npos;
}

// ASCII classes, whatever the locale.
bool IsAsciiSpace(char c);
bool IsAsciiLetter(char c);
bool IsAsciiDigit(char c);

// `s` with ASCII capitals made small.
std::string ToLower(std::string s);

// `s` with every `from` replaced by `to` (an empty `from` changes nothing).
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to);

// Reads a decimal integer: an optional sign, then at least one digit; the value
// must fit a signed 64-bit integer.
std::optional<int64_t> ParseInt(const std::string& s);

// `s` without the ASCII white space (" \t\n\v\f\r") at its start and end.
std::string TrimSpace(std::string_view s);

// Whether `cp` is a line or paragraph separator (U+2028, U+2029) or a
// bidirectional embedding, override or isolate (U+202A..U+202E, U+2066..U+2069).
// Many log readers break a line at a separator, and a terminal shows the text
// after a direction control reordered; they are treated as control characters.
bool IsSeparatorOrDirectionControl(char32_t cp);

// The code point of the separator or direction control written in UTF-8 at byte
// `k` of `text` (three bytes), or 0 when none begins there.
char32_t SeparatorOrDirectionControlAt(std::string_view text, size_t k);

// Whether `text` holds a control character other than a tab: a byte below 0x20,
// DEL (0x7f), one of U+0080..U+009F in UTF-8 (0xc2 0x80..0x9f), a byte
// 0x80..0x9f that is no part of a UTF-8 sequence, or a separator or direction
// control (IsSeparatorOrDirectionControl) in UTF-8.
bool HasControlCharacter(std::string_view text);

// Splits at every "," and trims each item; empty items are kept.
std::vector<std::string> ProcessCommaSeparatedValues(const std::string& text);

// The text from the first "{" up to and including the last "}" after it.
Result<std::string> ExtractJSONFromString(const std::string& text);

}  // namespace quarn

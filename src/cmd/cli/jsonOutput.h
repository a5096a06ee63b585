// The JSON document that status-like commands print with their `json` switch:
//
//   {
//       "command": "status",
//       "values": [
//           { ...one object per host, keys sorted... }
//       ]
//   }
//
// A command keeps each host's entry as a JSON text while it runs and hands the
// list to FormatCmdOutputJSON after the last host. Every entry is read back into
// a generic value and written out again, so that all objects, nested ones too,
// list their keys in byte order; numbers keep their value (an integer literal is
// written exactly as read, any other number as the shortest decimal of its double
// value, in exponent form below 1e-6 and from 1e21 on); texts escape '"', '\',
// control characters, "<", ">", "&", U+2028 and U+2029. Indentation is four
// blanks a level, an empty list is "[]", and the document ends with a line feed.
// Objects and lists nest at most MaxJSONDepth deep: a deeper entry is refused, so
// the document stays linear in the size of its entries.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quarn::cmd {

// Objects and lists nest at most this deep in an entry; a deeper text is refused
// (its indented form would grow with the square of the depth).
inline constexpr int MaxJSONDepth = 64;

// An error ("JSON nesting deeper than 64 levels") when objects and lists nest
// deeper than MaxJSONDepth in `text`; texts inside strings do not count. One
// pass, no parsing: `text` need not be valid JSON.
Error CheckJSONDepth(std::string_view text);

// Builds the document for `commandName` from the entry texts, in order. An entry
// that is not valid JSON is left out; `onBadEntry` (when given) receives its
// decoding error.
std::string FormatCmdOutputJSON(const std::string& commandName, const std::vector<std::string>& entries,
                                const std::function<void(const Error&)>& onBadEntry = nullptr);

// One JSON text re-written in the document's style (sorted keys, the number and
// escape rules above) at the given nesting depth, without a final line feed.
Result<std::string> ReformatJSON(const std::string& text, int depth = 0);

// A JSON string literal of `text` by the escape rules above (invalid UTF-8 bytes
// become U+FFFD).
std::string QuoteJSONString(const std::string& text);

// The shortest decimal that reads back as the same single-precision value, in
// exponent form ("1.5e+06", at least two exponent digits) when the decimal
// exponent is below -4 or at least 6: 12.5, 0, 1536.25, 1.5e+06.
std::string Float32Text(float value);

}  // namespace quarn::cmd

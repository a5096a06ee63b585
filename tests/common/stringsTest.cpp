/*
 * Checks three string helpers: splitting a comma-separated list with trimming, cutting the JSON
 * span out of noisy command output, and finding control characters in UTF-8 text. The last covers
 * the line-separator and direction-control code points, and SeparatorOrDirectionControlAt, which
 * reads one such code point at a byte offset.
 */
#include "common/strings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(ProcessCommaSeparatedValuesTest, Cases) {
  using V = std::vector<std::string>;
  // Each item is trimmed of the whitespace around it, as the spaces around the comma show.
  EXPECT_EQ(ProcessCommaSeparatedValues("a.pem , b.pem"), (V{"a.pem", "b.pem"}));
  // Empty input yields one empty item, not an empty vector.
  EXPECT_EQ(ProcessCommaSeparatedValues(""), (V{""}));
  // Empty items are kept, both between two commas and after a trailing comma.
  EXPECT_EQ(ProcessCommaSeparatedValues("a,,b"), (V{"a", "", "b"}));
  EXPECT_EQ(ProcessCommaSeparatedValues("a.pem,"), (V{"a.pem", ""}));
  // Only outer whitespace is trimmed: the tab and newline at the ends go, but the inner space
  // stays.
  EXPECT_EQ(ProcessCommaSeparatedValues("\t/etc/ca x.pem\n"), (V{"/etc/ca x.pem"}));
}

TEST(ExtractJSONFromStringTest, Cases) {
  // The result runs from the first '{' to the last '}', so the prompt line before and the warning
  // line after are cut away.
  auto one = ExtractJSONFromString("[sudo] password for ops:\n{\n  \"status\": \"ok\"\n}\nWARNING: x\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, "{\n  \"status\": \"ok\"\n}");
  // With two objects, the text between them, " mid ", is kept, so the result need not be a single
  // JSON value.
  auto two = ExtractJSONFromString("pre {\"a\":1} mid {\"b\":{\"c\":2}} post");
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, "{\"a\":1} mid {\"b\":{\"c\":2}}");
  // Each failing input, including a '}' that comes before any '{', gives the same error message.
  for (std::string none : {"no braces here", "", "} before {", "{ only open"}) {
    auto got = ExtractJSONFromString(none);
    ASSERT_FALSE(got) << none;
    EXPECT_EQ(got.error().Message(), "no JSON data found in the command output");
  }
}

TEST(HasControlCharacterTest, ControlsOfEverySetButTab) {
  // Each of these counts as a control: an embedded NUL (hence the length-3 constructor), newline,
  // escape, DEL, C1 controls both as two-byte UTF-8 and as a raw single byte, and a truncated
  // three-byte sequence.
  for (const std::string& text : {std::string("a\0b", 3), std::string("\n"), std::string("\x1b"),
                                  std::string("\x7f"), std::string("\xc2\x85"), std::string("\xc2\x9b"),
                                  std::string("\x85"), std::string("x\x9b"), std::string("\xe2\x82")})
    EXPECT_TRUE(HasControlCharacter(text)) << ::testing::PrintToString(text);
  // Tab is the one control allowed. Non-ASCII letters and symbols, a four-byte sequence and lone
  // high bytes outside the C1 range (as in "\xe9t\xe9") do not count.
  for (const std::string& text :
       {std::string(""), std::string("a\tb"), std::string("café ✓ €"), std::string("\xc2\xa0"),
        std::string("\xf0\x9f\x98\x80"), std::string("\xe9t\xe9")})
    EXPECT_FALSE(HasControlCharacter(text)) << ::testing::PrintToString(text);
}

// U+2028..U+202E and U+2066..U+2069 count as control characters; their
// neighbours (U+2027, U+202F, U+2065, U+206A) and the direction marks do not.
TEST(HasControlCharacterTest, SeparatorsAndDirectionControls) {
  // The loop spans both control ranges and the code points on either side of them.
  for (char32_t cp = 0x2020; cp <= 0x206f; ++cp) {
    // Every code point in 0x2020..0x206f has 0x2 as its top four bits, so the lead byte is fixed
    // at 0xe2. For cp = 0x2028, this gives 0x80 | (0x80 & 0x3f) = 0x80 and 0x80 | 0x28 = 0xa8.
    const std::string utf8 = {static_cast<char>(0xe2), static_cast<char>(0x80 | ((cp >> 6) & 0x3f)),
                              static_cast<char>(0x80 | (cp & 0x3f))};
    const bool control = (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
    EXPECT_EQ(HasControlCharacter("text " + utf8 + " more"), control)
        << std::hex << static_cast<unsigned>(cp);
    // The code-point check and the byte-level check must agree on every value in the range.
    EXPECT_EQ(IsSeparatorOrDirectionControl(cp), control) << std::hex << static_cast<unsigned>(cp);
    // Offset 1 skips the leading "a". The result is the code point itself for a control and 0 for
    // anything else.
    EXPECT_EQ(static_cast<unsigned>(SeparatorOrDirectionControlAt("a" + utf8, 1)),
              control ? unsigned(cp) : 0u)
        << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_FALSE(HasControlCharacter("\xe2\x80\x8f"));  // U+200F, a direction mark
  // When the sequence is cut short, the result is 0 rather than a read past the end.
  EXPECT_EQ(static_cast<unsigned>(SeparatorOrDirectionControlAt("\xe2\x80", 0)), 0u);  // cut short
}

}  // namespace
}  // namespace quarn

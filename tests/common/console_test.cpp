// Console text made from a host's answer: control bytes shown as escapes.
#include "common/console.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::console {
namespace {

// Runs each input through EscapeControls with line breaks kept (the default) and dropped. The two
// expected columns differ only in the row holding \n and \r\n. Control bytes, C1 sequences and
// bytes that are not valid UTF-8 escape the same way in both forms.
TEST(EscapeControls, Table) {
  using namespace std::string_literals;
  const struct {
    std::string in;
    std::string multiLine;   // keepLineBreaks
    std::string singleLine;  // !keepLineBreaks
  } cases[] = {
      {"plain text, tabs\tand \\ slashes", "plain text, tabs\tand \\ slashes",
       "plain text, tabs\tand \\ slashes"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07"},  // terminal title
      {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
      {"a\nb\r\nc", "a\nb\r\nc", "a\\nb\\r\\nc"},
      {"over\rwrite", "over\\rwrite", "over\\rwrite"},  // a lone carriage return
      {"nul\0del\x7f bs\b"s, "nul\\x00del\\x7f bs\\x08", "nul\\x00del\\x7f bs\\x08"},
      {"c1 \xc2\x9b"
       "31m \xc2\x85",
       "c1 \\u009b31m \\u0085", "c1 \\u009b31m \\u0085"},
      {"utf-8 \xc2\xa0\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x99\x82",
       "utf-8 \xc2\xa0\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x99\x82",
       "utf-8 \xc2\xa0\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x99\x82"},
      {"raw \x9b"
       "31m \xff \xc3",
       "raw \\x9b31m \\xff \\xc3", "raw \\x9b31m \\xff \\xc3"},  // not UTF-8
      {"\xe0\x80\xaf \xed\xa0\x80", "\\xe0\\x80\\xaf \\xed\\xa0\\x80", "\\xe0\\x80\\xaf \\xed\\xa0\\x80"},
      {"", "", ""},
  };
  // Streaming c.in on a failure prints the raw input beside the mismatched escaped form. An empty
  // input must give empty output in both forms.
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.multiLine) << c.in;
    EXPECT_EQ(EscapeControls(c.in, false), c.singleLine) << c.in;
  }
}

}  // namespace
}  // namespace quarn::console

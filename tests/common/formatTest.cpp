/*
 * Checks the printf-style Sprintf verbs and how Errorf and Wrap keep or drop an error's cause,
 * with each expected string written out in full.
 */
#include "common/format.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(Sprintf, Verbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%s and %d", "a", 7), "a and 7"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%q", "c1\xc2\x85 rlo\xe2\x80\xae ls\xe2\x80\xa8 pdi\xe2\x81\xa9 caf\xc3\xa9 \xe2\x80\xaf"),
       "\"c1\\u0085 rlo\\u202e ls\\u2028 pdi\\u2069 caf\xc3\xa9 \xe2\x80\xaf\""},
      {Sprintf("%v", std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), "[10.0.0.1 10.0.0.2]"},
      {Sprintf("%v|%t", NewError("boom"), true), "boom|true"},
      {Sprintf("%-5s|%5d|%%", "ab", 42), "ab   |   42|%"},
      {Sprintf("%.2f", 3.14159), "3.14"},
      {Sprintf("%v", 2.5), "2.5"},
      {Sprintf("%s %d", "only"), "only %!d(MISSING)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Is follows %w wraps through both levels and compares identity, so a new error with the same text
// does not match. %v copies only the text and keeps no cause.
TEST(Errorf, WrapKeepsCause) {
  Error root = NewError("connection refused");
  Error wrapped = Errorf("failed to execute command: %w", root);
  EXPECT_EQ(wrapped.Message(), "failed to execute command: connection refused");
  EXPECT_TRUE(wrapped.Is(root));
  Error twice = Errorf("host %s: %w", "h1", wrapped);
  EXPECT_TRUE(twice.Is(root));
  EXPECT_FALSE(twice.Is(NewError("connection refused")));    // identity, not text
  EXPECT_TRUE(Errorf("%v", ErrUserExited).Cause().IsNil());  // %v does not wrap
  EXPECT_TRUE(Wrap("ctx", ErrUserExited).Is(ErrUserExited));
}

}  // namespace
}  // namespace quarn

/*
 * Checks the JSON text the command line writes. Float32Text gives a float's shortest decimal.
 * ReformatJSON parses one JSON value and writes it back with keys sorted and four spaces of
 * indentation per level. QuoteJSONString escapes text into a JSON string. FormatCmdOutputJSON
 * wraps a command name and a list of raw JSON entries into one document: entries come out sorted
 * and indented like ReformatJSON output, and an entry that fails is left out and passed to the
 * error callback. CheckJSONDepth is the scan that reports nesting beyond MaxJSONDepth.
 */
#include "cmd/cli/jsonOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::cmd {
namespace {

// The cases fix where plain form gives way to an exponent. 0.0001 (exponent -4) stays plain but
// 0.00001 becomes 1e-05, and 999999 (exponent 5) stays plain but 1.0e6 becomes 1e+06. The digits
// are the fewest that read back as the same float, so 0.1f prints as 0.1 and the largest float
// needs eight significant digits.
TEST(Float32Text, ShortestDecimalWithExponentOutsideMinus4To5) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {12.5f, "12.5"},       {0.0f, "0"},         {1536.25f, "1536.25"}, {1.5e6f, "1.5e+06"},
      {1024.0f, "1024"},     {0.1f, "0.1"},       {123456.0f, "123456"}, {1234567.0f, "1.234567e+06"},
      {0.0001f, "0.0001"},   {0.00001f, "1e-05"}, {-2.75f, "-2.75"},     {3.4028235e38f, "3.4028235e+38"},
      {999999.0f, "999999"}, {1.0e6f, "1e+06"},   {0.3f, "0.3"},         {268.43546f, "268.43546"},
  };
  for (const auto& c : cases) EXPECT_EQ(Float32Text(c.value), c.text) << c.text;
}

TEST(FormatCmdOutputJSON, EmptyListAndLayout) {
  // An empty list still yields the values key with an empty array, and the document ends in a
  // newline. In the second call keys are sorted at every depth: b,a becomes a,b and y,x inside the
  // array element becomes x,y. Empty containers print as {} and [] on one line.
  EXPECT_EQ(FormatCmdOutputJSON("status", {}), "{\n    \"command\": \"status\",\n    \"values\": []\n}\n");
  EXPECT_EQ(FormatCmdOutputJSON("report", {R"({"b":{"z":[],"a":{}},"a":[1,{"y":true,"x":null}]})"}),
            "{\n"
            "    \"command\": \"report\",\n"
            "    \"values\": [\n"
            "        {\n"
            "            \"a\": [\n"
            "                1,\n"
            "                {\n"
            "                    \"x\": null,\n"
            "                    \"y\": true\n"
            "                }\n"
            "            ],\n"
            "            \"b\": {\n"
            "                \"a\": {},\n"
            "                \"z\": []\n"
            "            }\n"
            "        }\n"
            "    ]\n"
            "}\n");
}

// Sorting is by raw bytes, so upper-case keys such as Zovidez come before lower-case a, and the
// space in Node number does not move it. When a key repeats, the later value 2 replaces 1 and only
// one a remains. Unlike FormatCmdOutputJSON, the result has no trailing newline.
TEST(ReformatJSON, KeysInByteOrderLastDuplicateWins) {
  Result<std::string> r =
      ReformatJSON(R"({"Status":"x","CPU":"1","Zovidez":"z","Node number":"2","FQDN":"f",)"
                   R"("a":1,"a":2})");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(
      *r,
      "{\n    \"CPU\": \"1\",\n    \"FQDN\": \"f\",\n    \"Node number\": \"2\",\n    \"Status\": \"x\",\n"
      "    \"Zovidez\": \"z\",\n    \"a\": 2\n}");
}

// Integer text is kept digit for digit, even past 64 bits. A number with a fraction or exponent
// goes through a double and is written shortest. So 2.50e1 becomes 25, 1e-6 stays plain as
// 0.000001 but 1e-7 keeps its exponent, 1e20 prints every digit and 1e21 becomes 1e+21. A negative
// zero keeps its sign.
TEST(ReformatJSON, NumbersIntegersExactOthersShortestDouble) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"0", "0"},
      {"-17", "-17"},
      {"9007199254740993", "9007199254740993"},          // above 2^53: no trip through double
      {"18446744073709551615", "18446744073709551615"},  // largest unsigned 64-bit
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-123456789012345678901234567890", "-123456789012345678901234567890"},
      {"1.0", "1"},
      {"1.5", "1.5"},
      {"2.50e1", "25"},
      {"1e3", "1000"},
      {"0.1", "0.1"},
      {"1e-6", "0.000001"},
      {"1e-7", "1e-7"},
      {"1.25e-10", "1.25e-10"},
      {"1e20", "100000000000000000000"},
      {"1e21", "1e+21"},
      {"-0.0", "-0"},
      {"123456789.0", "123456789"},
  };
  for (const auto& c : cases) {
    Result<std::string> r = ReformatJSON(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(*r, c.out) << c.in;
  }
  // 1e400 lies outside the range of a double and is refused.
  EXPECT_FALSE(ReformatJSON("1e400").ok());
}

// Indentation grows with the depth, so a deep entry is refused before it is read
// into a tree or written: no crash, no quadratic document.
TEST(ReformatJSON, NestingBeyondTheLimitIsRefused) {
  // Builds depth nested arrays around a single number; nested(MaxJSONDepth) is the deepest input
  // that is still accepted.
  auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  ASSERT_TRUE(ReformatJSON(nested(MaxJSONDepth)).ok());
  // One level past the limit and two far deeper inputs all fail with the same message.
  for (int depth : {MaxJSONDepth + 1, 30000, 60000}) {
    Result<std::string> r = ReformatJSON(nested(depth));
    ASSERT_FALSE(r.ok()) << depth;
    EXPECT_EQ(r.error().Message(), "JSON nesting deeper than 64 levels");
    // CheckJSONDepth returns true when the limit is exceeded, so it must be false at exactly
    // MaxJSONDepth.
    EXPECT_TRUE(CheckJSONDepth(nested(depth))) << depth;
  }
  EXPECT_FALSE(CheckJSONDepth(nested(MaxJSONDepth)));
  // Brackets inside texts do not count; an escaped quote does not end a text.
  EXPECT_FALSE(CheckJSONDepth("{\"a\": \"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"}"));
  // Objects count toward the depth just as arrays do: 60000 nested {"k": levels are flagged.
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 60000; ++i) s += "{\"k\":";
    return s + "1" + std::string(60000, '}');
  }();
  EXPECT_TRUE(CheckJSONDepth(objects));

  // The too-deep entry reaches the callback once and is left out, while the valid second entry
  // still fills the values array.
  int bad = 0;
  const std::string doc =
      FormatCmdOutputJSON("report", {nested(60000), R"({"a":1})"}, [&](const Error&) { ++bad; });
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(doc,
            "{\n    \"command\": \"report\",\n    \"values\": [\n        {\n            \"a\": 1\n        "
            "}\n    ]\n}\n");
}

TEST(QuoteJSONString, EscapeRules) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"l\nt\tr\r", R"("l\nt\tr\r")"},
      {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\b\f")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is no valid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteJSONString(c.in), c.out) << c.in;
  // Keys follow the same rules.
  EXPECT_EQ(*ReformatJSON(R"({"<k>":"\u0026"})"), "{\n    \"\\u003ck\\u003e\": \"\\u0026\"\n}");
}

// The malformed middle entry is dropped and the two good ones keep their order. The callback
// receives exactly one error, and its message contains parse error.
TEST(FormatCmdOutputJSON, BrokenEntryLeftOutAndReported) {
  std::vector<std::string> errors;
  std::string doc = FormatCmdOutputJSON("report", {R"({"a":1})", "{broken", R"({"b":2})"},
                                        [&](const Error& e) { errors.push_back(e.Message()); });
  EXPECT_EQ(
      doc,
      "{\n    \"command\": \"report\",\n    \"values\": [\n        {\n            \"a\": 1\n        },\n"
      "        {\n            \"b\": 2\n        }\n    ]\n}\n");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("parse error"), std::string::npos) << errors[0];
  // Trailing text after the value is refused as well.
  EXPECT_FALSE(ReformatJSON(R"({"a":1} x)").ok());
}

}  // namespace
}  // namespace quarn::cmd

// Console text made from a host's answer: control bytes shown as escapes.
#include "common/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace quarn::console {
namespace {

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
      {"sep \xe2\x80\xa8 par \xe2\x80\xa9 rlo \xe2\x80\xae|lri \xe2\x81\xa7 pdi \xe2\x81\xa9",
       "sep \\u2028 par \\u2029 rlo \\u202e|lri \\u2067 pdi \\u2069",
       "sep \\u2028 par \\u2029 rlo \\u202e|lri \\u2067 pdi \\u2069"},
      {"near \xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xaa", "near \xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xaa",
       "near \xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xaa"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // With the second argument left at its default, the keep-line-breaks form is expected.
    EXPECT_EQ(EscapeControls(c.in), c.multiLine) << c.in;
    // With false, \n and \r\n become literal escapes. A lone \r is escaped in both forms.
    EXPECT_EQ(EscapeControls(c.in, false), c.singleLine) << c.in;
  }
}

// Each way of writing the line, on a terminal and piped.
TEST(ConsoleLine, TerminalAndPiped) {
  // Capture-less lambdas convert to a plain function pointer, so each case can hold its writer
  // directly.
  const struct {
    void (*write)();
    std::string terminal;
    std::string piped;
  } cases[] = {
      {[] { Print("text\n"); }, "text\n", "text\n"},
      {[] { PrintOver("line\n"); }, "\r\x1b[Kline\n", "line\n"},
      {[] { PrintFromLineStart("[LOGS] x\n"); }, "\r[LOGS] x\n", "[LOGS] x\n"},
      {[] { EraseLine(); }, "\r\x1b[K", ""},
      {[] { Write(std::string_view("a\0b", 3)); }, std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  // Each writer runs once on a terminal and once piped. The terminal forms add \r and erase-line
  // sequences that the piped forms drop, and EraseLine writes nothing when piped. Write passes an
  // embedded NUL through in both.
  for (const auto& c : cases) {
    for (bool terminal : {true, false}) {
      std::ostringstream out;
      // Routes console output to out for this iteration only, with the terminal flag under test.
      // No input stream is needed.
      ScopedStreams streams(nullptr, &out, terminal);
      c.write();
      EXPECT_EQ(out.str(), terminal ? c.terminal : c.piped) << c.terminal;
    }
  }
}

// Write returns false on a stream already in a bad state and leaves it bad unless clearFailure is
// set. Clearing restores the state, yet that write still reports failure. Later writes succeed, so
// only "y" is in the buffer.
TEST(ConsoleLine, WriteReportsAndOptionallyClearsAFailedStream) {
  std::ostringstream out;
  ScopedStreams streams(nullptr, &out);
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(Write("x"));
  EXPECT_FALSE(out.good());
  EXPECT_FALSE(Write("x", /*clearFailure=*/true));
  EXPECT_TRUE(out.good());
  EXPECT_TRUE(Write("y"));
  EXPECT_EQ(out.str(), "y");
}

TEST(Spinner, FramesOnATerminalThenTheDoneTextOverThem) {
  std::ostringstream out;
  ScopedStreams streams(nullptr, &out, /*outIsTerminal=*/true);
  for (bool erase : {false, true}) {
    out.str("");
    {
      // Per these tests the fields are: frame text, erase flag, terminal done text, then piped
      // start and end texts. The two piped texts must never appear on a terminal.
      Spinner spinner(SpinnerLook{"Work... ", erase, "done\n", "never", "never"});
      spinner.Start();
      // Real time is used here: 250 ms must yield at least two drawn frames.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      spinner.Stop();
      // The second Stop must add nothing, so the done text appears exactly once.
      spinner.Stop();  // once only
    }
    // Without erase, each frame starts with a bare \r; with erase, it also clears the line.
    const std::string lead = erase ? "\r\x1b[K" : "\r";
    const std::string text = out.str();
    const char frames[] = {'-', '\\', '|', '/'};
    size_t pos = 0, draws = 0;
    // Walks the output frame by frame, expecting the frames to cycle -, \, |, / in order. It stops
    // at the first mismatch, which must be where the done text begins.
    for (;;) {
      const std::string want = lead + "Work... " + frames[draws % 4];
      if (text.compare(pos, want.size(), want) != 0) break;
      pos += want.size();
      ++draws;
    }
    EXPECT_GE(draws, 2u) << text;
    // The done text is always drawn after a \r and an erase-line sequence, whatever the erase
    // flag.
    EXPECT_EQ(text.substr(pos), "\r\x1b[Kdone\n") << text;
  }
}

// When piped, no frames are drawn. Stop before Start writes nothing, Start writes its text once
// even after 150 ms, and Stop adds the end text.
TEST(Spinner, PipedWritesItsTwoTextsOnce) {
  std::ostringstream out;
  ScopedStreams streams(nullptr, &out);
  Spinner spinner(SpinnerLook{"Work... ", true, "never", "start\n", "end\n"});
  spinner.Stop();  // not started: nothing
  spinner.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(out.str(), "start\n");
  spinner.Stop();
  EXPECT_EQ(out.str(), "start\nend\n");
}

// Values below 1000 print as whole bytes. Larger values get one decimal in steps of 1000, and TB
// is the largest unit, so 5e15 shows as 5000.0 TB.
TEST(HumanBytes, Table) {
  EXPECT_EQ(HumanBytes(0), "0 B");
  EXPECT_EQ(HumanBytes(999), "999 B");
  EXPECT_EQ(HumanBytes(1500), "1.5 kB");
  EXPECT_EQ(HumanBytes(3.2e6), "3.2 MB");
  EXPECT_EQ(HumanBytes(5e15), "5000.0 TB");
}

}  // namespace
}  // namespace quarn::console

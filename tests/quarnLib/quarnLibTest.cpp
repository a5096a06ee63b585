/*
 * Tests the quarnLib helpers: the yes/no prompt reader and prompt handler, the console spinner
 * with its StopQueue handshake, host-list and file-name formatting, numbered-line picking, and
 * host selection by label, node number, range and address. Each test redirects the console through
 * console::ScopedStreams and records log output with CaptureScope, then checks both the returned
 * value and the exact messages on the "main" and "file" loggers. Time-dependent tests pin the
 * clock with FakeClock/ScopedClock and the zone with ScopedTZ. The spinner tests write into a
 * mutex-guarded buffer because the spinner draws from its own thread.
 */
#include "quarnLib/quarnLib.h"

#include <gtest/gtest.h>

#include "support/scopedTz.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <streambuf>
#include <thread>

#include "common/clock.h"
#include "common/console.h"
#include "logging/logging.h"

namespace quarn::lib {
namespace {

using logging::Level;
using logging::testing::CaptureScope;
using namespace std::chrono_literals;

// ---- Prompts ------------------------------------------------------------------------

TEST(GetUserInputToProceed, Answers) {
  // One row per input line. The table shows that a single unknown word fails as "invalid input",
  // while blank lines, two words and end of input are expected to fail as read errors.
  struct Case {
    std::string input;
    std::string answer;  // "" when an error is expected
    std::string error;   // "" for a read error of any text
    // Picks which debug line the failure must log: "Error reading input: <message>\n" when true,
    // "Invalid input." when false.
    bool readError;
  } cases[] = {
      {"Y\n", "y", "", false},
      {" yes \n", "y", "", false},
      {"NO\n", "n", "", false},
      {"n\n", "n", "", false},
      {"\tYeS\r\n", "y", "", false},
      {"y", "y", "", false},
      {"yep\n", "", "invalid input", false},
      {"1\n", "", "invalid input", false},
      {"\n", "", "", true},
      {"   \n", "", "", true},
      {"y n\n", "", "", true},
      {"yes please\n", "", "", true},
      {"", "", "EOF", true},
  };
  // Fresh streams and a fresh capture for each row, so output and records from one row cannot leak
  // into the next.
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    console::ScopedStreams streams(&in, &out);
    CaptureScope capture;
    Result<std::string> got = GetUserInputToProceed();
    // A non-empty answer means success is expected, and a successful read must log nothing at all.
    if (!c.answer.empty()) {
      ASSERT_TRUE(got.ok()) << Quote(c.input) << ": " << got.error().Message();
      EXPECT_EQ(*got, c.answer) << Quote(c.input);
      EXPECT_TRUE(capture.Records().empty()) << Quote(c.input);
      continue;
    }
    ASSERT_FALSE(got.ok()) << Quote(c.input);
    // Rows with an empty error text accept any message, such as the parse failures for "y n\n".
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().Message(), c.error) << Quote(c.input);
    }
    // For the "" row the expected record is "Error reading input: EOF\n", built from the returned
    // message itself.
    std::string logged =
        c.readError ? "Error reading input: " + got.error().Message() + "\n" : "Invalid input.";
    EXPECT_TRUE(capture.Has("main", Level::Debug, logged)) << Quote(c.input);
    // Exactly one record and no console output: GetUserInputToProceed prints no prompt of its own.
    EXPECT_EQ(capture.Records().size(), 1u) << Quote(c.input);
    EXPECT_EQ(out.str(), "") << Quote(c.input);
  }
}

// Each call consumes exactly one line: "maybe" fails, and the second call reads "yes" instead of
// leftover text from the first line.
TEST(GetUserInputToProceed, ReadsOneLinePerAnswer) {
  std::istringstream in("maybe\nyes\n");
  console::ScopedStreams streams(&in, nullptr);
  EXPECT_FALSE(GetUserInputToProceed().ok());
  Result<std::string> second = GetUserInputToProceed();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, "y");
}

// The console must show the prompt exactly, and nothing else, even on failure. The prompt, and on
// success the response, go to the "file" logger at Info.
TEST(HandleUserPrompt, PrintsOnlyThePromptAndLogsBothToMainLog) {
  const std::string prompt = "Do you want to continue? (y/n): ";
  struct Case {
    std::string input;
    bool ok;
    bool yes;
    std::string response;
  } cases[] = {
      {" Yes\n", true, true, "y"},
      {"no\n", true, false, "n"},
      {"yep\n", false, false, ""},
      {"", false, false, ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    console::ScopedStreams streams(&in, &out);
    CaptureScope capture;
    Result<bool> got = HandleUserPrompt(prompt);
    EXPECT_EQ(out.str(), prompt) << Quote(c.input);
    ASSERT_EQ(got.ok(), c.ok) << Quote(c.input);
    // The prompt line is always logged to "file"; the response line is added only when an answer
    // was parsed.
    std::vector<std::string> fileMessages = {"User prompt: " + prompt};
    if (c.ok) {
      EXPECT_EQ(*got, c.yes);
      fileMessages.push_back("User response: " + c.response);
      // On success the "main" logger stays silent. On failure it gets the Debug line from
      // GetUserInputToProceed.
      EXPECT_TRUE(capture.Messages("main").empty()) << Quote(c.input);
    } else if (c.input == "yep\n") {
      EXPECT_EQ(got.error().Message(), "invalid input");
    }
    EXPECT_EQ(capture.Messages("file"), fileMessages) << Quote(c.input);
    for (const auto& r : capture.Records()) {
      if (r.logger == "file") {
        EXPECT_EQ(r.entry.level, Level::Info);
      } else if (r.logger == "main") {
        EXPECT_EQ(r.entry.level, Level::Debug);  // hidden from the console at Info
      }
    }
  }
}

// ---- Spinner ------------------------------------------------------------------------

// An output buffer that the spinner thread and the test may use at the same time.
class LockedBuf : public std::streambuf {
 public:
  // Returns a copy taken under the lock, so the test reads a consistent snapshot while the spinner
  // thread keeps writing.
  std::string Contents() const {
    std::lock_guard<std::mutex> g(mu_);
    return text_;
  }

 protected:
  // No put area is ever set, so every single-character write lands here. EOF is acknowledged with
  // not_eof without appending anything.
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> g(mu_);
    text_ += traits_type::to_char_type(c);
    return c;
  }
  // A bulk write is appended whole under one lock, so Contents never sees half of it.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> g(mu_);
    text_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  // Mutable so the const Contents can still lock it.
  mutable std::mutex mu_;
  std::string text_;
};

// The size check comes first so compare never gets a start position past the end, e.g. s "ab" and
// suffix "abc" give false.
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Waits (up to 5 s of real time) until the buffer ends with `suffix`.
bool WaitForSuffix(const LockedBuf& buf, const std::string& suffix) {
  // Polls because after Close, unlike after Send, there is no point at which the final line is
  // known to be written. The loop runs 500 times with 10 ms sleeps.
  for (int k = 0; k < 500; ++k) {
    if (EndsWith(buf.Contents(), suffix)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A carriage return followed by the ANSI erase-to-end-of-line sequence. Every spinner write starts
// with it, so each frame overwrites the previous one on a terminal.
const std::string kClear = "\r\x1b[K";

TEST(Spinner, DrawsFramesUntilAValueIsSent) {
  LockedBuf buf;
  std::ostream out(&buf);
  // Claiming a terminal makes the spinner animate; the non-terminal test shows that only the final
  // line is printed then.
  console::ScopedStreams streams(nullptr, &out, /*outIsTerminal=*/true);
  // Creates the queue and stores it where the spinner looks for it. The stop test later on shows
  // the spinner consults whichever queue is stored at each check.
  std::shared_ptr<StopQueue> stop = NewSpinnerStop();
  auto started = std::chrono::steady_clock::now();
  StartSpinner("Loading the docker image..");
  std::this_thread::sleep_for(450ms);
  // Send returns true once the spinner has taken the value; per the StopQueue test, that happens
  // only after the spinner's final write.
  ASSERT_TRUE(stop->Send());
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // The final line is written before the send returns.
  std::string text = buf.Contents();
  ASSERT_TRUE(EndsWith(text, kClear + "Loading the docker image......\n")) << Quote(text);

  // Every earlier draw is the message, "... " and the next frame, starting with "-".
  std::string body = text.substr(0, text.size() - (kClear + "Loading the docker image......\n").size());
  // Draw k uses frames[k % 4], so the fifth draw is "-" again.
  const char frames[] = {'-', '\\', '|', '/'};
  size_t draws = 0;
  // Each matched draw advances pos by its own length; any stray byte makes the compare fail.
  for (size_t pos = 0; pos < body.size(); ++draws) {
    std::string want = kClear + "Loading the docker image..... " + frames[draws % 4];
    ASSERT_EQ(body.compare(pos, want.size(), want), 0) << Quote(body);
    pos += want.size();
  }
  // One draw per 100 ms: a few in 450 ms, never a busy loop.
  EXPECT_GE(draws, 2u);
  // One draw per 100 ms at most, e.g. 460 ms elapsed allows at most 5 draws; the 450 ms sleep
  // guarantees at least 2.
  EXPECT_LE(draws, static_cast<size_t>(elapsed.count() / 100 + 1));
}

// Closing the queue ends the spinner with the same final line as a Send, here the message plus
// "....\n".
TEST(Spinner, ClosingTheQueueStopsIt) {
  LockedBuf buf;
  std::ostream out(&buf);
  console::ScopedStreams streams(nullptr, &out, /*outIsTerminal=*/true);
  std::shared_ptr<StopQueue> stop = NewSpinnerStop();
  StartSpinner("Fetching the deployment status");
  std::this_thread::sleep_for(150ms);
  stop->Close();
  EXPECT_TRUE(WaitForSuffix(buf, kClear + "Fetching the deployment status....\n")) << Quote(buf.Contents());
  EXPECT_FALSE(stop->Send());  // nobody can take a value from a closed queue
}

// The first queue is replaced before it is closed, so closing it must not stop the spinner; only
// the queue stored now does.
TEST(Spinner, LooksAtTheQueueStoredNow) {
  LockedBuf buf;
  std::ostream out(&buf);
  console::ScopedStreams streams(nullptr, &out, /*outIsTerminal=*/true);
  std::shared_ptr<StopQueue> first = NewSpinnerStop();
  StartSpinner("Working");
  std::shared_ptr<StopQueue> second = NewSpinnerStop();
  first->Close();  // no longer the stored queue: the spinner goes on
  std::this_thread::sleep_for(250ms);
  // After 250 ms the spinner is still drawing frames rather than having printed the final line.
  EXPECT_FALSE(EndsWith(buf.Contents(), "Working....\n")) << Quote(buf.Contents());
  ASSERT_TRUE(second->Send());
  // Checked right after Send with no waiting, since Send returns only after the final line is
  // written.
  EXPECT_TRUE(EndsWith(buf.Contents(), kClear + "Working....\n")) << Quote(buf.Contents());
}

// Without a terminal no frames are drawn at all: the buffer stays empty until Send, which then
// yields exactly one final line.
TEST(Spinner, WithoutATerminalPrintsTheFinalLineOnce) {
  LockedBuf buf;
  std::ostream out(&buf);
  console::ScopedStreams streams(nullptr, &out);
  std::shared_ptr<StopQueue> stop = NewSpinnerStop();
  StartSpinner("Loading the docker image..");
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(buf.Contents(), "");
  ASSERT_TRUE(stop->Send());
  EXPECT_EQ(buf.Contents(), "Loading the docker image......\n");
}

// Send blocks until a TryTake takes the value and TryTake's callback has returned. TryTake itself
// never blocks and returns false when no value is offered.
TEST(StopQueue, SendWaitsForTheReceiverToFinish) {
  StopQueue q;
  EXPECT_FALSE(q.TryTake());  // nothing offered
  std::atomic<bool> finished{false};
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(q.Send());
    EXPECT_TRUE(finished.load());  // released only after the receiver's work
    sent = true;
  });
  // The loop polls because TryTake does not wait. The callback runs while the sender is still
  // blocked, which is why sent must still be false inside it.
  while (!q.TryTake([&] {
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(sent.load());
    finished = true;
  })) {
    std::this_thread::sleep_for(1ms);
  }
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_FALSE(q.TryTake());  // the one value was taken

  // A waiting sender returns false when the queue is closed; a closed queue always "takes".
  std::thread blocked([&] { EXPECT_FALSE(q.Send()); });
  // Gives the thread time to block inside Send. If Close came first, Send would still return
  // false, as the last check shows.
  std::this_thread::sleep_for(20ms);
  q.Close();
  blocked.join();
  EXPECT_TRUE(q.IsClosed());
  EXPECT_TRUE(q.TryTake());
  EXPECT_FALSE(q.Send());
}

// ---- Host lists and file names ------------------------------------------------------

ContainerHost Host(int node, const std::string& address, const std::string& label = "") {
  ContainerHost h;
  h.NodeNumber = node;
  h.Address = address;
  h.Label = label;
  return h;
}

// Hosts are joined with line feeds and there is none after the last one; an empty list gives an
// empty string.
TEST(HostsList, OneLinePerHostWithoutFinalLineFeed) {
  std::vector<ContainerHost> hosts = {Host(1, "10.0.0.1"), Host(2, "10.0.0.2")};
  EXPECT_EQ(GetHostsList(hosts), "ip : 10.0.0.1 node-number : 1\nip : 10.0.0.2 node-number : 2");
  EXPECT_EQ(GetSarnexHostsList(hosts), "ip : 10.0.0.1\nip : 10.0.0.2");
  EXPECT_EQ(GetHostsList({}), "");
  EXPECT_EQ(GetSarnexHostsList({}), "");
}

// Inserts "." + address + "." after the first dot-separated piece. "bundle" has no dot and gets a
// trailing ".10.0.0.5."; ".hidden.gz" has an empty first piece.
TEST(AddIPAddressToFilename, InsertsAfterTheFirstPiece) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"vpnserver.log.tar.gz", "vpnserver.10.0.0.5.log.tar.gz"},
      {"pelmar.tar", "pelmar.10.0.0.5.tar"},
      {"bundle", "bundle.10.0.0.5."},
      {"", ".10.0.0.5."},
      {".hidden.gz", ".10.0.0.5.hidden.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddIPAddressToFilename(c.name, "10.0.0.5"), c.want) << c.name;
}

using testsupport::ScopedTZ;

// timegm reads the fields as UTC whatever the zone, so the instant stays fixed while the tests
// change TZ.
Clock::TimePoint Utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// With the zone set to UTC, the fake instant 2025-03-04 10:11:12 formats as 20250304101112. The
// rows show the four characters before the last extension being replaced by "_<stamp>.tar":
// "x.log.tar" + ".gz" becomes "x.log_<stamp>.tar.gz", and "bundle" becomes "bu_<stamp>.tar". A dot
// in a directory ("logs.d/") is not taken as an extension.
TEST(AddTimeStampToFilename, ReplacesTarWithLocalTimeStamp) {
  ScopedTZ tz("UTC");
  FakeClock clock(Utc(2025, 3, 4, 10, 11, 12));
  ScopedClock useClock(&clock);
  struct Case {
    std::string name, want;
  } cases[] = {
      {"vpnserver.10.0.0.5.log.tar.gz", "vpnserver.10.0.0.5.log_20250304101112.tar.gz"},
      {"logs/pelmar.10.0.0.5.tar.gz", "logs/pelmar.10.0.0.5_20250304101112.tar.gz"},
      {"C:\\quarn\\logs\\dovrel.1.tar.gz", "C:\\quarn\\logs\\dovrel.1_20250304101112.tar.gz"},
      {"bundle", "bu_20250304101112.tar"},
      // Shorter than four characters before the extension: cut to the name's start only.
      {"ab.gz", "_20250304101112.tar.gz"},
      {"logs/ab.gz", "logs/_20250304101112.tar.gz"},
      {"logs.d/bundle", "logs.d/bu_20250304101112.tar"},
      {"", "_20250304101112.tar"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddTimeStampToFilename(c.name), c.want) << c.name;
}

TEST(AddTimeStampToFilename, UsesLocalTime) {
  // 03:00:09 UTC on 2025-01-01 is 22:00:09 on 2024-12-31 five hours behind, proving the stamp uses
  // the local zone across a year boundary.
  ScopedTZ tz("EST5");  // five hours behind UTC, no daylight saving
  FakeClock clock(Utc(2025, 1, 1, 3, 0, 9));
  ScopedClock useClock(&clock);
  EXPECT_EQ(AddTimeStampToFilename("x.log.tar.gz"), "x.log_20241231220009.tar.gz");
}

// Line numbers are 1-based. Numbers out of range (0, -1, 5) are skipped, repeats are kept in the
// order given, and the picked lines are joined with line feeds without a trailing one.
TEST(GetLinesFromString, PicksNumberedLines) {
  struct Case {
    std::string text;
    std::vector<int> numbers;
    std::string want;
  } cases[] = {
      {"one\ntwo", {0, 3, 1}, "one"},
      {"one\ntwo\nthree", {3, 1, 3}, "three\none\nthree"},
      {"one\ntwo\n", {3, 2}, "\ntwo"},  // the empty piece after a final line feed is line 3
      {"one\ntwo", {-1, 5}, ""},
      {"one", {}, ""},
      {"", {1}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetLinesFromString(c.text, c.numbers), c.want) << Quote(c.text);
}

// ---- Host selection -----------------------------------------------------------------

std::vector<std::string> Addresses(const std::vector<ContainerHost>& hosts) {
  // Reduces hosts to their addresses so the results can be compared in order.
  std::vector<std::string> out;
  for (const auto& h : hosts) out.push_back(h.Address);
  return out;
}

// Keeps only the records of one logger at one level, in the order they were logged.
std::vector<std::string> Messages(const CaptureScope& capture, const std::string& logger, Level level) {
  std::vector<std::string> out;
  for (const auto& r : capture.Records()) {
    if (r.logger == logger && r.entry.level == level) out.push_back(r.entry.message);
  }
  return out;
}

// The warning text includes a trailing line feed, unlike BadRange's.
std::string NoNode(const std::string& n) {
  return "Manifest file does not have a node for the input index: " + n + ", Hence ignoring\n";
}
std::string BadRange(const std::string& r) {
  return "Invalid node range \"" + r + "\", skipping";
}
const std::string kMultiple =
    "Multiple hosts matched the filter criteria. Using the first matching host and ignoring the others";

// Hosts are selected by labels first, then node numbers, then addresses. The union keeps that
// order and lists each host once. With single set, more than one match keeps the first and warns.
// With no filter given at all, every host is kept.
TEST(FilterHostsUnion, SelectionTable) {
  const std::vector<ContainerHost> hosts = {Host(1, "10.0.0.1", "edge"), Host(2, "10.0.0.2", "core"),
                                            Host(3, "10.0.0.3", "edge")};
  using V = std::vector<std::string>;
  // labels is one comma-separated string, and each item of nodes or addrs may itself hold commas.
  // Numbers may be ranges such as "2-3". warnings are the expected Warn records on "main".
  struct Case {
    std::string name;
    std::string labels;
    V nodes;
    bool single;
    V addrs;
    V want;
    V warnings;
  } cases[] = {
      {"no filter keeps all", "", {}, false, {}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {}},
      {"label", "edge", {}, false, {}, {"10.0.0.1", "10.0.0.3"}, {}},
      {"label then numbers, each once",
       "edge",
       {"3", "2"},
       false,
       {},
       {"10.0.0.1", "10.0.0.3", "10.0.0.2"},
       {}},
      {"labels, numbers, addresses in that order",
       "core",
       {"1"},
       false,
       {"10.0.0.3,10.0.0.2"},
       {"10.0.0.2", "10.0.0.1", "10.0.0.3"},
       {}},
      {"range", "", {"2-3"}, false, {}, {"10.0.0.2", "10.0.0.3"}, {}},
      {"range past the end", "", {"2-5"}, false, {}, {"10.0.0.2", "10.0.0.3"}, {NoNode("4-5")}},
      {"single-number range", "", {"3-3"}, false, {}, {"10.0.0.3"}, {}},
      {"descending range selects nothing", "", {"4-2"}, false, {}, {}, {BadRange("4-2")}},
      {"range from zero", "", {"0-2"}, false, {}, {}, {BadRange("0-2")}},
      {"range with bad end", "", {"1-3-5"}, false, {}, {}, {BadRange("1-3-5")}},
      {"bad range beside a good number", "", {"4-2,1"}, false, {}, {"10.0.0.1"}, {BadRange("4-2")}},
      {"negative number", "", {"-2"}, false, {}, {}, {NoNode("-2")}},
      {"not a number", "", {"x"}, false, {}, {}, {"Invalid input index :x, Hence ignoring"}},
      {"number beyond the list", "", {"9"}, false, {}, {}, {NoNode("9")}},
      {"blanks trimmed, values joined",
       "",
       {" 1 , 2", "3"},
       false,
       {},
       {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
       {}},
      {"same number twice listed once", "", {"2", "2"}, false, {}, {"10.0.0.2"}, {}},
      {"numbers of only commas select nothing", "", {","}, false, {}, {}, {}},
      {"empty number text selects nothing", "", {""}, false, {}, {}, {}},
      {"addresses of only commas and blanks select nothing", "", {}, false, {" , "}, {}, {}},
      {"labels of only commas and blanks select nothing", " , ", {}, false, {}, {}, {}},
      {"empty selectors beside a real one", "", {","}, false, {"10.0.0.2"}, {"10.0.0.2"}, {}},
      {"addresses in given order", "", {}, false, {"10.0.0.3, 10.0.0.1"}, {"10.0.0.3", "10.0.0.1"}, {}},
      {"everything unknown",
       "nope",
       {"x"},
       false,
       {"10.9.9.9"},
       {},
       {"No hosts found with label \"nope\" in manifest", "Invalid input index :x, Hence ignoring",
        "IP 10.9.9.9 is not present in manifest. Hence ignoring \n"}},
      {"single host with one match", "", {"2"}, true, {}, {"10.0.0.2"}, {}},
      {"single host with three matches", "edge", {"2"}, true, {}, {"10.0.0.1"}, {kMultiple}},
      {"single host without filter", "", {}, true, {}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {}},
  };
  // A fresh capture for each row, so the warnings compared are only that row's.
  for (const auto& c : cases) {
    CaptureScope capture;
    std::vector<ContainerHost> got = FilterHostsUnion(hosts, c.labels, c.nodes, c.single, c.addrs);
    EXPECT_EQ(Addresses(got), c.want) << c.name;
    EXPECT_EQ(Messages(capture, "main", Level::Warn), c.warnings) << c.name;
    // With no selector given, selection must log nothing at all, not even Debug lines.
    if (c.labels.empty() && c.nodes.empty() && c.addrs.empty()) {
      EXPECT_TRUE(capture.Records().empty()) << c.name;
    }
    for (const auto& r : capture.Records()) {
      EXPECT_TRUE(r.entry.level == Level::Warn || r.entry.level == Level::Debug) << c.name;
    }
  }
}

// Label lookups log their matches to "main", including an empty list for "nope". Node-number
// mappings go to the "file" logger, and the address check logs to "main" with a trailing line
// feed.
TEST(FilterHostsUnion, DebugLines) {
  const std::vector<ContainerHost> hosts = {Host(1, "10.0.0.1", "edge"), Host(2, "10.0.0.2", "core"),
                                            Host(3, "10.0.0.3", "edge")};
  CaptureScope capture;
  FilterHostsUnion(hosts, "edge,nope", {"2"}, false, {"10.0.0.3"});
  EXPECT_EQ(
      Messages(capture, "main", Level::Debug),
      (std::vector<std::string>{"Hosts matching label 'edge': [10.0.0.1 10.0.0.3]",
                                "Hosts matching label 'nope': []", "IP 10.0.0.3 is present in manifest\n"}));
  EXPECT_EQ(Messages(capture, "file", Level::Debug),
            (std::vector<std::string>{"Node number 2 corresponds to ip: 10.0.0.2"}));
}

TEST(FilterHostsUnion, DuplicateAddressesListedOnce) {
  const std::vector<ContainerHost> hosts = {Host(1, "10.0.0.1", "x"), Host(2, "10.0.0.1", "x"),
                                            Host(3, "10.0.0.3", "y")};
  std::vector<ContainerHost> byLabel = FilterHostsUnion(hosts, "x", {}, false, {});
  ASSERT_EQ(byLabel.size(), 1u);
  EXPECT_EQ(byLabel[0].NodeNumber, 1);
  std::vector<ContainerHost> byAll = FilterHostsUnion(hosts, "x", {"2"}, false, {"10.0.0.1"});
  ASSERT_EQ(byAll.size(), 1u);
  EXPECT_EQ(byAll[0].NodeNumber, 1);
  std::vector<ContainerHost> byAddress = FilterHosts(hosts, {"10.0.0.1"});
  ASSERT_EQ(byAddress.size(), 1u);
  EXPECT_EQ(byAddress[0].NodeNumber, 1);
}

// The direct filters take each item as given, so "1,2", "1-2" and " 1" are invalid. "+1" parses as
// 1, "0" has no node, and a 20-digit number is invalid rather than wrapping around.
TEST(FilterHostsAndNodeNumber, DirectCallers) {
  const std::vector<ContainerHost> hosts = {Host(1, "10.0.0.1"), Host(2, "10.0.0.2"), Host(3, "10.0.0.3")};
  using V = std::vector<std::string>;
  // An empty list keeps every host; repeats are kept; no splitting and no ranges.
  EXPECT_EQ(Addresses(FilterHosts(hosts, {})), (V{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(Addresses(FilterNodeNumber(hosts, {})), (V{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(Addresses(FilterHosts(hosts, {"10.0.0.2", "10.0.0.2"})), (V{"10.0.0.2", "10.0.0.2"}));
  EXPECT_EQ(Addresses(FilterNodeNumber(hosts, {"3", "+1", "3"})), (V{"10.0.0.3", "10.0.0.1", "10.0.0.3"}));

  CaptureScope capture;
  EXPECT_TRUE(FilterNodeNumber(hosts, {"1,2", "1-2", " 1", "0", "99999999999999999999"}).empty());
  EXPECT_EQ(Messages(capture, "main", Level::Warn),
            (V{"Invalid input index :1,2, Hence ignoring", "Invalid input index :1-2, Hence ignoring",
               "Invalid input index : 1, Hence ignoring", NoNode("0"),
               "Invalid input index :99999999999999999999, Hence ignoring"}));
  capture.Clear();
  EXPECT_TRUE(FilterHosts(hosts, {"10.0.0.1,10.0.0.2", "10.0.0.01"}).empty());
  EXPECT_EQ(Messages(capture, "main", Level::Warn).size(), 2u);
}

// The input is split on commas and trimmed, and empty pieces are dropped. Valid ranges are
// expanded and other pieces pass through unchanged for later checks ("x", "-2"). "+2-3" gives 2
// and 3, while "7-" is a bad range.
TEST(ExpandNodeNumbers, RangesAndPassThrough) {
  using V = std::vector<std::string>;
  CaptureScope capture;
  EXPECT_EQ(ExpandNodeNumbers({"1, 3-5", "", "x", "-2", "+2-3", "7-"}, 9),
            (V{"1", "3", "4", "5", "x", "-2", "2", "3"}));
  EXPECT_EQ(Messages(capture, "main", Level::Warn), (V{BadRange("7-")}));
  capture.Clear();
  // A range is expanded only as far as the hosts go; the rest is one warning.
  EXPECT_EQ(ExpandNodeNumbers({"2-2000000000", "5-9223372036854775807", "3-4", "9-1"}, 3),
            (V{"2", "3", "3"}));
  EXPECT_EQ(Messages(capture, "main", Level::Warn),
            (V{NoNode("4-2000000000"), NoNode("5-9223372036854775807"), NoNode("4"), BadRange("9-1")}));
  // Trims each piece and drops empty ones across all items, flattening them into one list.
  EXPECT_EQ(ExpandCommaSeparated({" a ,, b", " ", "c"}), (V{"a", "b", "c"}));
}

}  // namespace
}  // namespace quarn::lib

/*
 * Tests the logging module. Three loggers share one setup: the main logger writes to quarn.log and
 * the console, the file logger writes to quarn.log only, and the audit logger writes to
 * quarn-audit.log only. The fixture points logging at a fresh logs folder, catches each console
 * write in a list guarded by a mutex, and pins both the clock and the time zone, so file lines can
 * be compared as exact text. Each test calls Init before expecting output, and TearDown closes and
 * resets everything so no test inherits another's state. Table tests at the end cover escape
 * stripping and level words.
 */
#include "logging/logging.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.h"
#include "constants/constants.h"
#include "support/fileIo.h"
#include "support/scopedTz.h"
#include "support/tempDir.h"

namespace quarn::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2025-03-04T10:11:12+01:00, with a fraction that must not show.
const TimePoint kNow = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 9h + 11min + 12s + 250ms;
// Every file line starts with this stamp, and it only matches kNow while tz_ holds the +01:00
// zone.
const std::string kStamp = "2025-03-04T10:11:12+01:00";

const std::string C = "\x1b[36m";  // cyan field names on the console
const std::string R = "\x1b[31m";  // red error value
// On the console a field is written as C name= X value, and an error value is also wrapped in R
// ... X.
const std::string X = "\x1b[0m";

using testsupport::ReadFile;

// The search restarts one byte past each hit, so overlapping matches count: "aaa" contains "aa"
// twice.
int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class LoggingTest : public ::testing::Test {
 protected:
  // The logs folder must exist before ResetForTest points logging at it. The console writer is
  // swapped for a lambda that collects the output instead of printing it.
  void SetUp() override {
    root_ = rootDir_.path();
    logs_ = root_ + "/logs";
    fs::create_directory(logs_);
    mainPath_ = logs_ + "/quarn.log";
    auditPath_ = logs_ + "/quarn-audit.log";

    testing::ResetForTest(logs_);
    // The lock is needed because several threads write at once in ConcurrentEntriesStayWhole.
    testing::SetConsoleWriterForTest([this](std::string_view p) {
      std::lock_guard<std::mutex> g(mu_);
      console_.emplace_back(p);
    });
  }

  // Close comes first so the files are released. Then the folder, the console writer and the fatal
  // hook are cleared, so the next test starts from nothing.
  void TearDown() override {
    Close();
    testing::ResetForTest("");
    testing::SetConsoleWriterForTest(nullptr);
    testing::SetFatalHook(nullptr);
  }

  // Each element is one write call made to the console.
  std::vector<std::string> Console() {
    std::lock_guard<std::mutex> g(mu_);
    return console_;
  }
  std::string ConsoleText() {
    std::string all;
    for (const std::string& c : Console()) all += c;
    return all;
  }
  void ClearConsole() {
    std::lock_guard<std::mutex> g(mu_);
    console_.clear();
  }

  // Members are built in declaration order and destroyed in reverse. The zone and clock_ are
  // therefore in place before SetUp, and scopedClock_, which holds &clock_, is destroyed before
  // clock_.
  testsupport::ScopedTZ tz_{"XXX-1"};  // a fixed +01:00 without daylight saving
  testsupport::TempDir rootDir_{"quarn-logging"};
  FakeClock clock_{kNow};
  ScopedClock scopedClock_{&clock_};
  std::string root_, logs_, mainPath_, auditPath_;

 private:
  std::mutex mu_;
  std::vector<std::string> console_;
};

// Each case sends the same entry through the main and audit loggers. Only the main logger reaches
// the console, so each case expects a single console write. An empty expected console or audit
// text skips that check.
TEST_F(LoggingTest, EntryLayouts) {
  Init();
  struct Case {
    const char* name;
    std::function<void(const Logger&)> emit;
    std::string console, main, audit;
  } cases[] = {
      {"message only", [](const Logger& l) { l.Info().Msg("Follow logs of Ferrow container from 10.0.0.5"); },
       "Follow logs of Ferrow container from 10.0.0.5\n",
       kStamp + " INF Follow logs of Ferrow container from 10.0.0.5\n",
       "[" + kStamp + "] Follow logs of Ferrow container from 10.0.0.5\n"},
      {"fields only", [](const Logger& l) { l.Info().Str("host", "10.0.0.5").Int("port", 22).Send(); },
       C + "host=" + X + "10.0.0.5 " + C + "port=" + X + "22\n", kStamp + " INF host=10.0.0.5 port=22\n",
       "[" + kStamp + "] (no message) host=10.0.0.5 port=22\n"},
      {"only an error field", [](const Logger& l) { l.Info().Err(NewError("connection refused")).Msg(""); },
       C + "error=" + X + R + "\"connection refused\"" + X + "\n",
       kStamp + " INF error=\"connection refused\"\n",
       "[" + kStamp + "] (no message) error=\"connection refused\"\n"},
      {"error first, then by name; a repeated name keeps its last value",
       [](const Logger& l) {
         // The fields are given as zeta, error, alpha, zeta. They come out as error first, then
         // alpha, then zeta=2, because the later value replaces zeta=1.
         l.Warn().Str("zeta", "1").Err(NewError("boom")).Str("alpha", "x").Str("zeta", "2").Msg("failed");
       },
       "failed " + C + "error=" + X + R + "boom" + X + " " + C + "alpha=" + X + "x " + C + "zeta=" + X +
           "2\n",
       kStamp + " WRN failed error=boom alpha=x zeta=2\n",
       "[" + kStamp + "] failed error=boom alpha=x zeta=2\n"},
      {"quoting of text values",
       [](const Logger& l) {
         // The expected text shows the quoting rules. A value is quoted when it has a blank, a
         // backslash, a quote, a control character or a non-ASCII byte. An empty value and
         // "a=b,c:/d" stay bare.
         l.Info()
             .Str("blank", "a b")
             .Str("back", "C:\\dir")
             .Str("quote", "say \"hi\"")
             .Str("ctl", "a\tb\n")
             .Str("utf", "caf\xc3\xa9")
             .Str("empty", "")
             .Str("bare", "a=b,c:/d")
             .Send();
       },
       "",  // colours checked by the cases above
       kStamp + " INF back=\"C:\\\\dir\" bare=a=b,c:/d blank=\"a b\" ctl=\"a\\tb\\n\" empty= quote=\"say "
                "\\\"hi\\\"\" "
                "utf=\"caf\xc3\xa9\"\n",
       ""},
      {"numbers bare, other values as JSON",
       [](const Logger& l) {
         // Int, Float and Bool values are written bare and sorted by name. Any and Strs values are
         // written as compact JSON, so the string from Any comes out quoted.
         l.Info()
             .Int("n", -3)
             .Float("f", 2.5)
             .Bool("ok", true)
             .Any("obj", {{"a", 1}})
             .Strs("ips", {"10.0.0.1", "10.0.0.2"})
             .Any("s", "two words")
             .Send();
       },
       "", kStamp + " INF f=2.5 ips=[\"10.0.0.1\",\"10.0.0.2\"] n=-3 obj={\"a\":1} ok=true s=\"two words\"\n",
       ""},
      {"escape sequences in the message: kept on the console and in the audit log",
       [](const Logger& l) { l.Info().Msg("\x1b[31mred\x1b[0m and \x1b[1;32mgreen\x1b[0m"); },
       "\x1b[31mred\x1b[0m and \x1b[1;32mgreen\x1b[0m\n", kStamp + " INF red and green\n",
       "[" + kStamp + "] \x1b[31mred\x1b[0m and \x1b[1;32mgreen\x1b[0m\n"},
      {"entry without level", [](const Logger& l) { l.Log().Msg("plain"); }, "plain\n",
       kStamp + " ??? plain\n", "[" + kStamp + "] plain\n"},
  };
  // SCOPED_TRACE tags each failure with the case name, because all cases share one test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearConsole();
    // The file sizes are taken before emitting, so substr keeps only this case's output. This
    // relies on the logs only ever growing.
    size_t mainBefore = ReadFile(mainPath_).size();
    size_t auditBefore = ReadFile(auditPath_).size();
    c.emit(MainLogger());
    c.emit(AuditLogger());
    if (!c.console.empty()) {
      EXPECT_THAT(Console(), ::testing::ElementsAre(c.console));
    }
    EXPECT_EQ(ReadFile(mainPath_).substr(mainBefore), c.main);
    if (!c.audit.empty()) {
      EXPECT_EQ(ReadFile(auditPath_).substr(auditBefore), c.audit);
    }
  }
}

// Eight threads call Init at once, and then Init is called once more. The start line must appear
// exactly once, after the line already in the file, which shows the file is appended to and not
// cut.
TEST_F(LoggingTest, StartLineFirstAndOnlyOnceWhenStartedAgain) {
  std::ofstream(mainPath_) << "earlier run\n";
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) threads.emplace_back([] { Init(); });
  for (auto& t : threads) t.join();
  Init();
  MainLogger().Info().Msg("after");
  EXPECT_EQ(ReadFile(mainPath_),
            "earlier run\n" + kStamp + " DBG ---quarn ver 4.0.0.1162 started---\n" + kStamp + " INF after\n");
  EXPECT_EQ(Console(), std::vector<std::string>{"after\n"});  // the start line is main log only
}

// A umask of 027 clears group write and every bit for others. The expected 0640 shows the files
// were created through the mask. The mask is put back right after Init so later code is not
// affected.
TEST_F(LoggingTest, LogFilesAreCreatedWithTheUmaskApplied) {
  mode_t old = umask(027);
  Init();
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(mainPath_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(stat(auditPath_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Init resets the console level to info. Main debug entries still reach the file whatever the
// console level is. The audit log drops debug entries, and the file logger never writes to the
// console.
TEST_F(LoggingTest, LevelFiltersAndRouting) {
  SetConsoleLevel(Level::Debug);
  Init();  // the console starts at info whatever was set before
  EXPECT_EQ(ConsoleLevel(), Level::Info);
  MainLogger().Debug().Msg("main debug");
  FileLogger().Info().Msg("file info");
  AuditLogger().Debug().Msg("audit debug");
  AuditLogger().Info().Msg("audit info");
  SetConsoleLevel(Level::Debug);
  MainLogger().Debug().Msg("verbose debug");
  SetConsoleLevel(Level::Info);
  MainLogger().Debug().Msg("quiet again");

  EXPECT_EQ(Console(), std::vector<std::string>{"verbose debug\n"});
  std::string main = ReadFile(mainPath_);
  EXPECT_EQ(CountOf(main, " DBG main debug\n"), 1);
  EXPECT_EQ(CountOf(main, " INF file info\n"), 1);
  EXPECT_EQ(CountOf(main, " DBG quiet again\n"), 1);
  EXPECT_EQ(CountOf(main, "audit"), 0);
  EXPECT_EQ(ReadFile(auditPath_), "[" + kStamp + "] audit info\n");
}

// Before Init every logger drops its entries: nothing reaches the console and no file is created.
TEST_F(LoggingTest, NothingIsWrittenBeforeInit) {
  MainLogger().Error().Msg("too early");
  FileLogger().Error().Msg("too early");
  AuditLogger().Error().Msg("too early");
  EXPECT_TRUE(Console().empty());
  EXPECT_FALSE(fs::exists(mainPath_));
}

// The folder is missing and Init does not create it. A single warning covers both logs, the main
// logger keeps writing to the console, and the two file-only loggers drop their entries. Close
// then returns "invalid argument" because no file was opened.
TEST_F(LoggingTest, UnwritableLogsFolderFallsBackToConsoleOnly) {
  std::string missing = root_ + "/missing";
  testing::ResetForTest(missing);
  Init();
  MainLogger().Info().Msg("still running");
  FileLogger().Info().Msg("dropped");
  AuditLogger().Info().Msg("dropped");

  auto warning = [&](const std::string& file) {
    std::string path = missing + "/" + file;
    return "failed to open " + path + " for write, falling back to console-only logging " + C + "error=" + X +
           R + "\"open " + path + ": no such file or directory\"" + X + "\n";
  };
  // A missing folder is told once: the main log's warning stands for the audit log too.
  EXPECT_EQ(Console(), (std::vector<std::string>{warning("quarn.log"), "still running\n"}));
  EXPECT_FALSE(fs::exists(missing));
  Error err = Close();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid argument");
}

// Making a folder at the audit path makes only the audit open fail. The warning is written to
// quarn.log at WRN and to the console in colour, so the console copy is stripped before it is
// compared.
TEST_F(LoggingTest, OnlyTheAuditLogFailing) {
  fs::create_directory(auditPath_);  // a folder cannot be opened for writing
  Init();
  AuditLogger().Info().Msg("dropped");
  std::string want = "failed to open " + auditPath_ +
                     " for write, falling back to console-only logging error=\"open " + auditPath_ +
                     ": is a directory\"\n";
  EXPECT_EQ(ReadFile(mainPath_),
            kStamp + " DBG ---quarn ver 4.0.0.1162 started---\n" + kStamp + " WRN " + want);
  ASSERT_EQ(Console().size(), 1u);
  EXPECT_EQ(StripAnsiEscapes(Console()[0]), want);

  Error err = Close();  // the main log closed cleanly: the audit log's error is returned
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid argument");
}

// LogConsoleError adds "Error: " and is logged as ERR. LogConsoleHighlight is logged as INF. Both
// are printed in red on the console.
TEST_F(LoggingTest, LogConsoleErrorAndHighlight) {
  Init();
  LogConsoleError("x");
  LogConsoleHighlight("look here");
  EXPECT_EQ(Console(), (std::vector<std::string>{"\x1b[31mError: x\x1b[0m\n", "\x1b[31mlook here\x1b[0m\n"}));
  std::string main = ReadFile(mainPath_);
  EXPECT_EQ(CountOf(main, kStamp + " ERR Error: x\n"), 1);
  EXPECT_EQ(CountOf(main, kStamp + " INF look here\n"), 1);
}

// Close before Init fails with "invalid argument", and the first Close after Init succeeds. After
// that the file writes are dropped while the console keeps working, and a second Close reports
// that the main file is already closed.
TEST_F(LoggingTest, Close) {
  Error never = Close();  // nothing opened yet
  ASSERT_TRUE(never);
  EXPECT_EQ(never.Message(), "invalid argument");

  Init();
  EXPECT_FALSE(Close());
  std::string main = ReadFile(mainPath_);
  MainLogger().Info().Msg("after close");
  FileLogger().Info().Msg("after close");
  AuditLogger().Info().Msg("after close");
  EXPECT_EQ(ReadFile(mainPath_), main);  // dropped silently
  EXPECT_EQ(ReadFile(auditPath_), "");
  EXPECT_EQ(Console(), std::vector<std::string>{"after close\n"});

  Error again = Close();
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Message(), "close " + mainPath_ + ": file already closed");
}

// A CaptureScope records entries from all three loggers even without Init. Nested scopes each
// record the same entries, and the outer one keeps them after the inner one ends. An empty logger
// name in Has matches any logger.
TEST_F(LoggingTest, CaptureScopeRecordsAllLoggersWithoutInit) {
  testing::CaptureScope outer;
  {
    testing::CaptureScope inner;
    MainLogger().Warn().Str("k", "v").Msg("one");
    FileLogger().Debug().Msg("two");
    EXPECT_EQ(inner.Messages(), (std::vector<std::string>{"one", "two"}));
  }
  AuditLogger().Info().Send();
  EXPECT_TRUE(Console().empty());  // recorded, but not written before Init

  auto records = outer.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].logger, "main");
  EXPECT_EQ(records[0].entry.fields.at(0).text, "v");
  EXPECT_EQ(records[0].entry.time, kNow);
  EXPECT_EQ(records[1].logger, "file");
  EXPECT_EQ(records[2].logger, "audit");
  EXPECT_FALSE(records[2].entry.hasMessage);
  EXPECT_TRUE(outer.Has("main", Level::Warn, "one"));
  EXPECT_FALSE(outer.Has("file", Level::Warn, "one"));
  EXPECT_TRUE(outer.Has("", Level::Debug, "two"));
  EXPECT_EQ(outer.Messages("file"), std::vector<std::string>{"two"});
  outer.Clear();
  EXPECT_TRUE(outer.Records().empty());
}

// With a hook set, Fatal first writes its entry and then calls the hook with 1, and Panic calls it
// with 2. Because the hook does not end the process, the test can go on after each call.
TEST_F(LoggingTest, FatalWritesThenEndsThroughTheHook) {
  std::vector<int> statuses;
  testing::SetFatalHook([&](int status) { statuses.push_back(status); });
  Init();
  MainLogger().Fatal().Err(NewError("no hosts")).Msg("deploy failed");
  EXPECT_EQ(statuses, std::vector<int>{1});
  EXPECT_EQ(CountOf(ReadFile(mainPath_), " FTL deploy failed error=\"no hosts\"\n"), 1);
  EXPECT_EQ(Console().size(), 1u);
  MainLogger().Panic().Msg("worse");
  EXPECT_EQ(statuses, (std::vector<int>{1, 2}));
}

// EXPECT_EXIT runs the body in a child process. With the writer cleared, the console text goes to
// the real stream, which the regex checks.
TEST_F(LoggingTest, FatalExitsWithStatus1) {
  EXPECT_EXIT(
      {
        testing::SetConsoleWriterForTest(nullptr);
        Init();
        MainLogger().Fatal().Msg("cannot go on");
      },
      ::testing::ExitedWithCode(1), "^cannot go on\n$");
  // Also when the entry is dropped (before Init, or a logger without its file).
  EXPECT_EXIT(FileLogger().Fatal().Msg("x"), ::testing::ExitedWithCode(1), "");
}

// 8 threads each write 200 entries with a 300-byte padding field. Every line of quarn.log must be
// whole, and there must be exactly 1600 of them. Each console write must end in a newline, which
// means one write per entry.
TEST_F(LoggingTest, ConcurrentEntriesStayWhole) {
  Init();
  const int threads = 8, each = 200;
  const std::string pad(300, 'p');
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int k = 0; k < each; ++k) MainLogger().Info().Int("k", k).Str("pad", pad).Msgf("worker %d", t);
    });
  for (auto& w : workers) w.join();

  std::istringstream main(ReadFile(mainPath_));
  std::string line;
  // The start line is skipped because it does not match the worker pattern.
  std::getline(main, line);  // the start line
  int lines = 0;
  while (std::getline(main, line)) {
    ++lines;
    ASSERT_EQ(line.rfind(kStamp + " INF worker ", 0), 0u) << line;
    EXPECT_THAT(line.substr(kStamp.size()), ::testing::MatchesRegex(" INF worker [0-7] k=[0-9]+ pad=p{300}"));
  }
  EXPECT_EQ(lines, threads * each);
  auto console = Console();
  EXPECT_EQ(console.size(), static_cast<size_t>(threads * each));
  for (const std::string& c : console) ASSERT_EQ(c.back(), '\n');
}

// The table expects complete CSI sequences (started by ESC [ or by the C1 byte, written as UTF-8
// or alone), OSC sequences ended by BEL or ESC \, and two-byte ESC sequences to be removed. A 0x9B
// byte inside a longer UTF-8 character and an unfinished sequence are left as they are.
TEST(LoggingStripAnsiEscapes, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"\x1b[31mred\x1b[0m", "red"},
      {"\x1b[38;5;196mx\x1b[m", "x"},
      {"\x1b[2K\x1b[1A\x1b[?25lprogress", "progress"},
      {"\xc2\x9b"
       "31mc1\xc2\x9b"
       "0m",
       "c1"},  // U+009B as UTF-8
      {"\x9b"
       "1mbyte",
       "byte"},                                            // a stray 0x9B byte
      {"\xc3\x9b \xe2\x80\xba", "\xc3\x9b \xe2\x80\xba"},  // 0x9B inside characters stays
      {"\x1b]0;title\x07t", "t"},
      {"\x1b]8;;http://x\x1b\\link", "link"},
      {"\x1b"
       "7saved\x1b"
       "8",
       "saved"},
      {"\x1b(Bcharset", "charset"},
      {"cut \x1b[31", "cut \x1b[31"},  // incomplete: left alone
      {"end \x1b", "end \x1b"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripAnsiEscapes(c.in), c.want) << ::testing::PrintToString(c.in);
}

TEST(LoggingLevelWord, Words) {
  EXPECT_EQ(LevelWord(Level::Debug) + LevelWord(Level::Info) + LevelWord(Level::Warn) +
                LevelWord(Level::Error) + LevelWord(Level::Fatal) + LevelWord(Level::Panic) +
                LevelWord(Level::NoLevel),
            "DBGINFWRNERRFTLPNC???");
}

}  // namespace
}  // namespace quarn::logging

namespace quarn::logging {
namespace {

// While the console is held (a full-screen view is up) entries still reach the
// main log at once, and reach the console afterwards, in order.
TEST_F(LoggingTest, HeldConsoleWritesAfterRelease) {
  // While the console is held, console text is kept back but quarn.log is written at once.
  // ReleaseConsole then writes the held entries in order, and later entries go straight to the
  // console again.
  Init();
  ClearConsole();
  HoldConsole();
  MainLogger().Info().Msg("first");
  MainLogger().Warn().Msg("second");
  EXPECT_EQ(ConsoleText(), "");
  EXPECT_NE(ReadFile(mainPath_).find("second"), std::string::npos);
  ReleaseConsole();
  EXPECT_EQ(ConsoleText(), "first\nsecond\n");
  MainLogger().Info().Msg("third");
  EXPECT_EQ(ConsoleText(), "first\nsecond\nthird\n");
}

}  // namespace
}  // namespace quarn::logging

// The three log channels of the tool and the console view of log entries.
//
//   MainLogger()  console (standard error, behind the console level filter) and the main log
//   FileLogger()  the main log only (LogsDir/quarn.log, debug and above)
//   AuditLogger() the audit log only (LogsDir/quarn-audit.log, info and above)
//
// Entries are built fluently and written by Msg/Msgf/Send:
//   logging::MainLogger().Warn().Err(err).Str("host", addr).Msgf("failed on %s", addr);
// An entry at fatal level ends the process with exit status 1 once written (a
// panic entry with status 2). Before Init nothing is written.
//
// Layouts (one line feed ends each entry; empty parts are left out with their blank):
//   console   message fields                  (field names cyan, the error value red)
//   main log  2025-03-04T10:11:12+01:00 INF message fields   (ANSI escapes removed)
//   audit     [2025-03-04T10:11:12+01:00] message-or-"(no message)" fields
// Fields are sorted by name with `error` first, written name=value; a text value
// is bare when it is all printable ASCII other than blank, '"' and '\', else
// double-quoted with backslash escapes; numbers bare, other values as JSON.
//
// Each entry is formatted completely and handed to each destination in one
// write(2) call; no lock is held around the writes, so the loggers may be used
// from several threads at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/format.h"
#include "common/timefmt.h"

namespace quarn::logging {

enum class Level { Debug = 0, Info, Warn, Error, Fatal, Panic, NoLevel };

// The word the main log shows for a level ("DBG", "INF", ... "???" for NoLevel).
std::string LevelWord(Level level);

// One named field of an entry.
struct Field {
  enum class Kind { Text, Number, Bool, Json };
  std::string name;
  Kind kind = Kind::Text;
  std::string text;     // Text: the value; Number/Bool: its text
  nlohmann::json json;  // Json: the value
};

// A complete entry, as handed to the writers.
struct Entry {
  Level level = Level::NoLevel;
  bool hasMessage = false;  // false for Send() and for an empty message
  std::string message;
  std::vector<Field> fields;  // in the order they were added
  TimePoint time;             // when the entry was written (GetClock().Now())
};

class Logger;

// An entry under construction. Nothing is written until Msg, Msgf or Send.
class Event {
 public:
  Event(const Logger* logger, Level level) : logger_(logger), level_(level) {}
  Event(Event&&) = default;
  Event& operator=(Event&&) = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  Event& Str(const std::string& name, const std::string& value);
  Event& Int(const std::string& name, long long value);
  Event& Float(const std::string& name, double value);
  Event& Bool(const std::string& name, bool value);
  Event& Strs(const std::string& name, const std::vector<std::string>& values);  // a JSON array
  // Any JSON value; a JSON string is written like Str.
  Event& Any(const std::string& name, const nlohmann::json& value);
  // The field "error" (the error's text); a nil error adds nothing.
  Event& Err(const Error& err);

  void Msg(const std::string& message);
  template <class... Args>
  void Msgf(std::string_view format, const Args&... args) {
    Msg(Sprintf(format, args...));
  }
  // Writes the entry without a message.
  void Send();

 private:
  void Write(bool hasMessage, const std::string& message);
  const Logger* logger_;
  Level level_;
  std::vector<Field> fields_;
};

// A logger: a level-filtered fan-out to writers. Loggers are read-only after
// start-up and safe to use from several threads.
class Logger {
 public:
  Event Debug() const { return Event(this, Level::Debug); }
  Event Info() const { return Event(this, Level::Info); }
  Event Warn() const { return Event(this, Level::Warn); }
  Event Error() const { return Event(this, Level::Error); }
  Event Fatal() const { return Event(this, Level::Fatal); }
  Event Panic() const { return Event(this, Level::Panic); }
  Event WithLevel(Level level) const { return Event(this, level); }
  // An entry without level, as the platform's default text logger writes it.
  Event Log() const { return Event(this, Level::NoLevel); }

  // Implementation hook: writes a finished entry to every destination.
  virtual void Write(const Entry& entry) const = 0;
  virtual ~Logger() = default;
};

Logger& MainLogger();
Logger& FileLogger();
Logger& AuditLogger();

// Starts logging once per process (later calls, also from other threads, return
// at once). Opens LogsDir/quarn.log and LogsDir/quarn-audit.log for appending
// (created 0666 before the umask when missing). A file that cannot be opened
// gives the warning "failed to open %s for write, falling back to
// console-only logging" and logging goes on without it; when the folder itself
// is missing, the warning for the main log stands for both files.
void Init();

// Closes the main-log file, then the audit-log file; a file that was never
// opened counts as an "invalid argument" error. Returns the main log's error
// when there is one, else the audit log's. Afterwards entries for the files
// are dropped silently; the console keeps working.
quarn::Error Close();

// While held, console entries are kept instead of written (a full-screen view
// owns the terminal); ReleaseConsole writes them in order and ends the hold. A
// fatal entry releases the hold before the process ends.
void HoldConsole();
void ReleaseConsole();

// Sets the console's level filter (Info after Init; Debug with --verbose).
void SetConsoleLevel(Level level);
Level ConsoleLevel();

// "Error: " and the text, in red, through MainLogger at error level.
void LogConsoleError(const std::string& message);
// The text in red through MainLogger at info level.
void LogConsoleHighlight(const std::string& message);

// The text with ANSI escape sequences removed, as the main log writes it: CSI
// sequences (ESC '[' or the C1 introducer U+009B, also as a stray 0x9B byte,
// then parameters, intermediates and a final byte), OSC sequences (ESC ']' up
// to BEL or ESC backslash) and other two-byte escapes (ESC 7, ESC ( B, ...). An
// incomplete sequence is left as it is.
std::string StripAnsiEscapes(std::string_view text);

// ---- Test seams -------------------------------------------------------------
namespace testing {

// While alive, records every entry given to any of the three loggers, whatever
// the level filters do and also before Init. Entries are still written to the
// usual destinations. Scopes may nest; each records.
class CaptureScope {
 public:
  struct Record {
    std::string logger;  // "main", "file" or "audit"
    Entry entry;
  };
  CaptureScope();
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

  std::vector<Record> Records() const;
  // True when some recorded entry of `logger` ("" = any) at `level` has exactly `message`.
  bool Has(const std::string& logger, Level level, const std::string& message) const;
  // The messages recorded for `logger` ("" = any), in order.
  std::vector<std::string> Messages(const std::string& logger = "") const;
  void Clear();

 private:
  friend void RecordEntry(const std::string& logger, const Entry& entry);
  std::vector<Record> records_;
};

// Replaces the process exit of fatal (status 1) and panic (status 2) entries,
// for tests of fatal paths; nullptr restores the real exit. The hook runs after
// the entry was written; when it returns, Msg returns to its caller (a hook may
// throw to leave the code under test instead).
void SetFatalHook(std::function<void(int)> hook);

// Undoes Init so that the next Init runs again: closes the open log files,
// detaches the loggers (nothing is written until Init) and makes Init open its
// files in `logsDir` instead of constants::LogsDir() (empty: LogsDir() again).
// The console level goes back to Info. Not safe while other threads log.
void ResetForTest(const std::string& logsDir);

// Sends the console's bytes (one call per entry, colour codes included) to
// `writer` instead of standard error; nullptr restores standard error. Set it
// before threads that log are started.
void SetConsoleWriterForTest(std::function<void(std::string_view)> writer);

}  // namespace testing
}  // namespace quarn::logging

// The three log channels of the tool and the console view of log entries.
//
//   MainLogger()  console (standard error, behind ConsoleLevelFilter) and the main log
//   FileLogger()  the main log only
//   AuditLogger() the audit log only
//
// Entries are built fluently and written by Msg/Msgf/Send:
//   logging::MainLogger().Warn().Err(err).Str("host", addr).Msgf("failed on %s", addr);
// An entry at fatal level ends the process with exit status 1 once written.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/format.h"

namespace quarn::logging {

enum class Level { Debug = 0, Info, Warn, Error, Fatal, Panic, NoLevel };

// The word the main log shows for a level ("DBG", "INF", ... "???" for NoLevel).
std::string LevelWord(Level level);

// One named field of an entry.
struct Field {
  enum class Kind { Text, Number, Bool, Json };
  std::string name;
  Kind kind = Kind::Text;
  std::string text;       // Text: the value; Number/Bool: its text
  nlohmann::json json;    // Json: the value
};

// A complete entry, as handed to the writers.
struct Entry {
  Level level = Level::NoLevel;
  bool hasMessage = false;
  std::string message;
  std::vector<Field> fields;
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
  Event& Bool(const std::string& name, bool value);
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

// Starts logging once per process (later calls return at once). Opens
// LogsDir/quarn.log and LogsDir/quarn-audit.log for appending.
void Init();

// Closes the main-log file, then the audit-log file; a file that was never
// opened counts as an "invalid argument" error.
quarn::Error Close();

// Sets the console's level filter (Info after Init; Debug with --verbose).
void SetConsoleLevel(Level level);
Level ConsoleLevel();

// "Error: " and the text, in red, through MainLogger at error level.
void LogConsoleError(const std::string& message);
// The text in red through MainLogger at info level.
void LogConsoleHighlight(const std::string& message);

// ---- Test seams -------------------------------------------------------------
namespace testing {

// While alive, records every entry given to any of the three loggers (after
// level filtering of that logger's files is NOT applied: every entry is kept).
// Entries are still written to the usual destinations.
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
};

// Replaces the process exit of fatal entries (for tests of fatal paths);
// nullptr restores the real exit.
void SetFatalHook(std::function<void(int)> hook);

}  // namespace testing
}  // namespace quarn::logging

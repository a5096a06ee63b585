/*
 * Routes log entries built by Event through three channel loggers that format each entry as one
 * text line and pass it through level filters and writers to standard error, the main log file and
 * the audit log file. All shared state lives in one never-destroyed State: attach flags,
 * descriptors, levels, test hooks and the chained writers. Nothing is written until Init runs
 * InitOnce, which sets `started`, opens the files and raises the attach flags only after each
 * descriptor is stored. Close swaps the descriptors to -1 so later file writes are dropped. The
 * test seams record entries, replace the console writer and the fatal exit, and let Init run again
 * by installing a fresh once flag.
 */
#include "logging/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "common/clock.h"
#include "common/console.h"
#include "constants/constants.h"

namespace quarn::logging {

namespace testing {
// Declared ahead so Event::Write can record captured entries; it is defined with the other test
// seams at the end.
void RecordEntry(const std::string& logger, const Entry& entry);
}  // namespace testing

namespace {

// Filled through Msgf: this one with the program version, kOpenFailed with the log path.
constexpr const char* kStartLine = "---quarn ver %s started---";
constexpr const char* kOpenFailed = "failed to open %s for write, falling back to console-only logging";
constexpr const char* kMainLogName = "quarn.log";
constexpr const char* kAuditLogName = "quarn-audit.log";

constexpr const char* kCyan = "\x1b[36m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kReset = "\x1b[0m";

// Adds a slash only when needed: "/var/log" and "/var/log/" both give "/var/log/quarn.log", and an
// empty dir gives the bare name, relative to the working directory.
std::string JoinPath(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// ---- writers ----------------------------------------------------------------

struct WriteResult {
  // Bytes written so far; the stripping writers report the caller's original length here instead.
  size_t n = 0;
  int err = 0;  // errno of a failed write, 0 when all bytes went out
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(std::string_view p) = 0;
};

// Hands all of `p` to the descriptor: one write(2) call unless the kernel takes
// less (a pipe, a full disk) or a signal interrupts it.
WriteResult WriteAll(int fd, std::string_view p) {
  WriteResult r;
  // Continues after a short write: with 100 bytes and a first call that takes 60, the next call
  // starts at offset 60 with 40 bytes.
  while (r.n < p.size()) {
    ssize_t k = ::write(fd, p.data() + r.n, p.size() - r.n);
    if (k < 0) {
      if (errno == EINTR) continue;
      r.err = errno;
      return r;
    }
    // A zero return would make this loop spin forever, so it is reported as EIO.
    if (k == 0) {
      r.err = EIO;
      return r;
    }
    r.n += static_cast<size_t>(k);
  }
  return r;
}

// An open log file; -1 once closed (or never opened): writes are dropped.
class FileWriter : public Writer {
 public:
  explicit FileWriter(std::atomic<int>& fd) : fd_(fd) {}
  WriteResult Write(std::string_view p) override {
    // The acquire pairs with the release stores in SetDefaultLoggerOutput and InitOnce; after
    // Close swaps in -1, writes return EBADF instead of using a closed descriptor.
    int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0) return {0, EBADF};
    return WriteAll(fd, p);
  }

 private:
  // A reference into State, so Close and ResetForTest changing the descriptor take effect on the
  // next write.
  std::atomic<int>& fd_;
};

using ConsoleFn = std::function<void(std::string_view)>;

// Console bytes a worker kept while another host was printed, written now.
void replayConsoleBytes(std::string_view p);

// Standard error, or the writer a test installed.
class StderrWriter : public Writer {
 public:
  explicit StderrWriter(std::atomic<const ConsoleFn*>& testWriter) : testWriter_(testWriter) {}
  WriteResult Write(std::string_view p) override {
    // When console::KeepForLater returns true the bytes count as written, and replayConsoleBytes
    // is what it is given for writing them later.
    if (console::KeepForLater(replayConsoleBytes, p)) return {p.size(), 0};
    {
      // The held_ check and the append share holdMu_ with Release, so an entry is either kept
      // before the swap there or written after the hold ended.
      std::lock_guard<std::mutex> g(holdMu_);
      if (held_) {
        // Copied because `p` views the caller's temporary line.
        heldBytes_.emplace_back(p);
        return {p.size(), 0};
      }
    }
    return Emit(p);
  }

  void Hold() {
    std::lock_guard<std::mutex> g(holdMu_);
    held_ = true;
  }

  // Ends the hold and writes what it kept, in order.
  void Release() {
    std::vector<std::string> kept;
    {
      std::lock_guard<std::mutex> g(holdMu_);
      held_ = false;
      // Swapping under the lock leaves heldBytes_ empty for the next hold; emitting outside it
      // keeps other writers from waiting on standard error.
      kept.swap(heldBytes_);
    }
    for (const std::string& p : kept) Emit(p);
  }

 private:
  WriteResult Emit(std::string_view p) {
    // Pairs with the release store in SetConsoleWriterForTest; the pointed-to function stays alive
    // because consoleFns never drops entries.
    const ConsoleFn* fn = testWriter_.load(std::memory_order_acquire);
    if (fn != nullptr) {
      (*fn)(p);
      return {p.size(), 0};
    }
    // Colour codes only on a terminal that wants them.
    static const bool colour = console::ColourAllowed(STDERR_FILENO);
    if (colour) return WriteAll(STDERR_FILENO, p);
    // Reports the length handed in, as ansiColorStrippedWriter does, since the stripped copy's
    // length means nothing to the caller.
    WriteResult r = WriteAll(STDERR_FILENO, StripAnsiEscapes(p));
    return {p.size(), r.err};
  }

  std::atomic<const ConsoleFn*>& testWriter_;
  std::mutex holdMu_;
  // held_ and heldBytes_ are only touched with holdMu_ held.
  bool held_ = false;
  std::vector<std::string> heldBytes_;
};

// With NoColor set the bytes lose their ANSI escape sequences on the way to the
// main-log file (`inner` is that file) and the length handed in is reported;
// with NoColor clear the bytes pass to `inner` unchanged.
class ansiColorStrippedWriter : public Writer {
 public:
  ansiColorStrippedWriter(Writer* inner, bool noColor) : inner(inner), NoColor(noColor) {}
  WriteResult Write(std::string_view p) override {
    // In State, the console instance passes bytes through (noColor false) and the main-log
    // instance strips them (noColor true).
    if (!NoColor) return inner->Write(p);
    WriteResult r = inner->Write(StripAnsiEscapes(p));
    return {p.size(), r.err};
  }

  Writer* inner;
  bool NoColor;
};

// Passes an entry on only when its level is at or above the filter's level
// (entries without level always pass).
class LevelFilter {
 public:
  LevelFilter(Writer* w, std::atomic<Level>* level) : w_(w), level_(level) {}
  // Compares by enum order Debug < Info < ... < NoLevel: with the filter at Info, Warn passes and
  // Debug is dropped; NoLevel is last, so it passes any filter.
  bool Enabled(Level l) const { return l >= level_->load(std::memory_order_relaxed); }
  void Write(std::string_view p) const { w_->Write(p); }  // write errors of logs are not reported

 private:
  Writer* w_;
  std::atomic<Level>* level_;
};

// ---- process-wide state -------------------------------------------------------

struct State {
  // Init's once flag; ResetForTest starts a fresh one (old ones are kept alive).
  std::deque<std::once_flag> onceFlags = std::deque<std::once_flag>(1);
  // Points into onceFlags; a deque keeps element addresses stable on emplace_back, so a pointer
  // already loaded by Init stays valid after ResetForTest adds a flag.
  std::atomic<std::once_flag*> initOnce{&onceFlags.front()};

  std::atomic<bool> started{false};        // MainLogger writes to the console
  std::atomic<bool> fileAttached{false};   // FileLogger writes to the main log
  std::atomic<bool> mainAttached{false};   // MainLogger also writes to the main log
  std::atomic<bool> auditAttached{false};  // AuditLogger writes to the audit log

  // -1 while no file is open; Close and ResetForTest swap -1 back in.
  std::atomic<int> mainFd{-1};
  std::atomic<int> auditFd{-1};

  // Guarded by attachMu: SetDefaultLoggerOutput, Close and ResetForTest.
  std::mutex attachMu;
  // Records that a file was opened at all, so CloseOne can tell a second close from a file that
  // was never opened.
  bool mainOpened = false;
  bool auditOpened = false;
  std::string mainPath, auditPath;
  // Set by ResetForTest; empty means InitOnce uses constants::LogsDir().
  std::string logsDirOverride;

  std::atomic<Level> consoleLevel{Level::Info};
  std::atomic<Level> mainLevel{Level::Debug};
  std::atomic<Level> auditLevel{Level::Info};

  std::mutex testMu;  // console writers and fatal hooks of tests
  // A deque so the addresses stored in consoleFn stay valid as writers are added.
  std::deque<ConsoleFn> consoleFns;
  std::atomic<const ConsoleFn*> consoleFn{nullptr};
  std::function<void(int)> fatalHook;

  std::mutex captureMu;
  std::vector<testing::CaptureScope*> captures;
  // Lets Event::Write skip captureMu when no CaptureScope exists.
  std::atomic<int> captureCount{0};

  FileWriter mainFile{mainFd};
  FileWriter auditFile{auditFd};
  StderrWriter stderrWriter{consoleFn};
  ansiColorStrippedWriter consoleStrip{&stderrWriter, false};
  ansiColorStrippedWriter mainStrip{&mainFile, true};

  // The chains: console filter, then consoleStrip (pass-through), then standard error; main
  // filter, then mainStrip, then the main-log file; audit filter, then the audit file with escapes
  // kept.
  LevelFilter ConsoleLevelFilter{&consoleStrip, &consoleLevel};
  LevelFilter mainFilter{&mainStrip, &mainLevel};
  LevelFilter auditFilter{&auditFile, &auditLevel};
};

// Never destroyed: threads may still log while the process exits.
State& S() {
  // A function-local static is initialised once, even when the first calls race.
  static State* s = new State;
  return *s;
}

void replayConsoleBytes(std::string_view p) {
  // Goes through Write again, so a HoldConsole hold in force at replay time still keeps the bytes.
  S().stderrWriter.Write(p);
}

// ---- formatting ---------------------------------------------------------------

bool NeedsQuote(std::string_view s) {
  // Any byte above 0x7e forces quoting, so UTF-8 text is quoted too; an empty value has no bytes
  // and prints bare as `name=`.
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e || c == ' ' || c == '\\' || c == '"') return true;
  return false;
}

std::string TextValue(std::string_view s) {
  return NeedsQuote(s) ? Quote(s) : std::string(s);
}

std::string ValueText(const Field& f) {
  switch (f.kind) {
    case Field::Kind::Text:
      return TextValue(f.text);
    case Field::Kind::Number:
    case Field::Kind::Bool:
      // Number and Bool text was built by the Event methods and is printed as is.
      return f.text;
    case Field::Kind::Json:
      // A JSON string gets the same quoting as Str, so Any("k", "a b") prints like Str("k", "a
      // b").
      if (f.json.is_string()) return TextValue(f.json.get_ref<const std::string&>());
      // Compact one-line JSON; the replace handler substitutes invalid UTF-8 instead of throwing
      // while logging.
      return f.json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return f.text;
}

// Fields sorted by name (a repeated name keeps its last value), `error` first.
std::string FieldsText(const std::vector<Field>& fields, bool color) {
  if (fields.empty()) return "";
  std::map<std::string, const Field*> byName;
  // Later duplicates overwrite earlier pointers: Str("host","a").Str("host","b") prints host=b.
  for (const Field& f : fields) byName[f.name] = &f;
  std::vector<const Field*> order;
  order.reserve(byName.size());
  // The remaining names follow in the map's byte order: fields z, error, a print as error=… a=…
  // z=….
  auto err = byName.find("error");
  if (err != byName.end()) order.push_back(err->second);
  for (const auto& [name, f] : byName)
    if (name != "error") order.push_back(f);

  std::string out;
  for (const Field* f : order) {
    if (!out.empty()) out += ' ';
    if (color) {
      out += kCyan;
      out += f->name;
      out += '=';
      out += kReset;
    } else {
      out += f->name;
      out += '=';
    }
    // Only the error value is red; every name is cyan.
    if (color && f->name == "error") {
      out += kRed;
      out += ValueText(*f);
      out += kReset;
    } else {
      out += ValueText(*f);
    }
  }
  return out;
}

// The parts joined by one blank (empty parts left out) and a line feed.
std::string Line(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  out += '\n';
  return out;
}

std::string ConsoleLine(const Entry& e) {
  // The console line has no time or level word.
  return Line({e.message, FieldsText(e.fields, true)});
}

std::string MainLogLine(const Entry& e) {
  // Uncoloured fields; escapes the message itself carries are removed later by mainStrip.
  return Line({FormatRFC3339Local(e.time), LevelWord(e.level), e.message, FieldsText(e.fields, false)});
}

// The audit log's message formatter.
std::string formatMessage(const Entry& e) {
  // hasMessage is false for Send and for Msg with an empty string.
  return e.hasMessage ? e.message : "(no message)";
}

std::string AuditLine(const Entry& e, TimePoint now) {
  // Stamped with `now`, the clock read at write time, not with e.time.
  return Line({"[" + FormatRFC3339Local(now) + "]", formatMessage(e), FieldsText(e.fields, false)});
}

// ---- the three loggers --------------------------------------------------------

class MainChannel : public Logger {
 public:
  void Write(const Entry& e) const override {
    State& s = S();
    // Before Init and after ResetForTest, nothing is written, not even to the console.
    if (!s.started.load(std::memory_order_acquire)) return;
    // Each line is formatted only when its filter passes; the file gets its line before the
    // console.
    if (s.mainAttached.load(std::memory_order_acquire) && s.mainFilter.Enabled(e.level))
      s.mainFilter.Write(MainLogLine(e));
    if (s.ConsoleLevelFilter.Enabled(e.level)) s.ConsoleLevelFilter.Write(ConsoleLine(e));
  }
};

class FileChannel : public Logger {
 public:
  void Write(const Entry& e) const override {
    State& s = S();
    // Shares mainFilter with MainChannel: the same level and the same file.
    if (!s.fileAttached.load(std::memory_order_acquire) || !s.mainFilter.Enabled(e.level)) return;
    s.mainFilter.Write(MainLogLine(e));
  }
};

class AuditChannel : public Logger {
 public:
  void Write(const Entry& e) const override {
    State& s = S();
    if (!s.auditAttached.load(std::memory_order_acquire) || !s.auditFilter.Enabled(e.level)) return;
    s.auditFilter.Write(AuditLine(e, GetClock().Now()));
  }
};

MainChannel* mainChannel() {
  // Heap-allocated and never destroyed, like State; LoggerName compares these addresses.
  static MainChannel* l = new MainChannel;
  return l;
}
FileChannel* fileChannel() {
  static FileChannel* l = new FileChannel;
  return l;
}
AuditChannel* auditChannel() {
  static AuditChannel* l = new AuditChannel;
  return l;
}

// Any other Logger subclass is recorded as "other".
const char* LoggerName(const Logger* l) {
  if (l == mainChannel()) return "main";
  if (l == fileChannel()) return "file";
  if (l == auditChannel()) return "audit";
  return "other";
}

void EndProcess(int status) {
  State& s = S();
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> g(s.testMu);
    // Copied under testMu and called outside it, so the hook may call SetFatalHook itself.
    hook = s.fatalHook;
  }
  if (hook) {
    hook(status);
    return;
  }
  // Writes the console bytes a hold kept before the process ends.
  S().stderrWriter.Release();
  std::exit(status);
}

// ---- start-up -------------------------------------------------------------------

Error OpenError(const std::string& path, int err) {
  return PathError("open", path, err);
}

int OpenLog(const std::string& path, int* err) {
  // O_APPEND puts each write at the end of the file; O_CLOEXEC keeps the descriptor out of child
  // processes; 0666 is reduced by the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  *err = fd < 0 ? errno : 0;
  return fd;
}

// Attaches the open main-log file: FileLogger writes to it, the start line goes
// in first, then MainLogger writes to it ahead of the console.
void SetDefaultLoggerOutput(int fd, const std::string& path) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.attachMu);
  if (s.mainAttached.load()) return;
  s.mainPath = path;
  s.mainOpened = true;
  s.mainFd.store(fd, std::memory_order_release);
  // fileAttached goes up first so FileLogger can write the start line (a Debug entry, which passes
  // the default Debug filter); mainAttached follows, so MainLogger entries land in the file only
  // after the start line.
  s.fileAttached.store(true, std::memory_order_release);
  FileLogger().Debug().Msgf(kStartLine, constants::ProgramVersion);
  s.mainAttached.store(true, std::memory_order_release);
}

void InitOnce() {
  State& s = S();
  // Resets the console level on every Init, replacing an earlier SetConsoleLevel.
  s.consoleLevel.store(Level::Info);
  // Set before the files are opened, so the open-failure warnings below reach the console.
  s.started.store(true, std::memory_order_release);

  std::string dir;
  {
    std::lock_guard<std::mutex> g(s.attachMu);
    // Read under attachMu because ResetForTest writes it.
    dir = s.logsDirOverride;
  }
  if (dir.empty()) dir = constants::LogsDir();

  std::string mainPath = JoinPath(dir, kMainLogName);
  int err = 0;
  int fd = OpenLog(mainPath, &err);
  if (fd < 0) {
    // The main file is not attached here, so this warning reaches the console only.
    MainLogger().Warn().Err(OpenError(mainPath, err)).Msgf(kOpenFailed, mainPath);
    // Without the folder the audit log cannot open either: one warning says it all.
    struct stat st {};
    // ENOENT from an O_CREAT open means part of the path is missing; the stat confirms that the
    // folder itself is gone, so the audit log is not tried. If the folder exists, the audit log is
    // still opened.
    if (err == ENOENT && ::stat(dir.c_str(), &st) != 0 && errno == ENOENT) return;
  } else {
    SetDefaultLoggerOutput(fd, mainPath);
  }

  std::string auditPath = JoinPath(dir, kAuditLogName);
  fd = OpenLog(auditPath, &err);
  if (fd < 0) {
    MainLogger().Warn().Err(OpenError(auditPath, err)).Msgf(kOpenFailed, auditPath);
    return;
  }
  {
    // auditAttached is raised only after the descriptor is stored, so AuditChannel never writes
    // while the descriptor is still -1.
    std::lock_guard<std::mutex> g(s.attachMu);
    s.auditPath = auditPath;
    s.auditOpened = true;
    s.auditFd.store(fd, std::memory_order_release);
  }
  s.auditAttached.store(true, std::memory_order_release);
}

// Closes one log file; called with attachMu held.
Error CloseOne(std::atomic<int>& fd, bool opened, const std::string& path) {
  // The exchange closes a descriptor once even if two callers race; the second one sees -1.
  int old = fd.exchange(-1, std::memory_order_acq_rel);
  if (old < 0) {
    // Closing twice gives "close <path>: file already closed"; a file never opened gives "invalid
    // argument".
    if (!opened) return Error("invalid argument");
    return Error(Sprintf("close %s: file already closed", path));
  }
  // EINTR from close is not reported as an error.
  if (::close(old) != 0 && errno != EINTR) return Error(Sprintf("close %s: %s", path, ErrnoText(errno)));
  return Error();
}

// ---- ANSI escapes ---------------------------------------------------------------

// The length of the valid UTF-8 sequence at t[i], 0 when there is none.
size_t Utf8SeqLen(std::string_view t, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(t[k]); };
  // cont checks the bound, so a sequence cut off at the end of the text gives 0.
  auto cont = [&](size_t k, unsigned lo, unsigned hi) { return k < t.size() && at(k) >= lo && at(k) <= hi; };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  // These ranges reject overlong forms (C0, C1, E0 followed by less than A0, F0 followed by less
  // than 90), surrogates (ED followed by more than 9F) and code points above U+10FFFF (F4 followed
  // by more than 8F, F5 and up). For example, C3 A9 gives 2 and a lone 9B gives 0.
  if (c >= 0xc2 && c <= 0xdf) return cont(i + 1, 0x80, 0xbf) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    unsigned lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
    return cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xbf) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    unsigned lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
    return cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xbf) && cont(i + 3, 0x80, 0xbf) ? 4 : 0;
  }
  return 0;
}

// The end of a CSI sequence whose parameters start at j (0: incomplete).
size_t CsiEnd(std::string_view t, size_t j) {
  auto in = [&](unsigned lo, unsigned hi) {
    return j < t.size() && static_cast<unsigned char>(t[j]) >= lo && static_cast<unsigned char>(t[j]) <= hi;
  };
  while (in(0x30, 0x3f)) ++j;
  while (in(0x20, 0x2f)) ++j;
  // Running off the end, or hitting any other byte, gives 0, and the caller keeps the bytes.
  return in(0x40, 0x7e) ? j + 1 : 0;
}

// The end of an OSC string starting at j: BEL or ESC '\' ends it (0: incomplete).
size_t OscEnd(std::string_view t, size_t j) {
  for (; j < t.size(); ++j) {
    if (t[j] == '\a') return j + 1;
    if (t[j] == '\x1b' && j + 1 < t.size() && t[j + 1] == '\\') return j + 2;
  }
  return 0;
}

// The end of an escape sequence beginning with ESC at i (0: none or incomplete).
size_t EscEnd(std::string_view t, size_t i) {
  // A lone ESC at the end of the text is kept.
  if (i + 1 >= t.size()) return 0;
  char d = t[i + 1];
  if (d == '[') return CsiEnd(t, i + 2);
  if (d == ']') return OscEnd(t, i + 2);
  // Other escapes: intermediate bytes, then a final byte from 0x30 to 0x7e; ESC '7' at i returns i
  // + 2.
  size_t j = i + 1;
  while (j < t.size() && t[j] >= 0x20 && t[j] <= 0x2f) ++j;
  if (j < t.size() && t[j] >= 0x30 && t[j] <= 0x7e) return j + 1;
  return 0;
}

}  // namespace

// ---- public interface -------------------------------------------------------------

std::string LevelWord(Level level) {
  switch (level) {
    case Level::Debug:
      return "DBG";
    case Level::Info:
      return "INF";
    case Level::Warn:
      return "WRN";
    case Level::Error:
      return "ERR";
    case Level::Fatal:
      return "FTL";
    case Level::Panic:
      return "PNC";
    case Level::NoLevel:
      break;
  }
  // Reached for NoLevel and for any value outside the enum.
  return "???";
}

Event& Event::Str(const std::string& name, const std::string& value) {
  fields_.push_back(Field{name, Field::Kind::Text, value, {}});
  return *this;
}

Event& Event::Int(const std::string& name, long long value) {
  fields_.push_back(Field{name, Field::Kind::Number, std::to_string(value), {}});
  return *this;
}

Event& Event::Float(const std::string& name, double value) {
  // JSON has no NaN or infinity, so these become text fields.
  if (std::isnan(value)) return Str(name, "NaN");
  if (std::isinf(value)) return Str(name, value > 0 ? "+Inf" : "-Inf");
  // nlohmann's dump gives the shortest text that reads back to the same double, e.g. 0.5 as "0.5".
  fields_.push_back(Field{name, Field::Kind::Number, nlohmann::json(value).dump(), {}});
  return *this;
}

Event& Event::Bool(const std::string& name, bool value) {
  fields_.push_back(Field{name, Field::Kind::Bool, value ? "true" : "false", {}});
  return *this;
}

Event& Event::Strs(const std::string& name, const std::vector<std::string>& values) {
  return Any(name, nlohmann::json(values));
}

Event& Event::Any(const std::string& name, const nlohmann::json& value) {
  fields_.push_back(Field{name, Field::Kind::Json, "", value});
  return *this;
}

Event& Event::Err(const Error& err) {
  // The name "error" is the one FieldsText puts first and colours red.
  if (err.IsNil()) return *this;
  return Str("error", err.Message());
}

void Event::Msg(const std::string& message) {
  Write(true, message);
}

void Event::Send() {
  Write(false, "");
}

void Event::Write(bool hasMessage, const std::string& message) {
  Entry e;
  e.level = level_;
  // An empty Msg is treated like Send, so the audit log shows "(no message)".
  e.hasMessage = hasMessage && !message.empty();
  e.message = e.hasMessage ? message : "";
  e.fields = std::move(fields_);
  // A moved-from vector is only valid-but-unspecified; clearing makes sure no field is sent twice
  // if the Event is written again.
  fields_.clear();
  e.time = GetClock().Now();
  if (logger_ != nullptr) {
    // Recorded before the channel's started flag and filters are checked, so tests also see
    // entries that the filters drop or that come before Init.
    if (S().captureCount.load(std::memory_order_acquire) > 0) testing::RecordEntry(LoggerName(logger_), e);
    logger_->Write(e);
  }
  // Runs after the entry was written, even for an Event with no logger.
  if (level_ == Level::Fatal) EndProcess(1);
  if (level_ == Level::Panic) EndProcess(2);
}

Logger& MainLogger() {
  return *mainChannel();
}
Logger& FileLogger() {
  return *fileChannel();
}
Logger& AuditLogger() {
  return *auditChannel();
}

void Init() {
  // The flag pointer is loaded on each call, so after ResetForTest installs a fresh flag the next
  // Init runs InitOnce again.
  std::call_once(*S().initOnce.load(std::memory_order_acquire), InitOnce);
}

Error Close() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.attachMu);
  Error mainErr = CloseOne(s.mainFd, s.mainOpened, s.mainPath);
  Error auditErr = CloseOne(s.auditFd, s.auditOpened, s.auditPath);
  // Both files are closed before the result is chosen, so a main-log error does not leave the
  // audit log open.
  return mainErr ? mainErr : auditErr;
}

void HoldConsole() {
  S().stderrWriter.Hold();
}

void ReleaseConsole() {
  S().stderrWriter.Release();
}

void SetConsoleLevel(Level level) {
  // An atomic store without a lock; it takes effect for the next entry.
  S().consoleLevel.store(level);
}
Level ConsoleLevel() {
  return S().consoleLevel.load();
}

void LogConsoleError(const std::string& message) {
  // The console shows the escapes as colour; mainStrip removes them from the main log.
  MainLogger().Error().Msg(std::string(kRed) + "Error: " + message + kReset);
}

void LogConsoleHighlight(const std::string& message) {
  MainLogger().Info().Msg(std::string(kRed) + message + kReset);
}

std::string StripAnsiEscapes(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    size_t len = Utf8SeqLen(t, i);
    size_t end = 0;
    if (c == 0x1b) {
      end = EscEnd(t, i);
    } else if (len == 2 && c == 0xc2 && static_cast<unsigned char>(t[i + 1]) == 0x9b) {
      end = CsiEnd(t, i + 2);  // U+009B, the C1 control sequence introducer
    } else if (len == 0 && c == 0x9b) {
      end = CsiEnd(t, i + 1);  // the same introducer as a single byte
    }
    // A sequence with end 0 is incomplete; its first byte is copied below and scanning goes on
    // after it.
    if (end != 0) {
      i = end;
      continue;
    }
    // Valid UTF-8 sequences are copied whole, so a 0x9B continuation byte inside a character is
    // never taken for the introducer; invalid bytes are copied one at a time.
    size_t n = len == 0 ? 1 : len;
    out.append(t.substr(i, n));
    i += n;
  }
  return out;
}

// ---- test seams ---------------------------------------------------------------------

namespace testing {

void RecordEntry(const std::string& logger, const Entry& entry) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.captureMu);
  // Every live scope gets its own copy; records_ is guarded by captureMu.
  for (CaptureScope* scope : s.captures) scope->records_.push_back({logger, entry});
}

CaptureScope::CaptureScope() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.captureMu);
  s.captures.push_back(this);
  // The count rises after the scope is in `captures`, so RecordEntry finds it once Event::Write
  // sees a nonzero count.
  s.captureCount.fetch_add(1, std::memory_order_release);
}

CaptureScope::~CaptureScope() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.captureMu);
  std::erase(s.captures, this);
  s.captureCount.fetch_sub(1, std::memory_order_release);
}

std::vector<CaptureScope::Record> CaptureScope::Records() const {
  std::lock_guard<std::mutex> g(S().captureMu);
  // Returns a copy so the caller can read it without the lock.
  return records_;
}

bool CaptureScope::Has(const std::string& logger, Level level, const std::string& message) const {
  std::lock_guard<std::mutex> g(S().captureMu);
  for (const Record& r : records_)
    if ((logger.empty() || r.logger == logger) && r.entry.level == level && r.entry.message == message)
      return true;
  return false;
}

std::vector<std::string> CaptureScope::Messages(const std::string& logger) const {
  std::lock_guard<std::mutex> g(S().captureMu);
  std::vector<std::string> out;
  for (const Record& r : records_)
    if (logger.empty() || r.logger == logger) out.push_back(r.entry.message);
  return out;
}

void CaptureScope::Clear() {
  std::lock_guard<std::mutex> g(S().captureMu);
  records_.clear();
}

void SetFatalHook(std::function<void(int)> hook) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.testMu);
  s.fatalHook = std::move(hook);
}

void ResetForTest(const std::string& logsDir) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.attachMu);
  // The flags are cleared before the descriptors are closed, so channels stop taking the file path
  // first.
  s.started.store(false);
  s.fileAttached.store(false);
  s.mainAttached.store(false);
  s.auditAttached.store(false);
  int fd = s.mainFd.exchange(-1);
  if (fd >= 0) ::close(fd);
  fd = s.auditFd.exchange(-1);
  if (fd >= 0) ::close(fd);
  s.mainOpened = s.auditOpened = false;
  s.mainPath.clear();
  s.auditPath.clear();
  s.logsDirOverride = logsDir;
  s.consoleLevel.store(Level::Info);
  // Old flags stay in the deque because a concurrent Init may still hold a pointer to one.
  s.onceFlags.emplace_back();
  s.initOnce.store(&s.onceFlags.back(), std::memory_order_release);
}

void SetConsoleWriterForTest(std::function<void(std::string_view)> writer) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.testMu);
  // An empty function restores standard error; earlier functions stay stored.
  if (!writer) {
    s.consoleFn.store(nullptr, std::memory_order_release);
    return;
  }
  // Earlier writers stay alive: a thread may still be calling one.
  s.consoleFns.push_back(std::move(writer));
  s.consoleFn.store(&s.consoleFns.back(), std::memory_order_release);
}

}  // namespace testing
}  // namespace quarn::logging

/*
 * Routes the tool's console input and output through replaceable streams and keeps the output of
 * concurrent worker threads apart. Out() goes to the calling thread's capture stream when one is
 * installed, otherwise to the installed or standard stream. Writes under a capture that is not
 * live are stored with their sink and replayed in order by Capture::GoLive. The printing helpers
 * write each text whole under one output lock; escaping, terminal checks, password reading, the
 * spinner thread and the progress bar build on these.
 */
#include "common/console.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/strings.h"

namespace quarn::console {

const Error ErrEndOfInput("EOF");

namespace {
// Null means the standard stream; atomics let other threads read the installed streams while a
// test swaps them.
std::atomic<std::istream*> inStream{nullptr};
std::atomic<std::ostream*> outStream{nullptr};
std::atomic<bool> outTerminal{false};
}  // namespace

std::istream& In() {
  std::istream* s = inStream.load();
  return s ? *s : std::cin;
}

// The installed output stream, or standard output.
std::ostream& realOut() {
  std::ostream* s = outStream.load();
  return s ? *s : std::cout;
}

// The output stream of a thread working under a capture (defined with the capture).
std::ostream* captureStream();

// A thread's capture takes precedence over any installed stream.
std::ostream& Out() {
  std::ostream* c = captureStream();
  return c ? *c : realOut();
}

void SetStreams(std::istream* in, std::ostream* out, bool outIsTerminal) {
  inStream.store(in);
  // An absent output stream never counts as a terminal, whatever the flag says.
  outTerminal.store(out != nullptr && outIsTerminal);
  outStream.store(out);
}

std::string EscapeControls(std::string_view text, bool keepLineBreaks) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto hexByte = [&](const char* prefix, unsigned char b) {
    out += prefix;
    out += hex[b >> 4];
    out += hex[b & 0xf];
  };
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      // A carriage return counts as a line end only when a line feed follows it, so a lone "\r" is
      // always escaped.
      const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
      if (c == '\t' || (lineEnd && keepLineBreaks) || (c >= 0x20 && c != 0x7f)) {
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        hexByte("\\x", c);
      }
      ++i;
      continue;
    }
    // A valid UTF-8 sequence passes whole, unless it is a C1 control (U+0080..U+009F).
    size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    // A sequence cut off by the end of the text, or with a bad continuation byte, escapes only its
    // lead byte; the following bytes fall back here with length 0 and are escaped one at a time as
    // "\x80" to "\xbf".
    bool valid = len > 0 && i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k) valid = (byte(i + k) & 0xc0) == 0x80;
    if (valid && len == 3) {
      const unsigned char c1 = byte(i + 1);
      valid = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);  // overlong, surrogates
    }
    if (valid && len == 4) {
      const unsigned char c1 = byte(i + 1);
      valid = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);  // overlong, beyond U+10FFFF
    }
    if (!valid) {
      hexByte("\\x", c);
      ++i;
      continue;
    }
    const char32_t cp = SeparatorOrDirectionControlAt(text, i);
    if (len == 2 && c == 0xc2 && byte(i + 1) < 0xa0) {
      hexByte("\\u00", byte(i + 1));
    } else if (cp != 0) {
      hexByte("\\u", static_cast<unsigned char>(cp >> 8));
      hexByte("", static_cast<unsigned char>(cp & 0xff));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool StdinIsTerminal() {
  // Under a test seam these report false even when the real descriptor is a terminal.
  return inStream.load() == nullptr && isatty(STDIN_FILENO) == 1;
}
bool StdoutIsTerminal() {
  return outStream.load() == nullptr && isatty(STDOUT_FILENO) == 1;
}

namespace {

// A terminal that can move its cursor back: TERM names a type other than "dumb".
bool terminalTypeCapable() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string(term) != "dumb";
}

}  // namespace

bool AnimationAllowed(int fd) {
  return isatty(fd) == 1 && terminalTypeCapable();
}

bool ColourAllowed(int fd) {
  const char* noColour = std::getenv("NO_COLOR");
  return AnimationAllowed(fd) && (noColour == nullptr || *noColour == '\0');
}

bool OutAnimates() {
  if (outStream.load() != nullptr) return outTerminal.load();
  return AnimationAllowed(STDOUT_FILENO);
}

Result<std::string> ReadLine() {
  // Flushes first so a prompt written without a line break is visible before the read blocks.
  Out().flush();
  std::string line;
  if (!std::getline(In(), line)) {
    // A clean end of input returns ErrEndOfInput; any other stream failure returns a separate
    // error.
    if (In().eof()) return ErrEndOfInput;
    return Error("failed to read from standard input");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Result<std::string> ReadPassword() {
  if (!StdinIsTerminal()) return ReadLine();
  Out().flush();
  termios old{};
  // When the terminal settings cannot be read, the line is read with echo left on.
  if (tcgetattr(STDIN_FILENO, &old) != 0) return ReadLine();
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL keeps the line feed echoed, so the cursor moves on even though the typed characters are
  // hidden.
  quiet.c_lflag |= ECHONL;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  Result<std::string> line = ReadLine();
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  return line;
}

// ---- The console line ----------------------------------------------------------

namespace {

// A return to the line's start and an erase of the whole line.
constexpr std::string_view kEraseLine = "\r\x1b[K";

// Created on first use, so the lock is initialised before any thread prints.
std::mutex& outMu() {
  static std::mutex m;
  return m;
}

}  // namespace

struct Capture::State {
  std::mutex mu;
  std::condition_variable cv;
  bool live = false;
  // Each kept write remembers its own sink, so stdout and stderr output keep their relative order
  // on replay.
  std::vector<std::pair<void (*)(std::string_view), std::string>> kept;
};

namespace {

// The capture of the calling thread; ScopedCapture installs it, and worker threads start with
// none.
thread_local Capture::State* threadCapture = nullptr;

void writeOut(std::string_view bytes) {
  std::lock_guard<std::mutex> g(outMu());
  realOut().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  realOut().flush();
}

// Out() of a thread under a capture: bytes written to it are kept while the
// capture is not live, and go to the console once it is.
class CaptureBuf : public std::streambuf {
 protected:
  // Every write to a captured Out() becomes one kept entry, or goes straight to the console once
  // the capture is live.
  std::streamsize xsputn(const char* p, std::streamsize n) override {
    const std::string_view bytes(p, static_cast<size_t>(n));
    if (!KeepForLater(writeOut, bytes)) writeOut(bytes);
    return n;
  }
  int_type overflow(int_type c) override {
    // An EOF marker writes nothing and reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
};

void writeErr(std::string_view bytes) {
  std::cerr.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::cerr.flush();
}

// Whether output of the calling thread is kept for later.
bool keeping() {
  Capture::State* c = threadCapture;
  if (c == nullptr) return false;
  std::lock_guard<std::mutex> g(c->mu);
  return !c->live;
}

// Prefix and text are joined into one kept entry, so they are replayed together. Without a
// capture, or once live, they are written to the real stream, never to the capture stream.
void printWithPrefix(std::string_view prefix, std::string_view text) {
  if (threadCapture != nullptr) {
    std::string whole;
    whole.reserve(prefix.size() + text.size());
    whole.append(prefix).append(text);
    if (KeepForLater(writeOut, whole)) return;
  }
  std::lock_guard<std::mutex> g(outMu());
  realOut() << prefix << text;
  realOut().flush();
}

}  // namespace

std::ostream* captureStream() {
  if (threadCapture == nullptr) return nullptr;
  // One buffer and stream per thread, created on the first captured write and reused by later
  // captures on that thread.
  thread_local CaptureBuf buf;
  thread_local std::ostream stream(&buf);
  return &stream;
}

namespace {}  // namespace

void Print(std::string_view text) {
  printWithPrefix("", text);
}

void PrintToStderr(std::string_view text) {
  if (!KeepForLater(writeErr, text)) writeErr(text);
}

bool Write(std::string_view bytes, bool clearFailure) {
  if (KeepForLater(writeOut, bytes)) return true;
  std::lock_guard<std::mutex> g(outMu());
  realOut().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  realOut().flush();
  if (realOut()) return true;
  // Clearing the error state lets later writes try again after a failure.
  if (clearFailure) realOut().clear();
  return false;
}

std::string_view OverwritePrefix() {
  return OutAnimates() ? kEraseLine : "";
}

void PrintOver(std::string_view text) {
  printWithPrefix(OverwritePrefix(), text);
}

void PrintFromLineStart(std::string_view text) {
  printWithPrefix(OutAnimates() ? "\r" : "", text);
}

void EraseLine() {
  if (OutAnimates()) Print(kEraseLine);
}

Capture::Capture() : state_(std::make_unique<State>()) {}

Capture::~Capture() = default;

// Replays under the capture's lock, so a concurrent KeepForLater waits until replay ends and then
// writes directly, keeping the order.
void Capture::GoLive() {
  std::lock_guard<std::mutex> g(state_->mu);
  for (auto& [sink, bytes] : state_->kept) sink(bytes);
  state_->kept.clear();
  state_->live = true;
  state_->cv.notify_all();
}

ScopedCapture::ScopedCapture(Capture& capture) : previous_(threadCapture) {
  // The previous capture is restored on destruction, so scopes can nest.
  threadCapture = capture.state_.get();
}

ScopedCapture::~ScopedCapture() {
  threadCapture = previous_;
}

bool KeepForLater(void (*sink)(std::string_view), std::string_view bytes) {
  Capture::State* c = threadCapture;
  if (c == nullptr) return false;
  std::lock_guard<std::mutex> g(c->mu);
  if (c->live) return false;
  c->kept.emplace_back(sink, std::string(bytes));
  return true;
}

void AwaitConsoleTurn() {
  Capture::State* c = threadCapture;
  if (c == nullptr) return;
  std::unique_lock<std::mutex> l(c->mu);
  // Woken by GoLive's notify_all; the predicate also covers a capture that went live before the
  // wait began.
  c->cv.wait(l, [c] { return c->live; });
}

struct Spinner::State {
  SpinnerLook look;
  bool animate = false;
  bool running = false;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
};

Spinner::Spinner(SpinnerLook look) : state_(std::make_unique<State>()) {
  state_->look = std::move(look);
}

Spinner::~Spinner() {
  Stop();
}

// A second Start while running does nothing. Under a capture that is not live, running is set but
// no thread starts, so Stop still keeps the erase and `done` text for replay.
void Spinner::Start() {
  State& st = *state_;
  if (st.running) return;
  st.running = true;
  st.stop = false;
  st.animate = OutAnimates();
  // A host not being printed draws no frames: only the last text is kept.
  if (st.animate && keeping()) return;
  if (!st.animate) {
    if (!st.look.pipedStart.empty()) Print(st.look.pipedStart);
    return;
  }
  // The thread holds a reference to the state; Stop, which the destructor calls, joins it before
  // the state can be freed.
  st.thread = std::thread([&st] {
    static constexpr char kFrames[] = {'-', '\\', '|', '/'};
    size_t k = 0;
    std::unique_lock<std::mutex> l(st.mu);
    while (!st.stop) {
      // The state lock is released while printing, so Stop can set `stop` without waiting on the
      // output lock.
      l.unlock();
      printWithPrefix(st.look.eraseFrames ? kEraseLine : "\r", st.look.frame + kFrames[k++ % 4]);
      l.lock();
      // Waits up to 100 ms per frame, but wakes at once when Stop signals.
      st.cv.wait_for(l, std::chrono::milliseconds(100), [&st] { return st.stop; });
    }
  });
}

void Spinner::Stop() {
  State& st = *state_;
  if (!st.running) return;
  st.running = false;
  {
    std::lock_guard<std::mutex> g(st.mu);
    st.stop = true;
  }
  // Sets the flag under the lock before notifying, so the thread cannot miss the wake-up between
  // its check and its wait.
  st.cv.notify_all();
  if (st.thread.joinable()) st.thread.join();
  if (st.animate) {
    printWithPrefix(kEraseLine, st.look.done);
  } else if (!st.look.pipedDone.empty()) {
    Print(st.look.pipedDone);
  }
}

std::string HumanBytes(double v) {
  const char* units[] = {"B", "kB", "MB", "GB", "TB"};
  int u = 0;
  // Divides by 1000 up to TB: 999 gives "999 B", 1500 gives "1.5 kB" and 5e15 gives "5000.0 TB".
  while (v >= 1000 && u < 4) {
    v /= 1000;
    ++u;
  }
  return u == 0 ? Sprintf("%d %s", static_cast<int64_t>(v), units[u]) : Sprintf("%.1f %s", v, units[u]);
}

void ProgressBar::Add(uint64_t n) {
  done_ += n;
  auto now = std::chrono::steady_clock::now();
  // Intermediate updates within 65 ms of the last draw are skipped; the final one is always drawn.
  if (done_ < total_ && now - last_ < std::chrono::milliseconds(65)) return;
  last_ = now;
  draw(now);
  if (done_ >= total_ && !finished_) {
    finished_ = true;
    // The closing line feed is written only once, even if Add is called again after completion.
    if (!KeepForLater(writeErr, "\n")) std::cerr << "\n" << std::flush;
  }
}

void ProgressBar::draw(std::chrono::steady_clock::time_point now) {
  int width = 80;
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) width = ws.ws_col;
  double secs = std::chrono::duration<double>(now - start_).count();
  // A total of 0 shows 100%, avoiding a division by zero.
  double pct = total_ ? 100.0 * static_cast<double>(done_) / static_cast<double>(total_) : 100.0;
  std::string head = Sprintf("Progress %3d%% |", static_cast<int>(pct));
  std::string tail = Sprintf("| (%s/%s, %s/s)", HumanBytes(static_cast<double>(done_)),
                             HumanBytes(static_cast<double>(total_)),
                             HumanBytes(secs > 0 ? static_cast<double>(done_) / secs : 0));
  // For example, a width of 80, a 15-character head and a 30-character tail leave 34 cells, and at
  // 50% 17 are filled. Each filled cell is a multi-byte UTF-8 block that takes one column.
  int barWidth = width - static_cast<int>(head.size() + tail.size()) - 1;
  std::string bar;
  if (barWidth > 0) {
    int filled = static_cast<int>(barWidth * pct / 100.0);
    for (int k = 0; k < barWidth; ++k) bar += k < filled ? "\u2588" : " ";
  }
  const std::string line = "\r" + head + bar + tail;
  if (!KeepForLater(writeErr, line)) std::cerr << line << std::flush;
}

}  // namespace quarn::console

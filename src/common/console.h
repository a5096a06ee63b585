// The console seam: standard input and output of prompts, menus and results.
// Tests replace them with string streams; the tool uses std::cin / std::cout.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quarn::console {

std::istream& In();
std::ostream& Out();

// Test seam: installs other streams (nullptr restores the standard ones);
// `outIsTerminal` says whether the installed output counts as a terminal.
void SetStreams(std::istream* in, std::ostream* out, bool outIsTerminal = false);

// Reads one line from In() (without its line feed and a carriage return before it).
// End of input is an error ("EOF"); so is a read failure.
Result<std::string> ReadLine();

// Reads a secret: echo is turned off while reading when standard input is a
// terminal (and restored on every way out); a line feed is printed afterwards.
// Otherwise reads one line from In().
Result<std::string> ReadPassword();

// Whether standard input / standard output is a terminal (false under a test seam).
bool StdinIsTerminal();
bool StdoutIsTerminal();

// The console conventions: colour codes only on a terminal and with NO_COLOR
// unset (or empty); spinners, progress bars and other redrawn lines (carriage
// returns, erase sequences) only on a terminal. Piped or redirected output is
// plain lines, and so is a terminal whose TERM is unset, empty or "dumb".
bool ColourAllowed(int fd);
bool AnimationAllowed(int fd);
// Out() is a terminal (an installed stream: as installed).
bool OutAnimates();

// A host's or a container's answer, or a value echoed in an error, made fit for a
// console or log line: it is shown, never obeyed. Control bytes become visible
// escapes: "\r", "\x1b", "\x7f" (C0 controls and DEL), "\u009b" (C1 controls
// written in UTF-8), "\u2028" and "\u202e" (line and paragraph separators and
// direction controls, IsSeparatorOrDirectionControl) and "\xff" (a byte that is
// not part of valid UTF-8, which a terminal could read as a C1 control). Tabs and,
// with `keepLineBreaks`, line feeds stay as they are (a multi-line answer keeps its
// lines, a carriage return before a line feed too); without it a line feed
// becomes "\n". Everything else, backslashes and
// valid UTF-8 included, is unchanged.
std::string EscapeControls(std::string_view text, bool keepLineBreaks = true);

// ---- The console line ----------------------------------------------------------
// Everything the tool writes to Out() from more than one thread goes through these:
// each text is written whole under one output lock and flushed.

// Writes `text` whole.
void Print(std::string_view text);
// Writes `text` whole to standard error (a message beside a document on Out()).
void PrintToStderr(std::string_view text);
// Writes bytes as they come (a command's output copied through). Returns whether
// Out() took them; with `clearFailure` a failed Out() is made usable again.
bool Write(std::string_view bytes, bool clearFailure = false);
// Writes `text` over the line a spinner redraws: on a terminal it starts with a
// return and an erase of the line; piped, the text alone.
void PrintOver(std::string_view text);
// Writes `text` from the start of the line without erasing it: on a terminal it
// starts with a return; piped, the text alone.
void PrintFromLineStart(std::string_view text);
// Erases the line on a terminal (a return and an erase); nothing when piped.
void EraseLine();
// What starts a line written over a redrawn one: the return and erase on a
// terminal, "" piped.
std::string_view OverwritePrefix();

// What a spinner writes. Frames are `frame` and the turning character ("-", "\",
// "|", "/" in turn), one per 100 ms, each starting with a return and, with
// `eraseFrames`, an erase; `done` is written over the last frame when it stops.
// Without a terminal nothing is redrawn: `pipedStart` is written when it starts and
// `pipedDone` when it stops.
struct SpinnerLook {
  std::string frame;
  bool eraseFrames = true;
  std::string done;
  std::string pipedStart;
  std::string pipedDone;
};

// A spinner drawn on a thread of its own from Start() to Stop() (or the end of
// its scope). Its last text is written before Stop() returns.
class Spinner {
 public:
  explicit Spinner(SpinnerLook look);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;
  void Start();
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A byte count in decimal units: "512 B", "1.5 kB", "3.2 MB".
std::string HumanBytes(double v);

// A byte progress bar on standard error: "Progress", the percentage, a bar over
// the console width, bytes done and total, and the rate; redrawn at most every
// 65 ms and ended with a line feed once all bytes are done.
class ProgressBar {
 public:
  explicit ProgressBar(uint64_t total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  void Add(uint64_t n);

 private:
  void draw(std::chrono::steady_clock::time_point now);
  uint64_t total_;
  uint64_t done_ = 0;
  bool finished_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
};

// ---- Hosts worked on at once ---------------------------------------------------
// A worker thread working for one host of many keeps that host's console output
// (Out(), the console view of the logs, the progress bar) in a capture of its own
// while other hosts are printed; the capture goes live when its host is the one
// being printed: what it kept is written in order, and later output goes straight
// to the console. Spinners of a capture that is not live draw no frames: their
// last text (the erase and `done` on a terminal, `pipedDone` piped) is kept.

class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Writes what was kept and lets later output through.
  void GoLive();
  struct State;

 private:
  std::unique_ptr<State> state_;
  friend class ScopedCapture;
};

// Installs `capture` for the calling thread for the life of a scope.
class ScopedCapture {
 public:
  explicit ScopedCapture(Capture& capture);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

 private:
  Capture::State* previous_;
};

// Under a capture that is not live, keeps `bytes` to be handed to `sink` when it
// goes live and returns true; otherwise returns false (the caller writes them).
bool KeepForLater(void (*sink)(std::string_view), std::string_view bytes);

// Blocks until the calling thread's capture is live (at once without one): a
// prompt waits for its host's turn on the console.
void AwaitConsoleTurn();

// Installs streams for the life of a scope.
class ScopedStreams {
 public:
  ScopedStreams(std::istream* in, std::ostream* out, bool outIsTerminal = false) {
    SetStreams(in, out, outIsTerminal);
  }
  ~ScopedStreams() { SetStreams(nullptr, nullptr); }
  ScopedStreams(const ScopedStreams&) = delete;
  ScopedStreams& operator=(const ScopedStreams&) = delete;
};

extern const Error ErrEndOfInput;  // "EOF"

}  // namespace quarn::console

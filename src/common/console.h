// The console seam: standard input and output of prompts, menus and results.
// Tests replace them with string streams; the tool uses std::cin / std::cout.
#pragma once

#include <iosfwd>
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

// A host's or a container's answer made fit for a console line: it is shown, never
// obeyed. Control bytes become visible escapes: "\r", "\x1b", "\x7f" (C0 controls
// and DEL), "\u009b" (C1 controls written in UTF-8) and "\xff" (a byte that is not
// part of valid UTF-8, which a terminal could read as a C1 control). Tabs and,
// with `keepLineBreaks`, line feeds stay as they are (a multi-line answer keeps its
// lines, a carriage return before a line feed too); without it a line feed
// becomes "\n". Everything else, backslashes and
// valid UTF-8 included, is unchanged.
std::string EscapeControls(std::string_view text, bool keepLineBreaks = true);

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

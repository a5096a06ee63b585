#include "common/console.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>

namespace quarn::console {

const Error ErrEndOfInput("EOF");

namespace {
std::atomic<std::istream*> inStream{nullptr};
std::atomic<std::ostream*> outStream{nullptr};
std::atomic<bool> outTerminal{false};
}  // namespace

std::istream& In() {
  std::istream* s = inStream.load();
  return s ? *s : std::cin;
}

std::ostream& Out() {
  std::ostream* s = outStream.load();
  return s ? *s : std::cout;
}

void SetStreams(std::istream* in, std::ostream* out, bool outIsTerminal) {
  inStream.store(in);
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
    if (len == 2 && c == 0xc2 && byte(i + 1) < 0xa0) {
      hexByte("\\u00", byte(i + 1));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool StdinIsTerminal() {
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
  Out().flush();
  std::string line;
  if (!std::getline(In(), line)) {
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
  if (tcgetattr(STDIN_FILENO, &old) != 0) return ReadLine();
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  Result<std::string> line = ReadLine();
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  return line;
}

}  // namespace quarn::console

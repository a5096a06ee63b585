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

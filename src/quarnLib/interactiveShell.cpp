/*
 * Reads the console size through TIOCGWINSZ and switches a terminal into raw mode. RawModeGuard
 * keeps the earlier termios settings until Restore puts them back.
 */
#include "quarnLib/interactiveShell.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"

namespace quarn::lib {

Result<TerminalSize> GetTerminalSize() {
  winsize ws{};
  int fds[] = {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO};
  for (int fd : fds) {
    // Standard output, input and error are tried in turn. The first one that reports a non-zero
    // size wins, so a redirected stdout can still be measured through stdin.
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      return TerminalSize{ws.ws_col, ws.ws_row};
    }
  }
  // When errno is zero, for example because every ioctl succeeded but reported a zero size, the
  // error is given as ENOTTY.
  int err = errno;
  return Errorf("failed to get console size: %s", std::strerror(err ? err : ENOTTY));
}

Error RawModeGuard::MakeRaw(int fd) {
  termios current{};
  if (tcgetattr(fd, &current) != 0) return NewError(std::strerror(errno));
  termios raw = current;
  cfmakeraw(&raw);
  // With VMIN 1 and VTIME 0, each read blocks until at least one byte arrives, with no timeout.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return NewError(std::strerror(errno));
  // State is kept only after tcsetattr succeeds. A failed MakeRaw leaves the guard inactive, and
  // Restore then does nothing.
  saved_ = current;
  fd_ = fd;
  active_ = true;
  return Error();
}

void RawModeGuard::Restore() {
  if (!active_) return;
  tcsetattr(fd_, TCSANOW, &saved_);
  active_ = false;
}

}  // namespace quarn::lib

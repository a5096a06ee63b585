// Terminal handling of the interactive shell: the console size and raw mode of the
// local terminal while a remote pseudo-terminal is attached to it.
#pragma once

#include <termios.h>

#include "common/error.h"

namespace quarn::lib {

struct TerminalSize {
  int width = 0;
  int height = 0;
};

// The size of the console on standard output (columns and rows).
Result<TerminalSize> GetTerminalSize();

// Puts a terminal into raw mode and restores its previous mode when destroyed (or
// on Restore), so every way out of an interactive command gives the keyboard back
// in the state it was found in.
class RawModeGuard {
 public:
  RawModeGuard() = default;
  ~RawModeGuard() { Restore(); }
  RawModeGuard(const RawModeGuard&) = delete;
  RawModeGuard& operator=(const RawModeGuard&) = delete;

  // Switches `fd` to raw mode, keeping its previous mode.
  Error MakeRaw(int fd);
  // Restores the kept mode; does nothing when none is kept.
  void Restore();
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  int fd_ = -1;
  termios saved_{};
};

}  // namespace quarn::lib

// A private tmux server (its own socket) for driving a program in a real terminal:
// tmux commands, the pane's text and waits for a text to show.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "support/runCommand.h"

namespace quarn::testsupport {

class TmuxServer {
 public:
  // `history`: how many lines above the visible pane Screen takes in.
  explicit TmuxServer(std::string socket, int history = 100) : sock_(std::move(socket)), history_(history) {}

  // Runs `tmux -S <socket> args` through the shell; its exit status as system() gives it.
  int Run(const std::string& args) const { return system(("tmux -S " + sock_ + " " + args).c_str()); }

  // The text of the pane, with its history.
  std::string Screen() const {
    return RunTestCommand("tmux -S " + sock_ + " capture-pane -p -S -" + std::to_string(history_));
  }

  bool Shows(const std::string& text) const { return Screen().find(text) != std::string::npos; }

  // Looks for `text` on the screen up to `tries` times, 100 ms apart.
  bool WaitFor(const std::string& text, int tries) const {
    for (int i = 0; i < tries; ++i) {
      if (Shows(text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Looks for `text` on the screen every 100 ms until `timeout` has passed, and once more then.
  bool WaitUntil(const std::string& text, std::chrono::steady_clock::duration timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Shows(text) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Shows(text);
  }

  void Kill() const { Run("kill-server >/dev/null 2>&1"); }

  const std::string& Socket() const { return sock_; }

 private:
  std::string sock_;
  int history_;
};

// Ends a tmux server when the scope ends.
struct TmuxKillAtExit {
  const TmuxServer& server;
  ~TmuxKillAtExit() { server.Kill(); }
};

}  // namespace quarn::testsupport

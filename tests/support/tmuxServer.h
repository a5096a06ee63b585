// A private tmux server (its own socket) for driving a program in a real terminal:
// tmux commands, the pane's text and waits for a text to show.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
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

  // Ends the server and returns once it is gone and the socket is free for a new
  // one: a server that is still exiting accepts a client and drops it, and that
  // client's new-session fails with "server exited unexpectedly". A server that
  // ends by itself (its last session closed) is waited for the same way.
  void Kill() const {
    const std::string pid = RunTestCommand("tmux -S " + sock_ + " display -p '#{pid}' 2>/dev/null");
    const std::string started = StartTime(pid);
    Run("kill-server >/dev/null 2>&1");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto gone = [&] { return (started.empty() || StartTime(pid) != started) && !Listening(); };
    while (!gone() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!gone()) ADD_FAILURE() << "the tmux server on " << sock_ << " still runs 10 s after kill-server";
    unlink(sock_.c_str());
  }

  const std::string& Socket() const { return sock_; }

 private:
  // When the process `pid` (text, as tmux prints it) started; empty when it is gone,
  // a zombie or no process at all.
  static std::string StartTime(const std::string& pid) {
    const size_t digits = pid.find_first_not_of("0123456789");
    if (pid.empty() || digits == 0 || pid.find_first_not_of("\n", digits) != std::string::npos) return "";
    std::ifstream in("/proc/" + pid.substr(0, digits) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return "";
    std::istringstream fields(stat.substr(name + 1));
    std::string state, field;
    fields >> state;
    if (state == "Z" || state == "X") return "";
    for (int i = 4; i <= 22; ++i) fields >> field;  // field 22: the start time
    return field;
  }

  // Some process still holds a socket bound to the path (the server listening or exiting).
  bool Listening() const {
    std::ifstream in("/proc/net/unix");
    for (std::string line; std::getline(in, line);) {
      if (line.size() > sock_.size() && line.compare(line.size() - sock_.size(), sock_.size(), sock_) == 0 &&
          line[line.size() - sock_.size() - 1] == ' ')
        return true;
    }
    return false;
  }

  std::string sock_;
  int history_;
};

// Ends a tmux server when the scope ends.
struct TmuxKillAtExit {
  const TmuxServer& server;
  ~TmuxKillAtExit() { server.Kill(); }
};

}  // namespace quarn::testsupport

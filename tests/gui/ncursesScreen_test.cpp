#include "gui/ncursesScreen.h"

#include <gtest/gtest.h>
#include <ncursesw/curses.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace quarn::gui {
namespace {

bool Cooked(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

// Runs `child` in a process whose standard streams are a new pseudo-terminal,
// reads what it writes until it ends, and reports how it ended and whether the
// terminal was back in its normal (cooked) mode afterwards.
struct Outcome {
  int status = 0;
  bool cookedAfter = false;
};

Outcome OnTerminal(const char* term, const std::function<int()>& child) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    setenv("TERM", term, 1);
    _exit(child());
  }
  EXPECT_GT(pid, 0);
  char buf[4096];
  while (read(master, buf, sizeof buf) > 0) {
  }
  Outcome out;
  waitpid(pid, &out.status, 0);
  out.cookedAfter = Cooked(master);
  close(master);
  return out;
}

TEST(NcursesScreenTest, RawWhileOpenAndRestoredOnEveryWayOut) {
  // Closed normally: raw mode with a 25 ms escape delay while open, cooked after.
  Outcome closed = OnTerminal("xterm", [] {
    Result<std::unique_ptr<NcursesScreen>> s = NcursesScreen::Open();
    if (!s.ok()) return 10;
    termios t{};
    tcgetattr(STDIN_FILENO, &t);
    if ((t.c_lflag & (ICANON | ISIG | ECHO)) != 0) return 11;
    if (get_escdelay() != 25) return 12;
    s->reset();
    return Cooked(STDIN_FILENO) ? 0 : 13;
  });
  ASSERT_TRUE(WIFEXITED(closed.status));
  EXPECT_EQ(WEXITSTATUS(closed.status), 0);
  EXPECT_TRUE(closed.cookedAfter);

  // exit() while the screen is open.
  Outcome exited = OnTerminal("xterm", [] {
    Result<std::unique_ptr<NcursesScreen>> s = NcursesScreen::Open();
    if (!s.ok()) return 10;
    s->release();
    std::exit(3);
  });
  ASSERT_TRUE(WIFEXITED(exited.status));
  EXPECT_EQ(WEXITSTATUS(exited.status), 3);
  EXPECT_TRUE(exited.cookedAfter);

  // Termination and abort signals while the screen is open.
  for (int sig : {SIGTERM, SIGABRT}) {
    Outcome signalled = OnTerminal("xterm", [sig] {
      Result<std::unique_ptr<NcursesScreen>> s = NcursesScreen::Open();
      if (!s.ok()) return 10;
      raise(sig);
      return 14;
    });
    ASSERT_TRUE(WIFSIGNALED(signalled.status)) << sig;
    EXPECT_EQ(WTERMSIG(signalled.status), sig);
    EXPECT_TRUE(signalled.cookedAfter) << sig;
  }
}

TEST(NcursesScreenTest, AnUnknownTerminalIsAnErrorNotAnExit) {
  Outcome unknown = OnTerminal("no-such-terminal-type", [] {
    Result<std::unique_ptr<NcursesScreen>> s = NcursesScreen::Open();
    if (s.ok()) return 1;
    return s.error().Message().find("cannot start the terminal") != std::string::npos ? 0 : 2;
  });
  ASSERT_TRUE(WIFEXITED(unknown.status));
  EXPECT_EQ(WEXITSTATUS(unknown.status), 0);
  EXPECT_TRUE(unknown.cookedAfter);
}

}  // namespace
}  // namespace quarn::gui

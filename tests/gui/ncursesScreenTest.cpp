#include "gui/ncursesScreen.h"

#include <gtest/gtest.h>
#include <ncursesw/curses.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// A key as the table below writes it.
std::string NameOf(const Key& k) {
  using K = Key::Kind;
  switch (k.kind) {
    case K::Rune:
      return std::string(1, static_cast<char>(k.rune));
    case K::Ctrl:
      return std::string("Ctrl+") + static_cast<char>(k.rune);
    case K::Esc:
      return "Esc";
    case K::Home:
      return "Home";
    case K::End:
      return "End";
    case K::Delete:
      return "Delete";
    case K::Up:
      return "Up";
    case K::Down:
      return "Down";
    case K::Left:
      return "Left";
    case K::Right:
      return "Right";
    case K::PageUp:
      return "PageUp";
    case K::PageDown:
      return "PageDown";
    case K::Backtab:
      return "Backtab";
    default:
      return "other";
  }
}

// Raw bytes as a terminal sends them, written to the backend's terminal, and the
// keys the backend reads from them. A step of "|" is a pause longer than the
// time the bytes of one key may lag behind its ESC.
TEST(NcursesScreenTest, RawKeyBytesBecomeOneKeyEach) {
  struct Case {
    std::vector<std::string> steps;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {{"\x1b"}, {"Esc"}},
      {{"\x1b", "|", "b"}, {"Esc", "b"}},
      {{"\x1b"
        "b"},
       {}},  // Alt+b
      {{"\x1b"
        "b"
        "c"},
       {"c"}},
      {{"\x1b[H"}, {"Home"}},
      {{"\x1b[F"}, {"End"}},
      {{"\x1b[1~"}, {"Home"}},
      {{"\x1b[4~"}, {"End"}},
      {{"\x1bOH"}, {"Home"}},
      {{"\x1bOF"}, {"End"}},
      {{"\x1b[7~", "\x1b[8~"}, {"Home", "End"}},
      {{"\x1b[3~"}, {"Delete"}},
      {{"\x1b[5~", "\x1b[6~"}, {"PageUp", "PageDown"}},
      {{"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"}, {"Up", "Down", "Right", "Left"}},
      {{"\x1bOA", "\x1bOD"}, {"Up", "Left"}},
      {{"\x1b[Z"}, {"Backtab"}},
      {{"\x1b[42~"}, {}},   // an unknown CSI
      {{"\x1b[1;3D"}, {}},  // Alt+Left
      {{"\x1b[200~x"}, {"x"}},
      {{"\x1b\x1b[A"}, {}},  // Alt+Up sent with an ESC in front
      {{"\x1b[1~\x1b[4~x"}, {"Home", "End", "x"}},
      {{"a\x1b"
        "b"
        "c"},
       {"a", "c"}},
  };
  int keyPipe[2];
  ASSERT_EQ(pipe(keyPipe), 0);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(keyPipe[0]);
    setenv("TERM", "xterm-256color", 1);
    Result<std::unique_ptr<NcursesScreen>> s = NcursesScreen::Open();
    if (!s.ok()) _exit(10);
    auto say = [&](const std::string& line) {
      std::string l = line + "\n";
      if (write(keyPipe[1], l.data(), l.size()) < 0) _exit(11);
    };
    say("ready");
    while (true) {
      std::optional<Key> k = (*s)->PollKey(std::chrono::milliseconds(100));
      if (!k) continue;
      if (k->IsCtrl('q')) break;
      say(NameOf(*k));
    }
    s->reset();
    _exit(0);
  }
  close(keyPipe[1]);
  std::thread drain([master] {
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
  });
  std::string got;
  auto readLine = [&]() {
    std::string line;
    char c;
    while (read(keyPipe[0], &c, 1) == 1 && c != '\n') line += c;
    return line;
  };
  ASSERT_EQ(readLine(), "ready");
  auto send = [&](const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const std::string& step : cases[i].steps) {
      if (step == "|") {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      } else {
        send(step);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    send("\x0e");  // Ctrl+N closes the case
    std::vector<std::string> keys;
    for (std::string line = readLine(); line != "Ctrl+n" && !line.empty(); line = readLine())
      keys.push_back(line);
    EXPECT_EQ(keys, cases[i].keys) << "case " << i;
  }
  send("\x11");
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  drain.join();
  close(keyPipe[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quarn::gui

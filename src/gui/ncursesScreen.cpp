/*
 * Drives the terminal through ncursesw for the editor's Screen. Open sets up the terminal, the
 * wake-up pipe and the restore hooks, and records the live SCREEN in activeScreen, which the exit
 * and signal hooks read; the destructor undoes all of it. Drawing maps each Style to a colour pair
 * cached in Impl and reaches the terminal only in Show, which also places the cursor. Input flows
 * from wget_wch through KeyDecoder in ReadKey, and PollKey waits on standard input and the wake
 * pipe together so that Wake can end a wait early.
 */
#include "gui/ncursesScreen.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <fcntl.h>
#include <ncursesw/curses.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/format.h"
#include "gui/keyDecoder.h"

namespace quarn::gui {
namespace {

SCREEN* activeScreen = nullptr;
const int restoredSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT};
constexpr size_t kRestoredSignals = sizeof restoredSignals / sizeof restoredSignals[0];
// Filled by Open and given back by the destructor, index by index with restoredSignals.
struct sigaction previousActions[kRestoredSignals];

// A process that ends through exit() while the screen is up gets its terminal back.
void RestoreTerminalAtExit() {
  if (activeScreen != nullptr) endwin();
}

void RestoreTerminalAndReraise(int sig) {
  if (activeScreen != nullptr) endwin();
  // With the default action back in place, raising the signal again ends the process as it would
  // have without the handler.
  signal(sig, SIG_DFL);
  raise(sig);
}

int Channel(uint32_t rgb, int shift) {
  return static_cast<int>((rgb >> shift) & 0xFF);
}

// The nearest colour the terminal offers for an RGB value.
int NearestColor(uint32_t rgb, int available) {
  const int r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
  auto dist = [&](int r2, int g2, int b2) {
    return (r - r2) * (r - r2) + (g - g2) * (g - g2) + (b - b2) * (b - b2);
  };
  // Maps onto the 6x6x6 cube starting at 16 and the grey ramp starting at 232. Example 0x808080:
  // each channel is nearest level 135, giving cube 102 at distance 147, while grey step 12 is
  // exactly 128, so 244 is returned.
  if (available >= 256) {
    static const int levels[] = {0, 95, 135, 175, 215, 255};
    auto nearestLevel = [&](int v) {
      int best = 0;
      for (int i = 1; i < 6; ++i) {
        if (std::abs(levels[i] - v) < std::abs(levels[best] - v)) best = i;
      }
      return best;
    };
    int ri = nearestLevel(r), gi = nearestLevel(g), bi = nearestLevel(b);
    int cube = 16 + 36 * ri + 6 * gi + bi;
    int cubeDist = dist(levels[ri], levels[gi], levels[bi]);
    int avg = (r + g + b) / 3;
    // Grey steps run 8, 18, ... 238; the bounds keep the step in 0..23.
    int grey = avg > 238 ? 23 : (avg < 8 ? 0 : (avg - 8) / 10);
    int gv = 8 + grey * 10;
    if (dist(gv, gv, gv) < cubeDist) return 232 + grey;
    return cube;
  }
  // With fewer than 256 colours the nearest of eight basic colours is taken; 0x00008B, for
  // instance, picks index 4.
  static const int basic[8][3] = {{0, 0, 0},   {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
                                  {0, 0, 238}, {205, 0, 205}, {0, 205, 205}, {229, 229, 229}};
  int best = 0;
  for (int i = 1; i < 8; ++i) {
    if (dist(basic[i][0], basic[i][1], basic[i][2]) < dist(basic[best][0], basic[best][1], basic[best][2]))
      best = i;
  }
  return best;
}

}  // namespace

struct NcursesScreen::Impl {
  SCREEN* screen = nullptr;
  int wakeRead = -1;
  int wakeWrite = -1;
  bool colors = false;
  // Maps (fg, bg) to a pair number, with -1 standing for the terminal's default colour as
  // use_default_colors allows.
  std::map<std::pair<int, int>, int> pairs;
  KeyDecoder decoder;
  int nextPair = 1;
  // Where the cursor goes when the frame is shown; drawing moves the terminal's
  // own cursor, so the place is kept here and applied last.
  int cursorX = -1;
  int cursorY = -1;

  int PairFor(const Style& s) {
    if (!colors) return 0;
    int fg = s.fg.isDefault ? -1 : NearestColor(s.fg.rgb, COLORS);
    int bg = s.bg.isDefault ? -1 : NearestColor(s.bg.rgb, COLORS);
    // Pair 0 is the default pair, so a style with both colours default needs none.
    if (fg == -1 && bg == -1) return 0;
    auto key = std::make_pair(fg, bg);
    auto it = pairs.find(key);
    if (it != pairs.end()) return it->second;
    // Once every pair is taken, new combinations are drawn in default colours rather than reusing
    // another pair.
    if (nextPair >= COLOR_PAIRS) return 0;
    int id = nextPair++;
    init_extended_pair(id, fg, bg);
    pairs[key] = id;
    return id;
  }
};

NcursesScreen::NcursesScreen(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<NcursesScreen>> NcursesScreen::Open() {
  // activeScreen is a single slot read by the hooks, so only one screen may be open at a time.
  if (activeScreen != nullptr) return NewError("the terminal is already in use by the editor");
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    return NewError("the editor needs a terminal on standard input and output");
  }
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  // ncursesw handles multibyte text only under a non-C locale, so the environment's locale is
  // adopted unless one was already chosen.
  if (ctype == nullptr || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0) {
    std::setlocale(LC_CTYPE, "");
  }
  auto impl = std::make_unique<Impl>();
  int fds[2];
  // Non-blocking so that Wake never stalls on a full pipe and the drain loop in PollKey ends once
  // the pipe is empty.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return PathError("create", "wake-up pipe", errno);
  impl->wakeRead = fds[0];
  impl->wakeWrite = fds[1];
  const char* term = std::getenv("TERM");
  impl->screen = newterm(nullptr, stdout, stdin);
  if (impl->screen == nullptr) {
    close(fds[0]);
    close(fds[1]);
    return NewError(Sprintf("cannot start the terminal (TERM=%s)", term ? term : ""));
  }
  activeScreen = impl->screen;
  // The static initialiser runs the registration once for the process, however often Open is
  // called.
  static const bool atExitHooked = std::atexit(RestoreTerminalAtExit) == 0;
  (void)atExitHooked;
  for (size_t i = 0; i < kRestoredSignals; ++i) {
    struct sigaction sa {};
    sa.sa_handler = RestoreTerminalAndReraise;
    sigemptyset(&sa.sa_mask);
    sigaction(restoredSignals[i], &sa, &previousActions[i]);
  }
  // Matches kSequenceGapMs, so ncurses and KeyDecoder wait equally long for the rest of a
  // sequence.
  set_escdelay(25);
  raw();
  noecho();
  // With nonl, Enter arrives as carriage return, which the decoder's character table maps to
  // Enter.
  nonl();
  keypad(stdscr, TRUE);
  // Mouse reports are not keys: their bytes go to the decoder, which drops them whole.
  keyok(KEY_MOUSE, FALSE);
  nodelay(stdscr, TRUE);
  if (has_colors()) {
    start_color();
    use_default_colors();
    impl->colors = true;
  }
  return std::unique_ptr<NcursesScreen>(new NcursesScreen(std::move(impl)));
}

NcursesScreen::~NcursesScreen() {
  if (impl_->screen != nullptr) {
    endwin();
    delscreen(impl_->screen);
    activeScreen = nullptr;
    // Gives each signal back the handler it had before Open.
    for (size_t i = 0; i < kRestoredSignals; ++i) sigaction(restoredSignals[i], &previousActions[i], nullptr);
  }
  if (impl_->wakeRead >= 0) close(impl_->wakeRead);
  if (impl_->wakeWrite >= 0) close(impl_->wakeWrite);
}

int NcursesScreen::Width() const {
  return COLS;
}

int NcursesScreen::Height() const {
  return LINES;
}

void NcursesScreen::Clear() {
  werase(stdscr);
}

void NcursesScreen::Put(int x, int y, char32_t r, const Style& style) {
  // Off-screen cells are ignored, so callers may draw past the edges.
  if (x < 0 || y < 0 || x >= COLS || y >= LINES) return;
  attr_t attrs = A_NORMAL;
  if (style.bold) attrs |= A_BOLD;
  if (style.underline) attrs |= A_UNDERLINE;
  if (style.reverse) attrs |= A_REVERSE;
  int pair = impl_->PairFor(style);
  wchar_t wch[2] = {static_cast<wchar_t>(r), L'\0'};
  cchar_t cc;
  // The pair number goes through setcchar's opts pointer; the short pair argument stays 0.
  setcchar(&cc, wch, attrs, 0, &pair);
  mvwadd_wch(stdscr, y, x, &cc);
}

void NcursesScreen::SetCursor(int x, int y) {
  impl_->cursorX = x;
  // A negative x hides the cursor; y is set to -1 too so Show sees both as unset.
  impl_->cursorY = x < 0 ? -1 : y;
}

void NcursesScreen::Show() {
  const int x = impl_->cursorX, y = impl_->cursorY;
  // An unset or off-screen place hides the cursor and lets ncurses leave it wherever drawing
  // ended.
  if (x < 0 || y < 0 || x >= COLS || y >= LINES) {
    leaveok(stdscr, TRUE);
    curs_set(0);
  } else {
    leaveok(stdscr, FALSE);
    wmove(stdscr, y, x);
    curs_set(1);
  }
  wrefresh(stdscr);
}

namespace {

// The key of a key code the terminal description decoded; nothing for those the editor does not use.
std::optional<Key> Translate(wint_t code) {
  using K = Key::Kind;
  switch (code) {
    case KEY_BACKSPACE:
      return Key::Of(K::Backspace);
    case KEY_DC:
      return Key::Of(K::Delete);
    case KEY_LEFT:
      return Key::Of(K::Left);
    case KEY_RIGHT:
      return Key::Of(K::Right);
    case KEY_UP:
      return Key::Of(K::Up);
    case KEY_DOWN:
      return Key::Of(K::Down);
    case KEY_HOME:
      return Key::Of(K::Home);
    case KEY_END:
      return Key::Of(K::End);
    case KEY_PPAGE:
      return Key::Of(K::PageUp);
    case KEY_NPAGE:
      return Key::Of(K::PageDown);
    case KEY_BTAB:
      return Key::Of(K::Backtab);
    case KEY_ENTER:
      return Key::Of(K::Enter);
    case KEY_RESIZE:
      return Key::Of(K::Resize);
    default:
      return std::nullopt;
  }
}

// How long the bytes of one key may lag behind each other (slow links split them).
constexpr int kSequenceGapMs = 25;

// The next key from what the terminal sent, waiting up to the sequence gap for
// the rest of an open sequence; nothing when no more input is there.
std::optional<Key> ReadKey(KeyDecoder& decoder) {
  while (true) {
    wint_t ch = 0;
    // With a sequence open, wait up to the gap for its next byte; otherwise take only what is
    // already there.
    wtimeout(stdscr, decoder.Pending() ? kSequenceGapMs : 0);
    const int rc = wget_wch(stdscr, &ch);
    // Puts back the no-wait mode that wtimeout replaced.
    nodelay(stdscr, TRUE);
    std::optional<Key> key;
    if (rc == ERR) {
      // No input and no open sequence means nothing to return; with a sequence open, the lapse is
      // the pause that ends it.
      if (!decoder.Pending()) return std::nullopt;
      key = decoder.Pause();
    } else if (rc == KEY_CODE_YES) {
      key = decoder.DecodedKey(Translate(ch));
    } else {
      key = decoder.Char(static_cast<char32_t>(ch));
    }
    // Bytes the decoder consumes inside a sequence give nothing, so the loop keeps reading until a
    // key appears or input runs out.
    if (key) return key;
  }
}

}  // namespace

std::optional<Key> NcursesScreen::PollKey(std::chrono::milliseconds timeout) {
  // Input ncurses has already buffered would not wake poll on the descriptor, so it is read first.
  if (std::optional<Key> k = ReadKey(impl_->decoder)) return k;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {impl_->wakeRead, POLLIN, 0}};
  int n = poll(fds, 2, static_cast<int>(timeout.count()));
  // Drains every pending wake byte, so several Wake calls end one wait rather than several.
  if (n > 0 && (fds[1].revents & POLLIN)) {
    char buf[64];
    while (::read(impl_->wakeRead, buf, sizeof buf) > 0) {
    }
  }
  // After a wake-up or a timeout this finds no input and PollKey returns nothing.
  return ReadKey(impl_->decoder);
}

void NcursesScreen::Wake() {
  char c = 1;
  ssize_t rc = ::write(impl_->wakeWrite, &c, 1);
  (void)rc;
}

}  // namespace quarn::gui

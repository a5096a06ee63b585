// The editor's drawing and keyboard seam. Widgets draw cells onto a Screen and the
// application loop reads key events from it. Two backends: the terminal (ncurses,
// ncursesScreen.h) and an in-memory grid that tests fill with keys and read back
// as text and styles.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::gui {

// A colour: the terminal's default, or a 24-bit RGB value.
struct Color {
  bool isDefault = true;
  uint32_t rgb = 0;  // 0xRRGGBB
  static Color Default() { return Color{}; }
  static Color RGB(uint32_t v) { return Color{false, v}; }
  bool operator==(const Color&) const = default;
};

struct Style {
  Color fg;
  Color bg;
  bool bold = false;
  bool underline = false;
  bool reverse = false;
  Style Fg(Color c) const {
    Style s = *this;
    s.fg = c;
    return s;
  }
  Style Bg(Color c) const {
    Style s = *this;
    s.bg = c;
    return s;
  }
  Style Bold(bool on = true) const {
    Style s = *this;
    s.bold = on;
    return s;
  }
  Style Underline(bool on = true) const {
    Style s = *this;
    s.underline = on;
    return s;
  }
  bool operator==(const Style&) const = default;
};

// One key press. Printable input arrives as Rune; Ctrl with a letter as Ctrl and
// the lower-case letter in `rune` (Ctrl+S is {Ctrl, 's'}).
struct Key {
  enum class Kind {
    Rune,
    Ctrl,
    Enter,
    Tab,
    Backtab,
    Esc,
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Resize,
  };
  Kind kind = Kind::Rune;
  char32_t rune = 0;
  bool alt = false;

  static Key Of(Kind k) { return Key{k, 0, false}; }
  static Key Char(char32_t r) { return Key{Kind::Rune, r, false}; }
  static Key CtrlKey(char letter) { return Key{Kind::Ctrl, static_cast<char32_t>(letter), false}; }
  bool Is(Kind k) const { return kind == k; }
  bool IsCtrl(char letter) const { return kind == Kind::Ctrl && rune == static_cast<char32_t>(letter); }
  bool operator==(const Key&) const = default;
};

// Columns a code point takes on a terminal: 0 (combining), 1 or 2 (wide).
int RuneWidth(char32_t r);
// Decodes UTF-8 into code points; an invalid byte becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view s);
std::string EncodeUtf8(std::u32string_view s);
std::string EncodeUtf8(char32_t r);
// Columns the text takes.
int TextWidth(std::string_view utf8);

class Screen {
 public:
  virtual ~Screen() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Every cell blank in the default style.
  virtual void Clear() = 0;
  // Puts one code point (width 1 or 2) at a cell; cells outside the screen are ignored.
  virtual void Put(int x, int y, char32_t r, const Style& style) = 0;
  // Where the terminal cursor stands after Show; x < 0 hides it.
  virtual void SetCursor(int x, int y) = 0;
  // Makes the drawn frame visible.
  virtual void Show() = 0;
  // The next key, waiting up to `timeout`; nothing when the time ran out or Wake was called.
  virtual std::optional<Key> PollKey(std::chrono::milliseconds timeout) = 0;
  // Ends a PollKey wait early; safe from any thread.
  virtual void Wake() = 0;

  // Draws `text` from (x, y), clipped at `maxWidth` columns; returns the columns used.
  int Print(int x, int y, std::string_view text, const Style& style, int maxWidth);
  // Fills a row range with blanks in `style`.
  void Fill(int x, int y, int w, int h, const Style& style);
};

// An in-memory grid: what tests drive and read.
class MemoryScreen : public Screen {
 public:
  MemoryScreen(int width, int height);
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void Clear() override;
  void Put(int x, int y, char32_t r, const Style& style) override;
  void SetCursor(int x, int y) override;
  void Show() override { ++frames_; }
  std::optional<Key> PollKey(std::chrono::milliseconds timeout) override;
  void Wake() override;

  // Queues keys for PollKey; safe from any thread.
  void Feed(const Key& key);
  void Feed(const std::vector<Key>& keys);
  // Queues one Rune key per code point of `text`.
  void Type(std::string_view text);

  // The text of row y (wide characters once, trailing blanks removed).
  std::string Row(int y) const;
  // Every row joined with line breaks (trailing blank rows removed).
  std::string Text() const;
  Style StyleAt(int x, int y) const;
  // The first row holding `needle`, or -1.
  int FindRow(std::string_view needle) const;
  int CursorX() const { return cursorX_; }
  int CursorY() const { return cursorY_; }
  int Frames() const { return frames_; }
  void Resize(int width, int height);

 private:
  struct Cell {
    char32_t r = U' ';
    Style style;
    bool continuation = false;  // right half of a wide character
  };
  int width_;
  int height_;
  std::vector<Cell> cells_;
  int cursorX_ = -1;
  int cursorY_ = -1;
  int frames_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Key> keys_;
  bool woken_ = false;
};

}  // namespace quarn::gui

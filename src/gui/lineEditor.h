// A one-line text editor over code points: the text exactly as typed (no padding),
// a cursor between code points, the usual editing keys, and the visible window
// of a field that is narrower than its text.
#pragma once

#include <string>
#include <string_view>

#include "gui/screen.h"

namespace quarn::gui {

class LineEditor {
 public:
  LineEditor() = default;
  explicit LineEditor(std::string_view text) { SetText(text); }

  // The text as UTF-8.
  std::string Text() const { return EncodeUtf8(text_); }
  // Replaces the text and puts the cursor at its end.
  void SetText(std::string_view text);
  // The cursor's position in code points (0 .. length).
  size_t Cursor() const { return cursor_; }
  size_t Length() const { return text_.size(); }

  // Applies an editing key: printable runes insert; Backspace, Delete, Left, Right,
  // Home, End, Ctrl+A (home), Ctrl+E (end), Ctrl+U (delete to start), Ctrl+K
  // (delete to end), Ctrl+W (delete the word before the cursor). Returns whether
  // the key was an editing key; `changed` tells whether the text changed.
  bool HandleKey(const Key& key, bool* changed);

  // What a field of `width` columns shows: the window of the text (masked with
  // `mask` when it is not 0) that keeps the cursor visible, and the cursor's
  // column within it. The window's start is kept between calls, so the view
  // scrolls only when the cursor leaves it.
  struct View {
    std::string text;
    int cursorColumn = 0;
  };
  View Visible(int width, char32_t mask);

 private:
  int WidthOf(size_t from, size_t to, char32_t mask) const;
  std::u32string text_;
  size_t cursor_ = 0;
  size_t offset_ = 0;
};

}  // namespace quarn::gui

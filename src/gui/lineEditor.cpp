/*
 * Keeps the text as UTF-32 so the cursor and the window start are plain indexes of code points.
 * HandleKey changes text and cursor, and Visible derives the shown slice from them, moving offset_
 * only as far as needed to keep the cursor in view.
 */
#include "gui/lineEditor.h"

#include "common/strings.h"

namespace quarn::gui {

void LineEditor::SetText(std::string_view text) {
  text_ = DecodeUtf8(text);
  cursor_ = text_.size();
  // Starting the window at 0 lets the next Visible scroll forward only as far as the cursor at the
  // end needs.
  offset_ = 0;
}

bool LineEditor::HandleKey(const Key& key, bool* changed) {
  bool mod = false;
  using K = Key::Kind;
  switch (key.kind) {
    case K::Rune:
      // Control characters, separators and direction controls are not typed:
      // the manifest readers refuse them in every value.
      if (key.alt || key.rune < 0x20 || key.rune == 0x7f || IsSeparatorOrDirectionControl(key.rune))
        return false;
      text_.insert(text_.begin() + static_cast<long>(cursor_), key.rune);
      ++cursor_;
      mod = true;
      break;
    case K::Backspace:
      if (cursor_ > 0) {
        text_.erase(cursor_ - 1, 1);
        --cursor_;
        mod = true;
      }
      break;
    case K::Delete:
      if (cursor_ < text_.size()) {
        text_.erase(cursor_, 1);
        mod = true;
      }
      break;
    case K::Left:
      if (cursor_ > 0) --cursor_;
      break;
    case K::Right:
      if (cursor_ < text_.size()) ++cursor_;
      break;
    case K::Home:
      cursor_ = 0;
      break;
    case K::End:
      cursor_ = text_.size();
      break;
    case K::Ctrl:
      if (key.rune == 'a') {
        cursor_ = 0;
      } else if (key.rune == 'e') {
        cursor_ = text_.size();
      } else if (key.rune == 'u') {
        mod = cursor_ > 0;
        text_.erase(0, cursor_);
        cursor_ = 0;
      } else if (key.rune == 'k') {
        mod = cursor_ < text_.size();
        text_.erase(cursor_);
      } else if (key.rune == 'w') {
        // Example: in "ab cd  " with the cursor at 7, the first loop stops at 5 and the second at
        // 3, so "cd  " is erased and "ab " remains.
        size_t start = cursor_;
        while (start > 0 && text_[start - 1] == U' ') --start;
        while (start > 0 && text_[start - 1] != U' ') --start;
        mod = start < cursor_;
        text_.erase(start, cursor_ - start);
        cursor_ = start;
      } else {
        // Other Ctrl keys return false without writing `changed`, so the caller can use them.
        return false;
      }
      break;
    default:
      return false;
  }
  if (changed) *changed = mod;
  return true;
}

int LineEditor::WidthOf(size_t from, size_t to, char32_t mask) const {
  int w = 0;
  // With a mask every code point counts as the mask's width, matching what Visible draws.
  for (size_t i = from; i < to && i < text_.size(); ++i) w += mask ? RuneWidth(mask) : RuneWidth(text_[i]);
  return w;
}

LineEditor::View LineEditor::Visible(int width, char32_t mask) {
  View v;
  if (width <= 0) return v;
  // The cursor needs one free column after the text it follows.
  if (offset_ > cursor_) offset_ = cursor_;
  while (offset_ < cursor_ && WidthOf(offset_, cursor_, mask) > width - 1) ++offset_;
  // Show as much as fits from the window's start.
  int used = 0;
  for (size_t i = offset_; i < text_.size(); ++i) {
    char32_t r = mask ? mask : text_[i];
    int w = RuneWidth(r);
    // A wide character that would straddle the right edge ends the view instead of being cut.
    if (used + w > width) break;
    v.text += EncodeUtf8(r);
    used += w;
  }
  v.cursorColumn = WidthOf(offset_, cursor_, mask);
  return v;
}

}  // namespace quarn::gui

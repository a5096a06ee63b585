/*
 * Holds the text and width helpers shared by every Screen and two layers on top of the Put
 * primitive. Print and Fill are written only against Put, so any Screen gets them. MemoryScreen
 * keeps a row-major grid of cells and a key queue, so code can draw into memory, read rows back as
 * text, and feed keys that PollKey hands out under a mutex.
 */
#include "gui/screen.h"

namespace quarn::gui {

int RuneWidth(char32_t r) {
  // A small fixed table: any code point not listed here counts as one column.
  if (r < 0x20 || r == 0x7f) return 0;
  if (r < 0x7f) return 1;
  // Combining marks and zero-width characters.
  if ((r >= 0x0300 && r <= 0x036F) || (r >= 0x200B && r <= 0x200F) || (r >= 0xFE00 && r <= 0xFE0F) ||
      (r >= 0x1AB0 && r <= 0x1AFF) || (r >= 0x20D0 && r <= 0x20FF))
    return 0;
  // East Asian wide and full-width ranges, emoji.
  if ((r >= 0x1100 && r <= 0x115F) || (r >= 0x2E80 && r <= 0x303E) || (r >= 0x3041 && r <= 0x33FF) ||
      (r >= 0x3400 && r <= 0x4DBF) || (r >= 0x4E00 && r <= 0x9FFF) || (r >= 0xA000 && r <= 0xA4CF) ||
      (r >= 0xAC00 && r <= 0xD7A3) || (r >= 0xF900 && r <= 0xFAFF) || (r >= 0xFE30 && r <= 0xFE4F) ||
      (r >= 0xFF00 && r <= 0xFF60) || (r >= 0xFFE0 && r <= 0xFFE6) || (r >= 0x1F300 && r <= 0x1F64F) ||
      (r >= 0x1F900 && r <= 0x1F9FF) || (r >= 0x20000 && r <= 0x3FFFD))
    return 2;
  return 1;
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    // A first byte in 0x80..0xBF or 0xF8..0xFF leaves len at 0 and is invalid.
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (cc & 0x3F);
      }
    }
    // Rejects overlong forms, values past U+10FFFF and surrogate halves. Example: C3 A9 gives
    // (0x03 << 6) | 0x29 = 0xE9, while C0 80 decodes to 0, below 0x80, and is refused.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      // Only one byte is skipped, so the following bytes are retried as starts: C0 80 becomes two
      // U+FFFD.
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

std::string EncodeUtf8(char32_t r) {
  std::string out;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view s) {
  std::string out;
  for (char32_t r : s) out += EncodeUtf8(r);
  return out;
}

int TextWidth(std::string_view utf8) {
  int w = 0;
  for (char32_t r : DecodeUtf8(utf8)) w += RuneWidth(r);
  return w;
}

int Screen::Print(int x, int y, std::string_view text, const Style& style, int maxWidth) {
  int used = 0;
  for (char32_t r : DecodeUtf8(text)) {
    int w = RuneWidth(r);
    // Zero-width runes such as combining marks are dropped rather than merged into the previous
    // cell.
    if (w == 0) continue;
    // Stops at the first rune that would overflow, so a wide character is never cut in half; the
    // columns used are returned.
    if (used + w > maxWidth) break;
    Put(x + used, y, r, style);
    used += w;
  }
  return used;
}

void Screen::Fill(int x, int y, int w, int h, const Style& style) {
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) Put(col, row, U' ', style);
  }
}

MemoryScreen::MemoryScreen(int width, int height) : width_(width), height_(height) {
  cells_.resize(static_cast<size_t>(width_ * height_));
}

void MemoryScreen::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  // Resizing discards the contents; everything must be drawn again.
  cells_.assign(static_cast<size_t>(width_ * height_), Cell{});
}

void MemoryScreen::Clear() {
  for (Cell& c : cells_) c = Cell{};
}

void MemoryScreen::Put(int x, int y, char32_t r, const Style& style) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  int w = RuneWidth(r);
  if (w == 0) return;
  // A wide character in the last column would need a cell past the edge, so a space stands there
  // instead.
  if (w == 2 && x + 1 >= width_) r = U' ', w = 1;
  Cell& c = cells_[static_cast<size_t>(y * width_ + x)];
  c = Cell{r, style, false};
  // The right half becomes a continuation cell that Row skips, so the wide character appears once
  // in the text.
  if (w == 2) cells_[static_cast<size_t>(y * width_ + x + 1)] = Cell{U' ', style, true};
}

void MemoryScreen::SetCursor(int x, int y) {
  cursorX_ = x;
  // A negative x marks the cursor hidden, and y follows so both read as unset.
  cursorY_ = x < 0 ? -1 : y;
}

std::optional<Key> MemoryScreen::PollKey(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // Wakes early on a fed key or on Wake; woken_ is cleared either way, so one Wake ends one wait.
  cv_.wait_for(lock, timeout, [&] { return !keys_.empty() || woken_; });
  woken_ = false;
  // A Wake or a timeout with an empty queue gives nothing.
  if (keys_.empty()) return std::nullopt;
  Key k = keys_.front();
  keys_.pop_front();
  return k;
}

void MemoryScreen::Wake() {
  std::lock_guard<std::mutex> g(mu_);
  woken_ = true;
  cv_.notify_all();
}

void MemoryScreen::Feed(const Key& key) {
  std::lock_guard<std::mutex> g(mu_);
  keys_.push_back(key);
  cv_.notify_all();
}

void MemoryScreen::Feed(const std::vector<Key>& keys) {
  for (const Key& k : keys) Feed(k);
}

void MemoryScreen::Type(std::string_view text) {
  for (char32_t r : DecodeUtf8(text)) Feed(Key::Char(r));
}

std::string MemoryScreen::Row(int y) const {
  if (y < 0 || y >= height_) return "";
  std::u32string row;
  for (int x = 0; x < width_; ++x) {
    const Cell& c = cells_[static_cast<size_t>(y * width_ + x)];
    if (!c.continuation) row.push_back(c.r);
  }
  while (!row.empty() && row.back() == U' ') row.pop_back();
  return EncodeUtf8(row);
}

std::string MemoryScreen::Text() const {
  std::vector<std::string> rows;
  for (int y = 0; y < height_; ++y) rows.push_back(Row(y));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += '\n';
    out += rows[i];
  }
  return out;
}

Style MemoryScreen::StyleAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return Style{};
  return cells_[static_cast<size_t>(y * width_ + x)].style;
}

int MemoryScreen::FindRow(std::string_view needle) const {
  for (int y = 0; y < height_; ++y) {
    // Matches within a row's trimmed text only; -1 when no row contains the needle.
    if (Row(y).find(needle) != std::string::npos) return y;
  }
  return -1;
}

}  // namespace quarn::gui

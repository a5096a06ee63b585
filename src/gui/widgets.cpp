/*
 * Implements the terminal widget set: text views, form items (input fields, drop-downs and check
 * boxes), forms, modals, columns, pages and the application loop. App holds the screen, the root
 * and focused widgets, a mutex-guarded event queue and a list of timers. Run draws a frame, waits
 * for one key for at most the time until the nearest timer, then runs the queued keys, queued
 * updates and due timers. A key passes from App's capture to the focused widget's Dispatch, then
 * to that widget's capture and its HandleKey. A Form hands the key to its focused element and
 * turns item outcomes into focus moves. Every frame clears the screen and each widget repaints its
 * own rectangle.
 */
#include "gui/widgets.h"

#include <algorithm>

namespace quarn::gui {
namespace {

// Rectangles narrower or shorter than 2 draw nothing. The title is clipped to w-4 columns, which
// leaves the corner and one line cell on each side, and it is centred: with w=20 and a title 6
// wide it starts at r.x+7.
void DrawBox(Screen& screen, Rect r, const Style& style, const std::string& title, const Style& titleStyle) {
  if (r.w < 2 || r.h < 2) return;
  for (int x = r.x + 1; x < r.x + r.w - 1; ++x) {
    screen.Put(x, r.y, U'─', style);
    screen.Put(x, r.y + r.h - 1, U'─', style);
  }
  for (int y = r.y + 1; y < r.y + r.h - 1; ++y) {
    screen.Put(r.x, y, U'│', style);
    screen.Put(r.x + r.w - 1, y, U'│', style);
  }
  screen.Put(r.x, r.y, U'┌', style);
  screen.Put(r.x + r.w - 1, r.y, U'┐', style);
  screen.Put(r.x, r.y + r.h - 1, U'└', style);
  screen.Put(r.x + r.w - 1, r.y + r.h - 1, U'┘', style);
  if (!title.empty() && r.w > 4) {
    int tw = std::min(TextWidth(title), r.w - 4);
    screen.Print(r.x + (r.w - tw) / 2, r.y, title, titleStyle, tw);
  }
}

// Splits `text` at line breaks and wraps each line at blanks to `width` columns.
std::vector<std::string> WrapText(const std::string& text, int width) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // The width > 0 test keeps a zero width from looping forever. cut counts the runes that fit,
    // and the line breaks at the last blank among them unless that blank is the first rune. A
    // single rune wider than width still moves on one rune. For example, "alpha beta gamma" at
    // width 10 breaks at index 5 into "alpha" and "beta gamma".
    while (TextWidth(line) > width && width > 0) {
      std::u32string u = DecodeUtf8(line);
      size_t cut = 0;
      int w = 0;
      size_t lastBlank = std::u32string::npos;
      for (size_t i = 0; i < u.size(); ++i) {
        w += RuneWidth(u[i]);
        if (w > width) break;
        if (u[i] == U' ') lastBlank = i;
        cut = i + 1;
      }
      if (lastBlank != std::u32string::npos && lastBlank > 0) cut = lastBlank;
      if (cut == 0) cut = 1;
      lines.push_back(EncodeUtf8(u.substr(0, cut)));
      size_t rest = cut;
      while (rest < u.size() && u[rest] == U' ') ++rest;
      line = EncodeUtf8(u.substr(rest));
    }
    // Each segment between line breaks yields at least one line, so empty text or a trailing
    // newline gives an empty line.
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

bool Widget::Dispatch(const Key& key) {
  // When the widget is not owned by a shared_ptr, the lock yields null and nothing is held.
  auto self = weak_from_this().lock();  // kept alive while its callbacks run
  std::optional<Key> k = key;
  // The capture either consumes the key by returning nullopt, which reports the key as handled, or
  // returns a key, possibly a different one, that goes on to HandleKey.
  if (capture_) {
    k = capture_(key);
    if (!k) return true;
  }
  return HandleKey(*k);
}

// ---- TextView --------------------------------------------------------------------

int TextView::PreferredHeight(int width) const {
  // The estimate adds the widths of all runs with the tags removed and rounds up, so 25 columns at
  // width 10 give 3 rows. Line breaks in the text are not counted. A view that does not wrap is
  // always one row.
  if (!wrap_ || width <= 0) return 1;
  std::vector<StyledText> runs = tags_ ? ParseTags(text_, style_) : std::vector<StyledText>{{text_, style_}};
  int total = 0;
  for (const StyledText& run : runs) total += TextWidth(run.text);
  return std::max(1, (total + width - 1) / width);
}

void TextView::Draw(Screen& screen, Rect area) {
  if (area.w <= 0 || area.h <= 0) return;
  // Without wrapping only the first row gets the background.
  screen.Fill(area.x, area.y, area.w, wrap_ ? area.h : 1, style_);
  std::vector<StyledText> runs = tags_ ? ParseTags(text_, style_) : std::vector<StyledText>{{text_, style_}};
  int total = 0;
  for (const StyledText& run : runs) total += TextWidth(run.text);
  // The wrapping here breaks at any rune, not at blanks, and only when the text is wider than the
  // area. Zero-width runes are skipped, and drawing stops at the bottom edge.
  if (wrap_ && total > area.w) {
    int x = area.x, y = area.y;
    for (const StyledText& run : runs) {
      for (char32_t r : DecodeUtf8(run.text)) {
        const int w = RuneWidth(r);
        if (w == 0) continue;
        if (x + w > area.x + area.w) {
          x = area.x;
          ++y;
        }
        if (y >= area.y + area.h) return;
        screen.Put(x, y, r, run.style);
        x += w;
      }
    }
    return;
  }
  int x = area.x;
  // Centring applies only on the single-line path with text narrower than the area: width 20 and
  // text 6 start at x+7. left holds the remaining columns, so later runs are clipped at the right
  // edge.
  if (centered_ && total < area.w) x += (area.w - total) / 2;
  int left = area.x + area.w - x;
  for (const StyledText& run : runs) {
    if (left <= 0) break;
    int used = screen.Print(x, area.y, run.text, run.style, left);
    x += used;
    left -= used;
  }
}

// ---- Input field -----------------------------------------------------------------

void InputField::SetText(const std::string& text) {
  // Setting the same text does nothing and fires no callback. A different text fires changed_, so
  // changes made from code reach the callback just like typing.
  if (text == editor_.Text()) return;
  editor_.SetText(text);
  if (changed_) changed_(editor_.Text());
}

void InputField::DrawField(Screen& screen, int x, int y, int width, bool focused, const FormStyles& styles) {
  // A positive fieldWidth_ caps the width. An empty field with a placeholder shows the placeholder
  // with the cursor in its first cell.
  if (fieldWidth_ > 0) width = std::min(width, fieldWidth_);
  if (width <= 0) return;
  screen.Fill(x, y, width, 1, styles.field);
  if (editor_.Length() == 0 && !placeholder_.empty()) {
    screen.Print(x, y, placeholder_, placeholderStyle_, width);
    if (focused) screen.SetCursor(x, y);
    return;
  }
  LineEditor::View view = editor_.Visible(width, mask_);
  screen.Print(x, y, view.text, styles.field, width);
  // The cursor column is clamped to the last cell of the field.
  if (focused) screen.SetCursor(x + std::min(view.cursorColumn, width - 1), y);
}

FormItem::Outcome InputField::HandleKey(const Key& key) {
  // Enter asks the Form to move to the next element. Keys the editor does not take are returned as
  // Ignored, so the Form can use Tab and the arrows. changed_ fires only when the editor reports
  // that the text changed.
  if (key.Is(Key::Kind::Enter)) return Outcome::Next;
  bool changed = false;
  if (!editor_.HandleKey(key, &changed)) return Outcome::Ignored;
  if (changed && changed_) changed_(editor_.Text());
  return Outcome::Handled;
}

// ---- Drop-down -------------------------------------------------------------------

void DropDown::SetCurrentOption(int index) {
  // An index out of range is ignored and fires no callback. A valid one sets both the current and
  // the highlighted option and fires selected_ even when the option did not change.
  if (index < 0 || index >= static_cast<int>(options_.size())) return;
  current_ = index;
  highlight_ = index;
  if (selected_) selected_(options_[static_cast<size_t>(index)], index);
}

void DropDown::SetListStyles(const Style& background, const Style& option, const Style& highlighted) {
  listBackground_ = background;
  listOption_ = option;
  listHighlight_ = highlighted;
}

void DropDown::DrawField(Screen& screen, int x, int y, int width, bool focused, const FormStyles& styles) {
  (void)focused;
  int w = 0;
  // The field is as wide as the longest option plus two, capped at width. The option is printed in
  // w-2 columns and the arrow takes the last cell. A negative current_ shows no option.
  for (const std::string& o : options_) w = std::max(w, TextWidth(o));
  w = std::min(width, w + 2);
  if (w <= 0) return;
  screen.Fill(x, y, w, 1, styles.field);
  if (current_ >= 0) screen.Print(x, y, options_[static_cast<size_t>(current_)], styles.field, w - 2);
  screen.Put(x + w - 1, y, U'▼', styles.field);
}

void DropDown::DrawOverlay(Screen& screen, int x, int y, Rect bounds) {
  if (!open_) return;
  int w = 0;
  for (const std::string& o : options_) w = std::max(w, TextWidth(o));
  w += 2;
  int h = static_cast<int>(options_.size());
  int top = y + 1;
  // The list opens below the field. It moves above only when it would pass the bottom of bounds
  // and there is room above.
  if (top + h > bounds.y + bounds.h && y - h >= bounds.y) top = y - h;
  for (int i = 0; i < h; ++i) {
    const Style& s = i == highlight_ ? listHighlight_ : listOption_;
    screen.Fill(x, top + i, w, 1, listBackground_);
    screen.Fill(x, top + i, w, 1, s);
    screen.Print(x + 1, top + i, options_[static_cast<size_t>(i)], s, w - 2);
  }
}

FormItem::Outcome DropDown::HandleKey(const Key& key) {
  using K = Key::Kind;
  const int n = static_cast<int>(options_.size());
  // While the list is closed, Enter or space opens it, which does nothing on an empty list, and
  // every other key is Ignored so the Form can navigate. While it is open, every key is taken:
  // Enter commits through SetCurrentOption, Esc closes with no change, and Tab or Backtab close it
  // and return Ignored so the Form moves focus on.
  if (!open_) {
    if (key.Is(K::Enter) || key == Key::Char(U' ')) {
      if (n == 0) return Outcome::Handled;
      open_ = true;
      highlight_ = current_ < 0 ? 0 : current_;
      return Outcome::Handled;
    }
    return Outcome::Ignored;
  }
  switch (key.kind) {
    case K::Up:
      if (highlight_ > 0) --highlight_;
      return Outcome::Handled;
    case K::Down:
      if (highlight_ < n - 1) ++highlight_;
      return Outcome::Handled;
    case K::Home:
      highlight_ = 0;
      return Outcome::Handled;
    case K::End:
      highlight_ = n - 1;
      return Outcome::Handled;
    case K::Enter:
      open_ = false;
      SetCurrentOption(highlight_);
      return Outcome::Handled;
    case K::Esc:
      open_ = false;
      return Outcome::Handled;
    case K::Tab:
    case K::Backtab:
      open_ = false;
      return Outcome::Ignored;
    default:
      return Outcome::Handled;
  }
}

// ---- Check box -------------------------------------------------------------------

void Checkbox::SetChecked(bool on) {
  // Unlike a toggle through HandleKey, setting the box from code does not fire changed_.
  checked_ = on;
}

void Checkbox::DrawField(Screen& screen, int x, int y, int width, bool focused, const FormStyles& styles) {
  (void)focused;
  if (width <= 0) return;
  screen.Put(x, y, checked_ ? U'X' : U' ', styles.field);
  if (focused) screen.SetCursor(x, y);
}

FormItem::Outcome Checkbox::HandleKey(const Key& key) {
  if (key.Is(Key::Kind::Enter) || key == Key::Char(U' ')) {
    checked_ = !checked_;
    if (changed_) changed_(checked_);
    return Outcome::Handled;
  }
  return Outcome::Ignored;
}

// ---- Form ------------------------------------------------------------------------

template <class T>
T& Form::Add(std::unique_ptr<T> item) {
  // The reference is taken before the unique_ptr moves into the vector. The object itself does not
  // move, so the reference stays valid.
  T& ref = *item;
  items_.push_back(std::move(item));
  return ref;
}

InputField& Form::AddInputField(const std::string& label, const std::string& value) {
  return Add(std::make_unique<InputField>(label, value));
}

DropDown& Form::AddDropDown(const std::string& label, std::vector<std::string> options, int initial,
                            DropDown::SelectedFunc selected) {
  // The callback is installed before the initial option is set, so it runs once at build time when
  // initial is valid.
  DropDown& d = Add(std::make_unique<DropDown>(label, std::move(options)));
  d.SetSelectedFunc(std::move(selected));
  d.SetCurrentOption(initial);
  return d;
}

Checkbox& Form::AddCheckbox(const std::string& label, bool checked, std::function<void(bool)> changed) {
  Checkbox& c = Add(std::make_unique<Checkbox>(label, checked));
  // The callback is set after construction, so it is not called for the initial value.
  c.SetChangedFunc(std::move(changed));
  return c;
}

TextLine& Form::AddTextLine(const std::string& label) {
  return Add(std::make_unique<TextLine>(label));
}

// Buttons live in their own list and come after all items in the focus order.
Button& Form::AddButton(const std::string& label, std::function<void()> selected) {
  buttons_.push_back(std::make_unique<Button>(label, std::move(selected)));
  return *buttons_.back();
}

void Form::Clear(bool includeButtons) {
  // Items move into removedItems_ instead of being destroyed. An item whose own callback clears
  // the form is therefore not freed while its code still runs. The list is emptied at the start of
  // the next HandleKey or Draw.
  for (auto& item : items_) removedItems_.push_back(std::move(item));
  items_.clear();
  if (includeButtons) ClearButtons();
  focus_ = 0;
  scroll_ = 0;
}

void Form::ClearButtons() {
  for (auto& b : buttons_) removedButtons_.push_back(std::move(b));
  buttons_.clear();
  // Focus indexes run over the items first and then the buttons. Removing the buttons can leave
  // the index past the end, in which case it goes back to 0.
  if (focus_ >= ElementCount()) focus_ = 0;
}

FormItem* Form::ItemAt(int index) const {
  if (index < 0 || index >= ItemCount()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

Button* Form::ButtonAt(int index) const {
  if (index < 0 || index >= ButtonCount()) return nullptr;
  return buttons_[static_cast<size_t>(index)].get();
}

// Returns the first focusable item with that label, or -1 when there is none.
int Form::FocusableIndexOf(const std::string& label) const {
  for (int i = 0; i < ItemCount(); ++i) {
    if (items_[static_cast<size_t>(i)]->Focusable() && items_[static_cast<size_t>(i)]->Label() == label)
      return i;
  }
  return -1;
}

// Buttons are always focusable, and indexes past the last button are not.
bool Form::ElementFocusable(int index) const {
  if (index < ItemCount()) return items_[static_cast<size_t>(index)]->Focusable();
  return index < ElementCount();
}

void Form::BlurAll() {
  for (auto& item : items_) item->Blur();
}

void Form::SetFocusIndex(int index) {
  BlurAll();
  const int n = ElementCount();
  if (n == 0) {
    focus_ = 0;
    return;
  }
  // The index is clamped, then moves forward, wrapping, to the first focusable element. For items
  // [text line, input], index 0 ends on 1.
  focus_ = std::clamp(index, 0, n - 1);
  for (int step = 0; step < n && !ElementFocusable(focus_); ++step) focus_ = (focus_ + 1) % n;
}

// The pair is (item index, -1) when focus is on an item, (-1, button index) when it is on a
// button, and (-1, -1) when the form is empty.
std::pair<int, int> Form::FocusedItemIndex() const {
  if (ElementCount() == 0) return {-1, -1};
  if (focus_ < ItemCount()) return {focus_, -1};
  return {-1, focus_ - ItemCount()};
}

// Moves wrap around, so a step of 1 from the last element reaches the first focusable one. When no
// element is focusable, focus stays where it was.
void Form::Move(int step) {
  const int n = ElementCount();
  if (n == 0) return;
  BlurAll();
  int i = focus_;
  for (int k = 0; k < n; ++k) {
    i = (i + step + n) % n;
    if (ElementFocusable(i)) {
      focus_ = i;
      return;
    }
  }
}

void Form::SetFocus(bool on) {
  Widget::SetFocus(on);
  // Losing focus blurs every item. Gaining focus moves off an element that is not focusable.
  if (!on) {
    BlurAll();
  } else if (ElementCount() > 0 && !ElementFocusable(std::min(focus_, ElementCount() - 1))) {
    SetFocusIndex(focus_);
  }
}

// True only when focus is on an item that reports grabbing, such as an open drop-down.
bool Form::Grabbing() const {
  return focus_ < ItemCount() && items_[static_cast<size_t>(focus_)]->Grabbing();
}

bool Form::HandleKey(const Key& key) {
  // This frees the items and buttons that were removed while the previous key or frame was
  // handled.
  removedItems_.clear();
  removedButtons_.clear();
  const int n = ElementCount();
  if (n == 0) return false;
  // Focus left past the end by removed elements restarts at the first focusable element.
  if (focus_ >= n) SetFocusIndex(0);
  using K = Key::Kind;
  // An item's Ignored outcome falls through to the shared Tab and arrow handling below. On a
  // button, Enter or space presses it and Left or Right move focus. false is returned only when
  // nothing took the key.
  if (focus_ < ItemCount()) {
    FormItem::Outcome o = items_[static_cast<size_t>(focus_)]->HandleKey(key);
    switch (o) {
      case FormItem::Outcome::Handled:
        return true;
      case FormItem::Outcome::Next:
        Move(1);
        return true;
      case FormItem::Outcome::Previous:
        Move(-1);
        return true;
      case FormItem::Outcome::Ignored:
        break;
    }
  } else {
    const int b = focus_ - ItemCount();
    if (key.Is(K::Enter) || key == Key::Char(U' ')) {
      // A press may rebuild the form. removedButtons_ keeps the pressed button alive until the
      // next key or frame.
      buttons_[static_cast<size_t>(b)]->Press();
      return true;
    }
    if (key.Is(K::Right) || key.Is(K::Left)) {
      Move(key.Is(K::Right) ? 1 : -1);
      return true;
    }
  }
  if (key.Is(K::Tab) || key.Is(K::Down)) {
    Move(1);
    return true;
  }
  if (key.Is(K::Backtab) || key.Is(K::Up)) {
    Move(-1);
    return true;
  }
  return false;
}

void Form::Draw(Screen& screen, Rect area) {
  removedItems_.clear();
  removedButtons_.clear();
  if (area.w <= 0 || area.h <= 0) return;
  screen.Fill(area.x, area.y, area.w, area.h, Style{});
  Rect inner = area;
  if (border_) {
    DrawBox(screen, area, styles_.border, title_, styles_.title);
    inner = Rect{area.x + 2, area.y + 1, area.w - 4, area.h - 2};
  }
  if (inner.w <= 0 || inner.h <= 0) return;

  int labelWidth = 0;
  for (const auto& item : items_) {
    if (item->Focusable()) labelWidth = std::max(labelWidth, TextWidth(item->Label()));
  }
  // The label column is as wide as the widest focusable label, but at most half the inner width.
  // Lines that are not focusable print across the full width.
  labelWidth = std::min(labelWidth, inner.w / 2);

  // Rows: one per item, a blank row, then the buttons flowing left to right.
  std::vector<std::pair<int, int>> buttonPos;  // (row, column offset)
  // Item i sits on row i, followed by one blank row and then the buttons. Each button uses its
  // label width plus 2, with 2 more as a gap, and starts a new row when it would pass the right
  // edge, unless it is first on its row. At width 20, "Save", "Cancel" and "Quit" sit at columns 0
  // and 8, and "Quit" wraps to the next row.
  int row = ItemCount();
  if (ButtonCount() > 0) {
    if (ItemCount() > 0) ++row;
    int col = 0;
    for (const auto& b : buttons_) {
      int bw = TextWidth(b->Label()) + 2;
      if (col > 0 && col + bw > inner.w) {
        ++row;
        col = 0;
      }
      buttonPos.push_back({row, col});
      col += bw + 2;
    }
    ++row;
  }
  const int totalRows = row;
  const bool focused = HasFocus();
  // Scrolling keeps the focused row in view and stays within [0, totalRows - inner.h]: with 30
  // rows, a height of 10 and focus on row 25, scroll_ becomes 16.
  const int focusRow = ElementCount() == 0    ? 0
                       : focus_ < ItemCount() ? focus_
                                              : buttonPos[static_cast<size_t>(focus_ - ItemCount())].first;
  if (focusRow < scroll_) scroll_ = focusRow;
  if (focusRow >= scroll_ + inner.h) scroll_ = focusRow - inner.h + 1;
  scroll_ = std::clamp(scroll_, 0, std::max(0, totalRows - inner.h));

  const int fieldX = inner.x + labelWidth + 1;
  const int fieldW = inner.x + inner.w - fieldX;
  int overlayItem = -1;
  for (int i = 0; i < ItemCount(); ++i) {
    int y = inner.y + i - scroll_;
    if (y < inner.y || y >= inner.y + inner.h) continue;
    FormItem& item = *items_[static_cast<size_t>(i)];
    const bool isFocus = focused && focus_ == i;
    const Style& ls = isFocus ? styles_.focusedLabel : styles_.label;
    if (!item.Focusable()) {
      screen.Print(inner.x, y, item.Label(), styles_.label, inner.w);
      continue;
    }
    screen.Print(inner.x, y, item.Label(), ls, labelWidth);
    item.DrawField(screen, fieldX, y, fieldW, isFocus, styles_);
    // Only the focused grabbing item gets an overlay. It is drawn after every row and button so
    // its list covers them, and it is given the whole area, border included, as its bounds.
    if (isFocus && item.Grabbing()) overlayItem = i;
  }
  for (int b = 0; b < ButtonCount(); ++b) {
    auto [r, c] = buttonPos[static_cast<size_t>(b)];
    int y = inner.y + r - scroll_;
    if (y < inner.y || y >= inner.y + inner.h) continue;
    const bool isFocus = focused && focus_ == ItemCount() + b;
    const Style& s = isFocus ? styles_.focusedButton : styles_.button;
    const std::string& label = buttons_[static_cast<size_t>(b)]->Label();
    int bw = std::min(TextWidth(label) + 2, inner.w - c);
    screen.Fill(inner.x + c, y, bw, 1, s);
    screen.Print(inner.x + c + 1, y, label, s, bw - 2);
  }
  if (border_) {
    // Arrows on the right border mark rows hidden above or below.
    if (scroll_ > 0) screen.Put(area.x + area.w - 1, area.y + 1, U'▲', styles_.border);
    if (scroll_ + inner.h < totalRows)
      screen.Put(area.x + area.w - 1, area.y + area.h - 2, U'▼', styles_.border);
  }
  if (overlayItem >= 0) {
    items_[static_cast<size_t>(overlayItem)]->DrawOverlay(screen, fieldX, inner.y + overlayItem - scroll_,
                                                          area);
  }
}

// ---- Modal -----------------------------------------------------------------------

void Modal::AddButtons(const std::vector<std::string>& labels) {
  for (const std::string& l : labels) buttons_.push_back(l);
}

// The text is first wrapped at area.w-6 (at least 10) to find its widest line. The box is that
// wide, or as wide as the buttons (each label plus 4), plus 6, capped at the area. The text is
// then wrapped again at w-4. The height is the number of lines plus 5, which covers the frame, a
// blank row and the button row. Text lines that would reach the last three rows are dropped.
void Modal::Draw(Screen& screen, Rect area) {
  int buttonsWidth = 0;
  for (const std::string& b : buttons_) buttonsWidth += TextWidth(b) + 4;
  int textWidth = 0;
  for (const std::string& l : WrapText(text_, std::max(10, area.w - 6)))
    textWidth = std::max(textWidth, TextWidth(l));
  int w = std::min(area.w, std::max(textWidth, buttonsWidth) + 6);
  std::vector<std::string> lines = WrapText(text_, std::max(1, w - 4));
  int h = std::min(area.h, static_cast<int>(lines.size()) + 5);
  Rect box{area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h};
  screen.Fill(box.x, box.y, box.w, box.h, background_);
  DrawBox(screen, box, background_, "", background_);
  for (size_t i = 0; i < lines.size(); ++i) {
    int y = box.y + 1 + static_cast<int>(i);
    if (y >= box.y + box.h - 3) break;
    int lw = TextWidth(lines[i]);
    screen.Print(box.x + (box.w - lw) / 2, y, lines[i], background_, box.w - 2);
  }
  // buttonsWidth includes a 2-column gap after every button. Adding 2 back removes the gap after
  // the last one, so the button row is centred.
  int x = box.x + (box.w - buttonsWidth + 2) / 2;
  int y = box.y + box.h - 2;
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const Style& s = static_cast<int>(i) == focus_ ? focusedButtonStyle_ : buttonStyle_;
    int bw = TextWidth(buttons_[i]) + 2;
    screen.Fill(x, y, bw, 1, s);
    screen.Print(x + 1, y, buttons_[i], s, bw - 2);
    x += bw + 2;
  }
}

// Focus wraps in both directions. Enter or space calls done_ with the focused index and label. Esc
// is not taken here, and a modal with no buttons takes no key.
bool Modal::HandleKey(const Key& key) {
  using K = Key::Kind;
  const int n = static_cast<int>(buttons_.size());
  if (n == 0) return false;
  if (key.Is(K::Tab) || key.Is(K::Right) || key.Is(K::Down)) {
    focus_ = (focus_ + 1) % n;
    return true;
  }
  if (key.Is(K::Backtab) || key.Is(K::Left) || key.Is(K::Up)) {
    focus_ = (focus_ + n - 1) % n;
    return true;
  }
  if (key.Is(K::Enter) || key == Key::Char(U' ')) {
    if (done_) done_(focus_, buttons_[static_cast<size_t>(focus_)]);
    return true;
  }
  return false;
}

// ---- Column and pages ------------------------------------------------------------

void Column::AddItem(std::shared_ptr<Widget> widget, int fixedHeight) {
  rows_.push_back({std::move(widget), fixedHeight});
}

void Column::SetItem(int index, std::shared_ptr<Widget> widget) {
  if (index >= 0 && index < static_cast<int>(rows_.size()))
    rows_[static_cast<size_t>(index)].widget = std::move(widget);
}

std::shared_ptr<Widget> Column::ItemAt(int index) const {
  if (index < 0 || index >= static_cast<int>(rows_.size())) return nullptr;
  return rows_[static_cast<size_t>(index)].widget;
}

void Column::Draw(Screen& screen, Rect area) {
  // A row whose height is kWidgetHeight asks its widget for a preferred height, clamped to 1..4 (1
  // when the row has no widget). Positive heights are fixed. A zero or negative height marks a
  // flexible row.
  auto heightOf = [&](const Row& r) {
    if (r.height != kWidgetHeight) return r.height;
    return r.widget ? std::clamp(r.widget->PreferredHeight(area.w), 1, 4) : 1;
  };
  int fixed = 0;
  int flex = 0;
  for (const Row& r : rows_) {
    if (heightOf(r) > 0) {
      fixed += heightOf(r);
    } else {
      ++flex;
    }
  }
  int rest = std::max(0, area.h - fixed);
  int y = area.y;
  int flexSeen = 0;
  for (const Row& r : rows_) {
    int h = heightOf(r);
    if (h <= 0) {
      // The rows left over are shared among the flexible rows, with the first rest % flex rows
      // getting one extra: 10 rows among three flexible rows give 4, 3 and 3. Every row is clipped
      // at the bottom edge.
      h = rest / flex + (flexSeen < rest % flex ? 1 : 0);
      ++flexSeen;
    }
    h = std::min(h, area.y + area.h - y);
    if (r.widget && h > 0) r.widget->Draw(screen, Rect{area.x, y, area.w, h});
    y += h;
  }
}

void Pages::AddPage(const std::string& name, std::shared_ptr<Widget> widget, bool visible) {
  // A page with the same name is removed first, so the new page goes last in the list and is drawn
  // over the earlier pages.
  RemovePage(name);
  pages_.push_back({name, std::move(widget), visible});
}

void Pages::RemovePage(const std::string& name) {
  std::erase_if(pages_, [&](const Page& p) { return p.name == name; });
}

void Pages::ShowPage(const std::string& name) {
  for (Page& p : pages_) {
    if (p.name == name) p.visible = true;
  }
}

void Pages::HidePage(const std::string& name) {
  for (Page& p : pages_) {
    if (p.name == name) p.visible = false;
  }
}

bool Pages::HasPage(const std::string& name) const {
  return std::any_of(pages_.begin(), pages_.end(), [&](const Page& p) { return p.name == name; });
}

bool Pages::IsVisible(const std::string& name) const {
  return std::any_of(pages_.begin(), pages_.end(),
                     [&](const Page& p) { return p.name == name && p.visible; });
}

void Pages::Draw(Screen& screen, Rect area) {
  std::vector<Page> shown = pages_;  // a page's drawing cannot remove pages, but stay safe
  for (const Page& p : shown) {
    if (p.visible && p.widget) p.widget->Draw(screen, area);
  }
}

// ---- Application -----------------------------------------------------------------

void App::SetFocus(const std::shared_ptr<Widget>& widget) {
  // The old widget loses focus before the new one gains it. Passing the widget that already has
  // focus calls SetFocus(true) on it again.
  if (focus_ && focus_ != widget) focus_->SetFocus(false);
  focus_ = widget;
  if (focus_) focus_->SetFocus(true);
}

// Keys and updates are queued under the mutex, then Wake lets a PollKey that is waiting return
// early.
void App::QueueKey(const Key& key) {
  {
    std::lock_guard<std::mutex> g(mu_);
    queue_.push_back(Event{key, nullptr});
  }
  screen_.Wake();
}

void App::QueueUpdate(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> g(mu_);
    queue_.push_back(Event{std::nullopt, std::move(fn)});
  }
  screen_.Wake();
}

void App::AfterFunc(std::chrono::milliseconds delay, std::function<void()> fn) {
  timers_.push_back(Timer{std::chrono::steady_clock::now() + delay, std::move(fn)});
}

void App::Stop() {
  stopped_ = true;
  screen_.Wake();
}

void App::HandleKey(const Key& key) {
  // A resize needs no handling because the next frame is drawn at the new size. A grabbing focused
  // widget gets Esc before the app capture, so Esc closes an open list. hold and root keep both
  // widgets alive if a handler replaces them.
  if (key.Is(Key::Kind::Resize)) return;
  std::shared_ptr<Widget> hold = focus_;
  std::shared_ptr<Widget> root = root_;
  if (hold && hold->Grabbing() && key.Is(Key::Kind::Esc)) {
    hold->Dispatch(key);
    return;
  }
  std::optional<Key> k = key;
  if (capture_) {
    k = capture_(key);
    if (!k) return;
  }
  if (hold) hold->Dispatch(*k);
}

void App::RunPending() {
  std::vector<Event> events;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The queue is swapped out under the lock, so handlers can queue new events without waiting on
    // the mutex. Those new events run in the next round.
    events.swap(queue_);
  }
  for (Event& e : events) {
    if (e.key) {
      HandleKey(*e.key);
    } else if (e.fn) {
      e.fn();
    }
  }
  auto now = std::chrono::steady_clock::now();
  std::vector<Timer> due;
  // Due timers are taken out of the list before they run, so a timer that adds a timer does not
  // disturb this loop. The added one runs in a later round.
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->due <= now) {
      due.push_back(std::move(*it));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  for (Timer& t : due) t.fn();
}

void App::Draw() {
  screen_.Clear();
  // The cursor is hidden every frame unless a focused field sets it while drawing.
  screen_.SetCursor(-1, -1);
  if (root_) root_->Draw(screen_, Rect{0, 0, screen_.Width(), screen_.Height()});
  screen_.Show();
}

Error App::Run() {
  stopped_ = false;
  while (!stopped_) {
    Draw();
    // The wait is at most 100 ms, shorter when a timer is due sooner, and zero once one is
    // overdue. A key is handled before the pending events, and after Stop the pending events are
    // not run.
    auto timeout = std::chrono::milliseconds(100);
    auto now = std::chrono::steady_clock::now();
    for (const Timer& t : timers_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now);
      timeout = std::max(std::chrono::milliseconds(0), std::min(timeout, left));
    }
    if (std::optional<Key> key = screen_.PollKey(timeout)) HandleKey(*key);
    if (!stopped_) RunPending();
  }
  return Error();
}

}  // namespace quarn::gui

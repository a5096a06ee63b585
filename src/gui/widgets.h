// The editor's widget layer: one-row tag lines, forms of labelled items (input
// fields, drop-downs, check boxes, text lines) with buttons, focus order and
// scrolling, a modal dialog, a column layout, named pages, and the application
// loop with its key handling, event queue and one-shot timers. Everything draws
// onto a Screen (screen.h), so tests drive the same widgets on an in-memory grid.
//
// Widgets are created with std::make_shared; the application keeps the focused
// widget alive while a key is being handled, and a form keeps the items it
// removed alive until its next key or frame, so a callback may rebuild the form
// (or close the dialog) that called it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "gui/lineEditor.h"
#include "gui/markup.h"
#include "gui/screen.h"

namespace quarn::gui {

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// What an input capture does with a key: passes it on (possibly changed) or eats it.
using InputCapture = std::function<std::optional<Key>(const Key&)>;

class Widget : public std::enable_shared_from_this<Widget> {
 public:
  virtual ~Widget() = default;
  virtual void Draw(Screen& screen, Rect area) = 0;
  // Handles a key that reached this widget; returns whether it was used.
  virtual bool HandleKey(const Key& key) {
    (void)key;
    return false;
  }
  virtual void SetFocus(bool on) { focused_ = on; }
  bool HasFocus() const { return focused_; }
  // Whether the widget holds the keyboard for now (an open option list): Esc then
  // goes to it before the application's input capture.
  virtual bool Grabbing() const { return false; }
  // The rows the widget would take at `width` columns (a Column row sized by its widget).
  virtual int PreferredHeight(int width) const {
    (void)width;
    return 1;
  }
  // Runs before the widget's own handling while it has the focus.
  void SetInputCapture(InputCapture capture) { capture_ = std::move(capture); }
  // The input capture, then the widget's own handling.
  bool Dispatch(const Key& key);

 protected:
  bool focused_ = false;
  InputCapture capture_;
};

// A one-row text with colour tags, left-aligned or centred, on a background.
class TextView : public Widget {
 public:
  explicit TextView(std::string text = "") : text_(std::move(text)) {}
  void SetText(std::string text) { text_ = std::move(text); }
  const std::string& Text() const { return text_; }
  void SetCentered(bool on) { centered_ = on; }
  void SetStyle(const Style& style) { style_ = style; }
  void SetDynamicColors(bool on) { tags_ = on; }
  // A text wider than the view goes on over further rows (left-aligned), as many
  // as the view has.
  void SetWrap(bool on) { wrap_ = on; }
  bool Wraps() const { return wrap_; }
  int PreferredHeight(int width) const override;
  void Draw(Screen& screen, Rect area) override;

 private:
  std::string text_;
  bool centered_ = false;
  bool tags_ = true;
  bool wrap_ = false;
  Style style_;
};

// Colours shared by the items of a form.
struct FormStyles {
  Style label = Style{}.Fg(colors::Yellow);
  Style focusedLabel = Style{}.Fg(colors::Black).Bg(colors::Yellow);
  Style field = Style{}.Fg(colors::White).Bg(Color::RGB(0x0000FF));
  Style button = Style{}.Fg(colors::White).Bg(Color::RGB(0x0000FF));
  Style focusedButton = Style{}.Fg(Color::RGB(0x0000FF)).Bg(colors::White);
  Style border = Style{}.Fg(colors::White);
  Style title = Style{}.Fg(colors::White);
};

// One row of a form: a label and, for the focusable kinds, a field after it.
class FormItem {
 public:
  enum class Outcome { Ignored, Handled, Next, Previous };
  explicit FormItem(std::string label) : label_(std::move(label)) {}
  virtual ~FormItem() = default;
  const std::string& Label() const { return label_; }
  virtual bool Focusable() const { return true; }
  // Draws the field part at (x, y), `width` columns wide.
  virtual void DrawField(Screen& screen, int x, int y, int width, bool focused, const FormStyles& styles) = 0;
  // Draws what lies over the rest of the form (an open option list); nothing by default.
  virtual void DrawOverlay(Screen& screen, int x, int y, Rect bounds) {
    (void)screen, (void)x, (void)y, (void)bounds;
  }
  virtual Outcome HandleKey(const Key& key) = 0;
  // Whether the item takes every key itself for now (an open option list).
  virtual bool Grabbing() const { return false; }
  virtual void Blur() {}

 private:
  std::string label_;
};

// A read-only row showing only its label; focus passes over it.
class TextLine : public FormItem {
 public:
  using FormItem::FormItem;
  bool Focusable() const override { return false; }
  void DrawField(Screen&, int, int, int, bool, const FormStyles&) override {}
  Outcome HandleKey(const Key&) override { return Outcome::Ignored; }
};

// A text input on our own line editor: the value as typed, a placeholder shown
// while it is empty, an optional mask character, and a callback at every change.
class InputField : public FormItem {
 public:
  InputField(std::string label, std::string value) : FormItem(std::move(label)), editor_(value) {}
  std::string Text() const { return editor_.Text(); }
  // Replaces the text (the change callback runs when the text differs).
  void SetText(const std::string& text);
  void SetPlaceholder(std::string text) { placeholder_ = std::move(text); }
  const std::string& Placeholder() const { return placeholder_; }
  void SetPlaceholderStyle(const Style& style) { placeholderStyle_ = style; }
  void SetMaskCharacter(char32_t mask) { mask_ = mask; }
  char32_t MaskCharacter() const { return mask_; }
  // A fixed field width in columns; 0 takes the rest of the row.
  void SetFieldWidth(int width) { fieldWidth_ = width; }
  int FieldWidth() const { return fieldWidth_; }
  void SetChangedFunc(std::function<void(const std::string&)> fn) { changed_ = std::move(fn); }
  void DrawField(Screen& screen, int x, int y, int width, bool focused, const FormStyles& styles) override;
  Outcome HandleKey(const Key& key) override;

 private:
  LineEditor editor_;
  std::string placeholder_;
  Style placeholderStyle_ = Style{}.Fg(colors::DarkGray);
  char32_t mask_ = 0;
  int fieldWidth_ = 0;
  std::function<void(const std::string&)> changed_;
};

// A choice among options, opened with Enter, Space or Down.
class DropDown : public FormItem {
 public:
  using SelectedFunc = std::function<void(const std::string& option, int index)>;
  DropDown(std::string label, std::vector<std::string> options)
      : FormItem(std::move(label)), options_(std::move(options)) {}
  const std::vector<std::string>& Options() const { return options_; }
  int Current() const { return current_; }
  // Chooses option `index` and runs the selection callback with it.
  void SetCurrentOption(int index);
  void SetSelectedFunc(SelectedFunc fn) { selected_ = std::move(fn); }
  bool HasSelectedFunc() const { return static_cast<bool>(selected_); }
  // The option list's look: its background, the options, the highlighted option.
  void SetListStyles(const Style& background, const Style& option, const Style& highlighted);
  const Style& ListOptionStyle() const { return listOption_; }
  const Style& ListHighlightStyle() const { return listHighlight_; }
  const Style& ListBackground() const { return listBackground_; }
  bool IsOpen() const { return open_; }
  void DrawField(Screen& screen, int x, int y, int width, bool focused, const FormStyles& styles) override;
  void DrawOverlay(Screen& screen, int x, int y, Rect bounds) override;
  Outcome HandleKey(const Key& key) override;
  bool Grabbing() const override { return open_; }
  void Blur() override { open_ = false; }

 private:
  std::vector<std::string> options_;
  int current_ = -1;
  int highlight_ = 0;
  bool open_ = false;
  SelectedFunc selected_;
  Style listBackground_ = Style{}.Bg(colors::White);
  Style listOption_ = Style{}.Fg(colors::Black).Bg(colors::White);
  Style listHighlight_ = Style{}.Fg(colors::White).Bg(Color::RGB(0x0000FF));
};

// A switch toggled with Space or Enter.
class Checkbox : public FormItem {
 public:
  Checkbox(std::string label, bool checked) : FormItem(std::move(label)), checked_(checked) {}
  bool Checked() const { return checked_; }
  void SetChecked(bool on);
  void SetChangedFunc(std::function<void(bool)> fn) { changed_ = std::move(fn); }
  void DrawField(Screen& screen, int x, int y, int width, bool focused, const FormStyles& styles) override;
  Outcome HandleKey(const Key& key) override;

 private:
  bool checked_;
  std::function<void(bool)> changed_;
};

class Button {
 public:
  Button(std::string label, std::function<void()> selected)
      : label_(std::move(label)), selected_(std::move(selected)) {}
  const std::string& Label() const { return label_; }
  void Press() {
    if (selected_) selected_();
  }

 private:
  std::string label_;
  std::function<void()> selected_;
};

// Labelled items, one per row, then the buttons (flowing left to right, wrapping).
// Tab and Down move the focus forward over the focusable items and buttons, Backtab
// and Up backward, wrapping at the ends; the form scrolls to keep the focus in view.
class Form : public Widget {
 public:
  Form() = default;
  InputField& AddInputField(const std::string& label, const std::string& value);
  // Adds a drop-down; with a callback, the callback runs at once with the initial choice.
  DropDown& AddDropDown(const std::string& label, std::vector<std::string> options, int initial,
                        DropDown::SelectedFunc selected);
  Checkbox& AddCheckbox(const std::string& label, bool checked, std::function<void(bool)> changed);
  TextLine& AddTextLine(const std::string& label);
  Button& AddButton(const std::string& label, std::function<void()> selected);
  // Removes every item (and the buttons too when asked); the focus goes back to 0.
  void Clear(bool includeButtons);
  void ClearButtons();

  int ItemCount() const { return static_cast<int>(items_.size()); }
  FormItem* ItemAt(int index) const;
  int ButtonCount() const { return static_cast<int>(buttons_.size()); }
  Button* ButtonAt(int index) const;
  // The index of the first focusable item labelled `label`, or -1.
  int FocusableIndexOf(const std::string& label) const;
  // Focus on element `index`: items first, then the buttons.
  void SetFocusIndex(int index);
  // The focused item's index (or -1) and the focused button's index (or -1).
  std::pair<int, int> FocusedItemIndex() const;

  void SetBorder(bool on) { border_ = on; }
  void SetTitle(std::string title) { title_ = std::move(title); }
  const std::string& Title() const { return title_; }
  FormStyles& Styles() { return styles_; }

  void Draw(Screen& screen, Rect area) override;
  bool HandleKey(const Key& key) override;
  void SetFocus(bool on) override;
  bool Grabbing() const override;
  // The first row shown (for tests of scrolling).
  int ScrollOffset() const { return scroll_; }

 private:
  template <class T>
  T& Add(std::unique_ptr<T> item);
  int ElementCount() const { return ItemCount() + ButtonCount(); }
  bool ElementFocusable(int index) const;
  void Move(int step);
  void BlurAll();

  std::vector<std::unique_ptr<FormItem>> items_;
  std::vector<std::unique_ptr<Button>> buttons_;
  std::vector<std::unique_ptr<FormItem>> removedItems_;
  std::vector<std::unique_ptr<Button>> removedButtons_;
  int focus_ = 0;
  int scroll_ = 0;
  bool border_ = false;
  std::string title_;
  FormStyles styles_;
};

// A centred box with a message and a row of buttons; Tab, Right, Backtab and Left
// move between the buttons, Enter chooses one.
class Modal : public Widget {
 public:
  explicit Modal(std::string text) : text_(std::move(text)) {}
  void AddButtons(const std::vector<std::string>& labels);
  void SetDoneFunc(std::function<void(int index, const std::string& label)> fn) { done_ = std::move(fn); }
  void SetButtonStyles(const Style& normal, const Style& focused) {
    buttonStyle_ = normal;
    focusedButtonStyle_ = focused;
  }
  void SetBackground(const Style& style) { background_ = style; }
  int FocusedButton() const { return focus_; }
  const std::vector<std::string>& Buttons() const { return buttons_; }
  void Draw(Screen& screen, Rect area) override;
  bool HandleKey(const Key& key) override;

 private:
  std::string text_;
  std::vector<std::string> buttons_;
  int focus_ = 0;
  std::function<void(int, const std::string&)> done_;
  Style buttonStyle_ = Style{}.Fg(colors::White).Bg(colors::DarkGray);
  Style focusedButtonStyle_ = Style{}.Fg(colors::Black).Bg(colors::Yellow).Bold().Underline();
  Style background_ = Style{}.Fg(colors::White).Bg(Color::RGB(0x0000FF));
};

// Rows stacked top to bottom: each of a fixed height, 0 to share what is left, or
// kWidgetHeight to take what its widget prefers (at most four rows).
class Column : public Widget {
 public:
  static constexpr int kWidgetHeight = -1;
  void AddItem(std::shared_ptr<Widget> widget, int fixedHeight);
  // Replaces the widget of row `index` (nullptr leaves the row empty).
  void SetItem(int index, std::shared_ptr<Widget> widget);
  std::shared_ptr<Widget> ItemAt(int index) const;
  void Draw(Screen& screen, Rect area) override;

 private:
  struct Row {
    std::shared_ptr<Widget> widget;
    int height;
  };
  std::vector<Row> rows_;
};

// Named pages drawn in the order added; each visible page covers the whole area.
class Pages : public Widget {
 public:
  void AddPage(const std::string& name, std::shared_ptr<Widget> widget, bool visible);
  void RemovePage(const std::string& name);
  void ShowPage(const std::string& name);
  void HidePage(const std::string& name);
  bool HasPage(const std::string& name) const;
  bool IsVisible(const std::string& name) const;
  void Draw(Screen& screen, Rect area) override;

 private:
  struct Page {
    std::string name;
    std::shared_ptr<Widget> widget;
    bool visible;
  };
  std::vector<Page> pages_;
};

// The application loop. Keys pass the application's input capture first, then go
// to the focused widget; Esc goes straight to a focused widget that is grabbing.
// Other threads hand work to the loop through QueueKey and QueueUpdate; AfterFunc
// runs a function once on the loop after a delay.
class App {
 public:
  explicit App(Screen& screen) : screen_(screen) {}
  Screen& GetScreen() { return screen_; }
  void SetRoot(std::shared_ptr<Widget> root) { root_ = std::move(root); }
  void SetFocus(const std::shared_ptr<Widget>& widget);
  void SetFocus(Widget& widget) { SetFocus(widget.shared_from_this()); }
  Widget* Focused() const { return focus_.get(); }
  void SetInputCapture(InputCapture capture) { capture_ = std::move(capture); }

  // Safe from any thread.
  void QueueKey(const Key& key);
  void QueueUpdate(std::function<void()> fn);
  // Loop thread only.
  void AfterFunc(std::chrono::milliseconds delay, std::function<void()> fn);

  // Draws and handles keys, queued events and timers until Stop.
  Error Run();
  void Stop();
  bool Stopped() const { return stopped_; }

  // One key through the capture and the focused widget (what the loop does per key).
  void HandleKey(const Key& key);
  // Runs the queued events and the timers that are due.
  void RunPending();
  void Draw();

 private:
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::function<void()> fn;
  };
  struct Event {
    std::optional<Key> key;
    std::function<void()> fn;
  };
  Screen& screen_;
  std::shared_ptr<Widget> root_;
  std::shared_ptr<Widget> focus_;
  InputCapture capture_;
  std::mutex mu_;
  std::vector<Event> queue_;
  std::vector<Timer> timers_;
  bool stopped_ = false;
};

}  // namespace quarn::gui

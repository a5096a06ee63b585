/*
 * Tests the terminal widget toolkit against MemoryScreen, an in-memory screen whose rows, cell
 * styles and frame count are read back. LineEditor edits text by code point and computes the
 * window of text that fits a field. The markup functions turn [fg:bg:flags] tags into styled runs.
 * Form lays out labelled items, moves focus with Tab and Backtab across fields and buttons, and
 * scrolls to keep the focus visible. App passes each key through input captures to the focused
 * widget, runs timers and queued work in Run, and draws the root widget.
 */
#include <gtest/gtest.h>

#include <thread>

#include "gui/lineEditor.h"
#include "gui/markup.h"
#include "gui/screen.h"
#include "gui/widgets.h"

namespace quarn::gui {
namespace {

using K = Key::Kind;

// Produces one Char key per decoded code point, so "€" is one key rather than three bytes.
std::vector<Key> Typed(std::string_view text) {
  std::vector<Key> keys;
  for (char32_t r : DecodeUtf8(text)) keys.push_back(Key::Char(r));
  return keys;
}

// The cursor counts code points: "añ€😀" is ten bytes but leaves the cursor at 4. Ctrl+U at cursor
// 10 of "hello world" keeps only "d". Ctrl+W at the end of "ssh user  " removes the trailing
// blanks and the word, leaving "ssh ". Of the direction and separator controls, only U+200F
// survives typing.
TEST(LineEditorTest, EditingKeysOnCodePoints) {
  struct Case {
    const char* name;
    std::string start;
    std::vector<Key> keys;
    std::string want;
    size_t cursor;
  };
  const std::vector<Case> cases = {
      {"typing multibyte", "", Typed("añ€😀"), "añ€😀", 4},
      {"backspace removes one code point", "añ€😀", {Key::Of(K::Backspace)}, "añ€", 3},
      {"insert in the middle", "ac", {Key::Of(K::Left), Key::Char(U'é')}, "aéc", 2},
      {"delete at cursor", "abc", {Key::Of(K::Home), Key::Of(K::Delete)}, "bc", 0},
      {"backspace at start does nothing", "ab", {Key::Of(K::Home), Key::Of(K::Backspace)}, "ab", 0},
      {"ctrl+u deletes to start", "hello world", {Key::Of(K::Left), Key::CtrlKey('u')}, "d", 0},
      {"ctrl+k deletes to end", "hello", {Key::CtrlKey('a'), Key::Of(K::Right), Key::CtrlKey('k')}, "h", 1},
      {"ctrl+w deletes a word", "ssh user  ", {Key::CtrlKey('w')}, "ssh ", 4},
      {"blanks are kept as typed", "", Typed("  a  "), "  a  ", 5},
      {"separators and direction controls are not typed", "",
       Typed("a\u202e"
             "b\u2028"
             "c\u2066\u2069\u200f"),
       "abc\u200f", 4},
  };
  for (const Case& c : cases) {
    LineEditor e(c.start);
    bool changed = false;
    for (const Key& k : c.keys) e.HandleKey(k, &changed);
    EXPECT_EQ(e.Text(), c.want) << c.name;
    EXPECT_EQ(e.Cursor(), c.cursor) << c.name;
  }
  // HandleKey returns whether it consumed the key. Ctrl+S and Tab are left to the caller. Left is
  // consumed, and because it only moves the cursor, changed is written false, not just left at its
  // starting true.
  LineEditor e("x");
  bool changed = true;
  EXPECT_FALSE(e.HandleKey(Key::CtrlKey('s'), &changed));
  EXPECT_FALSE(e.HandleKey(Key::Of(K::Tab), &changed));
  EXPECT_TRUE(e.HandleKey(Key::Of(K::Left), &changed));
  EXPECT_FALSE(changed);
}

// Visible(width, mask) shows one column fewer than the width when the cursor is at the end. For
// example, ten characters in width 5 show "ghij" with the cursor at column 4.
TEST(LineEditorTest, VisibleWindowFollowsTheCursor) {
  LineEditor e("abcdefghij");
  LineEditor::View v = e.Visible(5, 0);
  EXPECT_EQ(v.text, "ghij");  // the cursor at the end needs a free column
  EXPECT_EQ(v.cursorColumn, 4);
  // A null changed pointer is accepted.
  for (int i = 0; i < 10; ++i) e.HandleKey(Key::Of(K::Left), nullptr);
  v = e.Visible(5, 0);
  EXPECT_EQ(v.text, "abcde");
  EXPECT_EQ(v.cursorColumn, 0);
  // Moving right inside the window does not scroll it.
  e.HandleKey(Key::Of(K::Right), nullptr);
  e.HandleKey(Key::Of(K::Right), nullptr);
  EXPECT_EQ(e.Visible(5, 0).text, "abcde");

  // Fourteen columns do not fit in width 7, so the window keeps the last three wide characters
  // (six columns) and puts the cursor in column 6.
  LineEditor wide("日本語テキスト");  // 7 wide characters, 14 columns
  v = wide.Visible(7, 0);
  EXPECT_EQ(v.text, "キスト");
  EXPECT_EQ(v.cursorColumn, 6);
  LineEditor secret("pässwörd");
  // The mask gives one '*' per code point: eight stars for this ten-byte text, with the cursor at
  // column 8.
  v = secret.Visible(20, U'*');
  EXPECT_EQ(v.text, "********");
  EXPECT_EQ(v.cursorColumn, 8);
}

// Tags set the foreground, background and flags ("b" is bold), and "-" resets a field to the base
// style. The four runs are "Tab", ":fields ", "x" and "y[nope]". Text that is not a known tag,
// such as "[nope]" or "[ + Add Host ]", stays as literal text.
TEST(MarkupTest, TagsSetAndResetStyles) {
  Style base = Style{}.Bg(colors::DarkBlue);
  std::vector<StyledText> runs = ParseTags("[yellow]Tab[white]:fields [red:black:b]x[-:-:-]y[nope]", base);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].text, "Tab");
  EXPECT_EQ(runs[0].style.fg, colors::Yellow);
  EXPECT_EQ(runs[0].style.bg, colors::DarkBlue);
  EXPECT_EQ(runs[2].style.fg, colors::Red);
  EXPECT_EQ(runs[2].style.bg, colors::Black);
  EXPECT_TRUE(runs[2].style.bold);
  EXPECT_EQ(runs[3].style, base);
  EXPECT_EQ(runs[3].text, "y[nope]");  // no tag: shown as it stands
  EXPECT_EQ(StripTags("[green]Check passed[-:-:-] [ + Add Host ]"), "Check passed [ + Add Host ]");
  // Hex colour codes match regardless of letter case, and an unknown name tests false.
  EXPECT_EQ(ColorByName("#A9a9A9"), colors::DarkGray);
  EXPECT_FALSE(ColorByName("notacolor"));
}

// Keys() handles every key and then draws once, so screen reads show the state after the last key.
class FormTest : public ::testing::Test {
 protected:
  FormTest() : screen_(60, 12), app_(screen_) {
    form_ = std::make_shared<Form>();
    form_->SetBorder(true);
    form_->SetTitle(" test: ");
    app_.SetRoot(form_);
  }
  void Keys(const std::vector<Key>& keys) {
    for (const Key& k : keys) app_.HandleKey(k);
    app_.Draw();
  }
  MemoryScreen screen_;
  App app_;
  std::shared_ptr<Form> form_;
};

// The placeholder is drawn in dark gray only while the field is empty. The changed callback fires
// once per typed code point, Enter moves focus to the next field, and the mask hides every
// character of the secret.
TEST_F(FormTest, InputFieldPlaceholderMaskAndChanges) {
  std::vector<std::string> changes;
  InputField& name = form_->AddInputField("name:", "");
  name.SetPlaceholder("your name");
  name.SetChangedFunc([&](const std::string& t) { changes.push_back(t); });
  InputField& secret = form_->AddInputField("secret:", "");
  secret.SetMaskCharacter(U'*');
  InputField& filled = form_->AddInputField("filled:", "value");
  filled.SetPlaceholder("never shown");
  app_.SetFocus(form_);
  app_.Draw();
  int row = screen_.FindRow("name:");
  ASSERT_GE(row, 0);
  EXPECT_NE(screen_.Row(row).find("your name"), std::string::npos);
  int col = static_cast<int>(screen_.Row(row).find("your name"));
  EXPECT_EQ(screen_.StyleAt(col, row).fg, colors::DarkGray);
  EXPECT_EQ(screen_.FindRow("never shown"), -1);

  Keys(Typed("Zoë"));
  EXPECT_EQ(name.Text(), "Zoë");
  EXPECT_EQ(changes, (std::vector<std::string>{"Z", "Zo", "Zoë"}));
  EXPECT_EQ(screen_.FindRow("your name"), -1);
  Keys({Key::Of(K::Backspace), Key::Of(K::Backspace), Key::Of(K::Backspace)});
  EXPECT_EQ(name.Text(), "");
  EXPECT_NE(screen_.FindRow("your name"), -1);  // empty again: the hint is back

  Keys({Key::Of(K::Enter)});  // Enter moves on to the next field
  Keys(Typed("s3cr€t"));
  EXPECT_EQ(secret.Text(), "s3cr€t");
  EXPECT_NE(screen_.Row(screen_.FindRow("secret:")).find("******"), std::string::npos);
  EXPECT_EQ(screen_.FindRow("s3cr"), -1);
}

// With a field width of 8, the 13-character value shows only its last seven characters plus the
// cursor column. Home scrolls back to the start.
TEST_F(FormTest, LongValueScrollsInsideItsField) {
  InputField& f = form_->AddInputField("v:", "");
  f.SetFieldWidth(8);
  app_.SetFocus(form_);
  Keys(Typed("0123456789abc"));
  int row = screen_.FindRow("v:");
  EXPECT_NE(screen_.Row(row).find("6789abc"), std::string::npos);
  EXPECT_EQ(screen_.Row(row).find("012"), std::string::npos);
  EXPECT_EQ(f.Text(), "0123456789abc");
  Keys({Key::Of(K::Home)});
  EXPECT_NE(screen_.Row(row).find("01234567"), std::string::npos);
}

// AddDropDown calls the callback at once with the initial index 1. Enter opens the list, Down
// highlights the next entry in the selected style (green background), and Enter picks it and
// closes the list. A null callback is allowed.
TEST_F(FormTest, DropDownRunsItsCallbackForTheInitialChoiceAndOnSelection) {
  std::vector<int> picked;
  DropDown& d = form_->AddDropDown("role:", {"0 - basic", "1 - front", "2 - back"}, 1,
                                   [&](const std::string&, int i) { picked.push_back(i); });
  EXPECT_EQ(picked, std::vector<int>{1});
  d.SetListStyles(Style{}.Bg(colors::Black), Style{}.Fg(colors::White).Bg(colors::Black),
                  Style{}.Fg(colors::Black).Bg(colors::Green).Bold());
  app_.SetFocus(form_);
  Keys({Key::Of(K::Enter)});
  EXPECT_TRUE(d.IsOpen());
  int row = screen_.FindRow("2 - back");
  ASSERT_GE(row, 0);
  Keys({Key::Of(K::Down)});
  int col = static_cast<int>(screen_.Row(row).find("2 - back"));
  EXPECT_EQ(screen_.StyleAt(col, row).bg, colors::Green);
  Keys({Key::Of(K::Enter)});
  EXPECT_FALSE(d.IsOpen());
  EXPECT_EQ(d.Current(), 2);
  EXPECT_EQ(picked, (std::vector<int>{1, 2}));
  EXPECT_NE(screen_.Row(screen_.FindRow("role:")).find("2 - back"), std::string::npos);

  DropDown& quiet = form_->AddDropDown("quiet:", {"a", "b"}, 0, nullptr);
  EXPECT_EQ(quiet.Current(), 0);
}

// Text lines never take focus, so SetFocusIndex(0) lands on item 1. FocusedItemIndex gives (item,
// -1) for an item and (-1, button) for a button. Tab runs from the items to the buttons and wraps
// back to the first item, and Backtab wraps the other way. FocusableIndexOf gives -1 for a text
// line.
TEST_F(FormTest, FocusSkipsTextLinesAndWrapsThroughButtons) {
  form_->AddTextLine("header:");
  form_->AddInputField("a:", "");
  form_->AddTextLine("  section:");
  bool toggled = false;
  form_->AddCheckbox("b:", false, [&](bool on) { toggled = on; });
  int pressed = 0;
  form_->AddButton("[ + Add ]", [&] { ++pressed; });
  app_.SetFocus(form_);
  form_->SetFocusIndex(0);
  EXPECT_EQ(form_->FocusedItemIndex(), std::make_pair(1, -1));
  Keys({Key::Of(K::Tab)});
  EXPECT_EQ(form_->FocusedItemIndex(), std::make_pair(3, -1));
  Keys({Key::Char(U' ')});
  EXPECT_TRUE(toggled);
  Keys({Key::Of(K::Tab)});
  EXPECT_EQ(form_->FocusedItemIndex(), std::make_pair(-1, 0));
  Keys({Key::Of(K::Enter)});
  EXPECT_EQ(pressed, 1);
  Keys({Key::Of(K::Tab)});
  EXPECT_EQ(form_->FocusedItemIndex(), std::make_pair(1, -1));
  Keys({Key::Of(K::Backtab)});
  EXPECT_EQ(form_->FocusedItemIndex(), std::make_pair(-1, 0));
  EXPECT_EQ(form_->FocusableIndexOf("b:"), 3);
  EXPECT_EQ(form_->FocusableIndexOf("header:"), -1);
}

// Twenty fields and a button do not fit in 12 rows, so the form scrolls. After 15 Tabs, f15 is
// visible and f0 has scrolled out. Wrapping from the button back to f0 resets the offset to 0.
TEST_F(FormTest, ScrollsToKeepTheFocusVisible) {
  for (int i = 0; i < 20; ++i) form_->AddInputField("f" + std::to_string(i) + ":", "");
  form_->AddButton("[ done ]", nullptr);
  app_.SetFocus(form_);
  app_.Draw();
  EXPECT_EQ(form_->ScrollOffset(), 0);
  EXPECT_EQ(screen_.FindRow("f15:"), -1);
  for (int i = 0; i < 15; ++i) app_.HandleKey(Key::Of(K::Tab));
  app_.Draw();
  EXPECT_NE(screen_.FindRow("f15:"), -1);
  EXPECT_EQ(screen_.FindRow("f0:"), -1);
  app_.HandleKey(Key::Of(K::Backtab));  // from f15 back to f14
  app_.HandleKey(Key::Of(K::Tab));
  app_.HandleKey(Key::Of(K::Tab));
  app_.HandleKey(Key::Of(K::Tab));
  app_.HandleKey(Key::Of(K::Tab));
  app_.HandleKey(Key::Of(K::Tab));
  app_.HandleKey(Key::Of(K::Tab));  // the button
  app_.Draw();
  EXPECT_NE(screen_.FindRow("[ done ]"), -1);
  app_.HandleKey(Key::Of(K::Tab));  // wraps to f0
  app_.Draw();
  EXPECT_EQ(form_->ScrollOffset(), 0);
  EXPECT_NE(screen_.FindRow("f0:"), -1);
}

// The selection callback clears and rebuilds the very form that is handling the key. Afterwards
// the form must hold the two new items, with Tab reaching the new input field. The cast relies on
// item 0 being the drop-down just added.
TEST_F(FormTest, CallbackMayRebuildItsOwnForm) {
  std::function<void()> build = [&] {
    form_->Clear(true);
    form_->AddDropDown("mode:", {"one", "two"}, 0, nullptr);
    form_->AddInputField("x:", "");
    form_->ItemAt(0);
    static_cast<DropDown*>(form_->ItemAt(0))->SetSelectedFunc([&](const std::string&, int) { build(); });
  };
  build();
  app_.SetFocus(form_);
  Keys({Key::Of(K::Enter), Key::Of(K::Down), Key::Of(K::Enter)});
  EXPECT_EQ(form_->ItemCount(), 2);
  Keys({Key::Of(K::Tab)});
  EXPECT_EQ(form_->FocusedItemIndex(), std::make_pair(1, -1));
}

// Run processes a 20 ms timer that queues Tab, which moves the modal's focus from OK to Cancel.
// After 200 ms, another thread queues an update and Enter. The frame count is read inside
// QueueUpdate rather than directly from that thread. The done callback removes the page and stops
// the loop, so Run returns a nil status and the main page is drawn with its tag stripped.
TEST(AppTest, QueuedKeysTimersPagesAndModal) {
  MemoryScreen screen(50, 10);
  App app(screen);
  auto pages = std::make_shared<Pages>();
  auto main = std::make_shared<TextView>("[yellow]main page");
  pages->AddPage("main", main, true);
  app.SetRoot(pages);

  auto modal = std::make_shared<Modal>("Exit without saving?\nAny unsaved changes will be lost.");
  modal->AddButtons({"OK", "Cancel"});
  std::string chosen;
  modal->SetDoneFunc([&](int, const std::string& label) {
    chosen = label;
    pages->RemovePage("confirm-exit");
    app.Stop();
  });
  pages->AddPage("confirm-exit", modal, true);
  app.SetFocus(modal);
  app.AfterFunc(std::chrono::milliseconds(20), [&] { app.QueueKey(Key::Of(K::Tab)); });
  int frames = 0;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    app.QueueUpdate([&] { frames = screen.Frames(); });
    app.QueueKey(Key::Of(K::Enter));
  });
  ASSERT_TRUE(app.Run().IsNil());
  t.join();
  EXPECT_EQ(chosen, "Cancel");
  EXPECT_GT(frames, 0);
  EXPECT_FALSE(pages->HasPage("confirm-exit"));
  app.Draw();
  EXPECT_EQ(screen.Row(0), "main page");
}

TEST(AppTest, ModalShowsTextAndFocusedButton) {
  MemoryScreen screen(60, 12);
  App app(screen);
  auto modal = std::make_shared<Modal>("Exit without saving?\nAny unsaved changes will be lost.");
  modal->AddButtons({"OK", "Cancel"});
  app.SetRoot(modal);
  app.SetFocus(modal);
  app.Draw();
  int row = screen.FindRow("Exit without saving?");
  ASSERT_GE(row, 0);
  EXPECT_EQ(screen.FindRow("Any unsaved changes will be lost."), row + 1);
  int brow = screen.FindRow("OK");
  int col = static_cast<int>(screen.Row(brow).find("OK"));
  // StyleAt takes a screen column, so the byte offset of "OK" is converted to a column with
  // TextWidth of the text before it.
  Style okStyle = screen.StyleAt(TextWidth(screen.Row(brow).substr(0, col)), brow);
  EXPECT_EQ(okStyle.bg, colors::Yellow);
  EXPECT_TRUE(okStyle.bold && okStyle.underline);
}

// A wrapping status line takes the rows its text needs (at most four) from the
// shared rows above it and shows the whole text; a short text keeps one row.
TEST(AppTest, WrappingLineTakesTheRowsItsTextNeeds) {
  MemoryScreen screen(20, 8);
  auto status = std::make_shared<TextView>("[yellow]Left out: [white]host_info of 2 hosts, permissions");
  status->SetWrap(true);
  auto column = std::make_shared<Column>();
  column->AddItem(std::make_shared<TextView>("top"), 1);
  // A null item with size 0 fills the rows the others leave, which pushes the status line to the
  // bottom: rows 5 to 7 for three wrapped lines.
  column->AddItem(nullptr, 0);
  column->AddItem(status, Column::kWidgetHeight);
  column->Draw(screen, Rect{0, 0, 20, 8});
  EXPECT_EQ(screen.Row(5), "Left out: host_info");
  EXPECT_EQ(screen.Row(6), "of 2 hosts, permissi");
  EXPECT_EQ(screen.Row(7), "ons");
  EXPECT_EQ(screen.StyleAt(0, 5).fg, colors::Yellow);
  status->SetText("short");
  screen.Clear();
  column->Draw(screen, Rect{0, 0, 20, 8});
  EXPECT_EQ(screen.FindRow("short"), 7);
  // Without wrapping, the same text keeps one row and is cut at the 20-column width.
  status->SetWrap(false);
  status->SetText("[yellow]Left out: [white]host_info of 2 hosts, permissions");
  screen.Clear();
  column->Draw(screen, Rect{0, 0, 20, 8});
  EXPECT_EQ(screen.Row(7), "Left out: host_info");
}

// The App capture counts Ctrl+S and swallows it by returning nullopt, so the key never reaches the
// field. The form's capture rewrites 'x' as 'y' before the field sees it, so the field holds just
// "y".
TEST(AppTest, InputCaptureRunsBeforeTheFocusedWidget) {
  MemoryScreen screen(40, 5);
  App app(screen);
  auto form = std::make_shared<Form>();
  InputField& f = form->AddInputField("a:", "");
  app.SetRoot(form);
  app.SetFocus(form);
  int saves = 0;
  app.SetInputCapture([&](const Key& k) -> std::optional<Key> {
    if (k.IsCtrl('s')) {
      ++saves;
      return std::nullopt;
    }
    return k;
  });
  form->SetInputCapture([](const Key& k) -> std::optional<Key> {
    if (k == Key::Char(U'x')) return Key::Char(U'y');
    return k;
  });
  app.HandleKey(Key::Char(U'x'));
  app.HandleKey(Key::CtrlKey('s'));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(f.Text(), "y");
}

}  // namespace
}  // namespace quarn::gui

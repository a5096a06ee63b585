/*
 * Checks KeyDecoder, which turns incoming characters into keys. Terminal sequences it has no use
 * for are dropped whole while the typing around them survives, and known cursor and editing
 * sequences still decode. A pause or an already-decoded key ends an open sequence, and no sequence
 * runs past kMaxSequenceLength characters. Decode drives the decoder through Char, Pause and
 * DecodedKey and renders the keys it emits as one string to compare.
 */
#include "gui/keyDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::gui {
namespace {

using K = Key::Kind;

// The keys of `input` as one string: typed characters as themselves, other keys
// in angle brackets. A '|' in the input is a pause, "{Up}" a key the terminal
// description decoded ("{Resize}" too), "{?}" one the editor has no use for.
std::string Decode(const std::string& input) {
  // A fresh decoder per input keeps any state from leaking between cases.
  KeyDecoder d;
  std::string out;
  // A call may yield no key, for example in the middle of a sequence.
  auto put = [&](std::optional<Key> k) {
    if (!k) return;
    switch (k->kind) {
      case K::Rune:
        out += EncodeUtf8(k->rune);
        return;
      case K::Ctrl:
        // A Ctrl key carries its letter in rune: byte 0x13 renders as <C-s> in the table below.
        out += "<C-" + std::string(1, static_cast<char>(k->rune)) + ">";
        return;
      case K::Esc:
        out += "<Esc>";
        return;
      case K::Enter:
        out += "<Enter>";
        return;
      case K::Tab:
        out += "<Tab>";
        return;
      case K::Backtab:
        out += "<Backtab>";
        return;
      case K::Backspace:
        out += "<BS>";
        return;
      case K::Delete:
        out += "<Del>";
        return;
      case K::Up:
        out += "<Up>";
        return;
      case K::Down:
        out += "<Down>";
        return;
      case K::Left:
        out += "<Left>";
        return;
      case K::Right:
        out += "<Right>";
        return;
      case K::Home:
        out += "<Home>";
        return;
      case K::End:
        out += "<End>";
        return;
      case K::PageUp:
        out += "<PgUp>";
        return;
      case K::PageDown:
        out += "<PgDn>";
        return;
      case K::Resize:
        out += "<Resize>";
        return;
    }
  };
  // The text from '{' to '}' is gathered as a name and is never fed to the decoder as characters.
  std::u32string decoded;
  for (char32_t c : DecodeUtf8(input)) {
    if (!decoded.empty() || c == U'{') {
      decoded += c;
      if (c != U'}') continue;
      std::optional<Key> key;
      // Any other name, such as "{?}", leaves key empty, telling the decoder that a key arrived
      // that the editor has no use for.
      if (decoded == U"{Up}") key = Key::Of(K::Up);
      if (decoded == U"{Resize}") key = Key::Of(K::Resize);
      // A decoded key also ends any open sequence, as the case "a decoded key ends an open
      // sequence" shows.
      put(d.DecodedKey(key));
      decoded.clear();
      continue;
    }
    // Each '|' stands for a pause and is fed as one instead of as a character.
    put(c == U'|' ? d.Pause() : d.Char(c));
  }
  // The closing pause turns a trailing lone Esc into an Esc key.
  put(d.Pause());
  // After that pause, no sequence may still be open.
  EXPECT_FALSE(d.Pending()) << input;
  return out;
}

TEST(KeyDecoderTest, SequencesAreDroppedWholeAndTypingStays) {
  struct Case {
    const char* name;
    std::string input;
    std::string keys;
  };
  // In the last case, a resize passes through even inside a sequence. Unlike "{Up}" after Esc,
  // which is dropped as Alt+Up, "{Resize}" leaves the Esc pending until the pause makes it an Esc
  // key.
  const std::vector<Case> cases = {
      {"OSC ended by BEL", "\x1b]0;x\x07typed", "typed"},
      {"OSC ended by ST", "\x1b]2;title\x1b\\typed", "typed"},
      {"OSC ended by the one-character ST", "\x1b]0;x\u009ctyped", "typed"},
      {"DCS", "\x1bPq\x1b\\typed", "typed"},
      {"DCS with a long body", "\x1bP1$r0;1;2;3;4;5;6;7;8;9m\x1b\\typed", "typed"},
      {"APC, PM and SOS", "\x1b_a\x1b\\\x1b^b\x1b\\\x1bXc\x1b\\typed", "typed"},
      {"SS2 and its character", "\x1bNxtyped", "typed"},
      {"SS3 with an unknown final", "\x1bOxtyped", "typed"},
      {"SS3 function key", "\x1bOPtyped", "typed"},
      {"X10 mouse report", "\x1b[M !!typed", "typed"},
      {"X10 mouse report, high bytes", "\x1b[M\u00e0\u00ff\u00fftyped", "typed"},
      {"SGR mouse press and release", "\x1b[<0;1;1M\x1b[<0;1;1mtyped", "typed"},
      {"SGR mouse far away", "\x1b[<35;245;120Mtyped", "typed"},
      {"CSI with many parameters", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20mtyped", "typed"},
      {"CSI with intermediates", "\x1b[?1;2$ytyped", "typed"},
      {"bracketed paste marks", "\x1b[200~pasted\x1b[201~", "pasted"},
      {"focus reports", "\x1b[I\x1b[Otyped", "typed"},
      {"Alt with a character",
       "\x1b"
       "btyped",
       "typed"},
      {"Alt with a sequence", "\x1b\x1b[Atyped", "typed"},
      {"Alt with Esc", "\x1b\x1b|typed", "typed"},
      {"Alt with a decoded key", "\x1b{Up}typed", "typed"},
      {"a string cut short by a new sequence", "\x1b]0;x\x1b[Atyped", "<Up>typed"},
      {"a CSI cut short by a new sequence", "\x1b[12\x1b[Btyped", "<Down>typed"},
      {"a CSI cut by a control", "\x1b[12\x01typed", "typed"},
      {"a decoded key ends an open sequence", "\x1b]0;x{Up}typed", "<Up>typed"},
      {"a pause ends a runaway OSC", "\x1b]0;x|typed", "typed"},
      {"a pause ends a runaway DCS", "\x1bPq|typed", "typed"},
      {"a pause ends a mouse report", "\x1b[M !|typed", "typed"},
      {"a pause after a string's ESC", "\x1b]0;x\x1b|typed", "typed"},
      {"a pause ends SS2", "\x1bN|typed", "typed"},
      {"a resize inside a sequence", "\x1b]0;{Resize}x\x07\x1b{Resize}|typed", "<Resize><Resize><Esc>typed"},
  };
  // The case name is printed on failure, since the raw inputs are mostly unprintable.
  for (const Case& c : cases) EXPECT_EQ(Decode(c.input), c.keys) << c.name;
}

TEST(KeyDecoderTest, KnownKeysStillDecode) {
  struct Case {
    std::string input;
    std::string keys;
  };
  // The pause matters: "\x1b|b" gives Esc then b, whereas "\x1bb" would be dropped as Alt+b. DEL
  // and backspace both give <BS>, and carriage return and newline both give <Enter>.
  const std::vector<Case> cases = {
      {"\x1b", "<Esc>"},
      {"\x1b|b", "<Esc>b"},
      {"a\x1b|\x1b|", "a<Esc><Esc>"},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", "<Up><Down><Right><Left>"},
      {"\x1b[1A\x1b[H\x1b[F", "<Up><Home><End>"},
      {"\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF", "<Up><Down><Right><Left><Home><End>"},
      {"\x1b[1~\x1b[7~\x1b[4~\x1b[8~", "<Home><Home><End><End>"},
      {"\x1b[3~\x1b[5~\x1b[6~\x1b[Z", "<Del><PgUp><PgDn><Backtab>"},
      {"\x1b[42~\x1b[1;3D\x1b[1;5A", ""},  // an unknown key, Alt+Left, Ctrl+Up
      {"\x1b[[A\x1b[[E", ""},              // the Linux console's function keys
      {"\t\r\n\x7f\x08\x13\x04", "<Tab><Enter><Enter><BS><BS><C-s><C-d>"},
      {"{Up}{?}x", "<Up>x"},
      {"\x1b]0;x\x07\x1b[Atyped\x1b|", "<Up>typed<Esc>"},
      {"é€", "é€"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.input), c.keys) << c.input;
}

// A sequence that never ends gives up after its bound, with no pause needed: what
// follows is typing again.
TEST(KeyDecoderTest, ASequenceReadsAtMostItsBound) {
  // The same limit applies to OSC, DCS and CSI.
  for (const std::string start : {"\x1b]", "\x1bP", "\x1b["}) {
    // A CSI body of '1's stays within the parameters. An 'x' would count as a final byte and end
    // the CSI early.
    const std::string body(KeyDecoder::kMaxSequenceLength - 1, start == "\x1b[" ? '1' : 'x');
    // Here the limit is reached exactly where the body ends, so the 't' after it is read as
    // typing.
    EXPECT_EQ(Decode(start + body + "typed"), "typed") << start;
    // With one body character fewer, the 't' becomes the last character the sequence reads and is
    // lost, leaving "yped".
    EXPECT_EQ(Decode(start + body.substr(1) + "typed"), "yped") << start;
  }
}

}  // namespace
}  // namespace quarn::gui

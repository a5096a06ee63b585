/*
 * Runs the escape-sequence state machine declared in the header. Char dispatches on state_ to
 * Ground, Escape, Csi or the inline cases, and every sequence finishes in End, which resets all
 * sequence state and swallows the result when alt_ was set. Begin is End followed by entering a
 * new state, so a new ESC discards whatever was read before it. DecodedKey and Pause close a
 * sequence from outside, when a decoded key arrives or when input stops.
 */
#include "gui/keyDecoder.h"

namespace quarn::gui {
namespace {

constexpr char32_t kEsc = 0x1B;
constexpr char32_t kBel = 0x07;
constexpr char32_t kSt = 0x9C;  // the one-character string terminator

// A character outside any sequence.
std::optional<Key> CharKey(char32_t c) {
  using K = Key::Kind;
  switch (c) {
    case 9:
      return Key::Of(K::Tab);
    case 10:
    case 13:
      return Key::Of(K::Enter);
    case 8:
    case 127:
      return Key::Of(K::Backspace);
    default:
      break;
  }
  // Tab, Enter and Backspace are matched first, so codes 8, 9, 10 and 13 never become Ctrl keys;
  // code 3 becomes Ctrl+C as 'a' + 3 - 1.
  if (c >= 1 && c <= 26) return Key::CtrlKey(static_cast<char>('a' + c - 1));
  // Code 0 and 28 to 31 have no key; ESC never gets here because Ground takes it first.
  if (c < 0x20) return std::nullopt;
  return Key::Char(c);
}

std::optional<Key> Ss3Key(char32_t c) {
  using K = Key::Kind;
  switch (c) {
    case 'A':
      return Key::Of(K::Up);
    case 'B':
      return Key::Of(K::Down);
    case 'C':
      return Key::Of(K::Right);
    case 'D':
      return Key::Of(K::Left);
    case 'H':
      return Key::Of(K::Home);
    case 'F':
      return Key::Of(K::End);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<Key> KeyDecoder::Char(char32_t c) {
  // length_ grows only inside a sequence; the 4097th input after an ESC closes the sequence unread
  // and is then handled as if none were open.
  if (state_ != State::Ground && ++length_ > kMaxSequenceLength) {
    End();
    return Ground(c);
  }
  switch (state_) {
    case State::Ground:
      return Ground(c);
    case State::Escape:
      return Escape(c);
    case State::Csi:
      return Csi(c);
    case State::OneMore:
      if (c == kEsc) {
        Begin(State::Escape);
        return std::nullopt;
      }
      // After ESC O the character picks a cursor key; after ESC N or ESC [ [ it is read and
      // dropped.
      return End(ss3_ ? Ss3Key(c) : std::nullopt);
    case State::Mouse:
      // Counts down the three report bytes set in Csi; the third one closes the sequence.
      if (--mouseLeft_ == 0) return End();
      return std::nullopt;
    case State::String:
      if (c == kBel || c == kSt) return End();
      if (c == kEsc) state_ = State::StringEscape;
      return std::nullopt;
    case State::StringEscape:
      // ESC followed by a backslash is the two-character string terminator.
      if (c == '\\') return End();
      // The string was cut short; its ESC begins the next sequence.
      Begin(State::Escape);
      // The End inside Begin zeroed length_; the character being read now is the first one after
      // the new ESC.
      length_ = 1;
      return Escape(c);
  }
  return std::nullopt;
}

std::optional<Key> KeyDecoder::DecodedKey(std::optional<Key> key) {
  if (key && key->Is(Key::Kind::Resize)) return key;  // no input: an open sequence stays open
  switch (state_) {
    case State::Ground:
      return key;
    case State::Escape:
      return End();  // Alt with a key the terminal knows
    default:
      End();  // the terminal only decodes what begins with an ESC: the sequence was cut short
      return key;
  }
}

std::optional<Key> KeyDecoder::Pause() {
  // A lone ESC becomes Esc, but after ESC ESC alt_ is set and End drops it; an open CSI, string or
  // mouse report is dropped with what was read of it.
  if (state_ == State::Escape) return End(Key::Of(Key::Kind::Esc));
  return End();
}

std::optional<Key> KeyDecoder::Ground(char32_t c) {
  if (c == kEsc) {
    Begin(State::Escape);
    return std::nullopt;
  }
  return CharKey(c);
}

std::optional<Key> KeyDecoder::Escape(char32_t c) {
  switch (c) {
    case kEsc:  // Alt with Esc or with a sequence: whatever follows is dropped
      alt_ = true;
      return std::nullopt;
    case '[':
      params_.clear();
      state_ = State::Csi;
      return std::nullopt;
    case 'N':
    case 'O':
      // ESC N is SS2 and ESC O is SS3; only SS3's following character is looked up.
      ss3_ = c == 'O';
      state_ = State::OneMore;
      return std::nullopt;
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
      state_ = State::String;
      return std::nullopt;
    default:
      return End();  // Alt with a character
  }
}

std::optional<Key> KeyDecoder::Csi(char32_t c) {
  if (c >= 0x20 && c <= 0x3F) {  // parameter and intermediate bytes
    params_ += static_cast<char>(c);
    return std::nullopt;
  }
  if (c == kEsc) {
    Begin(State::Escape);
    return std::nullopt;
  }
  // Only control characters below 0x20 and bytes past 0x7E reach this test, and neither can be a
  // final byte.
  if (c < 0x40 || c > 0x7E) return End();  // not a sequence: dropped with it
  // A bare ESC [ M is an X10 mouse report; the SGR form ESC [ < ... M carries parameters and ends
  // below as an unknown CSI.
  if (params_.empty() && c == 'M') {
    mouseLeft_ = 3;
    state_ = State::Mouse;
    return std::nullopt;
  }
  if (params_.empty() && c == '[') {  // the Linux console's ESC [ [ A .. E
    ss3_ = false;
    state_ = State::OneMore;
    return std::nullopt;
  }
  return End(CsiKey(c));
}

std::optional<Key> KeyDecoder::CsiKey(char32_t final) const {
  using K = Key::Kind;
  // Only the bare form and parameter 1 count: ESC [ A and ESC [ 1 A are Up, while ESC [ 1 ; 5 A
  // with a modifier yields nothing and is dropped.
  if (params_.empty() || params_ == "1") {
    if (final == 'Z') return Key::Of(K::Backtab);
    if (std::optional<Key> k = Ss3Key(final)) return k;
  }
  if (final == '~') {
    if (params_ == "1" || params_ == "7") return Key::Of(K::Home);
    if (params_ == "4" || params_ == "8") return Key::Of(K::End);
    if (params_ == "3") return Key::Of(K::Delete);
    if (params_ == "5") return Key::Of(K::PageUp);
    if (params_ == "6") return Key::Of(K::PageDown);
  }
  return std::nullopt;
}

std::optional<Key> KeyDecoder::End(std::optional<Key> key) {
  // alt_ is read before the reset so that a sequence following a second ESC yields nothing.
  const bool alt = alt_;
  state_ = State::Ground;
  alt_ = false;
  params_.clear();
  length_ = 0;
  mouseLeft_ = 0;
  if (alt) return std::nullopt;
  return key;
}

void KeyDecoder::Begin(State s) {
  End();
  state_ = s;
}

}  // namespace quarn::gui

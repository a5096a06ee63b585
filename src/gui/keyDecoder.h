// Turns what the terminal sends into the editor's keys, one input at a time, with
// no terminal of its own: the terminal backend feeds it characters, the keys the
// terminal description already decoded, and the pauses in the input.
//
// An ESC starts an escape sequence. A lone ESC (a pause follows it) is Esc. A
// sequence is read to its end and is one key or nothing: the cursor keys, Home,
// End, Delete, Page Up/Down and Backtab of the common CSI and SS3 forms become
// their keys; everything else is dropped whole, so none of its bytes reach a
// field: Alt with a character or a key, SS2/SS3 with their one following
// character, CSI sequences of any length up to their final byte (mouse reports
// in SGR form among them), X10 mouse reports (CSI M and three bytes), and the
// strings OSC, DCS, SOS, PM and APC up to BEL or ST. A pause ends any sequence
// (what was read of it is dropped), and so does reaching kMaxSequenceLength
// inputs, so a sequence that never ends cannot eat the typing that follows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "gui/screen.h"

namespace quarn::gui {

class KeyDecoder {
 public:
  // The most inputs one sequence may take after its ESC.
  static constexpr size_t kMaxSequenceLength = 4096;

  // A character from the terminal.
  std::optional<Key> Char(char32_t c);
  // A key the terminal description decoded; nothing when the editor has no use for it.
  // Resize is no input and passes through, leaving an open sequence open.
  std::optional<Key> DecodedKey(std::optional<Key> key);
  // No input came within the time the bytes of one key may lag behind each other.
  std::optional<Key> Pause();
  // A sequence is open: the caller waits that long for more input before Pause.
  bool Pending() const { return state_ != State::Ground; }

 private:
  enum class State {
    Ground,
    Escape,        // ESC read
    Csi,           // ESC [ read
    OneMore,       // SS2, SS3 or the Linux console's ESC [ [: one character follows
    Mouse,         // ESC [ M read: three bytes follow
    String,        // OSC, DCS, SOS, PM or APC: up to BEL or ST
    StringEscape,  // ESC inside a string
  };

  std::optional<Key> Ground(char32_t c);
  std::optional<Key> Escape(char32_t c);
  std::optional<Key> Csi(char32_t c);
  std::optional<Key> CsiKey(char32_t final) const;
  // Ends the sequence with `key`; nothing when the sequence was Alt with it (ESC ESC ...).
  std::optional<Key> End(std::optional<Key> key = std::nullopt);
  void Begin(State s);

  State state_ = State::Ground;
  bool alt_ = false;    // an ESC came before this sequence's ESC
  bool ss3_ = false;    // OneMore after ESC O
  std::string params_;  // a CSI's parameter and intermediate bytes
  size_t length_ = 0;   // inputs read since the sequence's ESC
  int mouseLeft_ = 0;
};

}  // namespace quarn::gui

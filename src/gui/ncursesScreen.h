// The terminal backend of the Screen seam, on ncursesw.
//
// Open starts the terminal with newterm on the process's standard streams (a
// terminal that cannot be started is an error for the caller, never a process
// exit), in raw mode so that Ctrl+S, Ctrl+Q and Ctrl+C reach the editor as keys,
// with a 25 ms escape delay. Keys the terminal description names come from it
// (mouse reports excepted); the rest of the input goes through KeyDecoder: an ESC
// is Esc only when no byte follows within 25 ms, otherwise it begins a sequence
// that is one key or is dropped whole (keyDecoder.h). The cursor stands
// where the last SetCursor put it, hidden when that was none. The terminal is
// restored when the screen is destroyed, when the process ends through exit()
// while it is open, and by the handlers for SIGTERM, SIGHUP, SIGINT, SIGQUIT and
// SIGABRT before the signal takes its default course.
#pragma once

#include <memory>

#include "common/error.h"
#include "gui/screen.h"

namespace quarn::gui {

class NcursesScreen : public Screen {
 public:
  static Result<std::unique_ptr<NcursesScreen>> Open();
  ~NcursesScreen() override;
  NcursesScreen(const NcursesScreen&) = delete;
  NcursesScreen& operator=(const NcursesScreen&) = delete;

  int Width() const override;
  int Height() const override;
  void Clear() override;
  void Put(int x, int y, char32_t r, const Style& style) override;
  void SetCursor(int x, int y) override;
  void Show() override;
  std::optional<Key> PollKey(std::chrono::milliseconds timeout) override;
  void Wake() override;

 private:
  struct Impl;
  explicit NcursesScreen(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::gui

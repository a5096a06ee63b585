#include "quarnLib/commandOutput.h"

namespace quarn::lib::detail {

// Console output of the streaming operations comes from more than one thread.
std::mutex& outMu() {
  static std::mutex m;
  return m;
}
void printOut(const std::string& text) {
  std::lock_guard<std::mutex> g(outMu());
  console::Out() << text;
  console::Out().flush();
}

std::string overSpinner(const char* onTerminal) {
  return console::OutAnimates() ? onTerminal : "";
}

}  // namespace quarn::lib::detail

#include "quarnLib/connectPrompt.h"

#include "common/console.h"
#include "quarnLib/commandOutput.h"

namespace quarn::lib {

std::mutex& connectPromptLock() {
  static std::mutex m;
  return m;
}

namespace detail {

Result<std::string> promptSecret(const std::string& prompt) {
  printOut(prompt);
  Result<std::string> r = console::ReadPassword();
  if (!console::StdinIsTerminal()) printOut("\n");
  return r;
}

}  // namespace detail

}  // namespace quarn::lib

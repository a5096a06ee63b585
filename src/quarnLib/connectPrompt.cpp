/*
 * Serialises connection prompts and reads the secrets typed at them.
 */
#include "quarnLib/connectPrompt.h"

#include "common/console.h"

namespace quarn::lib {

std::mutex& ConnectPromptLock() {
  static std::mutex m;
  return m;
}

std::unique_lock<std::mutex> TakeConnectPrompt() {
  // Waits for the console turn first; the lock is then held as long as the returned guard lives.
  console::AwaitConsoleTurn();
  return std::unique_lock<std::mutex>(ConnectPromptLock());
}

namespace detail {

Result<std::string> PromptSecret(const std::string& prompt) {
  console::Print(prompt);
  Result<std::string> r = console::ReadPassword();
  // Off a terminal, a line feed is printed after the read so later output starts on a new line.
  if (!console::StdinIsTerminal()) console::Print("\n");
  return r;
}

}  // namespace detail

}  // namespace quarn::lib

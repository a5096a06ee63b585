// The console prompts of connection set-up: one lock under which every prompt is
// taken, and the reading of a secret after a prompt.
#pragma once

#include <mutex>
#include <string>

#include "common/error.h"

namespace quarn::lib {

// The lock under which every console prompt of connection set-up is taken.
std::mutex& ConnectPromptLock();

// Takes the prompt lock once it is this host's turn on the console (a host worked
// on beside others first waits until it is the one being printed).
std::unique_lock<std::mutex> TakeConnectPrompt();

namespace detail {

// Reads a secret after a prompt on the console (the prompt lock is the caller's).
Result<std::string> PromptSecret(const std::string& prompt);

}  // namespace detail

}  // namespace quarn::lib

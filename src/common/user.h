// The user running the program: the home folder and the name.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"

namespace quarn {

// The user's home folder: $HOME when set and not empty, else the password
// database's entry of the real user; nothing when neither gives one.
std::optional<std::string> LookupHomeDir();

// LookupHomeDir, or the error "$HOME is not defined".
Result<std::string> WorkstationHomeDir();

// LookupHomeDir, or the error "unable to determine the home folder of the current user".
Result<std::string> UserHomeDir();

// The name of the effective user in the password database ("user: unknown userid N"
// when it has none).
Result<std::string> EffectiveUserName();

}  // namespace quarn

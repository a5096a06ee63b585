// The user running the program.
#pragma once

#include <string>

#include "common/error.h"

namespace quarn {

// The workstation user's home folder: $HOME, else the password database.
Result<std::string> WorkstationHomeDir();

}  // namespace quarn

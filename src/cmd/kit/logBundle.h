// Where the log bundles downloaded from the hosts land: the logs folder LogsDir.
#pragma once

#include <string>

#include "common/error.h"

namespace quarn::cmd {

// The local file of a download into LogsDir; an error when `fileName` is not one
// plain file name (a name built from a manifest value never leaves the folder).
Result<std::string> LogsDirFile(const std::string& fileName);

}  // namespace quarn::cmd

// Local files of the host access library: the scripts shipped with the program
// and folders on the workstation.
#pragma once

#include <string>

#include "common/error.h"

namespace quarn::lib {

// Writes a script shipped with the program to `filePath`. An existing file with
// other content is replaced only when the user answers y or yes.
Error HandleScript(const std::string& filePath, const std::string& content, const std::string& displayName);

// Creates the folder and its missing parents (mode 0755) when it is missing.
Error CreateDir(const std::string& path);

}  // namespace quarn::lib

// Host set-up scripts: the command lines that run a copied script on a host, and
// the runs of the scripts shipped with the program, of custom scripts and of the
// route clean-up script.
#pragma once

#include <string>

#include "quarnLib/model.h"

namespace quarn::lib {

// The command line that runs a script copied to `sharedFolder`/tmp/`scriptName`.
std::string GeneratePerfScriptCmd(const std::string& sharedFolder, const std::string& scriptName,
                                  const ContainerHost& host);
// The command line that runs a host set-up script at `scriptPath` under sudo.
std::string GenerateExecScriptCmd(const std::string& scriptPath);

namespace detail {

// Joins two parts of a remote path with one "/".
std::string JoinRemote(const std::string& a, const std::string& b);

}  // namespace detail

}  // namespace quarn::lib

// `quarn ferrow init [path]` (a new Ferrow manifest from the built-in template, or
// through the editor with -g, plus the host scripts and the certs folder beside
// the executable) and `quarn ferrow edit` (the editor on an existing manifest).
#pragma once

#include <string>

#include "cmd/cli/command.h"
#include "common/error.h"

namespace quarn::cmd {

void AttachInitCommand(Command& group);
void AttachEditCommand(Command& group);

// Makes sure `folder` exists and places both Ferrow host scripts in it
// (perf_tune.sh first) through HandleScript; the first error.
Error CreateScripts(const std::string& folder);

// Creates a missing folder (with its parents) and says so, or says it exists.
Error EnsureFolderStatus(const std::string& path, const std::string& label);

// Writes a missing script, reports one already up to date, and asks before
// replacing one that differs (an answer other than y/yes keeps it).
Error EnsureScriptStatus(const std::string& path, const std::string& content, const std::string& label);

}  // namespace quarn::cmd

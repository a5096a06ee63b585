// The expansion of environment references in texts and paths. Three expanders
// differ in what they take for a reference: ExpandEnvShellStyle reads the shell's
// forms anywhere (special names too; bad syntax is dropped), ExpandEnvNamesOnly
// reads $NAME and ${NAME} anywhere (any other "$" is kept), and
// ExpandWholeEnvReference expands only a value that is one "${NAME}" as a whole.
#pragma once

#include <string>

#include "common/error.h"

namespace quarn {

// Shell-style environment expansion anywhere in a text: $NAME, ${NAME} and the
// special one-character names; an unset variable gives an empty text.
std::string ExpandEnvShellStyle(const std::string& s);

// A value "${NAME}" (at least four characters) is replaced by the environment
// variable NAME (unset: empty); any other value is returned unchanged.
std::string ExpandWholeEnvReference(const std::string& text);

// `path` expanded by ExpandEnvShellStyle, then a leading "~" (alone or before "/"
// or "\") replaced by the user's home folder (UserHomeDir); "~user" is an error.
Result<std::string> ExpandShellEnvAndTilde(const std::string& path);

// Replaces $NAME and ${NAME} by the variable's value (empty when unset). A "$"
// that starts neither form is kept.
std::string ExpandEnvNamesOnly(const std::string& s);

// A leading "~" ("~" alone, or followed by "/" or "\") replaced by the workstation
// user's home folder (WorkstationHomeDir); "~user" is an error.
Result<std::string> ExpandLeadingTilde(const std::string& path);

}  // namespace quarn

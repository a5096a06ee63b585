// The user's environment: the home folder and the expansion of environment
// references in texts and paths.
#pragma once

#include <string>

#include "common/error.h"

namespace quarn {

// Shell-style environment expansion anywhere in a text: $NAME, ${NAME} and the
// special one-character names; an unset variable gives an empty text.
std::string expandEnvAnywhere(const std::string& s);

// A value "${NAME}" (at least four characters) is replaced by the environment
// variable NAME (unset: empty); any other value is returned unchanged.
std::string PoorMansExpandEnv(const std::string& text);

// $NAME and ${NAME} anywhere in `path` expanded (unset: empty), then a leading "~"
// (alone or before "/" or "\") replaced by the user's home folder; "~user" is an error.
Result<std::string> ExpandKeyPath(const std::string& path);

// The user's home folder: $HOME, else the account's entry.
Result<std::string> userHomeDir();

// Replaces $NAME and ${NAME} by the variable's value (empty when unset). A "$"
// that starts neither form is kept.
std::string ExpandEnv(const std::string& s);

// A leading "~" ("~" alone, or followed by "/" or "\") replaced by the workstation
// user's home folder.
Result<std::string> ExpandLeadingTilde(const std::string& path);

}  // namespace quarn

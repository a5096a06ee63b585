// `quarn <product> init [path]` of the Pelmar, Dovrel, Orvalt and Sarnex groups: a
// new manifest from the product's template (never over an existing file), the
// upgrade of an existing one (-u), and the folders and scripts beside the
// executable that every deployment uses.
#pragma once

#include <string>

#include "cmd/cli/command.h"
#include "common/error.h"

namespace quarn::cmd {

enum class InitProduct { Pelmar, Dovrel, Orvalt, Sarnex };

// Attaches `init [path]` for the product to its group.
void AttachProductInitCommand(Command& group, InitProduct product);

// The example text of the product's init (the install folder filled in).
std::string ProductInitExample(const std::string& key);

// Writes `text` to a new file at `path` with mode 0600, through a temporary file
// beside it that is linked into place: an existing file at `path` is never
// replaced ("file exists").
Error WriteNewManifestFile(const std::string& path, const std::string& text);

}  // namespace quarn::cmd

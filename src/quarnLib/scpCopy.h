// SCP copies of SSHClient (with the console byte progress bar on standard error).
#pragma once

#include <libssh/libssh.h>

#include <functional>
#include <string>

#include "common/error.h"

namespace quarn::lib::detail {

// Copies a local file to `remote` over SCP on the session, created with `mode`; a
// progress bar on standard error with `showProgress` when it is a terminal.
// `interrupted` tells a write cut off by Close from a connection error.
Error ScpPush(ssh_session s, const std::string& localPath, const std::string& remote, bool showProgress,
              unsigned mode, const std::function<bool()>& interrupted);

// Copies `remote` over SCP on the session to the local file `localPath`.
Error ScpPull(ssh_session s, const std::string& localPath, const std::string& remote,
              const std::function<bool()>& interrupted);

}  // namespace quarn::lib::detail

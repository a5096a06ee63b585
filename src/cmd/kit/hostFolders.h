// The folders a deployment uses on a host: the shared folder below the host's
// working folder, and its scratch folder "tmp" for the copies on their way in or out.
#pragma once

#include <string>

#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// Makes sure the host's scratch folder (the shared folder's "tmp") exists; `purpose`
// ends the error texts ("Cannot copy the shared files", "Cannot copy the image file").
Error EnsureScratchFolder(lib::Client& client, const lib::ContainerHost& host, const std::string& purpose);

}  // namespace quarn::cmd

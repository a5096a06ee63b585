// The Sarnex proxy-authentication capture: the container's own tool asks the user
// for the proxy credentials on the terminal, then the container is restarted.
#pragma once

#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::cmd::sarnex {

// Connects the user's terminal to the container's proxy-authentication tool, waits 3
// seconds and restarts the container. `quiet` is the SSH quiet mode of the
// connection. Errors: no terminal on standard input, or one of no size (0x0),
// before anything is done; the connection could not be made; the tool could not
// run or failed (exit status above 1; the container is not restarted then); or
// "Restarting Sarnex container has failed" with the restart's error.
Error CaptureProxyAuth(lib::ContainerHost host, bool quiet);

}  // namespace quarn::cmd::sarnex

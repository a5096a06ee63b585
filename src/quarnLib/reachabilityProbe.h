// The reachability probe made before an SSH connection: a TCP connection to the
// host's SSH port within 5 s. The connection it opens carries the SSH session after it.
#pragma once

#include <string>

#include "common/error.h"

namespace quarn::lib::detail {

// Connects to `host`:`port`: the connected socket (non-blocking, close-on-exec, no send
// delay; the caller closes it), or "dial tcp `connAddr`: ..." when the host cannot be
// resolved or reached in time.
Result<int> ProbeTcp(const std::string& host, const std::string& port, const std::string& connAddr);

}  // namespace quarn::lib::detail

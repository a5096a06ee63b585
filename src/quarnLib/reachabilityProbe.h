// The reachability probe made before an SSH connection: a TCP connection to the
// host's SSH port within 5 s.
#pragma once

#include <string>

#include "common/error.h"

namespace quarn::lib::detail {

// Connects to `host`:`port` and closes the connection; "dial tcp `connAddr`: ..." when
// the host cannot be resolved or reached in time.
Error probeTcp(const std::string& host, const std::string& port, const std::string& connAddr);

}  // namespace quarn::lib::detail

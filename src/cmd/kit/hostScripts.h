// The host scripts built into the executable (perf_tune.sh, enable_l3_vpn.sh and
// the products' set-up scripts), placed beside it by the init commands.
#pragma once

#include <string>

namespace quarn::cmd {

// The built-in text of a host script by file name ("perf_tune.sh"); empty when
// the build holds none of that name.
const std::string& HostScript(const std::string& name);

}  // namespace quarn::cmd

// Picking the hosts of a command from the manifest: the Ferrow hosts selected by the
// flags of `show`, and the one host of a command that works on a single host (an
// interactive shell in its container).
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// The hosts selected by the persistent flags of `show` on `cmd` (a sub-command of
// it), after the non-sudo warnings; possibly none. A manifest that does not parse
// ends the process with status 1.
std::vector<lib::ContainerHost> GetShowHosts(Command& cmd);

// The selection of `exec-shell`: exactly one host, or a fatal message that ends
// the process. `nodes` and `ips` are the values as typed.
lib::ContainerHost SelectExecShellHost(const std::vector<lib::ContainerHost>& hosts,
                                       const std::vector<std::string>& nodes,
                                       const std::vector<std::string>& ips);

}  // namespace quarn::cmd

// `quarn ferrow show` (the diagnostics branch: process, disk, network, docker,
// report, reachability, dns, cert) and `quarn ferrow exec-shell`.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// The main-log notice of a run in quiet mode.
inline constexpr const char* QuietModeNotice =
    "Quiet mode: Interactive ssh password prompts are disabled. If public key authentication is enabled and "
    "fails, it will attempt to use any password specified in the manifest file; if none is available, it "
    "will fail silently without prompting for a password. ";

// Attach `show` with its sub-commands, and `exec-shell`, to the Ferrow group.
void attachShowCommand(Command& group);
void attachExecShellCommand(Command& group);

// The hosts selected by the persistent flags of `show` on `cmd` (a sub-command of
// it), after the non-sudo warnings; possibly none. A manifest that does not parse
// ends the process with status 1.
std::vector<lib::ContainerHost> getShowHosts(Command& cmd);

// The selection of `exec-shell`: exactly one host, or a fatal message that ends
// the process. `nodes` and `ips` are the values as typed.
lib::ContainerHost selectExecShellHost(const std::vector<lib::ContainerHost>& hosts,
                                       const std::vector<std::string>& nodes,
                                       const std::vector<std::string>& ips);

}  // namespace quarn::cmd

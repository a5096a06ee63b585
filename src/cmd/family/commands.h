// The `show` diagnostics (process, disk, network, docker, dns), `exec-shell` and
// `restart` of the four product groups, written once against the product record.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/cli/group.h"
#include "cmd/family/group.h"
#include "quarnLib/model.h"

namespace quarn::cmd::product {

// `show` with its five sub-commands and its persistent flags.
void AttachShowCommand(Command& group, const Product& p);
void AttachExecShellCommand(Command& group, const Product& p);
void AttachRestartCommand(Command& group, const Product& p);

// The hosts of a `show` sub-command `cmd` (manifest, selection, and the non-sudo
// warnings when something is selected); possibly none. A manifest that does not
// parse ends the process with status 1.
std::vector<lib::ContainerHost> GetShowHosts(Command& cmd, const Product& p);

// The host of `exec-shell` (exactly one, or a fatal entry that ends the process).
lib::ContainerHost SelectProductShellHost(const Product& p, const std::vector<lib::ContainerHost>& hosts,
                                          const std::vector<std::string>& nodes,
                                          const std::vector<std::string>& ips);

// A product's group: the commands every family product has (show, exec-shell,
// restart, status, destroy, stop, deploy, in that order), then the product's own
// (`attachOwn`), then `attachExtra` (tests use it).
std::unique_ptr<Command> NewProductGroupCommand(const Product& p,
                                                const std::function<void(Command&)>& attachOwn,
                                                const Attach& attachExtra);

}  // namespace quarn::cmd::product

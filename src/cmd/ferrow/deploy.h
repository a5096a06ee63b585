// `quarn ferrow deploy`: reads and checks the manifest, selects the hosts, settles
// where the image comes from (a registry path, or a .tar.gz image archive whose tag
// is read from the archive), collects the passwords the manifest does not hold and
// hands everything to the SSH or the Ansible engine. `--dry-run` only checks.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "common/error.h"
#include "manifest/manifest.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// Attaches `deploy` to the Ferrow group.
void AttachDeployCommand(Command& group);

// SSH: DeploySSH; Ansible: ansible::DeployAnsible; any other engine: "deployment
// type not supported". The engine's error is returned unchanged.
Error Deploy(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts,
             const std::string& imageSource, const std::string& imageName, int forks,
             const lib::Vantor& vantor, const manifest::Manifest& manifest);

}  // namespace quarn::cmd

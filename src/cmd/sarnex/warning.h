// The warning that a Sarnex manifest lists more than one host.
#pragma once

#include <string>
#include <vector>

#include "quarnLib/model.h"

namespace quarn::cmd::sarnex {

// The addresses the warning names.
struct MultipleSarnexDeploymentWarningData {
  std::vector<std::string> HostIPs;
};

// The warning text for these addresses (ends with a line break).
std::string MultipleSarnexContainerWarningText(const MultipleSarnexDeploymentWarningData& data);

// Prints the text and one more line break on standard output and logs it at Warn in
// the main log.
void PrintMultipleSarnexContainerWarning(const std::vector<std::string>& hostIPs);

// With two or more hosts (all of the manifest, in its order), prints the warning
// naming their addresses; with fewer, nothing.
void CheckAndWarnMultipleSarnexContainer(const std::vector<lib::ContainerHost>& hosts);

}  // namespace quarn::cmd::sarnex

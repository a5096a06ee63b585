// The sudo prefixes of host commands, by the host's permissions, and the home
// folder in a host's working folder.
#pragma once

#include <string>

#include "quarnLib/model.h"

namespace quarn::lib {

// "docker" or "sudo docker", by the host's Permissions.Docker.
std::string GetDockerCommand(const ContainerHost& host);
// `command`, or "sudo " and `command`, by the host's Permissions.FileOperations.
std::string GetFileCommand(const ContainerHost& host, const std::string& command);
std::string GetMkdirCommand(const ContainerHost& host);
std::string GetChownCommand(const ContainerHost& host);
std::string GetCpCommand(const ContainerHost& host);
std::string GetRmCommand(const ContainerHost& host);
// `command`, or "sudo " and `command`, by the host's Permissions.Network.
std::string GetNetworkCommand(const ContainerHost& host, const std::string& command);

// Expands "~" and "$HOME" in a host's working folder: the workstation user's home
// for a local host, "/root" for SSH user root, else "/home/<user>". Every "~" is
// replaced, then every "$HOME". A path holding neither comes back unchanged.
std::string ExpandHomeDir(const std::string& path, const ContainerHost& host);

}  // namespace quarn::lib

/*
 * Builds host command words with or without a leading "sudo ", choosing by the host's permission
 * group for Docker, file operations or network, and expands a home reference in a path. Every
 * Get*Command goes through Prefixed, so the sudo choice for each group is made in one place.
 */
#include "quarnLib/hostCommands.h"

#include <algorithm>

#include "common/strings.h"
#include "common/user.h"
#include "logging/logging.h"

namespace quarn::lib {

namespace {
std::string Prefixed(bool noSudo, const std::string& command) {
  return noSudo ? command : "sudo " + command;
}
}  // namespace

std::string GetDockerCommand(const ContainerHost& host) {
  return Prefixed(host.Permissions.Docker.NoSudo, "docker");
}

std::string GetFileCommand(const ContainerHost& host, const std::string& command) {
  return Prefixed(host.Permissions.FileOperations.NoSudo, command);
}

std::string GetMkdirCommand(const ContainerHost& host) {
  return GetFileCommand(host, "mkdir");
}
std::string GetChownCommand(const ContainerHost& host) {
  return GetFileCommand(host, "chown");
}
std::string GetCpCommand(const ContainerHost& host) {
  return GetFileCommand(host, "cp");
}
std::string GetRmCommand(const ContainerHost& host) {
  return GetFileCommand(host, "rm");
}

std::string GetNetworkCommand(const ContainerHost& host, const std::string& command) {
  return Prefixed(host.Permissions.Network.NoSudo, command);
}

std::string ExpandHomeDir(const std::string& path, const ContainerHost& host) {
  // Only a leading "~" or a "$HOME" anywhere starts expansion. Once it starts, every "~" and every
  // "$HOME" is replaced. For example, "~/w" for SSH user dev becomes "/home/dev/w".
  if (path.rfind("~", 0) != 0 && path.find("$HOME") == std::string::npos) return path;
  std::string home;
  if (host.IsLocalHost) {
    auto dir = WorkstationHomeDir();
    if (!dir) {
      // If the workstation home cannot be resolved, the path comes back unexpanded and no error
      // reaches the caller.
      logging::MainLogger().Warn().Msgf("Failed to resolve home directory for localhost: %v", dir.error());
      return path;
    }
    home = *dir;
  } else if (host.SSHUser == "root") {
    home = "/root";
  } else {
    home = "/home/" + host.SSHUser;
  }
  return ReplaceAll(ReplaceAll(path, "~", home), "$HOME", home);
}

}  // namespace quarn::lib

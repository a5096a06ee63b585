/*
 * Checks a manifest-derived file name and joins it to LogsDir, locates the host's scratch folder
 * and creates it on demand, then brings the packed bundle copy to the workstation. A local host
 * gets a cp and then a chown to the effective user. A remote host gets a chown to the SSH user and
 * then an SCP copy. The host's copy is removed after a successful download, and also when the name
 * is refused or the local cp fails.
 */
#include "cmd/kit/logBundle.h"

#include <filesystem>

#include "common/env.h"
#include "common/format.h"
#include "common/user.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd {

using logging::FileLogger;
using logging::MainLogger;

// The caller appends the command name directly, so the trailing space in "sudo " is what separates
// the two.
std::string FileCommandPrefix(const lib::ContainerHost& host) {
  return host.Permissions.FileOperations.NoSudo ? "" : "sudo ";
}

Result<std::string> LogsDirFile(const std::string& fileName) {
  // Empty, "." and ".." would name the folder itself or its parent, and any '/' or '\\' would
  // reach elsewhere. An embedded NUL would cut the path short at the system call. Example:
  // "a/../x" fails on its slash, while "app.log.tar.gz" passes.
  if (fileName.empty() || fileName == "." || fileName == ".." ||
      fileName.find_first_of("/\\") != std::string::npos || fileName.find('\0') != std::string::npos) {
    return Errorf("invalid file name %q for the logs folder", fileName);
  }
  // Because fileName holds no separator, the join always yields an entry directly inside LogsDir.
  return (std::filesystem::path(constants::LogsDir()) / fileName).string();
}

std::string LogsScratchFolder(const lib::ContainerHost& host) {
  return constants::GetSharedFolderAtRemote(host.HostWorkingDir) + "/tmp";
}

Error EnsureLogsScratchFolder(lib::Client& client, const lib::ContainerHost& host,
                              const std::string& scratch) {
  // A failed check is returned as an error, not treated as a missing folder, so no creation is
  // attempted on a host that could not be asked.
  Result<bool> exists = lib::CheckIfRemoteDirExists(client, scratch);
  if (!exists.ok()) {
    return Errorf(
        "failed to check if shared folder exists in remote host (%s): %w. Cannot copy the log files",
        host.Address, exists.error());
  }
  if (!*exists) {
    FileLogger().Info().Msgf("Shared folder %s does not exist in remote host. Creating it..", scratch);
    if (Error err = lib::CreateRemoteDir(client, scratch, host)) {
      return Errorf("failed to create shared folder in remote host (%s): %w. Cannot copy the log files",
                    host.Address, err);
    }
  }
  return Error();
}

Error DownloadLogBundle(lib::Client& client, const lib::ContainerHost& host, const std::string& copy,
                        const std::string& localName, BundleOwner owner) {
  // The name is checked before anything else happens; a refused name still removes the host's
  // copy.
  Result<std::string> target = LogsDirFile(localName);
  if (!target.ok()) {
    lib::RemoveRemoteFilesCopied(client, copy);
    return target.error();
  }
  const std::string q = lib::ShellQuote(copy);
  if (host.IsLocalHost) {
    FileLogger().Info().Msg("Copy log bundle in localhost ");
    if (Error err = client.ExecCmd(FileCommandPrefix(host) + "cp " + q + " " + lib::ShellQuote(*target))) {
      lib::RemoveRemoteFilesCopied(client, copy);
      return Errorf("log bundle copy error: %w in localhost", err);
    }
    // Failing to find the user or to chown is only logged, since the bundle is already in place;
    // the call still succeeds.
    Result<std::string> user = EffectiveUserName();
    if (!user.ok()) {
      MainLogger().Error().Err(user.error()).Msg("Error retrieving current user in localhost");
    } else {
      std::string ownerText = *user;
      if (owner == BundleOwner::UserAndGroup) {
        // Falls back to the user name as the group, so a user "ops" whose group lookup fails gets
        // "ops:ops".
        std::string group = *user;
        Result<std::string> g = lib::GetPrimaryGroup(client, *user);
        if (!g.ok()) {
          MainLogger().Error().Err(g.error()).Msgf("Error fetching primary group for user %s", *user);
        } else {
          group = *g;
        }
        ownerText += ":" + group;
      }
      if (Error err = client.ExecCmd(FileCommandPrefix(host) + "chown " + lib::ShellQuote(ownerText) + " " +
                                     lib::ShellQuote(*target))) {
        MainLogger().Error().Err(err).Msgf("Error during changing ownership of %s", *target);
      }
    }
    MainLogger().Info().Msgf("Logs from %s downloaded at: %s\n", host.Address, *target);
    lib::RemoveRemoteFilesCopied(client, copy);
    return Error();
  }

  MainLogger().Info().Msg("Copy log bundle from Remote to Local machine..");
  // SSHUser may be a whole environment reference in the manifest, so it is expanded before it
  // names the owner.
  const std::string sshUser = ExpandWholeEnvReference(host.SSHUser);
  std::string ownerText = sshUser;
  if (owner == BundleOwner::UserAndGroup) {
    Result<std::string> group = lib::GetPrimaryGroup(client, sshUser);
    // Unlike the local branch, a failed group lookup stops the download here, before SCP.
    if (!group.ok()) return Errorf("error in changing ownership: %w", group.error());
    ownerText += ":" + *group;
  }
  const std::string chown = FileCommandPrefix(host) + "chown " + lib::ShellQuote(ownerText) + " " + q;
  lib::CmdResult owned = client.ExecCmdWithResult(chown);
  if (owned.error) {
    FileLogger().Debug().Msgf("cmd: %s result: %s", chown, owned.output);
    return Errorf("error in changing ownership: %w", owned.error);
  }
  // Target first, remote source second; on failure the copy stays on the host.
  if (Error err = client.ScpCopyFromRemote(*target, copy)) return Errorf("log bundle copy error: %w", err);
  MainLogger().Info().Msgf("Logs from %s downloaded at: %s\n", host.Address, *target);
  lib::RemoveRemoteFilesCopied(client, copy);
  return Error();
}

}  // namespace quarn::cmd

/*
 * Ensures a host's scratch folder exists before a copy, creating it over the given client when it
 * is absent; `purpose` ends each error text.
 */
#include "cmd/kit/hostFolders.h"

#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/remoteFiles.h"

namespace quarn::cmd {
namespace {

using logging::FileLogger;

// The scratch folder is "tmp" inside the shared folder under the host's working directory.
std::string scratchFolderOf(const lib::ContainerHost& host) {
  return constants::GetSharedFolderAtRemote(host.HostWorkingDir) + "/tmp";
}

}  // namespace

Error EnsureScratchFolder(lib::Client& client, const lib::ContainerHost& host, const std::string& purpose) {
  const std::string scratch = scratchFolderOf(host);
  Result<bool> exists = lib::CheckIfRemoteDirExists(client, scratch);
  if (!exists.ok()) {
    // The purpose is appended after ". ", giving "...(<address>): <cause>. Cannot copy the image
    // file".
    return Errorf("failed to check if shared folder exists in remote host (%s): %w. " + purpose, host.Address,
                  exists.error());
  }
  if (!*exists) {
    FileLogger().Info().Msgf("Shared folder %s does not exist in remote host. Creating it..", scratch);
    if (Error err = lib::CreateRemoteDir(client, scratch, host)) {
      return Errorf("failed to create shared folder in remote host (%s): %w. " + purpose, host.Address, err);
    }
  }
  return Error();
}

}  // namespace quarn::cmd

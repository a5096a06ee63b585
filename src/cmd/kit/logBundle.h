// The log bundles of every product: the scratch folder on the host where a bundle is
// packed, and its download into the logs folder LogsDir.
#pragma once

#include <string>

#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// The local file of a download into LogsDir; an error when `fileName` is not one
// plain file name (a name built from a manifest value never leaves the folder).
Result<std::string> LogsDirFile(const std::string& fileName);

// What starts a file command on the host: "sudo " unless the manifest runs file
// operations without sudo.
std::string FileCommandPrefix(const lib::ContainerHost& host);

// The host's scratch folder: its shared folder followed by "/tmp".
std::string LogsScratchFolder(const lib::ContainerHost& host);

// Makes sure the scratch folder exists on the host (created when missing).
Error EnsureLogsScratchFolder(lib::Client& client, const lib::ContainerHost& host,
                              const std::string& scratch);

// How the copy on the host is given to the SSH user before its download.
enum class BundleOwner { UserAndGroup, UserOnly };

// Downloads `copy` (a file in the host's scratch folder) into LogsDir as `localName`:
// a local copy for a host marked local, else SCP after the copy was given to the SSH
// user. The copy is removed once downloaded (it stays when the owner change or the
// SCP copy fails).
Error DownloadLogBundle(lib::Client& client, const lib::ContainerHost& host, const std::string& copy,
                        const std::string& localName, BundleOwner owner);

}  // namespace quarn::cmd

// File and folder operations run on a host through a Client: test for and remove
// copied files and folders, test for and create a folder owned by the SSH user, and
// read the user's primary group. Paths may hold backslashes; every operation turns
// them into forward slashes first.
#pragma once

#include <string>

#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::lib {

// Removes a copied file when it exists. The last element of the path may be a file
// pattern with "*" (only a pattern that matches exactly one file removes it).
// Failures are logged only.
void RemoveRemoteFilesCopied(Client& client, const std::string& remotePath);

// Removes a copied folder with its contents when it exists; failures are logged only.
void RemoveRemoteDirCopied(Client& client, const std::string& remotePath, const ContainerHost& host);

// Whether the folder exists on the host.
Result<bool> CheckIfRemoteDirExists(Client& client, const std::string& remotePath);

// Creates the folder with its parents and gives it to the host's SSH user and that
// user's primary group.
Error CreateRemoteDir(Client& client, const std::string& remotePath, const ContainerHost& host);

// The primary group of `user` on the host ("id -gn").
Result<std::string> GetPrimaryGroup(Client& client, const std::string& user);

}  // namespace quarn::lib

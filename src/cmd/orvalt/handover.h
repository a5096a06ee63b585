// What the Orvalt deployment hands to a host: the configuration folder
// `orvalt-config` of InstallDir (which must hold policies.json), copied to
// <shared>/orvalt-config; the clean-up after a deployment and the manifest's log line.
#pragma once

#include <string>

#include "cmd/family/common.h"
#include "common/error.h"
#include "manifest/orvalt/manifest.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::orvalt {

// Written by `orvalt deploy` before the first host; read by the hand-over and clean-up.
product::DeployState& CurrentDeployState();

inline constexpr const char* ConfigFolderName = "orvalt-config";
inline constexpr const char* PoliciesFileName = "policies.json";

// InstallDir/orvalt-config and <shared>/orvalt-config of the host.
std::string LocalConfigFolder();
std::string RemoteConfigFolder(const lib::ContainerHost& host);

// None when InstallDir/orvalt-config/policies.json exists; else "policies.json file
// not found" or "error checking policies.json file: %v".
Error ValidatePoliciesJson();

// Copies the configuration folder to the host. A local host: `mkdir -p` of the host
// copy and `cp -r` of the folder's contents into it. A remote host: the host copy is
// made and given to the SSH user, then each sub-folder is made before its files
// are copied, in lexical order; links are skipped with a warning.
Error SendSharedInfoToRemote(lib::Client& client, const lib::ContainerHost& host);

// Removes the copied image archive; the host copy of the folder stays.
void CleanupPostDeploy(lib::Client& client, const lib::ContainerHost& host);

// "Container Image: %s" in the main log.
void LogManifestDetails(const manifest::orvalt::Manifest& m);

}  // namespace quarn::cmd::orvalt

// What the Dovrel deployment hands to a host: the host set-up script (filled in
// and run under sudo), the properties file `config.properties` in the base folder,
// the secret volume `secure-creds`, the clean-up after a deployment and the
// manifest's log lines.
#pragma once

#include <string>

#include "cmd/family/common.h"
#include "cmd/kit/stagingFile.h"
#include "common/error.h"
#include "manifest/dovrel/manifest.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::dovrel {

// Written by `dovrel deploy` before the first host; read by the hand-over and clean-up.
product::DeployState& CurrentDeployState();

inline constexpr const char* ConfigFileName = "config.properties";
inline constexpr const char* SecretVolumeName = "secure-creds";

// <shared>/dovrel of the host.
std::string BaseFolder(const lib::ContainerHost& host);

// Whether the host forbids sudo for system or file operations (the administrator
// runs the set-up script by hand there).
bool IsNoSudoHost(const lib::ContainerHost& host);

// The built-in set-up script with its two placeholders filled in (the base folder
// and the SSH user, each read literally by bash).
std::string FillSetupScript(const std::string& baseFolder, const std::string& sshUser);

// The road's step on a no-sudo host, right after connecting: the two warnings and,
// unless `dovrel deploy --yes`, the question whether to go on. A refusal gives
// "deployment aborted by user due to lack of sudo permissions on host: %s"; an
// unreadable answer the prompt's error.
Error ConfirmNoSudoHost(const lib::ContainerHost& host);

// The five lines of config.properties ("key=value\n"). Values with a line break
// are refused (the error names the key).
Result<std::string> ConfigProperties(const lib::Vantor& vantor);
Error CreateLocalConfigFile(StagingFile& file, const lib::Vantor& vantor);

// Fills, ships and runs the set-up script under sudo (no question asked).
Error SetupRemoteHostForDovrel(lib::Client& client, const lib::ContainerHost& host);

// Runs the set-up (not on a no-sudo host) and puts config.properties into the base
// folder (owner dovrel-user unless file operations run without sudo, group
// dovrel-group, mode 0640).
Error SendSharedInfoToRemote(lib::Client& client, const lib::Vantor& vantor, const lib::ContainerHost& host);

// The volume secure-creds: created when missing; removed.
Error CreateDovrelSecretVolume(lib::Client& client, const lib::ContainerHost& host);
Error DeleteDovrelSecretVolume(lib::Client& client, const lib::ContainerHost& host);

// Removes the copied image archive; failures are logged only.
void CleanupPostDeploy(lib::Client& client, const lib::ContainerHost& host);

// The image, Vantor URL, API port and endpoint address in the main log.
void LogManifestDetails(const manifest::dovrel::Manifest& m);

}  // namespace quarn::cmd::dovrel

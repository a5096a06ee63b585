// What the Pelmar deployment hands to a host: the host set-up script (filled in
// and run, or prepared for the administrator on a host that forbids sudo), the
// input file `input-config.json` in the container's launcher folder, the clean-up
// after a deployment and the manifest's log line.
#pragma once

#include <string>

#include "cmd/family/common.h"
#include "cmd/kit/stagingFile.h"
#include "common/error.h"
#include "manifest/pelmar/manifest.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::pelmar {

// Written by `pelmar deploy` before the first host; read by the hand-over and clean-up.
product::DeployState& CurrentDeployState();

inline constexpr const char* InputConfigFileName = "input-config.json";
inline constexpr const char* RevokeScriptName = "revoke_port_redirect.sh";
inline constexpr const char* PreparedScriptName = "setup_host_for_pelmar_prepared.sh";
// The folder on a no-sudo host where the prepared script waits for the administrator.
inline constexpr const char* PreparedScriptFolder = "/tmp/script";
inline constexpr const char* PreparedScriptPath = "/tmp/script/setup_host_for_pelmar_prepared.sh";

// <shared>/pelmar of the host.
std::string BaseFolder(const lib::ContainerHost& host);

// The built-in set-up script with its three placeholders filled in (the base
// folder, the SSH user and the API port, each read literally by bash).
std::string FillSetupScript(const std::string& baseFolder, const std::string& sshUser,
                            const std::string& apiPort);

// Fills the set-up script and ships it: `execute` on, it runs under sudo on the host
// (after the question unless `pelmar deploy --yes`; never asked on a local host);
// off, it is left at PreparedScriptPath (and InstallDir/PreparedScriptName) for the
// administrator.
Error ManageSetupScript(lib::Client& client, const std::string& apiPort, bool execute,
                        const lib::ContainerHost& host);

// "Continue deployment (y/N): " until the answer is yes, no or nothing.
bool PromptUserToContinue(const std::string& address);

// The road of a host whose manifest forbids sudo for system or file operations:
// prepares the script, tells the administrator how to run it and asks whether to go
// on (unless `--yes`). A refusal runs CleanupPostDeploy and returns "Deployment
// cancelled by user for host %s", which the caller ends the process with.
Error PrepareNoSudoHost(lib::Client& client, const std::string& apiPort, const lib::ContainerHost& host);

// The document of input-config.json: two blanks per level, no line break at the end.
// Values with a line break are refused (the error names the key).
Result<std::string> InputConfigJSON(const std::string& trustedCerts, const lib::Vantor& vantor);

// Writes the document into the open staging file.
Error CreateInputJson(StagingFile& file, const std::string& trustedCerts, const lib::Vantor& vantor);

// Writes input-config.json and puts it into <shared>/pelmar/launcher (owner
// usrpelmar, group users, mode 0640 unless file operations run without sudo).
Error SendSharedInfoToRemote(lib::Client& client, const std::string& trustedCerts, const lib::Vantor& vantor,
                             const lib::ContainerHost& host);

// Removes the copied image archive and, on a no-sudo host, the prepared script.
// Failures are logged only.
void CleanupPostDeploy(lib::Client& client, const lib::ContainerHost& host);

// "Container Image: %s" in the main log.
void LogManifestDetails(const manifest::pelmar::Manifest& m);

}  // namespace quarn::cmd::pelmar

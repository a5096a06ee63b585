// The Ferrow credentials hand-over file `quarn.conf` and the route-removal
// script `del_route.sh`: both are written into an owner-only staging file in
// InstallDir, copied into the host's shared folder (over SCP, or with cp for a
// host that is the workstation itself), and the staging file is removed on every
// way out.
#pragma once

#include <string>

#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// Images of this version and later read the key=value format of quarn.conf.
inline constexpr const char* NewShareFileFormatVersion = "25.03";

// Names of the two files in the host's shared folder.
inline constexpr const char* SharedInfoFileName = "quarn.conf";
inline constexpr const char* RouteScriptFileName = "del_route.sh";

// The local staging files: InstallDir/.shared and InstallDir/del_route.sh.
std::string SharedInfoStagingPath();
std::string RouteScriptStagingPath();

// Whether the image on the host reads the new format: true for version 25.03 and
// later and when the version cannot be read, false for an older version.
bool UseNewShareFileFormat(lib::Client& client, const std::string& imageName);

// The content of quarn.conf. New format: "key=value\n" lines (vantor_user and
// vantor_password with basic authentication, else the three oauth_ keys when an
// OAuth client id is given; always proxy_user and proxy_password, empty unless both
// the proxy host and the proxy user are set). Old format: the basic-authentication
// user name, "\n", the password (no line break after it).
std::string SharedInfoNewFormat(const lib::Vantor& vantor);
std::string SharedInfoOldFormat(const lib::Vantor& vantor);

// Refuses values that would break the line structure of quarn.conf: every value
// written by the chosen format must be free of line breaks ("\n", "\r"). The error
// names the key, never the value.
Error CheckSharedInfoValues(const lib::Vantor& vantor, bool newFormat);

// Runs `chownCmd` (an ownership change of a folder in a host's shared folder); a
// failure logs the command and its output in the main log and "Error while
// changing ownership of shared directory at remote host during deployment".
Error RunSharedFolderChown(lib::Client& client, const std::string& chownCmd);

// Writes quarn.conf for the image's format and puts it into the host's shared
// folder (mode 0600). No error when the file is on the host.
Error SendSharedInfoToRemote(lib::Client& client, const std::string& imageName, const lib::Vantor& vantor,
                             const lib::ContainerHost& host);

// Writes `content` into an owner-only staging file at `stagingPath` and puts it into
// the host's shared folder as `fileName` with mode 0600 (the staging file is removed
// on every way out). For secrets the containers read from a file.
Error PutSecretFileInSharedFolder(lib::Client& client, const lib::ContainerHost& host,
                                  const std::string& stagingPath, const std::string& fileName,
                                  const std::string& content);

// Writes `removalCommand` unchanged (no interpreter line, no final line break) as
// del_route.sh into the host's shared folder. No error when the file is on the host.
Error CreateScriptForIpRouteDeleteCommand(lib::Client& client, const std::string& removalCommand,
                                          const lib::ContainerHost& host);

}  // namespace quarn::cmd

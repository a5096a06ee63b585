// Checks of the target hosts before a deployment: reachability, a usable docker
// command (Docker, or Podman answering to docker), the working folder and its free
// space; the smaller host checks of the deployments (disk space, IPv6, Podman); and
// the console warning about command classes that run without sudo.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::lib {

// Free space below which a host's working folder counts as low (GiB).
inline constexpr double MinFreeDiskSpaceGB = 3.0;

// Checks every host in turn (connection, docker, working folder, free space) and
// logs a check-mark, cross or warning line per check and a verdict per host. True
// when every host passed every check (also for an empty list).
bool VerifyHostPrerequisites(const std::vector<ContainerHost>& hosts);

// Whether a usable docker command answers for the host's user on an open client;
// on a host with Podman only, /usr/bin/docker is linked to podman first. The error
// holds the offending command output.
Error RunHostConfigurationCheck(Client& client, const ContainerHost& host);

// The free space of the file system holding the host's working folder: an error
// (the df command failed or its output is not a number) and whether the space is
// below MinFreeDiskSpaceGB (with a warning line).
Result<bool> CheckForDiskSpace(Client& client, const ContainerHost& host);

// Whether IPv6 is enabled on the host: /proc/net/if_inet6 present and non-empty,
// and neither the ipv6 module's "disable" parameter nor all/disable_ipv6 reads "1".
Result<bool> CheckIPv6Enabled(Client& client, const ContainerHost& host);

// Whether the host's docker command is Podman (a link to podman, or a docker whose
// --version names podman). When none says so, the error of the --version command.
Result<bool> IsDockerAliasedToPodman(Client& client);

// Warns about the command classes configured to run without sudo; with file
// operations among them, a debug line per host about its working folder.
void CheckAndPrintNonSudoWarnings(bool dockerNoSudo, bool fileOperationsNoSudo, bool systemNoSudo,
                                  bool networkNoSudo, const std::vector<ContainerHost>& hosts);

}  // namespace quarn::lib

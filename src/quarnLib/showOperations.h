// Host diagnostics behind the `show` commands (processes, disk, network, docker
// state, name resolution) and the interactive shell inside a container. Each
// operation opens its own client for the host and closes it before returning.
#pragma once

#include <string>

#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::lib {

// `uptime` and the five processes using most CPU; failures are only logged.
Error ExecShowProcessOnHost(bool quiet, const ContainerHost& host);
// `df -h /`.
Error ExecShowDiskOnHost(bool quiet, const ContainerHost& host);
// The I/O statistics of the interface that carries the default route (all
// interfaces when the host has no default route).
Error ExecShowNetworkOnHost(bool quiet, const ContainerHost& host);
// `docker ps` (list), else `docker inspect <name>` (inspect), else `docker stats --no-stream`.
Error ExecShowDockerOnHost(const std::string& containerName, bool quiet, bool list, bool inspect,
                           const ContainerHost& host);
// `nameToResolve` looked up on the host with the first of nslookup, host and getent
// found there; with an empty name the container's /etc/resolv.conf.
Error ExecShowDnsOnHost(const std::string& containerName, const std::string& nameToResolve, bool quiet,
                        const ContainerHost& host);

// The container shell; only the SSH engine supports it.
Error StartExecShell(DeployEngine engine, bool quiet, const std::string& containerName,
                     const ContainerHost& host);
// `docker exec -it <name> bash` attached to the console.
Error StartInteractiveShell(bool quiet, const std::string& containerName, const ContainerHost& host);

}  // namespace quarn::lib

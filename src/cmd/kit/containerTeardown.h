// Taking one product container down on a host (removal or stop, each over a
// connection of its own), and restarting it host after host.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// The settings a per-host step reads from its command's flags. They keep these
// defaults in a deploy run (stop timeout 10 s, quiet off).
struct TeardownSettings {
  int stopTimeout = 10;
  bool quiet = false;
};

// The per-host removal and stop that Ferrow and Sarnex share, each over a connection
// of its own: one container, its display name in the console and audit lines.
struct ContainerTeardown {
  const char* containerName;                                                        // "vpnserver"
  const char* displayName;                                                          // "Ferrow"
  void (*cleanupPostDestroy)(lib::Client& client, const lib::ContainerHost& host);  // after a removal
};
// A negative time-out is refused before connecting; a container that is not there
// (or, for stop, already stopped) is reported and counts as handled; a docker daemon
// that is down or refuses the user is reported and returned marked ErrFailureShown;
// any other failure is returned.
Error DestroyContainerOnHost(const ContainerTeardown& t, const TeardownSettings& s,
                             const lib::ContainerHost& host);
Error StopContainerOnHost(const ContainerTeardown& t, const TeardownSettings& s,
                          const lib::ContainerHost& host);

// Restarts `containerName` host after host in the given order with the host access
// library's per-host restart; a failed host is logged ("failed to restart container
// on %s"). A host without the container is reported there and is no failure. The
// result names the failed hosts (HostsFailed); an engine other than SSH warns and
// gives "deployment type not supported".
Error RestartHosts(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& orderedHosts,
                   const std::string& containerName);

}  // namespace quarn::cmd

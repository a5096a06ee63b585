// `destroy` and `stop` of the four product groups, and the per-host passes that
// Pelmar, Dovrel and Orvalt share: the host access library's removal and stop
// with the product's container name, and after a removal the product's clean-up
// over a second connection to the host. Sarnex has passes of its own
// (cmd/sarnex/teardown.h).
#pragma once

#include <vector>

#include "cmd/cli/command.h"
#include "cmd/family/group.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::product {

// One product's part in the shared passes.
struct TeardownPlan {
  const char* containerName;   // "pelmar"
  const char* stopFailedLine;  // "failed to execute stop Pelmar container command on %s"
  // Takes the product's leftovers away over an open client; logs its failures only.
  void (*cleanupPostDestroy)(lib::Client& client, const lib::ContainerHost& host);
};

// Removes the container from each host in turn (hosts with SSHQuietMode already
// set); after a removal that reported no error (removed, or not there) opens a
// second connection and runs the clean-up. A failed removal is logged ("failed to
// destroy on %s") and the next host follows; the result names the failed hosts
// (HostsFailed). A second connection that cannot be opened ends the pass with its
// error (the hosts after it are not handled). The clean-up connections are closed
// when the pass ends.
Error DestroyHostsBySSH(const TeardownPlan& plan, const std::vector<lib::ContainerHost>& hosts,
                        int stopTimeout);

// Stops the container on each host in turn; a failed stop is logged with the
// product's line, and the result names the failed hosts (HostsFailed).
Error StopCmdHostsBySSH(const TeardownPlan& plan, const std::vector<lib::ContainerHost>& hosts);

// Attach `destroy` (with `stop-timeout`) and `stop` to a product group.
void AttachDestroyCommand(Command& group, const Product& p);
void AttachStopCommand(Command& group, const Product& p);

}  // namespace quarn::cmd::product

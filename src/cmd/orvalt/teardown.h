// Taking the Orvalt container away: the clean-up of what its deployment left on a
// host, and the destroy and stop passes over the selected hosts.
#pragma once

#include <vector>

#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::orvalt {

// Removes <shared>/orvalt-config with its contents when it is there.
// Opens nothing, never ends the process; failures are logged only. The failed
// deployment calls it with its own connection.
void CleanupPostDestroy(lib::Client& client, const lib::ContainerHost& host);

// The passes of `destroy` and `stop` (cmd/family/teardown.h).
Error DestroyHostsBySSH(const std::vector<lib::ContainerHost>& hosts, int stopTimeout);
Error StopCmdHostsBySSH(const std::vector<lib::ContainerHost>& hosts);

}  // namespace quarn::cmd::orvalt

// `status` of the four product groups: the liveness probe with docker on each
// selected host, then the product's own reading (the Pelmar, Dovrel and Orvalt
// status documents, the Sarnex version, docker statistics and PAC upload record),
// as text or, for Sarnex with `json`, as one JSON document.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/family/group.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::product {

// The switches of one status run.
struct StatusOptions {
  bool quiet = false;
  bool json = false;  // Sarnex only
};

void AttachStatusCommand(Command& group, const Product& p);

// The header, host after host, and (Sarnex with `json`) the JSON document. A host
// that fails is logged ("failed to get status on %s"); the result names the hosts
// that got neither a status word nor an entry (HostsFailed).
Error ExecStatusCmdBySSH(const Product& p, const std::vector<lib::ContainerHost>& hosts,
                         const StatusOptions& options);

// SSH: ExecStatusCmdBySSH; any other engine: "deployment type not supported"
// (after a warning for Sarnex, which reads the engine like Orvalt).
Error StatusCmd(const Product& p, lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts,
                const StatusOptions& options);

// One Pelmar, Dovrel or Orvalt host: docker stats, then the product's status document.
Error ExecStatusCmdOnSingleHost(const Product& p, lib::ContainerHost host, const StatusOptions& options);

// Whether a client could not be opened for want of a connection (the host is down).
bool IsConnectFailure(const Error& err);
// `err` marked as a host that was answered with its status word.
Error AnsweredError(const Error& err);
// The status word of a docker command that failed in a known way ("" when not
// classified); the two docker daemon hints go to the console, or with
// `mainLogOnly` (JSON mode) to the main log only.
std::string ClassifyStatusFailure(const lib::CmdResult& res, bool mainLogOnly);

}  // namespace quarn::cmd::product

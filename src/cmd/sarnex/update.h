// `quarn sarnex update`: hands a new log level, PAC refresh interval or proxy
// authentication to the tool inside each selected Sarnex container, then restarts
// the containers. The manifest is left as it is.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::cmd::sarnex {

void AttachUpdateCommand(Command& group);

// The accepted log levels as the refusal prints them: "map[0:off 2:error ...]".
std::string LogLevelTableText();
// Whether `level` is one of the accepted levels ("0", "2" to "6").
bool IsValidSarnexLogLevel(const std::string& level);

// The usage fault of the command line, or "" when it may run: a positional word,
// or none of --log-level, --refresh and --proxy-auth given.
std::string CheckUpdateUsage(const std::vector<std::string>& args, bool logLevelGiven, bool refreshGiven,
                             bool proxyAuthGiven);

// The container's tool with the new value, attached to the user's terminal. `quiet`
// is the connection's SSH quiet mode.
Error UpdateLogLevel(const std::string& level, lib::ContainerHost host, bool quiet);
Error UpdateRefreshInterval(const std::string& seconds, lib::ContainerHost host, bool quiet);

}  // namespace quarn::cmd::sarnex

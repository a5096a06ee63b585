// What a command that walks its hosts one after another says about the hosts it
// could not serve: each failure once on the console (a cause that was already shown
// is not repeated), and one closing line naming the failed hosts, after which the
// command ends with status 1.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// The mark of a host failure whose lines were already written where it happened
// (a docker daemon that is down, say): the host counts as failed, and its cause is
// not repeated. The error keeps the failure's own text.
extern const Error ErrFailureShown;
// `cause` marked with ErrFailureShown.
Error FailureShown(const Error& cause);

// Logs one host's failure at Error with `message`: with the cause as its error
// field, or without it when the cause was already shown (ErrFailureShown, or a
// connection failure printed as "Failed to create client: %v").
void LogHostFailure(const Error& err, const std::string& message);

// `err`, or nil when its cause was already shown (ErrFailureShown, or a connection
// failure printed as "Failed to create client: %v"): for a closing line that would
// otherwise repeat it.
Error UnshownCause(const Error& err);

// "Failed on hosts: <addr>, <addr>": each failed host once (by node number and
// address), as the manifest writes its address, in manifest order (by node number).
std::string FailedHostsLine(const std::vector<lib::ContainerHost>& failed);

// The result of a host loop that went through every host: nil when none failed,
// otherwise an error whose text is the closing line.
extern const Error ErrHostsFailed;
Error HostsFailed(const std::vector<lib::ContainerHost>& failed);

// Prints the closing line on standard error (and into the main log) when any host
// failed; false, printing nothing, when none did.
bool ReportFailedHosts(const std::vector<lib::ContainerHost>& failed);
// The same for a host loop's result: true after printing the closing line of an
// error from HostsFailed; false for nil or any other error.
bool ReportFailedHosts(const Error& loopResult);

}  // namespace quarn::cmd

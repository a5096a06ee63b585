/*
 * Marks host failures whose cause was already printed, and builds the one closing line that names
 * the failed hosts. FailureShown and UnshownCause keep a cause from being printed twice, and
 * HostsFailed carries the closing line inside an error that ReportFailedHosts later recognises and
 * prints.
 */
#include "cmd/kit/failedHosts.h"

#include <algorithm>
#include <set>
#include <utility>

#include "logging/logging.h"
#include "quarnLib/containerOperations.h"

namespace quarn::cmd {

using logging::MainLogger;

const Error ErrFailureShown("failure already shown");
const Error ErrHostsFailed("some hosts failed");

Error FailureShown(const Error& cause) {
  // A nil cause still yields a marked error, with the text "failed".
  return Error(cause ? cause.Message() : std::string("failed"), ErrFailureShown);
}

Error UnshownCause(const Error& err) {
  // A client that could not be created has already been printed, so it is treated like
  // ErrFailureShown.
  if (err.Is(ErrFailureShown) || err.Is(lib::ErrClientNotCreated)) return Error();
  return err;
}

void LogHostFailure(const Error& err, const std::string& message) {
  MainLogger().Error().Err(UnshownCause(err)).Msg(message);
}

std::string FailedHostsLine(const std::vector<lib::ContainerHost>& failed) {
  std::vector<const lib::ContainerHost*> order;
  for (const lib::ContainerHost& h : failed) order.push_back(&h);
  // The sort works on pointers, leaving `failed` untouched, and is stable, so hosts with the same
  // node number keep their input order.
  std::stable_sort(order.begin(), order.end(), [](const lib::ContainerHost* a, const lib::ContainerHost* b) {
    return a->NodeNumber < b->NodeNumber;
  });
  std::string line = "Failed on hosts: ";
  std::set<std::pair<int, std::string>> seen;
  bool first = true;
  for (const lib::ContainerHost* h : order) {
    // Duplicates are dropped by node number and address. For example (2,"b"), (1,"a"), (2,"b")
    // gives "Failed on hosts: a, b".
    if (!seen.insert({h->NodeNumber, h->Address}).second) continue;
    if (!first) line += ", ";
    line += h->Address;
    first = false;
  }
  return line;
}

Error HostsFailed(const std::vector<lib::ContainerHost>& failed) {
  if (failed.empty()) return Error();
  return Error(FailedHostsLine(failed), ErrHostsFailed);
}

bool ReportFailedHosts(const std::vector<lib::ContainerHost>& failed) {
  if (failed.empty()) return false;
  MainLogger().Error().Msg(FailedHostsLine(failed));
  return true;
}

bool ReportFailedHosts(const Error& loopResult) {
  if (!loopResult.Is(ErrHostsFailed)) return false;
  MainLogger().Error().Msg(loopResult.Message());
  return true;
}

}  // namespace quarn::cmd

/*
 * Helpers shared by the product commands. They cover shared folder paths, embedded host script
 * lookup, text substitution and shell escaping, single-line checks, a script folder owned by the
 * SSH user, and readiness polling. PollDeploymentStatus calls CheckDeploymentStatus on a ticker
 * until the deployment is up, a final error occurs or the deadline passes. Each check first asks
 * whether the container has exited, then reads the product's status.
 */
#include "cmd/productCommon.h"

#include <map>
#include <memory>
#include <ostream>

#include "cmd/embeddedScripts.h"
#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/utils.h"

namespace quarn::cmd::product {

using logging::FileLogger;
using logging::MainLogger;

std::string SharedFolder(const lib::ContainerHost& host) {
  return constants::GetSharedFolderAtRemote(host.HostWorkingDir);
}

// The map is built once, on the first call. Templates of size zero are skipped, so their names,
// like unknown names, return the empty `none`. The returned references stay valid for the life of
// the program.
const std::string& HostSetupScript(const std::string& name) {
  static const std::map<std::string, std::string> scripts = [] {
    std::map<std::string, std::string> m;
    for (const embedded::Template& t : embedded::Templates) {
      if (t.size > 0) m[t.name] = std::string(reinterpret_cast<const char*>(t.data), t.size);
    }
    return m;
  }();
  static const std::string none;
  auto it = scripts.find(name);
  return it == scripts.end() ? none : it->second;
}

// Only the first occurrence is replaced: ReplaceFirst("a{x}b{x}", "{x}", "1") gives "a1b{x}". An
// empty placeholder would match at position 0, so it returns the text unchanged.
std::string ReplaceFirst(const std::string& text, const std::string& placeholder, const std::string& value) {
  const size_t at = text.find(placeholder);
  if (at == std::string::npos || placeholder.empty()) return text;
  std::string out = text;
  out.replace(at, placeholder.size(), value);
  return out;
}

// Backslash-escapes the four characters that stay special inside shell double quotes, so a"$b
// becomes a\"\$b. The caller supplies the quotes, and line breaks pass through unchanged.
std::string DoubleQuotedBody(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

// Returns on the first value holding CR or LF, naming its key. Every pointer must be non-null.
Error CheckSingleLineValues(const std::vector<std::pair<std::string, const std::string*>>& values,
                            const std::string& fileName) {
  for (const auto& [key, value] : values) {
    if (value->find_first_of("\r\n") != std::string::npos) {
      return NewError(
          Sprintf("the value for %s in %s holds a line break, which is not allowed", key, fileName));
    }
  }
  return Error();
}

// mkdir's error is silenced because the folder may already exist. The tests then fail with exit 3
// for a symlink, a non-folder or a folder owned by someone else. The final chmod also tightens a
// folder that already existed. `%%w` survives Sprintf as `%w` for Wrap.
Error PrepareOwnScriptFolder(lib::Client& client, const std::string& folder) {
  const std::string q = lib::ShellQuote(folder);
  // Made first, then checked: a folder the user owns cannot be swapped by others.
  const std::string cmd = "mkdir -m 0700 " + q + " 2>/dev/null; if [ -L " + q + " ] || [ ! -d " + q +
                          " ] || [ ! -O " + q + " ]; then exit 3; fi; chmod 0700 " + q;
  lib::CmdResult res = client.ExecCmdWithResult(cmd);
  if (res.error) {
    return Wrap(Sprintf("%s exists and is not a folder of the SSH user: %%w", folder), res.error);
  }
  return Error();
}

// ---- Readiness ---------------------------------------------------------------------

std::pair<bool, Error> CheckDeploymentStatus(const Readiness& r, lib::Client& client,
                                             const lib::ContainerHost& host) {
  // Returns (final, error). An exit, or a failure to check for one, is final. A status error is
  // not final, so polling retries it. A match with upText is final success.
  auto [exited, err] = lib::CheckContainerExited(client, r.containerName, host);
  if (err) return {true, err};
  if (exited) return {true, NewError(r.exitMessage)};

  auto [status, statusErr] = r.status(client, host);
  FileLogger().Debug().Msgf("Status of deployment: %s", status);
  if (statusErr) return {false, statusErr};
  if (status == r.upText) return {true, Error()};
  return {false, Error()};
}

Error PollDeploymentStatus(const Readiness& r, Clock::Duration timeout, Clock::Duration interval,
                           lib::Client& client, const lib::ContainerHost& host) {
  // A fresh stop queue is made before the spinner starts. The guard sends and closes it on every
  // return path.
  lib::NewSpinnerStop();
  lib::StartSpinner("Fetching the deployment status. Please wait. This may take some time");
  struct SpinnerGuard {
    ~SpinnerGuard() {
      std::shared_ptr<lib::StopQueue> stop = lib::spinnerStop();
      stop->Send();
      stop->Close();
    }
  } spinner;

  Clock& clock = GetClock();
  // A zero or negative interval becomes one second. This also keeps the division in the catch-up
  // step below from dividing by zero.
  if (interval <= Clock::Duration::zero()) interval = std::chrono::seconds(1);
  const Clock::TimePoint deadline = clock.Now() + timeout;
  Clock::TimePoint nextTick = clock.Now() + interval;

  for (;;) {
    Clock::TimePoint now = clock.Now();
    // If the next tick would fall past the deadline, the loop sleeps out the remaining time and
    // fails without one last check.
    if (now >= deadline || nextTick > deadline) {
      if (deadline > now) clock.SleepFor(deadline - now);
      return NewError("deployment not up within max timeout of 3 minutes");
    }
    if (nextTick > now) clock.SleepFor(nextTick - now);

    // The first check runs one interval after the start, not at once.
    auto [final, err] = CheckDeploymentStatus(r, client, host);
    if (final && !err) {
      if (console::OutAnimates()) {
        console::Out() << "\r\x1b[K";
        console::Out().flush();
      }
      MainLogger().Debug().Msg("Deployment is up!");
      return Error();
    }
    if (final) return NewError(Sprintf("error occurred during deployment: %v", err));
    if (!err) {
      if (r.notReadyOnConsole) {
        MainLogger().Debug().Msg("Deployment not ready, retrying check to know status of deployment...");
      } else {
        FileLogger().Debug().Msg("Deployment not ready, retrying...");
      }
    }

    // Like a ticker: ticks missed during a slow check collapse into one due at once.
    nextTick += interval;
    now = clock.Now();
    // With a 5 s interval, if nextTick becomes 10 while now is 23, (13/5)*5 moves it to 20. The
    // next check then runs at once, and the one after that at 25.
    if (nextTick < now) nextTick += ((now - nextTick) / interval) * interval;
  }
}

}  // namespace quarn::cmd::product

/*
 * Shared helpers behind the product packages' deployment steps: text helpers for filling host
 * scripts, a scope-bound remover of a copied file, the owned script folder check, and the
 * readiness check that PollDeploymentStatus repeats through PollUntilReady. The Readiness record
 * carries everything product-specific, so one check and one poll serve each product.
 */
#include "cmd/family/common.h"

#include "cmd/kit/hostScripts.h"
#include "cmd/kit/readiness.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::product {

using logging::FileLogger;
using logging::MainLogger;

std::string SharedFolder(const lib::ContainerHost& host) {
  return constants::GetSharedFolderAtRemote(host.HostWorkingDir);
}

const std::string& HostSetupScript(const std::string& name) {
  return HostScript(name);
}

std::string ReplaceFirst(const std::string& text, const std::string& placeholder, const std::string& value) {
  const size_t at = text.find(placeholder);
  // find on an empty placeholder would match at position 0 and insert value at the start, hence
  // the explicit check; e.g. ReplaceFirst("a=X;b=X", "X", "1") gives "a=1;b=X".
  if (at == std::string::npos || placeholder.empty()) return text;
  std::string out = text;
  out.replace(at, placeholder.size(), value);
  return out;
}

std::string DoubleQuotedBody(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // These four are the characters bash still interprets inside double quotes; e.g. pa$s"x
    // becomes pa\$s\"x.
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

RemoteCopyRemover::~RemoteCopyRemover() {
  lib::RemoveRemoteFilesCopied(client, path);
}

Error PrepareOwnScriptFolder(lib::Client& client, const std::string& folder) {
  const std::string q = lib::ShellQuote(folder);
  // Made first, then checked: a folder the user owns cannot be swapped by others.
  const std::string cmd = "mkdir -m 0700 " + q + " 2>/dev/null; if [ -L " + q + " ] || [ ! -d " + q +
                          " ] || [ ! -O " + q + " ]; then exit 3; fi; chmod 0700 " + q;
  // mkdir errors are silenced so that an existing path still reaches the checks; any non-zero
  // exit, the 3 of a refused path or a failed chmod, gives the same error.
  lib::CmdResult res = client.ExecCmdWithResult(cmd);
  if (res.error) {
    return Wrap(Sprintf("%s exists and is not a folder of the SSH user", folder), res.error);
  }
  return Error();
}

// ---- Readiness ---------------------------------------------------------------------

ReadinessCheck CheckDeploymentStatus(const Readiness& r, lib::Client& client,
                                     const lib::ContainerHost& host) {
  Result<bool> exited = lib::CheckContainerExited(client, r.containerName, host);
  if (!exited.ok()) return {true, exited.error()};
  // An exited container or a failed inspection ends the poll with an error, while a status that
  // cannot be read below only leads to another check.
  if (*exited) return {true, NewError(r.exitMessage)};

  auto [status, statusErr] = r.status(client, host);
  FileLogger().Debug().Msgf("Status of deployment: %s", status);
  if (statusErr) return {false, statusErr};
  if (status == r.upText) return {true, Error()};
  return {false, Error()};
}

Error PollDeploymentStatus(const Readiness& r, Clock::Duration timeout, Clock::Duration interval,
                           lib::Client& client, const lib::ContainerHost& host) {
  return PollUntilReady(
      timeout, interval, [&] { return CheckDeploymentStatus(r, client, host); },
      [&] {
        if (r.notReadyOnConsole) {
          MainLogger().Debug().Msg("Deployment not ready, retrying check to know status of deployment...");
        } else {
          FileLogger().Debug().Msg("Deployment not ready, retrying...");
        }
      });
}

}  // namespace quarn::cmd::product

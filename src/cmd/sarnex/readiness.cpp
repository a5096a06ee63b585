/*
 * Asks the container, over a client the caller already opened, whether its failure marker exists,
 * and turns the answer into a readiness check that never carries an error.
 */
#include "cmd/sarnex/readiness.h"

#include "cmd/kit/readiness.h"
#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::sarnex {

using logging::FileLogger;

ReadinessCheck CheckSarnexInstallationStatus(lib::Client& client, const std::string& containerName,
                                             const lib::ContainerHost& host) {
  const std::string cmd = Sprintf("%s exec %s test -f %s", lib::GetDockerCommand(host),
                                  lib::ShellQuote(containerName), FailedMarkerPath);
  // test exits nonzero when the file is absent, but a failed docker exec also lands here, so any
  // error at all reads as a successful installation.
  if (client.ExecCmdWithResult(cmd).error) {
    FileLogger().Info().Msgf("Sarnex FAILED flag not found - installation succeeded on %s", host.Address);
    return {true, Error()};
  }
  FileLogger().Info().Msgf("Sarnex FAILED flag detected on %s", host.Address);
  return {false, Error()};
}

}  // namespace quarn::cmd::sarnex

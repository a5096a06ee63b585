#include "cmd/sarnex/proxyAuth.h"

#include <chrono>

#include "common/clock.h"
#include "common/console.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/client.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/utils.h"

namespace quarn::cmd::sarnex {

using logging::MainLogger;

Error CaptureProxyAuth(lib::ContainerHost host, bool quiet) {
  console::Out() << "\n";
  console::Out().flush();
  host.SSHQuietMode = quiet;
  Result<std::unique_ptr<lib::Client>> opened = lib::NewClient(host);
  if (!opened.ok()) {
    MainLogger()
        .Error()
        .Err(opened.error())
        .Msgf("An issue occurred while trying to connect to host %s", host.Address);
    return opened.error();
  }
  lib::Client& client = **opened;
  lib::ClientCloser closer(client);
  MainLogger().Info().Msgf("Updating proxy auth for Sarnex container on %s", host.Address);
  const std::string cmd =
      lib::GetDockerCommand(host) + " exec -it " + lib::ShellQuote(constants::SarnexContainerName) + " " +
      std::string(constants::SarnexAppDir) + constants::SarnexAppName + " update_proxy_auth";
  // The tool's own outcome is not judged: it talks to the user itself.
  (void)client.ExecuteInteractiveCmd(cmd);
  GetClock().SleepFor(std::chrono::seconds(3));
  if (Error err = lib::ExecRestartCmdOnSingleHost(constants::SarnexContainerName, host)) {
    return Errorf("Restarting Sarnex container has failed: %w", err);
  }
  return Error();
}

}  // namespace quarn::cmd::sarnex

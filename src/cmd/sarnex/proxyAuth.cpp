#include "cmd/sarnex/proxyAuth.h"

#include <chrono>

#include "common/clock.h"
#include "common/console.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/client.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/interactiveShell.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::sarnex {

using logging::MainLogger;

namespace {

// The tool asks for the credentials on the user's terminal, on a pseudo-terminal of
// the same size: without a terminal, or with one of no size, nothing can be asked.
Error checkTerminal() {
  if (!console::StdinIsTerminal()) {
    return NewError(
        "proxy authentication needs a terminal on standard input to ask for the user and password");
  }
  Result<lib::TerminalSize> size = lib::GetTerminalSize();
  if (!size.ok() || size->width <= 0 || size->height <= 0) {
    return NewError(
        "the terminal has no size (0x0): the proxy user and password cannot be asked for; resize the "
        "terminal "
        "and run the command again");
  }
  return Error();
}

}  // namespace

Error CaptureProxyAuth(lib::ContainerHost host, bool quiet) {
  console::Out() << "\n";
  console::Out().flush();
  if (Error err = checkTerminal()) return err;
  host.SSHQuietMode = quiet;
  Result<std::unique_ptr<lib::Client>> opened = lib::NewClient(host);
  if (!opened.ok()) {
    MainLogger()
        .Error()
        .Err(opened.error())
        .Msgf("An issue occurred while trying to connect to host %s", host.Address);
    return lib::ClientNotCreated(opened.error());
  }
  lib::Client& client = **opened;
  lib::ClientCloser closer(client);
  MainLogger().Info().Msgf("Updating proxy auth for Sarnex container on %s", host.Address);
  const std::string cmd =
      lib::GetDockerCommand(host) + " exec -it " + lib::ShellQuote(constants::SarnexContainerName) + " " +
      std::string(constants::SarnexAppDir) + constants::SarnexAppName + " update_proxy_auth";
  // The tool talks to the user itself; a tool that could not run (or failed) stored
  // nothing, and the container is left as it is.
  if (Error err = client.ExecuteInteractiveCmd(cmd)) return Wrap("the proxy authentication tool failed", err);
  GetClock().SleepFor(std::chrono::seconds(3));
  if (Error err = lib::ExecRestartCmdOnSingleHost(constants::SarnexContainerName, host)) {
    return Errorf("Restarting Sarnex container has failed: %w", err);
  }
  return Error();
}

}  // namespace quarn::cmd::sarnex

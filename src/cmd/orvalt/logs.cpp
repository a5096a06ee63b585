/*
 * Orvalt's per-host step for the shared logs command. A single static command record holds the
 * plan, the texts, the default manifest and this per-host function. AttachLogsCommand stores the
 * product in that record before attaching it, and the step later reads the record's quiet flag.
 * For each host, the step runs the archiver in the container and checks that the archive it names
 * exists. It then docker-cps the archive into the host's scratch folder and downloads it from
 * there.
 */
#include "cmd/orvalt/logs.h"

#include "cmd/family/logs.h"
#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::orvalt {

using logging::FileLogger;
using logging::MainLogger;

namespace {

// Ends in a slash, so the archive name is appended directly.
constexpr const char* kArchiveDir = "/opt/morvane/orvalt/logs_archive/";

ProductLogsCommand& command() {
  static ProductLogsCommand c{
      .plan = {"Orvalt", constants::OrvaltContainerName, "orvalt.log", constants::OrvaltLogBundleName, false},
      .startLine = "orvalt: logs command start",
      .failedHostText = "failed to retrieve logs from Orvalt container in %s",
      .defaultManifest = constants::OrvaltManifestPath,
      .sshEngineOnly = true,
      .singleHost = ExecLogsCmdOnSingleHost,
  };
  return c;
}

}  // namespace

void AttachLogsCommand(Command& group, const product::Product& p) {
  command().product = &p;
  AttachProductLogsCommand(group, command());
}

Error ExecLogsCmdOnSingleHost(lib::ContainerHost host) {
  MainLogger().Info().Msgf("Retrieve Orvalt container logs from %s", host.Address);
  // host is a copy, so the caller's value keeps its own quiet setting.
  host.SSHQuietMode = command().quiet;
  Result<std::unique_ptr<lib::Client>> opened = ConnectForLogs(host);
  if (!opened.ok()) return opened.error();
  lib::Client& client = **opened;
  // Closes the client on every return below.
  lib::ClientCloser closer(client);

  const std::string scratch = LogsScratchFolder(host);
  const std::string docker = lib::GetDockerCommand(host);
  const std::string container = lib::ShellQuote(constants::OrvaltContainerName);
  lib::CmdResult archived =
      client.ExecCmdWithResult(docker + " exec " + container + " bash -c ./scripts/log_archiver.sh ");
  FileLogger().Info().Str("logs", archived.output).Send();
  if (archived.error) {
    Error hostError;
    // A true result means the failure was handled there and hostError, possibly none, is the
    // outcome; otherwise the archiver's own error is returned.
    if (HandleLogsArchiveFailure(client, archived, command().plan, host, scratch, hostError))
      return hostError;
    return archived.error;
  }

  const std::string name = LastWordOfOutput(archived.output);
  console::Print("Extracted filename: " + console::EscapeControls(name, false) + "\n");
  // The name comes from the container: only a plain file name goes into a path.
  if (!IsPlainArchiveName(name)) return NewError("log bundle not found");
  const std::string inContainer = std::string(kArchiveDir) + name;

  // The test is one quoted bash -c argument with the path quoted again inside it; the echo runs on
  // the host, and "File does not exist" does not contain "File exists", so the substring check
  // below tells the two apart.
  const std::string test = docker + " exec " + container + " bash -c " +
                           lib::ShellQuote("test -f " + lib::ShellQuote(inContainer) + " ") +
                           " && echo File exists || echo File does not exist ";
  lib::CmdResult found = client.ExecCmdWithResult(test);
  FileLogger().Debug().Msgf("cmd: %s result: %s", test, found.output);
  if (found.error) return found.error;
  if (found.output.find("File exists") == std::string::npos) return NewError("log bundle not found");

  if (Error err = EnsureLogsScratchFolder(client, host, scratch)) return err;
  const std::string copy = scratch + "/" + name;
  const std::string q = lib::ShellQuote(copy);
  const std::string cp =
      Sprintf("%s cp %s %s && test -f %s && echo File copied || echo Error copying", docker,
              lib::ShellQuote(std::string(constants::OrvaltContainerName) + ":" + inContainer), q, q);
  lib::CmdResult copied = client.ExecCmdWithResult(cp);
  FileLogger().Debug().Msgf("cmd: %s result: %s", cp, copied.output);
  if (copied.error) return copied.error;
  // When the copy fails the output holds "Error copying", and any partial file in the scratch
  // folder is removed before returning.
  if (copied.output.find("File copied") == std::string::npos) {
    lib::RemoveRemoteFilesCopied(client, copy);
    return NewError("failed to copy log from container");
  }
  return DownloadLogBundle(client, host, copy, lib::AddIPAddressToFilename(name, host.Address),
                           BundleOwner::UserOnly);
}

}  // namespace quarn::cmd::orvalt

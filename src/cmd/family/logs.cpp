/*
 * Runs the shared `logs` command and supplies the per-host pieces that products build their log
 * retrieval from. runProductLogs loads the manifest and selects hosts by node number or address.
 * It then either follows the live log of the first match (--follow), or hands each selected host
 * to the product's singleHost function through RunLogsHostLoop, which gathers the failed hosts
 * into one error. HostFolderLogsBundle is one such step: it packs the product's logs folder on the
 * host into the scratch folder and downloads it. When that fails, HandleLogsArchiveFailure reads
 * the output to fall back to the console log or to report docker as down.
 */
#include "cmd/family/logs.h"

#include <filesystem>
#include <ostream>

#include "cmd/cli/group.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/kit/logBundle.h"
#include "cmd/kit/quietMode.h"
#include "common/console.h"
#include "common/env.h"
#include "common/format.h"
#include "common/strings.h"
#include "common/workerPool.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd {

using logging::FileLogger;
using logging::MainLogger;

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void runProductLogs(ProductLogsCommand& def, Command& c) {
  const ProductLogsPlan& plan = def.plan;
  FileLogger().Debug().Msg(def.startLine);
  const std::string path = c.GetString("manifest-file");
  MainLogger().Debug().Msg("Using Manifest: " + path);
  Result<product::LoadedManifest> loaded = product::LoadManifest(*def.product, path);
  if (!loaded.ok()) {
    // A manifest that cannot be loaded is logged with its error and an empty message, and ends the
    // command with status 1.
    MainLogger().Error().Err(loaded.error()).Msg("");
    ExitProcess(1);
  }
  const std::vector<std::string> nodes = c.GetStringArray("node-number");
  const std::vector<std::string> ips = c.GetStringArray("ip");
  std::vector<lib::ContainerHost> hosts = lib::FilterHostsUnion(loaded->hosts, "", nodes, false, ips);
  const std::string noMatch =
      Sprintf("No %s container hosts match the search criteria. Exiting", plan.displayName);

  // Following needs a filter: with neither -n nor -p it only warns and exits 0. No match exits 1,
  // and of several matches only the first is followed, after which the process ends.
  if (c.GetBool("follow")) {
    if (nodes.empty() && ips.empty()) {
      MainLogger().Warn().Msgf(
          "To follow/view logs of a %s container deployed, use along with either node-number (-n) or ip(-p) "
          "option",
          plan.displayName);
      ExitProcess(0);
    }
    if (hosts.empty()) {
      MainLogger().Fatal().Msg(noMatch);
      ExitProcess(1);
    }
    if (hosts.size() > 1) {
      MainLogger().Warn().Msg("Following the container logs of the first matching host. Ignoring the others");
    }
    const lib::ContainerHost& host = hosts.front();
    // A follow that never started failed its host; one ended by the user did not.
    if (Error err = lib::FollowContainerLogs(plan.containerName, host)) {
      LogHostFailure(err, Sprintf("failed to retrieve logs from %s container deployment in %s",
                                  plan.displayName, host.Address));
      ReportFailedHosts(std::vector<lib::ContainerHost>{host});
      ExitProcess(1);
    }
    ExitProcess(0);
  }

  if (hosts.empty()) {
    MainLogger().Fatal().Msg(noMatch);
    ExitProcess(1);
  }
  // Non-sudo warnings are printed only on this path, once the selection is known to be non-empty.
  const lib::Permissions& p = loaded->permissions;
  lib::CheckAndPrintNonSudoWarnings(p.Docker.NoSudo, p.FileOperations.NoSudo, p.System.NoSudo,
                                    p.Network.NoSudo, hosts);
  def.quiet = c.GetBool("quiet");
  Error err;
  // Products marked sshEngineOnly refuse any other engine without touching a host, and that error
  // goes through the same reporting as a failed host loop.
  if (def.sshEngineOnly && loaded->engine != lib::DeployEngine::SSH) {
    err = NewError("deployment type not supported");
  } else {
    err = RunLogsHostLoop(hosts, def.quiet, def.singleHost, def.failedHostText);
  }
  // Errors that ReportFailedHosts takes end with status 1 there; any other error is logged with
  // the product's name and also exits 1.
  if (ReportFailedHosts(err)) ExitProcess(1);
  if (err) {
    MainLogger().Error().Err(err).Msgf("failed to retrieve logs from %s container", plan.displayName);
    ExitProcess(1);
  }
}

}  // namespace

// Returns true when the failure matched a known case and was dealt with, leaving in hostError
// whether the host counts as failed. False tells the caller to return the raw error. A stopped
// container, or an absent one when the plan allows it, has its console log fetched instead and
// does not count as failed.
bool HandleLogsArchiveFailure(lib::Client& client, const lib::CmdResult& res, const ProductLogsPlan& plan,
                              const lib::ContainerHost& host, const std::string& scratch, Error& hostError) {
  // Reset first, so each return path that does not set it reports the host as fine; only the two
  // docker cases below set it.
  hostError = Error();
  FileLogger().Info().Str("logs", res.output).Send();
  const std::string fetching = Sprintf("Fetching container logs of %s... \n", plan.displayName);
  bool fetch = false;
  if (lib::CheckIfContainerNotRunning(res.output)) {
    console::Print("Status: Not Running\n" + fetching);
    fetch = true;
  } else if (lib::CheckIfContainerNotDeployed(res.output)) {
    if (!plan.consoleLogWhenNotDeployed) {
      console::Print("Status: Not Deployed\n");
      return true;
    }
    console::Print("Status: Not Deployed\n" + fetching);
    fetch = true;
  }
  if (fetch) {
    // The console log is written into the scratch folder: it must exist first.
    if (Error err = EnsureLogsScratchFolder(client, host, scratch)) {
      // A scratch folder that cannot be made is logged but still treated as handled, with no host
      // failure.
      MainLogger().Error().Err(err).Msg("Error while running docker logs in remote host");
      return true;
    }
    const std::string logFile = scratch + "/" + plan.consoleLogName;
    lib::GetDockerLogs(client, logFile, plan.consoleBundleName, plan.containerName, host);
    // A console log that could not be packed (no container, say) would stay in the
    // scratch folder otherwise.
    lib::RemoveRemoteFilesCopied(client, logFile);
    lib::RemoveRemoteFilesCopied(client, logFile + ".tar.gz");
    return true;
  }
  // Both docker cases print the host as down and make it count as failed.
  if (lib::CheckIfDockerRunningError(res.output)) {
    console::Print("Status: Down\n");
    MainLogger().Error().Err(res.error).Msg(lib::DockerNotRunningMessage);
    hostError = FailureShown(res.error);
    return true;
  }
  if (lib::CheckIfDockerPermissionsError(res.output)) {
    console::Print("Status: Down\n");
    MainLogger().Error().Err(res.error).Msg(lib::DockerPermissionMessage);
    hostError = FailureShown(res.error);
    return true;
  }
  return false;
}

Result<std::unique_ptr<lib::Client>> ConnectForLogs(const lib::ContainerHost& host) {
  return lib::OpenClient(host);
}

Error HostFolderLogsBundle(const lib::ContainerHost& hostIn, bool quiet, const ProductLogsPlan& plan,
                           const std::string& productDir, const std::string& copyName) {
  MainLogger().Info().Msgf("Retrieve %s container logs from %s", plan.displayName, hostIn.Address);
  // A copy of the host carries the quiet setting, so the caller's host is unchanged; the closer
  // closes the client on every return below.
  lib::ContainerHost host = hostIn;
  host.SSHQuietMode = quiet;
  Result<std::unique_ptr<lib::Client>> opened = ConnectForLogs(host);
  if (!opened.ok()) return opened.error();
  lib::Client& client = **opened;
  lib::ClientCloser closer(client);

  const std::string scratch = LogsScratchFolder(host);
  if (Error err = EnsureLogsScratchFolder(client, host, scratch)) return err;
  const std::string copy = scratch + "/" + copyName;
  // tar runs in the product's folder under the shared remote folder and packs its logs subfolder.
  // The printed marker, not only the command's error, decides success.
  const std::string folder = constants::GetSharedFolderAtRemote(host.HostWorkingDir) + "/" + productDir;
  const std::string q = lib::ShellQuote(copy);
  lib::CmdResult res = client.ExecCmdWithResult(
      Sprintf("%star -czf %s -C %s logs && test -f %s && echo File copied || echo Error copying",
              FileCommandPrefix(host), q, lib::ShellQuote(folder), q));
  FileLogger().Info().Str("logs", res.output).Send();
  if (res.error) {
    Error hostError;
    if (HandleLogsArchiveFailure(client, res, plan, host, scratch, hostError)) return hostError;
    return res.error;
  }
  if (res.output.find("File copied") == std::string::npos) {
    // tar leaves a partial archive behind when the folder cannot be packed
    lib::RemoveRemoteFilesCopied(client, copy);
    return NewError("failed to copy log from container");
  }
  // The local file name is copyName with the host's address and a timestamp added.
  return DownloadLogBundle(client, host, copy,
                           lib::AddTimeStampToFilename(lib::AddIPAddressToFilename(copyName, host.Address)),
                           BundleOwner::UserAndGroup);
}

// Accepts only ASCII letters, digits, '.', '_' and '-': "app-logs.tar.gz" passes, while "a/b",
// ".." and "-x" do not.
bool IsPlainArchiveName(const std::string& name) {
  // A leading "-" would read as an option to the commands the name is given to.
  if (name.empty() || name == "." || name == ".." || name[0] == '-') return false;
  for (char ch : name) {
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                    ch == '.' || ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

// Takes the last line that is not blank after trimming and returns its final blank-separated word.
// For output "ok", newline, "File copied", newline, newline, it returns "copied"; output with no
// such line gives an empty string.
std::string LastWordOfOutput(const std::string& output) {
  std::string last;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = TrimSpace(std::string_view(output).substr(start, end - start));
    if (!line.empty()) last = line;
    start = end + 1;
  }
  size_t i = last.size();
  while (i > 0 && !IsBlank(last[i - 1])) --i;
  return last.substr(i);
}

// failedText is a format filled with each failed host's address. Failures are marked by index and
// collected afterwards in the order of `hosts`.
Error RunLogsHostLoop(const std::vector<lib::ContainerHost>& hosts, bool quiet,
                      const std::function<Error(const lib::ContainerHost&)>& singleHost,
                      const std::string& failedText) {
  if (quiet) FileLogger().Info().Msg(QuietModeNotice);
  std::vector<bool> hostFailed(hosts.size(), false);
  RunHostsInOrder(hosts.size(), [&](size_t i) {
    if (Error err = singleHost(hosts[i])) {
      hostFailed[i] = true;
      LogHostFailure(err, Sprintf(failedText, hosts[i].Address));
    }
  });
  std::vector<lib::ContainerHost> failed;
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (hostFailed[i]) failed.push_back(hosts[i]);
  }
  return HostsFailed(failed);
}

void AttachProductLogsCommand(Command& group, ProductLogsCommand& def) {
  const std::string text = Sprintf("Get logs from the %s containers deployed", def.plan.displayName);
  // The lambdas keep a pointer to `def`, so the record must outlive the command. The default
  // manifest path is computed once, here, and copied into the flag lambda.
  ProductLogsCommand* command = &def;
  const std::string defaultManifest = def.defaultManifest();
  AddCommand(
      group, "logs", text, text,
      [command, defaultManifest](Command& c) {
        const ProductLogsCommand& def = *command;
        c.Flags().String("manifest-file", 'm', defaultManifest, "Custom manifest file path");
        c.Flags().StringArray("ip", 'p', {}, "Hostname or IP as specified in the manifest for filtering");
        c.Flags().StringArray("node-number", 'n', {}, "Node number as listed in manifest for filtering");
        c.Flags().Bool("follow", 'f', false,
                       Sprintf("Follow/View logs of a %s container specified by node-number (-n) or ip (-p) "
                               "option",
                               def.plan.displayName));
        c.Flags().Bool("quiet", 'q', false, "Quiet mode: interactive ssh password prompts are disabled");
      },
      [command](Command& c, const std::vector<std::string>&) { runProductLogs(*command, c); });
}

}  // namespace quarn::cmd

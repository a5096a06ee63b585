/*
 * Deploys the Ferrow container over SSH. DeploySSH refuses, before any host is touched, what the
 * deploy values and CA files fail on, asks once which host scripts to run, orders the hosts by
 * server role and deploys them one at a time with DeploySSHOne. It stops at the first host error
 * that is not ErrUserExited. For each host, DeploySSHOne opens a client and checks the image, disk
 * space and tun device. It runs the scripts, pulls or loads the image, replaces any existing
 * container, hands over shared info, adds a local route, builds and starts the docker run line and
 * waits for the container to come up. CurrentFerrowDeployState's static record is the shared
 * state: deploy.cpp fills quiet, caCertFileList and imageFromArchive, and DeploySSH sets
 * l3VpnSetting before any host.
 */
#include "cmd/ferrow/deploySSH.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/ferrow/deployStatus.h"
#include "cmd/ferrow/destroy.h"
#include "cmd/kit/hostFolders.h"
#include "cmd/kit/hostOrder.h"
#include "cmd/kit/imageArchive.h"
#include "cmd/kit/sharedInfo.h"
#include "cmd/kit/stageSpinner.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/deployValues.h"
#include "quarnLib/certOperations.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd {
namespace {

using logging::AuditLogger;
using logging::FileLogger;
using logging::MainLogger;
using namespace std::chrono_literals;

// The container name is used by the start line, the stop and rm commands, the running checks and
// the log fetches.
constexpr const char* kContainer = constants::FerrowContainerName;
// Logged at debug level only, once per run, when the quiet switch is set.
constexpr const char* kQuietNotice =
    "Quiet mode: Interactive ssh password prompts are disabled. If public key authentication is enabled and "
    "fails, it will attempt to use any password specified in the manifest file; if none is available, it "
    "will "
    "fail silently without prompting for a password. ";

// Joins with a comma and a space, with no separator before the first item: {"a","b"} gives "a, b",
// and an empty list gives "".
std::string joinAddresses(const std::vector<std::string>& addresses) {
  std::string out;
  for (size_t i = 0; i < addresses.size(); ++i) out += (i ? ", " : "") + addresses[i];
  return out;
}

// Closes the client on every way out of a host's step.
class ClientCloser {
 public:
  // Only a reference is held, so the client must outlive the closer; in DeploySSHOne the owning
  // pointer is declared first and is therefore destroyed after it.
  explicit ClientCloser(lib::Client& client) : client_(client) {}
  ~ClientCloser() { client_.Close(); }
  ClientCloser(const ClientCloser&) = delete;
  ClientCloser& operator=(const ClientCloser&) = delete;

 private:
  lib::Client& client_;
};

std::string sharedFolderOf(const lib::ContainerHost& host) {
  return constants::GetSharedFolderAtRemote(host.HostWorkingDir);
}
// The scratch folder sits under the shared folder, which receives the copied archive and the
// fetched container log.
std::string scratchFolderOf(const lib::ContainerHost& host) {
  return sharedFolderOf(host) + "/tmp";
}

// The answer to a y/n question of the deployment: yes, no, or unreadable.
enum class Answer { Yes, No, Unreadable };
// readError is written only for Unreadable; callers pass the address of a local Error that they
// read in that case.
Answer ask(const std::string& prompt, Error* readError) {
  Result<bool> r = lib::HandleUserPrompt(prompt);
  if (!r.ok()) {
    *readError = r.error();
    return Answer::Unreadable;
  }
  return *r ? Answer::Yes : Answer::No;
}

std::string addressText(const lib::IPNet& net, const std::array<uint8_t, 16>& ip) {
  char buf[INET6_ADDRSTRLEN] = {0};
  // The family comes from net.v6. For IPv4, only the first four bytes of the array are read. If
  // the conversion fails, the zeroed buffer yields "".
  inet_ntop(net.v6 ? AF_INET6 : AF_INET, ip.data(), buf, sizeof buf);
  return buf;
}

}  // namespace

FerrowDeployState& CurrentFerrowDeployState() {
  // A function-local static gives one state per process, created on first use; deploy.cpp resets
  // it by assignment at the start of each run.
  static FerrowDeployState state;
  return state;
}

// ---- Pieces -----------------------------------------------------------------------------

std::string FirstAddressOfRange(const lib::IPNet& net) {
  const int bits = net.v6 ? 128 : 32;
  std::array<uint8_t, 16> ip = net.ip;
  // A range that is a single address (prefix 32, or 128 for IPv6) is returned unchanged.
  if (net.prefix < bits) {
    // The network address has its host bits clear, so adding one touches the lowest
    // bit only and stays inside the network.
    const size_t last = net.v6 ? 15 : 3;
    // The bit is set with OR, not added: with a /24 whose last byte is 0, the last byte becomes 1,
    // and an address whose lowest bit is already set stays as it is.
    ip[last] = static_cast<uint8_t>(ip[last] | 1);
  }
  return addressText(net, ip);
}

std::string BuildContainerStartLine(const StartLineParams& p) {
  using lib::ShellQuote;
  // The run options are gathered first and the image is added last after -d, because docker treats
  // words after the image as the container's command.
  std::vector<std::string> w;
  w.push_back("run");
  w.push_back("--restart=always");
  // Manifest and Vantor values are shell-quoted with their option prefix inside the quotes, while
  // fixed words stay bare, so a value with spaces stays one word.
  w.push_back("-v " + ShellQuote(p.sharedFolder + ":/var/lib/quarn:z"));
  w.push_back("-e SHARED_FOLDER=/var/lib/quarn");
  w.push_back("-e " + ShellQuote("VANTOR_HOST=" + p.vantorUrl));
  w.push_back("-e " + ShellQuote("CASCADE=" + p.serverRole));
  w.push_back("--net=host");
  w.push_back("--cap-add=NET_ADMIN");
  w.push_back("--cap-add=SYS_ADMIN");
  w.push_back(std::string("--name ") + kContainer);
  w.push_back("-e DEPLOYED_BY_QUARN=1");
  // A Ferrow config id that is blank after trimming falls back to the group id; only one of
  // MULTI_FERROW_ID and ORG_GROUP is ever passed.
  if (!TrimSpace(p.ferrowConfigId).empty()) {
    w.push_back("-e " + ShellQuote("MULTI_FERROW_ID=" + p.ferrowConfigId));
  } else {
    w.push_back("-e " + ShellQuote("ORG_GROUP=" + p.groupId));
  }
  if (!p.proxyHost.empty()) {
    // Host and port are joined with a colon whatever the port holds; an empty port gives "host:".
    w.push_back("-e " + ShellQuote("VANTOR_PROXY_FOR_API=" + p.proxyHost + ":" + p.proxyPort));
  }
  // The generated add-host lines are added as they stand, without quoting.
  if (!p.addHostLines.empty()) w.push_back(p.addHostLines);
  // Each option word quoted on its own: the manifest's options stay options.
  if (Result<std::vector<std::string>> words = lib::SplitOptionWords(p.optParam); words.ok()) {
    for (const std::string& word : *words) w.push_back(ShellQuote(word));
  }
  if (!p.logMaxSize.empty()) w.push_back("--log-opt " + ShellQuote("max-size=" + p.logMaxSize));
  if (!p.logMaxFiles.empty()) w.push_back("--log-opt " + ShellQuote("max-file=" + p.logMaxFiles));
  // With a subnet range on the host, SUBNET_RANGE carries the range only if the route was added;
  // otherwise it is passed empty. Without a range, the variable is left out.
  if (p.subnetRange) {
    w.push_back(p.routeAdded ? "-e " + ShellQuote("SUBNET_RANGE=" + p.subnetRange->String())
                             : "-e SUBNET_RANGE=");
  }
  if (!p.caCerts.empty()) w.push_back("-e " + ShellQuote("ADD_CA_CERT=" + p.caCerts));
  w.push_back(std::string("-e QUARN_VERSION=") + constants::ProgramVersion);
  if (p.l3VpnOptions) {
    // Layer-3 mode both sets the flag and passes the host's tun device into the container.
    w.push_back("-e L3_VPN_MODE=1");
    w.push_back("--device=/dev/net/tun:/dev/net/tun:rwm");
  }
  w.push_back("-d " + ShellQuote(p.imageName));
  return lib::CmdBuilder().Cmd(p.dockerCommand).Args(w).Build();
}

// An empty CA list yields an empty string, so no ADD_CA_CERT is passed. DeploySSH calls this once
// before the first host, and DeploySSHOne calls it again for each host's start line.
Result<std::string> CheckStartLineInputs() {
  const std::vector<std::string>& caFiles = CurrentFerrowDeployState().caCertFileList;
  if (caFiles.empty()) return std::string();
  if (Error err = lib::ValidateCACertFile(caFiles)) return Errorf("CA cert files validation failed: %w", err);
  Result<std::string> encoded = lib::EncodeCertsFromMultipleFiles(caFiles);
  if (!encoded.ok()) return Errorf("unable to encode CA cert files: %w", encoded.error());
  MainLogger().Debug().Msg("CA cert files encoded and will be sent to Ferrow container as env. variable");
  return *encoded;
}

// Only the exact strings "1" and "0" select a branch. Any other pair, such as "0"/"0" or an empty
// perf_tune, returns all fields false. The L3 script is only ever chosen together with perf_tune.
ScriptDecision DecideHostScripts(const std::string& perfTune, const std::string& l3Setting, bool noSudo) {
  ScriptDecision d;
  Error readError;
  if (perfTune == "1" && l3Setting == "0") {
    // With auto-accept, the question is never asked and the script is chosen.
    if (lib::AcceptAllPrompts()) {
      FileLogger().Info().Msg("perf_tune execution auto-accepted by user provided parameter");
      d.runPerfTune = true;
    } else {
      switch (ask(
          "\nThe perf_tune option has been enabled in the manifest. The perf_tune script will modify the "
          "Ferrow container host machines to provide recommended performance settings. Do you want to run "
          "the perf_tune script? (y/n): ",
          &readError)) {
        case Answer::Yes:
          d.runPerfTune = true;
          break;
        case Answer::No:
          FileLogger().Info().Msg("Skipping perf_tune execution. Reason: User declined perf_tune");
          break;
        // An unreadable answer is treated like a no: the script is skipped and the error is
        // logged.
        case Answer::Unreadable:
          MainLogger().Error().Err(readError).Msg(
              "Skipping perf_tune execution. Reason: User response could not be read");
          break;
      }
    }
    // Missing sudo only produces a warning after the script has been chosen; it never cancels the
    // script.
    if (d.runPerfTune && noSudo) {
      MainLogger().Warn().Msg(
          "\nThe perf_tune option is enabled in manifest and user has accepted to run the perf_tune.sh "
          "script, but "
          "sudo permissions are not available. The perf_tune.sh script will likely fail without sudo "
          "permissions.");
    }
  } else if (perfTune == "1" && l3Setting == "1") {
    if (lib::AcceptAllPrompts()) {
      FileLogger().Info().Msg(
          "perf_tune + enable_l3_vpn script execution auto-accepted by user provided parameter");
      d.runPerfTune = d.runL3Script = true;
    } else {
      switch (
          ask("\nThe perf_tune and enable_l3_vpn options have been enabled in the manifest. The scripts "
              "(perf_tune.sh and enable_l3_vpn.sh) will modify the Ferrow container host machines to provide "
              "recommended performance and L3 VPN mode settings. Do you want to run the scripts? (y/n): ",
              &readError)) {
        case Answer::Yes:
          d.runPerfTune = d.runL3Script = true;
          break;
        case Answer::No:
          FileLogger().Info().Msg("Skipping perf_tune + enable_l3_vpn execution. Reason: User declined");
          break;
        case Answer::Unreadable:
          MainLogger().Error().Err(readError).Msg(
              "Skipping perf_tune + enable_l3_vpn script execution. Reason: User response could not be read");
          break;
      }
    }
    if (d.runPerfTune && noSudo) {
      MainLogger().Warn().Msg(
          "\nThe perf_tune and enable_l3_vpn options are enabled in the manifest and user has accepted to "
          "run the "
          "scripts, but sudo permissions are not available. The scripts will likely fail without sudo "
          "permissions.");
    }
  } else if (perfTune == "0" && l3Setting == "1") {
    // In this branch no script runs; the only question is whether to go on.
    MainLogger().Warn().Msg(
        "\nThe enable_l3_vpn option is enabled in manifest but perf_tune is disabled. Please execute the "
        "script "
        "enable_l3_vpn.sh manually on the host if enable_l3_vpn is required.");
    if (lib::AcceptAllPrompts()) {
      FileLogger().Info().Msg(
          "enable_l3_vpn is enabled but perf_tune is disabled. Not executing the  enable_l3_vpn.sh script "
          "from "
          "quarn. Continuing with deployment as Auto-accept is enabled (-y flag)");
    } else {
      switch (ask("\nDo you want to continue with deployment? (y/n): ", &readError)) {
        case Answer::Yes:
          break;
        // An unreadable answer continues the deployment; only an explicit no sets userExited.
        case Answer::Unreadable:
          MainLogger().Error().Err(readError).Msg(
              "Continuing with deployment. Reason: User response could not be read");
          break;
        case Answer::No:
          MainLogger().Info().Msg("Exiting deployment. Reason: User chose to exit deployment");
          AuditLogger().Info().Msg("User exited deploy command");
          d.userExited = true;
          break;
      }
    }
  }
  return d;
}

// ---- Host helpers -------------------------------------------------------------------------

Result<bool> CheckTunDeviceExistsOnHost(lib::Client& client, const lib::ContainerHost& host) {
  MainLogger().Debug().Msgf("Checking for /dev/net/tun device on host: %s", host.Address);
  lib::CmdResult r =
      client.ExecCmdWithResult("if [ -c /dev/net/tun ]; then echo 'exists'; else echo 'not exists'; fi");
  if (r.error) {
    MainLogger().Error().Err(r.error).Msgf(
        "An issue occurred while trying to check for /dev/net/tun in host %s", host.Address);
    return r.error;
  }
  if (TrimSpace(r.output) == "exists") {
    MainLogger().Debug().Msgf("/dev/net/tun exists on host: %s", host.Address);
    return true;
  }
  MainLogger().Debug().Msgf("/dev/net/tun does not exist on host: %s", host.Address);
  return false;
}

void DisplayL3VpnPostDeploymentWarnings(lib::Client& client, const lib::ContainerHost& host) {
  Result<bool> aliased = lib::IsDockerAliasedToPodman(client);
  // A failed alias check is treated as plain docker, so the reboot-only hints are shown.
  bool podman = aliased.value_or(false);
  FileLogger().Debug().Msgf("Is docker aliased to podman on host %s: %t", host.Address, podman);
  if (!aliased.ok()) {
    FileLogger().Debug().Err(aliased.error()).Msg("Error checking if docker is aliased to podman");
  }
  auto warn = [](const std::string& line) { MainLogger().Warn().Msg(line); };
  warn(Sprintf("IMPORTANT: tun module was not loaded before deployment on host %s", host.Address));
  // Without Podman, the reboot hint suffices; with Podman, the steps below are printed using the
  // container name.
  if (!podman) {
    warn("For L3 VPN to work properly, please reboot the node.");
    warn("The tun module has been configured to load automatically on boot.");
    return;
  }
  const std::string c = kContainer;
  warn(
      "For L3 VPN to work properly with Podman, please configure the container as a systemd service and "
      "reboot "
      "the node.");
  warn("Follow these steps:");
  warn("  1. Generate systemd service file:");
  warn("     sudo podman generate systemd --name " + c + " --files --new");
  warn("  2. Copy the service file:");
  warn("     sudo cp container-" + c + ".service /etc/systemd/system/");
  warn("  3. Set correct permissions:");
  warn("     sudo chown root:root /etc/systemd/system/container-" + c + ".service");
  warn("     sudo chmod 644 /etc/systemd/system/container-" + c + ".service");
  warn("  4. Restore SELinux context (if SELinux is enabled):");
  warn("     sudo restorecon -v /etc/systemd/system/container-" + c + ".service");
  warn("  5. Reload systemd daemon:");
  warn("     sudo systemctl daemon-reload");
  warn("  6. Enable the service:");
  warn("     sudo systemctl enable container-" + c + ".service");
  warn("  7. Start the service:");
  warn("     sudo systemctl start container-" + c + ".service");
  warn("  8. Reboot the node:");
  warn("     sudo reboot");
}

void CleanupPostDeploy(lib::Client& client, const lib::ContainerHost& host) {
  // The copied archive is removed only when the image came from an archive. The shared info file
  // is removed every time. This runs on failure paths and at the end of awaitContainerUp.
  if (CurrentFerrowDeployState().imageFromArchive) {
    lib::RemoveRemoteFilesCopied(client, scratchFolderOf(host) + "/" + RemoteImageArchiveName);
  }
  lib::RemoveRemoteFilesCopied(client, sharedFolderOf(host) + "/" + SharedInfoFileName);
}

// Writes to the file log only. No password field is among the values written.
void LogManifestDetails(const manifest::Manifest& m) {
  auto line = [](const std::string& format, const std::string& value) {
    FileLogger().Info().Msgf(format, value);
  };
  line("Container Image: %s", m.FerrowServer.ImageName);
  line("Perf Tune: %s", m.FerrowServer.PerfTune);
  line("Halvery Vantor API Server: %s", m.Vantor.URL);
  line("Halvery Vantor API Client ID: %s", m.Vantor.Admin.Oauth.ClientID);
  line("Halvery Vantor API User: %s", m.Vantor.Admin.BasicAuth.Username);
  line("Halvery Vantor Organization Group: %s", m.Vantor.GroupID);
  line("Halvery Vantor Ferrow Config Id: %s", m.Vantor.FerrowConfigId);
  line("Outbound Proxy Host: %s", m.Vantor.OutboundProxy.ProxyHost);
  line("Outbound Proxy Port: %s", m.Vantor.OutboundProxy.ProxyPort);
  line("Outbound Proxy User: %s", m.Vantor.OutboundProxy.ProxyUser);
  if (CurrentFerrowDeployState().l3VpnSetting == "1") FileLogger().Info().Msg("L3 VPN Mode: Enabled");
}

// ---- The engine ---------------------------------------------------------------------------

Error DeploySSH(const std::vector<lib::ContainerHost>& hosts, const std::string& imageSource,
                const std::string& imageName, int /*forks*/, const manifest::Manifest& manifest,
                const lib::Vantor& vantor) {
  FerrowDeployState& state = CurrentFerrowDeployState();
  // An empty enable_l3_vpn setting is stored as "0", so later tests compare against "1" only.
  state.l3VpnSetting = manifest.GetEnableL3VpnMode().empty() ? "0" : manifest.GetEnableL3VpnMode();

  // What can be refused without a host is refused before the first one.
  if (Error err = manifest::CheckDeployValues(manifest, vantor)) {
    MainLogger().Error().Msg(err.Message());
    AuditLogger().Error().Err(err).Msg("Deploy command not executed");
    return err;
  }
  // Only the outcome matters here; the encoded value is discarded and rebuilt for each host.
  if (Result<std::string> inputs = CheckStartLineInputs(); !inputs.ok()) {
    AuditLogger().Error().Err(inputs.error()).Msg("Deploy command not executed");
    return inputs.error();
  }

  const lib::Permissions& perms = manifest.Permissions;
  // Docker's no-sudo setting is not part of this test; only the system, network and file operation
  // settings are.
  const bool noSudo = perms.System.NoSudo || perms.Network.NoSudo || perms.FileOperations.NoSudo;
  ScriptDecision scripts = DecideHostScripts(manifest.GetPerfTune(), state.l3VpnSetting, noSudo);
  // A user exit at this point leaves every host untouched.
  if (scripts.userExited) return ErrUserExited;

  std::vector<lib::ContainerHost> ordered = SortHostsByServerRole(hosts);
  std::vector<std::string> backEnds, frontEnds, basic;
  for (const lib::ContainerHost& h : ordered) {
    // Role "2" is listed as Backend, "1" as Frontend and "0" as Basic. A host with any other role
    // is in none of the lists but is still deployed by the loop.
    if (h.ServerRole == "2") backEnds.push_back(h.Address);
    if (h.ServerRole == "1") frontEnds.push_back(h.Address);
    if (h.ServerRole == "0") basic.push_back(h.Address);
  }
  // Frontends without backends get the Frontend line. Frontends with backends get the
  // cascade-order message. Backends alone get the Backend line.
  if (!frontEnds.empty() && backEnds.empty()) {
    MainLogger().Info().Msgf("Deploying Frontend container(s) [%s]", joinAddresses(frontEnds));
  } else if (!frontEnds.empty()) {
    MainLogger().Info().Msgf(
        "Deployment will proceed in cascade mode order: Backend containers first [%s], then Frontend "
        "containers "
        "[%s]",
        joinAddresses(backEnds), joinAddresses(frontEnds));
    FileLogger().Info().Msg("Deploying Backend containers before Frontend to ensure proper dependency order");
  } else if (!backEnds.empty()) {
    MainLogger().Info().Msgf("Deploying Backend container(s) [%s]", joinAddresses(backEnds));
  }
  if (!basic.empty())
    MainLogger().Info().Msgf("Deploying Basic mode container(s) [%s]", joinAddresses(basic));
  if (state.quiet) MainLogger().Debug().Msg(kQuietNotice);

  for (const lib::ContainerHost& host : ordered) {
    console::Print("\n");
    MainLogger().Info().Msgf("Preparing for Ferrow container deployment on %s", host.Address);
    Error err = DeploySSHOne(imageSource, imageName, manifest, scripts.runPerfTune, scripts.runL3Script, host,
                             vantor);
    if (!err) {
      MainLogger().Info().Msgf("Deploy command has completed on %s", host.Address);
      AuditLogger().Info().Msgf("Deploy command has completed on %s", host.Address);
    } else if (err.Is(ErrUserExited)) {
      AuditLogger().Info().Msgf("User exited deploy command on %s", host.Address);
    } else {
      AuditLogger().Error().Err(err).Msgf("Deploy command execution failed on %s", host.Address);
      // Any other error stops the run, leaving the hosts after this one undeployed.
      return err;
    }
  }
  return Error();
}

namespace {

// The disk-space check before an image comes onto the host; ErrUserExited when the
// user chose to stop there.
Error confirmDiskSpace(lib::Client& client, const lib::ContainerHost& host) {
  const std::string& address = host.Address;
  Result<bool> low = lib::CheckForDiskSpace(client, host);
  if (!low.ok()) {
    MainLogger()
        .Error()
        .Err(low.error())
        .Msgf("failed to execute commands to check available disk space on %s. Deployment will continue",
              address);
  }
  // A failed disk check counts as enough space, so the deployment goes on after logging it.
  if (!low.value_or(false)) return Error();
  if (lib::AcceptAllPrompts()) {
    MainLogger().Warn().Msg(
        "Deployment may fail due to insufficient disk space. Continuing to deploy as Auto-accept is "
        "enabled "
        "(-y flag)");
    return Error();
  }
  Error readError;
  switch (
      ask("\nDeployment may fail due to insufficient disk space. Do you wish to continue with deployment "
          "(y/n): ",
          &readError)) {
    case Answer::Yes:
      break;
    // An unreadable answer continues the deployment; only an explicit no returns ErrUserExited.
    case Answer::Unreadable:
      MainLogger().Error().Err(readError).Msg(
          "User response could not be read. Continuing with deployment..");
      break;
    case Answer::No:
      MainLogger().Info().Msgf("Exiting deployment for host:%s . Reason: User chose to exit deployment",
                               address);
      return ErrUserExited;
  }
  return Error();
}

// The /dev/net/tun check of a layer-3 deployment: whether the device was found;
// ErrUserExited when it was not and the user chose to stop there.
Result<bool> confirmTunDevice(lib::Client& client, const lib::ContainerHost& host) {
  const std::string& address = host.Address;
  MainLogger().Debug().Msgf("enable_l3_vpn is enabled in manifest. Ensuring /dev/net/tun exists on host: %s",
                            address);
  Result<bool> found = CheckTunDeviceExistsOnHost(client, host);
  if (!found.ok()) {
    MainLogger()
        .Error()
        .Err(found.error())
        .Msgf("failed to execute commands to check TUN device on %s. Deployment will continue", address);
  }
  // A failed check counts as no device. With auto-accept, a missing device is passed on silently
  // as false, which keeps the layer-3 options out of the start line.
  const bool tunFound = found.value_or(false);
  if (!tunFound && !lib::AcceptAllPrompts()) {
    Error readError;
    switch (ask(Sprintf("\nL3 VPN mode is enabled but /dev/net/tun not found in the host: %s. Do you wish to "
                        "continue with deployment (y/n): ",
                        address),
                &readError)) {
      case Answer::Yes:
        break;
      case Answer::Unreadable:
        MainLogger().Error().Err(readError).Msg(
            "Skipping check for TUN device. Reason: User response could not be read");
        break;
      case Answer::No:
        MainLogger().Info().Msgf("Exiting deployment for host:%s . Reason: User chose to exit deployment",
                                 address);
        AuditLogger().Info().Msgf("User exited deploy command on %s", address);
        // This is the only error this function returns, so DeploySSH treats it as a per-host user
        // exit and continues.
        return ErrUserExited;
    }
  }
  return tunFound;
}

// The host scripts the run decided on; a failed script is reported and the
// deployment goes on.
void runHostScripts(lib::Client& client, const lib::ContainerHost& host, bool runPerfTune, bool runL3Script) {
  const std::string& address = host.Address;
  if (runPerfTune) {
    if (Error err = client.ExecScriptWithMode(constants::PerfTuneScriptName, false)) {
      MainLogger().Error().Err(err).Msgf(
          "Unable to run performance tuning script on host: %s. Deployment will continue", address);
    }
  }
  if (runL3Script) {
    // Front-end hosts (role "1") never run the L3 script, even when it was chosen.
    if (host.ServerRole == "1") {
      MainLogger().Info().Msgf("Skipping enable_l3_vpn setup script on Front-end host: %s", address);
    } else if (Error err = client.ExecScriptWithMode(constants::L3VpnScriptName, true)) {
      MainLogger().Error().Err(err).Msgf(
          "Unable to run enable_l3_vpn setup script on host: %s. Deployment will continue", address);
    }
  }
}

// Pulls the image from its registry onto the host.
Error pullImage(lib::Client& client, const lib::ContainerHost& host, const std::string& docker,
                const std::string& imageName) {
  const std::string& address = host.Address;
  FileLogger().Info().Msg(
      host.IsLocalHost ? "Performing docker pull of the Ferrow container image in localhost. Please wait.."
                       : "Performing docker pull of the Ferrow container image in remote. Please wait..");
  StageSpinner spinner;
  spinner.Start("Performing docker pull of the Ferrow container image..");
  // The image name is shell-quoted because it comes from the manifest.
  const std::string pull = docker + " pull " + lib::ShellQuote(imageName);
  FileLogger().Info().Msgf("Running docker command: %s", pull);
  lib::CmdResult r = client.ExecCmdWithResult(pull);
  // The spinner is stopped before any output is logged, so error lines are not mixed with it.
  spinner.Stop();
  if (r.error) {
    MainLogger().Error().Msgf("%s", r.output);
    // The hints depend only on text in the command output: a read-only file system, an unknown
    // manifest or an unknown host.
    if (Contains(r.output, "read-only file system")) {
      MainLogger().Error().Msgf(
          "Check if docker is installed with snap in the host (%s). If so, please refer to the "
          "documentation "
          "(README) for steps to follow.",
          address);
    } else if (Contains(r.output, "manifest unknown") || Contains(r.output, "no such host")) {
      MainLogger().Error().Msgf("Check if the repo path: %s is correct", imageName);
    }
    return Errorf("failed to pull Ferrow container image in the host (%s): %w", address, r.error);
  }
  return Error();
}

// Copies the image archive to a remote host's scratch folder and loads it there.
Error loadImageArchive(lib::Client& client, const lib::ContainerHost& host, const std::string& imageSource) {
  std::string archivePath = imageSource;
  // A local host loads straight from the source path. A remote host gets the archive copied under
  // a fixed name in its scratch folder, where CleanupPostDeploy finds and removes it.
  if (!host.IsLocalHost) {
    MainLogger().Info().Msg("Copying Ferrow container image to remote. Please wait..");
    if (Error err = EnsureScratchFolder(client, host, "Cannot copy the image file")) return err;
    archivePath = scratchFolderOf(host) + "/" + RemoteImageArchiveName;
    if (Error err = client.ScpCopy(imageSource, archivePath, true)) {
      return Errorf("failed to copy Ferrow container image to remote: %w", err);
    }
  }
  StageSpinner spinner;
  spinner.Start("Loading the docker image..");
  const std::string load = ImageLoadCommand(host, archivePath);
  FileLogger().Info().Msgf("Running docker command: %s", load);
  lib::CmdResult r = client.ExecCmdWithResult(load);
  spinner.Stop();
  if (r.error) {
    // Nothing on the host has changed yet: a running container stays as it is.
    MainLogger().Error().Msgf("%s", r.output);
    // The copied archive and shared info file are removed before the error is returned.
    CleanupPostDeploy(client, host);
    return Errorf("failed to load Ferrow container image in the host (%s): %w", host.Address, r.error);
  }
  return Error();
}

// Stops and removes an existing container, running or not.
void replaceExistingContainer(lib::Client& client, const lib::ContainerHost& host,
                              const std::string& docker) {
  const std::string& address = host.Address;
  MainLogger().Debug().Msg("Check if the Ferrow container is already running on the host..");
  // Only a failed check skips the replacement. A check that succeeds leads to stop and removal,
  // whether it reports the container running or not.
  if (!lib::CheckContainerRunning(client, kContainer, host).ok()) return;
  // Output is discarded and the result ignored, so a container that is already stopped does not
  // stop the replacement.
  const std::string stop = docker + " container stop -t 5 " + kContainer + " >/dev/null 2>&1";
  FileLogger().Info().Msgf("Running docker command: %s", stop);
  client.ExecCmd(stop);
  FileLogger().Info().Msgf("Stopping and removing existing Ferrow container on %s", address);
  StageSpinner spinner;
  spinner.Start("Stopping and removing existing Ferrow container on " + address);
  // The product's post-destroy clean-up runs before the forced removal, over the same client.
  CleanupPostDestroy(client, host);
  const std::string rm = docker + " container rm --force " + kContainer + " >/dev/null 2>&1";
  FileLogger().Info().Msgf("Running docker command: %s", rm);
  client.ExecCmd(rm);
  // The 5-second pause follows the forced removal, before the new container is started.
  GetClock().SleepFor(5s);
  spinner.Stop();
}

// The local route for the host's subnet range, with its removal script; whether the
// route was added. A failure is reported and the deployment goes on without it.
bool addLocalRoute(lib::Client& client, const lib::ContainerHost& host) {
  // Without a subnet range, no route is added and the start line leaves SUBNET_RANGE out.
  if (!host.SubnetRange) return false;
  const std::string& address = host.Address;
  const std::string network = lib::ShellQuote(host.SubnetRange->String());
  const std::string add = lib::GetNetworkCommand(host, "ip -4 route add local " + network + " dev lo");
  FileLogger().Info().Msgf("Executing command %s", add);
  lib::CmdResult r = client.ExecCmdWithResult(add);
  // An existing route is reported and false is returned. The start line then gets an empty
  // SUBNET_RANGE, and removeRoute never deletes a route this run did not add.
  if (r.error && Contains(r.output, "RTNETLINK answers: File exists")) {
    MainLogger().Error().Err(r.error).Msgf(
        "Route %s already exists in the host: %s. Please check subnet_range parameter.",
        host.SubnetRange->String(), address);
    MainLogger().Info().Msg("Deployment will continue with empty value for subnet_range");
    return false;
  }
  if (r.error) {
    MainLogger().Error().Err(r.error).Msgf("Error executing command %s in host: %s. Deployment will continue",
                                           r.output, address);
    return false;
  }
  // The matching delete command is written to a script on the host, which removeRoute runs if the
  // deployment fails.
  const std::string removal = lib::GetNetworkCommand(host, "ip -4 route delete local " + network + " dev lo");
  FileLogger().Info().Msgf("Command to delete subnet_range:%s", removal);
  // The probe is the range's first host address. A failed or silent ping is only reported, and the
  // route still counts as added.
  const std::string probe = FirstAddressOfRange(*host.SubnetRange);
  lib::CmdResult ping = client.ExecCmdWithResult("ping -c 4 " + lib::ShellQuote(probe));
  if (ping.error) {
    console::Print(Sprintf("Error pinging IP %s: %v\n", probe, ping.error));
  } else if (!Contains(ping.output, "bytes from")) {
    MainLogger().Error().Msgf(
        "Ping to %s in the subnet range failed. Error while creating subnet range. Deployment will "
        "continue",
        probe);
  } else {
    FileLogger().Info().Msgf("Ping to %s successful.", probe);
  }
  CreateScriptForIpRouteDeleteCommand(client, removal, host);
  // True makes the start line carry the range and allows removeRoute to run the deletion script.
  return true;
}

// The start line's values that come from the manifest, the Vantor record and the host.
StartLineParams startLineParams(const manifest::Manifest& manifest, const lib::Vantor& vantor,
                                const lib::ContainerHost& host,
                                const std::vector<lib::HostEntry>& hostEntries, const std::string& docker,
                                const std::string& imageName) {
  // routeAdded, caCerts and l3VpnOptions are left at their defaults here; DeploySSHOne sets them
  // after this call.
  StartLineParams p;
  p.dockerCommand = docker;
  p.sharedFolder = sharedFolderOf(host);
  p.vantorUrl = vantor.Url;
  p.serverRole = host.ServerRole;
  p.ferrowConfigId = vantor.FerrowConfigId;
  p.groupId = vantor.GroupId;
  p.proxyHost = vantor.OutboundProxy.ProxyHost;
  p.proxyPort = vantor.OutboundProxy.ProxyPort;
  // Add-host lines are generated only when the manifest lists host entries.
  if (!hostEntries.empty()) p.addHostLines = lib::GenerateAddHostLines(hostEntries);
  p.optParam = manifest.GetOptParam();
  p.logMaxSize = manifest.FerrowServer.ContainerLogging.MaxFileSize;
  p.logMaxFiles = manifest.FerrowServer.ContainerLogging.MaxNumFiles;
  p.subnetRange = host.SubnetRange;
  p.imageName = imageName;
  return p;
}

// After the start: the container must be running after 30 s and then report itself
// up; otherwise its console log is fetched and the deployment undone (a container
// that never came up stays, one that failed later is destroyed). The layer-3 reboot
// hints follow a deployment that came up when `l3Hints` is set.
Error awaitContainerUp(lib::Client& client, const lib::ContainerHost& host, bool l3Hints,
                       const std::function<void()>& removeRoute) {
  const std::string& address = host.Address;
  const std::string scratch = scratchFolderOf(host);
  console::EraseLine();
  bool running = false;
  {
    StageSpinner checking;
    checking.Start("Checking if Ferrow container is running on " + address);
    GetClock().SleepFor(30s);
    Result<bool> isRunning = lib::CheckContainerRunning(client, kContainer, host);
    // A failed check counts as not running.
    running = isRunning.ok() && *isRunning;
  }
  // When the container is not running, logs are fetched, files cleaned up and the route removed,
  // but the container itself is left on the host.
  if (!running) {
    console::EraseLine();
    MainLogger().Error().Msg("Ferrow container deployment not up. Fetching logs to check for errors");
    lib::GetDockerLogs(client, scratch + "/" + RemoteContainerLogName, constants::FerrowLogBundleName,
                       kContainer, host);
    CleanupPostDeploy(client, host);
    removeRoute();
    return NewError("Ferrow container not running");
  }

  // The status polling runs only once the container is running; a polling error leads to the
  // container's removal below.
  Error pollErr = PollDeploymentStatus(180s, 5s, client, host);
  console::EraseLine();
  if (pollErr) {
    MainLogger().Error().Msg(
        "Ferrow container deployment has encountered an error during startup. Fetching logs to check for "
        "errors");
    lib::GetDockerLogs(client, scratch + "/" + RemoteContainerLogName, constants::FerrowLogBundleName,
                       kContainer, host);
    MainLogger().Info().Msgf("Aborting deployment and removing the container on %s", address);
    CleanupPostDeploy(client, host);
    // After a failed startup, the container is destroyed and the polling error is still returned.
    DestroySingleHost(host);
  } else if (l3Hints) {
    DisplayL3VpnPostDeploymentWarnings(client, host);
  }
  // Clean-up runs on every outcome after polling, including success.
  CleanupPostDeploy(client, host);
  return pollErr;
}

}  // namespace

Error DeploySSHOne(const std::string& imageSource, const std::string& imageName,
                   const manifest::Manifest& manifest, bool runPerfTune, bool runL3Script,
                   lib::ContainerHost host, const lib::Vantor& vantor) {
  const FerrowDeployState& state = CurrentFerrowDeployState();
  const bool l3 = state.l3VpnSetting == "1";
  const std::string& address = host.Address;
  const std::string docker = lib::GetDockerCommand(host);

  // 1. Places.
  const std::string shared = sharedFolderOf(host);
  const std::vector<lib::HostEntry> hostEntries = manifest.GetHostEntryList();
  for (const lib::HostEntry& e : hostEntries) {
    MainLogger().Debug().Msgf("Adding host entry: %s -> %s", e.HostName, e.IpAddress);
  }

  // 2. Connection.
  host.SSHQuietMode = state.quiet;
  Result<std::unique_ptr<lib::Client>> opened = lib::NewClient(host);
  if (!opened.ok()) {
    console::Print(Sprintf("Failed to create client: %v\n", opened.error()));
    // The message is kept, but the error is tagged ErrClientNotCreated.
    return Error(opened.error().Message(), lib::ErrClientNotCreated);
  }
  std::unique_ptr<lib::Client> owned = std::move(*opened);
  lib::Client& client = *owned;
  ClientCloser closer(client);

  // 3. Whether the tun module was loaded before this deployment.
  bool tunModuleLoaded = false;
  if (l3) {
    // ExecCmd returns an empty error when grep finds a line starting "tun ", which marks the
    // module as loaded before this deployment.
    tunModuleLoaded = !client.ExecCmd("lsmod | grep -q '^tun '");
    FileLogger().Info().Msgf(
        tunModuleLoaded ? "tun module already loaded on host: %s" : "tun module not loaded on host: %s",
        address);
  }

  // 4. Scratch folder.
  if (Error err = EnsureScratchFolder(client, host, "Cannot copy the shared files")) return err;

  // 5. Image present?
  Result<bool> imageLoaded = lib::CheckImageLoaded(client, imageName);
  if (!imageLoaded.ok())
    return Errorf("failed while checking images loaded in the host (%s): %w", address, imageLoaded.error());
  const bool imagePresent = *imageLoaded;

  // 6. Disk space.
  if (!imagePresent) {
    // Disk space is checked only when the image still has to come onto the host.
    if (Error err = confirmDiskSpace(client, host)) return err;
  }

  // 7. TUN device.
  bool tunFound = false;
  if (l3) {
    Result<bool> tun = confirmTunDevice(client, host);
    // Only a user exit reaches this point; a failed check has already become false.
    if (!tun.ok()) return tun.error();
    tunFound = *tun;
  }

  // 8, 9. Host scripts.
  runHostScripts(client, host, runPerfTune, runL3Script);

  // 10. Image.
  if (!imagePresent) {
    // The archive flag that settleImageSource recorded in the shared state chooses between
    // copy-and-load and registry pull.
    Error err = state.imageFromArchive ? loadImageArchive(client, host, imageSource)
                                       : pullImage(client, host, docker, imageName);
    if (err) return err;
  } else if (!host.IsLocalHost) {
    MainLogger().Debug().Msg(
        "Ferrow container image is already present on the host. Will not need to copy the image for "
        "deployment");
  }

  // 11. An existing container, running or not, is replaced.
  replaceExistingContainer(client, host, docker);

  // 12. Credentials hand-over.
  StageSpinner deploying;
  deploying.Start("Deploying new Ferrow container on " + address);
  FileLogger().Info().Msgf("Copying shared info file to remote host: %s", address);
  if (Error err = SendSharedInfoToRemote(client, imageName, vantor, host)) {
    // Files already placed on the host are removed before the fatal entry.
    CleanupPostDeploy(client, host);
    deploying.Stop();
    MainLogger().Fatal().Err(err).Msgf(
        "Unable to copy shared info file to remote host: %s. Deployment aborted", address);
    return err;  // reached only when a test replaced the process exit
  }

  // 13. Local route for the host's subnet range.
  const bool routeAdded = addLocalRoute(client, host);

  // 14. Start line.
  Result<std::string> inputs = CheckStartLineInputs();
  if (!inputs.ok()) {
    CleanupPostDeploy(client, host);
    deploying.Stop();
    return inputs.error();
  }
  StartLineParams p = startLineParams(manifest, vantor, host, hostEntries, docker, imageName);
  p.routeAdded = routeAdded;
  p.caCerts = *inputs;
  // Layer-3 options go only to Basic ("0") and Backend ("2") hosts, and only when a tun device was
  // found.
  p.l3VpnOptions = l3 && tunFound && (host.ServerRole == "0" || host.ServerRole == "2");
  const std::string startLine = BuildContainerStartLine(p);
  LogManifestDetails(manifest);
  deploying.Stop();
  MainLogger().Info().Msgf("Running docker command: %s", startLine);

  // Captures the client and routeAdded by reference; it is called only inside this function's
  // scope, directly or through awaitContainerUp.
  auto removeRoute = [&] {
    if (!routeAdded) return;
    if (Error err = client.ExecCleanupScript(shared + "/" + RouteScriptFileName)) {
      MainLogger().Error().Err(err).Msg("Unable to run script to delete subnet range");
    }
  };

  // 15. Start.
  if (Error err = client.ExecCmdWithStreaming(startLine, kContainer, FerrowVerbose())) {
    CleanupPostDeploy(client, host);
    removeRoute();
    MainLogger().Fatal().Err(err).Msg("Ferrow container deployment has failed");
    return err;  // reached only when a test replaced the process exit
  }

  // 16. Running, then ready?
  const bool l3Hints = l3 && !tunModuleLoaded && (host.ServerRole == "0" || host.ServerRole == "2");
  return awaitContainerUp(client, host, l3Hints, removeRoute);
}

}  // namespace quarn::cmd

/*
 * Holds the `ferrow deploy` command. runDeploy parses the manifest, resets the process-wide
 * FerrowDeployState and fills its quiet switch and CA file list, then selects the hosts. Next it
 * runs either the dry run or the real path: host selection check, image source, passwords, then
 * the engine chosen by Deploy. Each path ends the process itself: refusals go through refuse (an
 * audit entry, then a fatal entry), and the dry run exits with its verdict. After the engine
 * returns, runDeploy exits with 0 or 1. The state must be reset before settleImageSource, which
 * records imageFromArchive for the SSH engine to read later.
 */
#include "cmd/ferrow/deploy.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ansible/ansible.h"
#include "cmd/ferrow/command.h"
#include "cmd/ferrow/deploySSH.h"
#include "cmd/ferrow/dryRun.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/kit/imageArchive.h"
#include "common/console.h"
#include "common/env.h"
#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/deployValues.h"
#include "manifest/parse.h"
#include "quarnLib/certOperations.h"
#include "quarnLib/client.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/validators.h"

namespace quarn::cmd {
namespace {

using logging::AuditLogger;
using logging::FileLogger;
using logging::LogConsoleError;
using logging::MainLogger;

// The size test comes first, so compare never gets a start position before the string's beginning:
// for "a.gz" and ".tar.gz", 4 < 7 gives false.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The audit line, then the fatal entry (which ends the process).
[[noreturn]] void refuse(const std::string& auditText, const std::string& fatalText,
                         const Error& err = Error()) {
  // The audit entry is written before the fatal entry, so the audit log records the refusal even
  // though the fatal entry ends the process. A default Error is passed when no cause exists.
  AuditLogger().Error().Err(err).Msg(auditText);
  MainLogger().Fatal().Err(err).Msg(fatalText);
  ExitProcess(1);  // reached only when a test replaced the exit of fatal entries
}

// Reads a password (Vantor or proxy) from the console without echo.
Result<std::string> readSecret(const std::string& prompt) {
  console::Out() << prompt;
  // Flushing makes the prompt visible before ReadPassword blocks for input.
  console::Out().flush();
  Result<std::string> r = console::ReadPassword();
  // On a terminal the line break typed by the user is echoed; otherwise print one.
  if (!console::StdinIsTerminal()) console::Out() << "\n";
  console::Out().flush();
  return r;
}

// The dry run: the manifest passed its checks; the image, the CA files and the hosts
// are checked, and the process ends with the verdict.
[[noreturn]] void runDryRun(const manifest::Manifest& m, const std::vector<lib::ContainerHost>& hosts,
                            const FerrowDeployState& state) {
  const lib::Permissions& perms = m.Permissions;
  MainLogger().Info().Msg("✓ Manifest file syntax validation is successful");
  // The dry run shows the same no-sudo warnings as the real deployment, over the selected hosts.
  lib::CheckAndPrintNonSudoWarnings(perms.Docker.NoSudo, perms.FileOperations.NoSudo, perms.System.NoSudo,
                                    perms.Network.NoSudo, hosts);
  MainLogger().Info().Msgf("\nVerifying Ferrow container image location given in manifest: %s",
                           m.GetFerrowImageName());
  // The archive check only runs when the path itself is accepted; either failure ends the dry run
  // with status 1.
  bool imageGood = lib::VerifyImagePath(m.GetFerrowImageName());
  if (imageGood) {
    if (Error err = CheckImageArchive(m.GetFerrowImageName())) {
      MainLogger().Error().Err(err).Msg("Container image archive cannot be read");
      imageGood = false;
    }
  }
  if (!imageGood) {
    MainLogger().Error().Msg("✗ Ferrow container image verification failed");
    LogConsoleError(
        "Problems were found during the Ferrow container image check. Please verify before deployment");
    ExitProcess(1);
  }
  MainLogger().Info().Msg("✓ Ferrow container image location verified");
  // With no CA files in the manifest, the CA step is skipped without a message.
  if (!state.caCertFileList.empty()) {
    if (Error err = lib::ValidateCACertFile(state.caCertFileList)) {
      MainLogger().Error().Err(err).Msg("✗ CA cert files validation failed");
      LogConsoleError("Problems were found during the CA cert files check. Please verify before deployment");
      ExitProcess(1);
    }
    MainLogger().Info().Msg("✓ CA cert files validated successfully");
  }
  // What the deployment would refuse before its first host, without the passwords
  // the dry run does not ask for.
  if (Error err = manifest::CheckDeployValues(m, m.GetVantorInfo())) {
    MainLogger().Error().Err(err).Msg("✗ Deployment values validation failed");
    LogConsoleError(
        "Problems were found during the deployment values check. Please verify before deployment");
    ExitProcess(1);
  }
  MainLogger().Info().Msg("✓ Deployment values validated successfully");
  // Only a passing host check exits with 0; every earlier failure has already exited with 1.
  if (VerifyHostPrerequisites(m, hosts)) {
    MainLogger().Info().Msg("\n✓ All checks have passed. Manifest and hosts are good to deploy!");
    ExitProcess(0);
  }
  LogConsoleError(
      "Problems were found during the host prerequisite and reachability checks. Please verify before "
      "deployment");
  ExitProcess(1);
}

// Where the image comes from: a registry path as it stands, or an image archive
// (found, readable, its tag read from it). Refuses (ending the process) otherwise.
struct ImageSource {
  std::string source;  // the registry path or the archive's local path
  std::string name;    // the image's name on the host
};
// Writes state.imageFromArchive, which DeploySSHOne and CleanupPostDeploy read later to choose
// between loading and pulling and to remove the copied archive.
ImageSource settleImageSource(const manifest::Manifest& m, FerrowDeployState& state) {
  const std::string& imageNameInManifest = m.GetFerrowImageName();
  MainLogger().Debug().Msgf("Verifying Ferrow container image location given in manifest: %s",
                            imageNameInManifest);
  if (imageNameInManifest.empty()) {
    refuse("Deploy command not executed: The image_name field is empty in the manifest.",
           "The image_name field is empty in the manifest");
  }
  ImageSource out;
  // Only names ending in ".tar.gz" are treated as archives. For example, "images/x.tar.gz" is an
  // archive, while "repo/img:1" is a registry path.
  state.imageFromArchive = imageNameInManifest.size() > 6 && endsWith(imageNameInManifest, ".tar.gz");
  if (!state.imageFromArchive) {
    if (!lib::VerifyRepoPath(imageNameInManifest)) {
      refuse(
          Sprintf("Deploy command not executed: Ferrow container image repo url '%s'", imageNameInManifest),
          Sprintf("Ferrow container image repo url '%s' is not valid. Please check the repo url",
                  imageNameInManifest));
    }
    MainLogger().Debug().Msgf("Image is given as Ferrow container repopath: %s", imageNameInManifest);
    // A registry image is pulled and run under the same string, so source and name are equal.
    out.source = out.name = imageNameInManifest;
  } else {
    // The manifest's archive path is resolved to a local path before it is checked; a failure
    // refuses the deployment with its cause.
    Result<std::string> archivePath = ResolveImageArchivePath(imageNameInManifest);
    if (!archivePath.ok()) {
      refuse(Sprintf("Deploy command not executed: Error while expanding path: %s", imageNameInManifest),
             Sprintf("Error expanding path: %s", imageNameInManifest), archivePath.error());
    }
    struct stat st {};
    if (::stat(archivePath->c_str(), &st) != 0) {
      // errno is copied at once, since the logging and formatting calls that follow may change it.
      const int err = errno;
      // A missing file gets the "not found" wording; any other stat failure gets the generic one.
      // Both carry the errno in a PathError.
      if (err == ENOENT) {
        refuse(
            Sprintf("Deploy command not executed: Ferrow container image '%s' was not found ", *archivePath),
            Sprintf("Ferrow container image '%s' was not found", *archivePath),
            PathError("stat", *archivePath, err));
      }
      refuse("Deploy command not executed: Error while processing image_name",
             "Error while processing image_name", PathError("stat", *archivePath, err));
    }
    // gzipError separates an archive that cannot be decompressed from one whose contents could not
    // be inspected.
    ArchiveImage image = ReadImageNameFromArchive(*archivePath);
    if (image.error) {
      if (image.gzipError) {
        refuse("Deploy command not executed: Failed to read gzip image", "Failed to read gzip image",
               image.error);
      }
      refuse("Deploy command not executed: Failed to inspect image", "Failed to inspect image", image.error);
    }
    FileLogger().Info().Msgf("Found Ferrow container image: %s (%s)", *archivePath, image.imageName);
    // An archive's source is the local file to copy or load, while the name is the tag read from
    // inside it, which the host knows the image by once it is loaded.
    out.source = *archivePath;
    out.name = image.imageName;
  }
  return out;
}

// The Vantor record with the passwords the manifest does not hold: from the flags,
// else typed at the console.
lib::Vantor vantorWithPasswords(Command& cmd, const manifest::Manifest& m) {
  lib::Vantor vantor = m.GetVantorInfo();
  // A password is needed only when the manifest names a basic-auth user. The flag is used first;
  // an empty flag leads to a console prompt.
  if (!m.Vantor.Admin.BasicAuth.Username.empty()) {
    MainLogger().Warn().Msg(
        "Warning: Using password-based authentication for fetching configuration from Vantor. Consider "
        "switching "
        "to OAuth for improved security.");
    std::string password = cmd.GetString("vantor-password");
    if (password.empty()) {
      Result<std::string> typed = readSecret("Enter Vantor password: ");
      if (!typed.ok()) {
        refuse("Deploy command not executed: Error reading Vantor password", "Error reading Vantor password",
               typed.error());
      }
      // Only the typed Vantor password is trimmed; the proxy password below is kept as typed.
      password = TrimSpace(*typed);
    }
    vantor.BasicAuth.Password = password;
  }
  // The flag is read even when no proxy needs it, so an unused value can be reported below.
  const std::string proxyFlag = cmd.GetString("outbound-proxy-password");
  // A proxy password is collected only when both the proxy host and the proxy user are set.
  if (!vantor.OutboundProxy.ProxyHost.empty() && !vantor.OutboundProxy.ProxyUser.empty()) {
    std::string password = proxyFlag;
    if (password.empty()) {
      Result<std::string> typed = readSecret("\nEnter Outbound Proxy password: ");
      if (!typed.ok()) {
        refuse("Deploy command not executed: Error reading Outbound proxy password",
               "Error reading Outbound proxy password", typed.error());
      }
      password = *typed;
    }
    vantor.OutboundProxy.ProxyPassword = password;
  } else if (!proxyFlag.empty()) {
    MainLogger().Info().Msg("Ignoring the input for proxy password as proxy host or proxy user is not given");
  }
  return vantor;
}

void runDeploy(Command& cmd, const std::vector<std::string>& /*args*/) {
  const std::string manifestPath = cmd.GetString("manifest-file");
  FileLogger().Debug().Msg("ferrow-server: deploy command start");
  MainLogger().Debug().Msg("Using Manifest: " + manifestPath);

  // 2. Manifest.
  Result<manifest::Manifest> parsed = manifest::Parse(manifestPath);
  if (!parsed.ok()) {
    refuse("Deploy command not executed: Manifest verification failed", "Manifest verification failed",
           parsed.error());
  }
  const manifest::Manifest& m = *parsed;

  // 3. Hosts.
  FerrowDeployState& state = CurrentFerrowDeployState();
  // The state lives for the whole process, so it is reset here before this run fills it; nothing
  // from an earlier use survives.
  state = FerrowDeployState();
  state.quiet = cmd.GetBool("quiet");
  // Hosts come from the manifest with its SSH user and key path, narrowed by the label,
  // node-number and ip flags.
  std::vector<lib::ContainerHost> hosts = lib::FilterHostsUnion(
      m.GetFerrowHosts(m.GetSSHCredsUserName(), m.GetSSHCredsKeyPath()), cmd.GetString("label"),
      cmd.GetStringArray("node-number"), false, cmd.GetStringArray("ip"));
  // The quiet switch is copied onto each host, so the connections opened later honour it.
  for (lib::ContainerHost& h : hosts) h.SSHQuietMode = state.quiet;

  // 4. CA files.
  if (!m.CaCertFiles.empty()) {
    // The manifest's comma-separated ca_cert_files value becomes the list that the dry run,
    // CheckStartLineInputs and the engine read from the shared state.
    state.caCertFileList = ProcessCommaSeparatedValues(m.CaCertFiles);
  } else {
    MainLogger().Debug().Msg("ca_cert_files is empty");
  }
  const lib::Permissions& perms = m.Permissions;

  // 5. Dry run.
  if (cmd.GetBool("dry-run")) runDryRun(m, hosts, state);

  // 6. Selection.
  if (hosts.empty()) {
    // An empty selection is audited at Info level, unlike refuse, which audits at Error level.
    AuditLogger().Info().Msg("Deploy command not executed: No Ferrow containers match the search criteria.");
    MainLogger().Fatal().Msg("No Ferrow containers match the search criteria. Exiting");
    ExitProcess(1);
  }

  // 7. Warnings and engine.
  lib::CheckAndPrintNonSudoWarnings(perms.Docker.NoSudo, perms.FileOperations.NoSudo, perms.System.NoSudo,
                                    perms.Network.NoSudo, hosts);
  // The engine is parsed from the manifest's engine field and chosen in Deploy.
  const lib::DeployEngine engine = lib::ParseDeployEngine(m.Engine);

  // 8. Image source.
  const ImageSource image = settleImageSource(m, state);

  // 9. Vantor record and passwords.
  const lib::Vantor vantor = vantorWithPasswords(cmd, m);

  // 10. Engine.
  if (Error err = Deploy(engine, hosts, image.source, image.name, 0, vantor, m)) {
    MainLogger().Fatal().Err(UnshownCause(err)).Msg("Deployment failed");
    ExitProcess(1);
  }
  ExitProcess(0);
}

}  // namespace

Error Deploy(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts,
             const std::string& imageSource, const std::string& imageName, int forks,
             const lib::Vantor& vantor, const manifest::Manifest& manifest) {
  // Only the two known engines are handled; any other value falls out of the switch to the error
  // below.
  switch (engine) {
    case lib::DeployEngine::SSH:
      return DeploySSH(hosts, imageSource, imageName, forks, manifest, vantor);
    case lib::DeployEngine::Ansible:
      return ansible::DeployAnsible(hosts, imageSource, imageName, forks, vantor);
  }
  return NewError("deployment type not supported");
}

void AttachDeployCommand(Command& group) {
  AddFerrowCommand(
      group, "deploy", "Deploy Ferrow containers", "",
      [](Command& c) {
        // The manifest path defaults to the constant Ferrow manifest location.
        c.Flags().String("manifest-file", 'm', constants::FerrowManifestPath(), "Custom manifest file path");
        c.Flags().Bool("dry-run", 'd', false, "Check if manifest is good to deploy");
        c.Flags().StringArray("ip", 'p', {},
                              "Hostname or IP as specified in the manifest to deploy on a single host");
        c.Flags().StringArray("node-number", 'n', {},
                              "Node number as listed in manifest to deploy on a single host");
        c.Flags().String("label", 'l', "", "Filter hosts by label");
        c.Flags().String("vantor-password", 'u', "",
                         "Password to authenticate with the Halvery Vantor API server");
        c.Flags().Bool("yes", 'y', false, "Auto accept all prompts");
        c.Flags().Bool("quiet", 'q', false, "Quiet mode: interactive ssh password prompts are disabled");
        c.Flags().String("outbound-proxy-password", 'o', "",
                         "Password to authenticate with the Outbound Proxy host");
      },
      runDeploy);
}

}  // namespace quarn::cmd

/*
 * The deploy command every product package shares: AttachProductDeployCommand registers its flags,
 * and runDeploy loads the manifest, resets the product's DeployState, selects the hosts, then
 * either runs the dry run or settles the image source, checks the CA files, reads the password
 * through the product's hook and hands the hosts to DeployProductSSH. Optional Product hooks
 * (readPassword, deployCheck, dryRunCheck, warnMultiple) are called only when set. Every path of
 * runDeploy ends the process: status 0 after the last host, status 1 through fatal or RefuseDeploy
 * otherwise.
 */
#include "cmd/family/deploy.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ansible/ansible.h"
#include "cmd/cli/group.h"
#include "cmd/family/group.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/kit/imageArchive.h"
#include "common/console.h"
#include "common/env.h"
#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/deployValues.h"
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

[[noreturn]] void fatal(const std::string& text, const Error& err = Error()) {
  MainLogger().Fatal().Err(err).Msg(text);
  // The exit keeps the [[noreturn]] promise should the fatal entry return.
  ExitProcess(1);
}

// The image archive of the manifest: its absolute path and the tag read from it.
// Every failure ends the process with its audit line.
void resolveArchive(const product::Product& p, const std::string& imageName, std::string& source,
                    std::string& tag) {
  const product::Product& t = p;
  const std::string display = p.displayName;
  std::string path = imageName;
  // Only non-singular products expand environment variables and ~ in image_name; a singular
  // product's path is used as written.
  if (!p.singular) {
    Result<std::string> expanded = ExpandShellEnvAndTilde(imageName);
    if (!expanded.ok()) {
      RefuseDeploy(Sprintf("%sError while expanding path: %s", t.deployAuditPrefix, imageName),
                   Sprintf("Error expanding path: %s", imageName), expanded.error());
    }
    path = *expanded;
  }
  const bool absolute = std::filesystem::path(path).is_absolute();
  FileLogger().Debug().Str("Imagename given:", path).Bool("isAbsolute:", absolute).Msg("");
  // A relative name is taken under the images folder and normalised, so "sub/../img.tar.gz"
  // becomes the images folder followed by /img.tar.gz.
  if (!absolute) path = (std::filesystem::path(constants::ImagesDir()) / path).lexically_normal().string();

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // errno is saved at once, before logging calls can overwrite it; ENOENT gets the not-found
    // message and every other code, such as EACCES, the generic one.
    const int err = errno;
    if (err == ENOENT) {
      RefuseDeploy(Sprintf("%s%s container image '%s' was not found ", t.deployAuditPrefix, display, path),
                   Sprintf("%s container image '%s' was not found", display, path),
                   PathError("stat", path, err));
    }
    RefuseDeploy(std::string(t.deployAuditPrefix) + "Error while processing image_name",
                 "Error while processing image_name", PathError("stat", path, err));
  }
  // An archive without manifest.json or without a tag stops here, before any host.
  ArchiveImage image = ReadImageNameFromArchive(path);
  // A gzip read failure is reported apart from any other inspection failure, such as a missing
  // manifest.json or tag.
  if (image.error) {
    if (image.gzipError) {
      RefuseDeploy(std::string(t.deployAuditPrefix) + "Failed to read gzip image",
                   "Failed to read gzip image", image.error);
    }
    RefuseDeploy(std::string(t.deployAuditPrefix) + "Failed to inspect image", "Failed to inspect image",
                 image.error);
  }
  FileLogger().Info().Msgf("Found %s container image: %s (%s)", display, path, image.imageName);
  // The outputs are written only after every check has passed.
  source = path;
  tag = image.imageName;
}

// Each check logs and exits with status 1 at its first failure; only a full pass exits with 0, so
// the caller never continues after this call.
void runDryRun(const product::Product& p, const ProductDeployManifest& m,
               const std::vector<lib::ContainerHost>& selected) {
  const std::string display = p.displayName;
  const product::DeployState& state = ProductDeployState(p);
  const lib::Permissions& perms = m.permissions;
  // By the time this runs LoadProductDeployManifest has succeeded, so the syntax line only reports
  // that.
  MainLogger().Info().Msg("✓ Manifest file syntax validation is successful");
  lib::CheckAndPrintNonSudoWarnings(perms.Docker.NoSudo, perms.FileOperations.NoSudo, perms.System.NoSudo,
                                    perms.Network.NoSudo, selected);
  // Singular products skip the image location and archive checks.
  if (!p.singular) {
    MainLogger().Info().Msgf("\nVerifying %s container image location given in manifest: %s", display,
                             m.imageName);
    bool good = lib::VerifyImagePath(m.imageName);
    if (good) {
      // An archive the deploy would refuse fails the dry run too.
      if (Error err = CheckImageArchive(m.imageName)) {
        MainLogger().Error().Err(err).Msg("Container image archive cannot be read");
        good = false;
      }
    }
    if (!good) {
      MainLogger().Error().Msgf("✗ %s container image verification failed", display);
      LogConsoleError(
          Sprintf("Problems were found during the %s container image check. Please verify before deployment",
                  display));
      ExitProcess(1);
    }
    MainLogger().Info().Msgf("✓ %s container image location verified", display);
  }
  if (p.dryRunCheck) p.dryRunCheck();
  if (!state.caCertFileList.empty()) {
    if (Error err = lib::ValidateCACertFile(state.caCertFileList)) {
      MainLogger().Error().Err(err).Msg("✗ CA cert files validation failed");
      LogConsoleError("Problems were found during the CA cert files check. Please verify before deployment");
      ExitProcess(1);
    }
    MainLogger().Info().Msg("✓ CA cert files validated successfully");
  }
  // What the deployment would refuse before its first host, without the password
  // the dry run does not ask for.
  if (Error err = CheckProductDeployValues(m, m.vantor, "", lib::SetupScriptWithoutSudo(perms))) {
    MainLogger().Error().Err(err).Msg("✗ Deployment values validation failed");
    LogConsoleError(
        "Problems were found during the deployment values check. Please verify before deployment");
    ExitProcess(1);
  }
  MainLogger().Info().Msg("✓ Deployment values validated successfully");
  // Non-singular products check every manifest host, whatever the selection; e.g. `-n 2` on a
  // three-host manifest still checks all three.
  const std::vector<lib::ContainerHost>& examined = p.singular ? selected : m.hosts;
  if (lib::VerifyHostPrerequisites(examined)) {
    MainLogger().Info().Msg("\n✓ All checks have passed. Manifest and hosts are good to deploy!");
    ExitProcess(0);
  }
  LogConsoleError(p.singular
                      ? "Problems were found during the host check. Please verify them before deployment"
                      : "Problems were found during the hosts check. Please verify them before deployment");
  ExitProcess(1);
}

void runDeploy(const product::Product& p, Command& cmd) {
  const product::Product& t = p;
  const std::string display = p.displayName;
  const std::string manifestPath = cmd.GetString("manifest-file");
  FileLogger().Debug().Msg(t.deployStartLine);
  MainLogger().Debug().Msg("Using Manifest: " + manifestPath);

  // Manifest.
  Result<ProductDeployManifest> loaded = LoadProductDeployManifest(p, manifestPath);
  if (!loaded.ok()) {
    RefuseDeploy(std::string(t.deployAuditPrefix) + "Manifest verification failed",
                 "Manifest verification failed", loaded.error());
  }
  const ProductDeployManifest& m = *loaded;

  // Hosts.
  product::DeployState& state = ProductDeployState(p);
  // Reset to defaults before filling, so nothing from an earlier run of the same product remains;
  // imageFromRegistry starts true.
  state = product::DeployState();
  state.quiet = cmd.GetBool("quiet");
  state.yes = cmd.GetBool("yes");
  ProductDeployVerbose() = cmd.GetBool("verbose");
  // Singular products register no node-number flag, so only the ip list selects hosts for them.
  std::vector<lib::ContainerHost> hosts = product::SelectHosts(
      p, m.hosts, p.singular ? std::vector<std::string>{} : cmd.GetStringArray("node-number"),
      cmd.GetStringArray("ip"));
  // Quiet mode is set on each selected host's SSH settings; DeployProductSSHOne sets it again from
  // the state.
  for (lib::ContainerHost& h : hosts) h.SSHQuietMode = state.quiet;

  // CA files.
  if (!m.caCertFiles.empty()) {
    state.caCertFileList = ProcessCommaSeparatedValues(m.caCertFiles);
  } else {
    MainLogger().Debug().Msg("ca_cert_files is empty");
  }

  if (p.warnMultiple) p.warnMultiple(m.hosts);
  // The dry run comes before the empty-selection check, so it runs even when no host matches, and
  // it never returns here.
  if (cmd.GetBool("dry-run")) runDryRun(p, m, hosts);

  // Selection: an empty one ends the command before any prompt.
  if (hosts.empty()) {
    // Singular products name the container in both lines; the others name node-number/host.
    if (p.singular) {
      AuditLogger().Info().Msgf("Deploy command not executed: No %s container matches the search criteria.",
                                display);
      fatal(Sprintf("No %s container matches the search criteria. Exiting", display));
    }
    AuditLogger().Info().Msg(std::string(t.deployAuditPrefix) +
                             "No node-number/host match the search criteria.");
    fatal("No node-number/host match the search criteria. Exiting");
  }

  const lib::Permissions& perms = m.permissions;
  lib::CheckAndPrintNonSudoWarnings(perms.Docker.NoSudo, perms.FileOperations.NoSudo, perms.System.NoSudo,
                                    perms.Network.NoSudo, hosts);
  lib::DeployEngine engine = lib::DeployEngine::SSH;
  // Products without readsEngine always use the SSH engine, whatever the manifest says.
  if (p.readsEngine) engine = lib::ParseDeployEngine(m.engine);

  // Image source.
  if (!p.singular) {
    MainLogger().Debug().Msgf("Verifying %s container image location given in manifest: %s", display,
                              m.imageName);
  }
  if (m.imageName.empty()) {
    RefuseDeploy(std::string(t.deployAuditPrefix) + "The image_name field is empty in the manifest.",
                 "The image_name field is empty in the manifest");
  }
  std::string imageSource, imageTag;
  // Only the name decides: a name ending in ".tar.gz" is read as a local archive, anything else as
  // a registry path.
  state.imageFromRegistry = !IsImageArchiveName(m.imageName);
  if (state.imageFromRegistry) {
    // Singular products skip the repo path check.
    if (!p.singular && !lib::VerifyRepoPath(m.imageName)) {
      fatal(Sprintf("%s container image repo url '%s' is not valid. Please check the repo url", display,
                    m.imageName));
    }
    if (p.repoPathOnMainLog) {
      MainLogger().Debug().Msgf("Image is given as %s container repopath: %s", display, m.imageName);
    } else {
      FileLogger().Info().Msgf("Image is given as %s container repopath: %s", display, m.imageName);
    }
    // A registry image is pulled by its path, so source and tag are the same string.
    imageSource = imageTag = m.imageName;
  } else {
    resolveArchive(p, m.imageName, imageSource, imageTag);
  }

  // CA files: checked once, before the first host is touched.
  if (!state.caCertFileList.empty()) {
    if (Error err = lib::ValidateCACertFile(state.caCertFileList)) {
      fatal("Deployment failed", Errorf("CA cert files validation failed: %w", err));
    }
  }

  // Password.
  lib::Vantor vantor = m.vantor;
  // The hook writes the password into this copy; the manifest's record stays without one.
  if (p.readPassword) p.readPassword(cmd, p, vantor);

  if (p.deployCheck) p.deployCheck();

  // Engine.
  Error err;
  if (engine != lib::DeployEngine::SSH) {
    // Only the Ferrow container has a playbook.
    err = NewError("deployment type not supported");
  } else {
    err = DeployProductSSH(m, hosts, imageSource, imageTag, vantor);
  }
  // DeployProductSSH stops at the first failing host, so later hosts are untouched when the
  // process ends here.
  if (err) fatal("Deployment failed", UnshownCause(err));
  ExitProcess(0);
}

}  // namespace

// The state lives with the product's deployState hook; the reference lets runDeploy's writes reach
// the per-host steps that read it later.
product::DeployState& ProductDeployState(const product::Product& p) {
  return p.deployState();
}

bool& ProductDeployVerbose() {
  // One flag for the whole process, shared by every product; runDeploy sets it from --verbose
  // before any host is deployed.
  static bool verbose = false;
  return verbose;
}

[[noreturn]] void RefuseDeploy(const std::string& auditText, const std::string& fatalText, const Error& err) {
  // The audit line comes first so the refusal is recorded before the fatal entry ends the process.
  AuditLogger().Error().Err(err).Msg(auditText);
  MainLogger().Fatal().Err(err).Msg(fatalText);
  ExitProcess(1);  // reached only when a test replaced the exit of fatal entries
}

void AddVantorPasswordFlag(Command& c) {
  c.Flags().String("vantor-password", 'u', "", "Password to authenticate with the Halvery Vantor API server");
}

std::string ReadVantorPassword(Command& c, const product::Product& p) {
  std::string password = c.GetString("vantor-password");
  // Only an empty flag value prompts; a typed password is trimmed, "  pw \n" giving "pw", while a
  // flag value is used as given.
  if (password.empty()) {
    Result<std::string> typed = ReadSecret("Enter Vantor password: ");
    if (!typed.ok()) {
      RefuseDeploy(std::string(p.deployAuditPrefix) + "Error reading Vantor password",
                   "Error reading Vantor password", typed.error());
    }
    password = TrimSpace(*typed);
  }
  return password;
}

Result<std::string> ReadSecret(const std::string& prompt) {
  console::Out() << prompt;
  // Flushed so the prompt is visible before the read blocks.
  console::Out().flush();
  Result<std::string> r = console::ReadPassword();
  if (!console::StdinIsTerminal()) console::Out() << "\n";
  console::Out().flush();
  return r;
}

bool IsImageArchiveName(const std::string& imageName) {
  const std::string suffix = ".tar.gz";
  // Case-sensitive suffix match: "img.tar.gz" and even ".tar.gz" count, "img.TAR.GZ" and "img.tgz"
  // do not.
  return imageName.size() > 6 && imageName.size() >= suffix.size() &&
         imageName.compare(imageName.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Result<ProductDeployManifest> LoadProductDeployManifest(const product::Product& p, const std::string& path) {
  Result<product::LoadedManifest> loaded = product::LoadManifest(p, path);
  if (!loaded.ok()) return loaded.error();
  ProductDeployManifest out;
  out.product = &p;
  out.hosts = loaded->hosts;
  out.permissions = loaded->permissions;
  out.doc = loaded->doc;
  // The product's hook fills its own fields only after the shared ones are copied; opt_param is
  // checked last and its error returned, not fatal.
  p.fillDeployManifest(out);
  if (Error err = manifest::CheckOptParam(out.optParam)) return err;
  return out;
}

void AttachProductDeployCommand(Command& group, const product::Product& p) {
  // Both lambdas keep a reference to p, so the Product must outlive the command tree.
  AddCommand(
      group, "deploy", p.deployHelp, "",
      [&p](Command& c) {
        // The default manifest path is read from the product when the flags are set up.
        c.Flags().String("manifest-file", 'm', p.defaultManifest(), p.deployManifestHelp);
        c.Flags().Bool("dry-run", 'd', false, "Check if manifest is good to deploy");
        c.Flags().StringArray("ip", 'p', {},
                              "Hostname or IP as specified in the manifest to deploy on a single host");
        if (!p.singular) {
          c.Flags().StringArray("node-number", 'n', {},
                                "Node number as listed in manifest to deploy on a single host");
        }
        c.Flags().Bool("yes", 'y', false, "Auto accept all prompts");
        c.Flags().Bool("quiet", 'q', false, "Quiet mode: interactive ssh password prompts are disabled");
        if (p.addPasswordFlag) p.addPasswordFlag(c);
      },
      [&p](Command& c, const std::vector<std::string>&) { runDeploy(p, c); });
}

}  // namespace quarn::cmd

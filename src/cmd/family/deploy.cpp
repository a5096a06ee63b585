#include "cmd/family/deploy.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ansible/ansible.h"
#include "cmd/cli/group.h"
#include "cmd/dovrel/handover.h"
#include "cmd/family/group.h"
#include "cmd/ferrow/deploy.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/orvalt/handover.h"
#include "cmd/pelmar/handover.h"
#include "cmd/sarnex/handover.h"
#include "cmd/sarnex/warning.h"
#include "common/console.h"
#include "common/env.h"
#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/certOperations.h"
#include "quarnLib/client.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/validators.h"

namespace quarn::cmd {
namespace {

using logging::AuditLogger;
using logging::FileLogger;
using logging::LogConsoleError;
using logging::MainLogger;

const product::Product& productOf(DeployProduct p) {
  switch (p) {
    case DeployProduct::Pelmar:
      return product::Pelmar();
    case DeployProduct::Dovrel:
      return product::Dovrel();
    case DeployProduct::Orvalt:
      return product::Orvalt();
    case DeployProduct::Sarnex:
      break;
  }
  return product::Sarnex();
}

// The texts that differ by product beyond its display name.
struct DeployTexts {
  const char* auditPrefix;
  const char* startLine;
  const char* shortHelp;
  const char* manifestHelp;
  const std::string& (*defaultManifest)();
};

const DeployTexts& textsOf(DeployProduct p) {
  static const DeployTexts pelmar{"Pelmar: Deploy command not executed: ", "pelmar: deploy command start",
                                  "Deploy Pelmar containers", "Custom manifest file path",
                                  constants::PelmarManifestPath};
  static const DeployTexts dovrel{"Dovrel: Deploy command not executed: ", "dovrel: deploy command start",
                                  "Deploy Dovrel containers", "Custom manifest file path",
                                  constants::DovrelManifestPath};
  static const DeployTexts orvalt{"Deploy command not executed: ", "orvalt: deploy command start",
                                  "Deploy Orvalt containers", "Custom manifest file path",
                                  constants::OrvaltManifestPath};
  static const DeployTexts sarnex{"Deploy command not executed: ", "sarnex: deploy command start",
                                  "Deploy Sarnex container", "The manifest file used to deploy",
                                  constants::SarnexManifestPath};
  switch (p) {
    case DeployProduct::Pelmar:
      return pelmar;
    case DeployProduct::Dovrel:
      return dovrel;
    case DeployProduct::Orvalt:
      return orvalt;
    case DeployProduct::Sarnex:
      break;
  }
  return sarnex;
}

// The audit line, then the fatal entry (which ends the process).
[[noreturn]] void refuse(const std::string& auditText, const std::string& fatalText,
                         const Error& err = Error()) {
  AuditLogger().Error().Err(err).Msg(auditText);
  MainLogger().Fatal().Err(err).Msg(fatalText);
  ExitProcess(1);  // reached only when a test replaced the exit of fatal entries
}

[[noreturn]] void fatal(const std::string& text, const Error& err = Error()) {
  MainLogger().Fatal().Err(err).Msg(text);
  ExitProcess(1);
}

// Reads a password from the console without echo.
Result<std::string> readSecret(const std::string& prompt) {
  console::Out() << prompt;
  console::Out().flush();
  Result<std::string> r = console::ReadPassword();
  if (!console::StdinIsTerminal()) console::Out() << "\n";
  console::Out().flush();
  return r;
}

// The image archive of the manifest: its absolute path and the tag read from it.
// Every failure ends the process with its audit line.
void resolveArchive(DeployProduct p, const std::string& imageName, std::string& source, std::string& tag) {
  const DeployTexts& t = textsOf(p);
  const std::string display = NamesOf(p).display;
  std::string path = imageName;
  if (p != DeployProduct::Sarnex) {
    Result<std::string> expanded = ExpandShellEnvAndTilde(imageName);
    if (!expanded.ok()) {
      refuse(Sprintf("%sError while expanding path: %s", t.auditPrefix, imageName),
             Sprintf("Error expanding path: %s", imageName), expanded.error());
    }
    path = *expanded;
  }
  const bool absolute = std::filesystem::path(path).is_absolute();
  FileLogger().Debug().Str("Imagename given:", path).Bool("isAbsolute:", absolute).Msg("");
  if (!absolute) path = (std::filesystem::path(constants::ImagesDir()) / path).lexically_normal().string();

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) {
      refuse(Sprintf("%s%s container image '%s' was not found ", t.auditPrefix, display, path),
             Sprintf("%s container image '%s' was not found", display, path), PathError("stat", path, err));
    }
    refuse(std::string(t.auditPrefix) + "Error while processing image_name",
           "Error while processing image_name", PathError("stat", path, err));
  }
  // An archive without manifest.json or without a tag stops here, before any host.
  ArchiveImage image = ReadImageNameFromArchive(path);
  if (image.error) {
    if (image.gzipError) {
      refuse(std::string(t.auditPrefix) + "Failed to read gzip image", "Failed to read gzip image",
             image.error);
    }
    refuse(std::string(t.auditPrefix) + "Failed to inspect image", "Failed to inspect image", image.error);
  }
  FileLogger().Info().Msgf("Found %s container image: %s (%s)", display, path, image.imageName);
  source = path;
  tag = image.imageName;
}

void runDryRun(DeployProduct p, const ProductDeployManifest& m,
               const std::vector<lib::ContainerHost>& selected) {
  const std::string display = NamesOf(p).display;
  const product::DeployState& state = productDeployState(p);
  const lib::Permissions& perms = m.permissions;
  MainLogger().Info().Msg("✓ Manifest file syntax validation is successful");
  lib::CheckAndPrintNonSudoWarnings(perms.Docker.NoSudo, perms.FileOperations.NoSudo, perms.System.NoSudo,
                                    perms.Network.NoSudo, selected);
  if (p != DeployProduct::Sarnex) {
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
  if (p == DeployProduct::Orvalt) {
    if (Error err = orvalt::validatePoliciesJson()) {
      MainLogger().Error().Err(err).Msg("✗ Policies.json validation failed");
      LogConsoleError("Problems were found during the policies.json check. Please verify before deployment");
      ExitProcess(1);
    }
    MainLogger().Info().Msg("✓ Policies.json file validated successfully");
  }
  if (!state.caCertFileList.empty()) {
    if (Error err = lib::ValidateCACertFile(state.caCertFileList)) {
      MainLogger().Error().Err(err).Msg("✗ CA cert files validation failed");
      LogConsoleError("Problems were found during the CA cert files check. Please verify before deployment");
      ExitProcess(1);
    }
    MainLogger().Info().Msg("✓ CA cert files validated successfully");
  }
  const std::vector<lib::ContainerHost>& examined = p == DeployProduct::Sarnex ? selected : m.hosts;
  if (lib::VerifyHostPrerequisites(examined)) {
    MainLogger().Info().Msg("\n✓ All checks have passed. Manifest and hosts are good to deploy!");
    ExitProcess(0);
  }
  LogConsoleError(p == DeployProduct::Sarnex
                      ? "Problems were found during the host check. Please verify them before deployment"
                      : "Problems were found during the hosts check. Please verify them before deployment");
  ExitProcess(1);
}

void runDeploy(DeployProduct p, Command& cmd) {
  const DeployTexts& t = textsOf(p);
  const std::string display = NamesOf(p).display;
  const std::string manifestPath = cmd.GetString("manifest-file");
  FileLogger().Debug().Msg(t.startLine);
  MainLogger().Debug().Msg("Using Manifest: " + manifestPath);

  // Manifest.
  Result<ProductDeployManifest> loaded = LoadProductDeployManifest(p, manifestPath);
  if (!loaded.ok()) {
    refuse(std::string(t.auditPrefix) + "Manifest verification failed", "Manifest verification failed",
           loaded.error());
  }
  const ProductDeployManifest& m = *loaded;

  // Hosts.
  product::DeployState& state = productDeployState(p);
  state = product::DeployState();
  state.quiet = cmd.GetBool("quiet");
  state.yes = cmd.GetBool("yes");
  productDeployVerbose() = cmd.GetBool("verbose");
  std::vector<lib::ContainerHost> hosts = product::SelectHosts(
      productOf(p), m.hosts,
      p == DeployProduct::Sarnex ? std::vector<std::string>{} : cmd.GetStringArray("node-number"),
      cmd.GetStringArray("ip"));
  for (lib::ContainerHost& h : hosts) h.SSHQuietMode = state.quiet;

  // CA files.
  if (!m.caCertFiles.empty()) {
    state.caCertFileList = ProcessCommaSeparatedValues(m.caCertFiles);
  } else {
    MainLogger().Debug().Msg("ca_cert_files is empty");
  }

  if (p == DeployProduct::Sarnex) sarnex::CheckAndWarnMultipleSarnexContainer(m.hosts);
  if (cmd.GetBool("dry-run")) runDryRun(p, m, hosts);

  // Selection: an empty one ends the command before any prompt.
  if (hosts.empty()) {
    if (p == DeployProduct::Sarnex) {
      AuditLogger().Info().Msg(
          "Deploy command not executed: No Sarnex container matches the search criteria.");
      fatal("No Sarnex container matches the search criteria. Exiting");
    }
    AuditLogger().Info().Msg(std::string(t.auditPrefix) + "No node-number/host match the search criteria.");
    fatal("No node-number/host match the search criteria. Exiting");
  }

  const lib::Permissions& perms = m.permissions;
  lib::CheckAndPrintNonSudoWarnings(perms.Docker.NoSudo, perms.FileOperations.NoSudo, perms.System.NoSudo,
                                    perms.Network.NoSudo, hosts);
  lib::DeployEngine engine = lib::DeployEngine::SSH;
  if (p == DeployProduct::Orvalt || p == DeployProduct::Sarnex) engine = lib::ParseDeployEngine(m.engine);

  // Image source.
  if (p != DeployProduct::Sarnex) {
    MainLogger().Debug().Msgf("Verifying %s container image location given in manifest: %s", display,
                              m.imageName);
  }
  if (m.imageName.empty()) {
    refuse(std::string(t.auditPrefix) + "The image_name field is empty in the manifest.",
           "The image_name field is empty in the manifest");
  }
  std::string imageSource, imageTag;
  state.imageFromRegistry = !IsImageArchiveName(m.imageName);
  if (state.imageFromRegistry) {
    if (p != DeployProduct::Sarnex && !lib::VerifyRepoPath(m.imageName)) {
      fatal(Sprintf("%s container image repo url '%s' is not valid. Please check the repo url", display,
                    m.imageName));
    }
    if (p == DeployProduct::Orvalt) {
      MainLogger().Debug().Msgf("Image is given as %s container repopath: %s", display, m.imageName);
    } else {
      FileLogger().Info().Msgf("Image is given as %s container repopath: %s", display, m.imageName);
    }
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
  if (p == DeployProduct::Pelmar || p == DeployProduct::Dovrel) {
    std::string password = cmd.GetString("vantor-password");
    if (password.empty()) {
      Result<std::string> typed = readSecret("Enter Vantor password: ");
      if (!typed.ok()) {
        refuse(std::string(t.auditPrefix) + "Error reading Vantor password", "Error reading Vantor password",
               typed.error());
      }
      password = TrimSpace(*typed);
    }
    vantor.Password = p == DeployProduct::Pelmar ? lib::Base64Encode(password) : password;
  } else if (p == DeployProduct::Sarnex) {
    std::string password = cmd.GetString("pfx-password");
    if (password.empty()) {
      Result<std::string> typed = readSecret("Enter PFX file Password: ");
      if (!typed.ok()) {
        refuse("Deploy command not executed: Error reading PFX file Password",
               "Error reading PFX file Password", typed.error());
      }
      password = *typed;
    }
    vantor.BasicAuth.Password = password;
  }

  if (p == DeployProduct::Orvalt) {
    if (Error err = orvalt::validatePoliciesJson()) {
      fatal("Problems were found during the policies.json check. Please verify before deployment", err);
    }
  }

  // Engine.
  Error err;
  if (engine != lib::DeployEngine::SSH) {
    // Only the Ferrow container has a playbook.
    err = NewError("deployment type not supported");
  } else {
    err = DeployProductSSH(m, hosts, imageSource, imageTag, vantor);
  }
  if (err) fatal("Deployment failed", UnshownCause(err));
  ExitProcess(0);
}

}  // namespace

product::DeployState& productDeployState(DeployProduct p) {
  switch (p) {
    case DeployProduct::Pelmar:
      return pelmar::deployState();
    case DeployProduct::Dovrel:
      return dovrel::deployState();
    case DeployProduct::Orvalt:
      return orvalt::deployState();
    case DeployProduct::Sarnex:
      break;
  }
  return sarnex::deployState();
}

bool& productDeployVerbose() {
  static bool verbose = false;
  return verbose;
}

const ProductNames& NamesOf(DeployProduct p) {
  static const ProductNames names[4] = {
      {"pelmar", "Pelmar", constants::PelmarContainerName, "pelmar_image.tar.gz"},
      {"dovrel", "Dovrel", constants::DovrelContainerName, "dovrel_image.tar.gz"},
      {"orvalt", "Orvalt", constants::OrvaltContainerName, "orvalt_image.tar.gz"},
      {"sarnex", "Sarnex", constants::SarnexContainerName, "sx_image.tar.gz"},
  };
  return names[static_cast<int>(p)];
}

bool IsImageArchiveName(const std::string& imageName) {
  const std::string suffix = ".tar.gz";
  return imageName.size() > 6 && imageName.size() >= suffix.size() &&
         imageName.compare(imageName.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Result<ProductDeployManifest> LoadProductDeployManifest(DeployProduct p, const std::string& path) {
  Result<product::LoadedManifest> loaded = product::LoadManifest(productOf(p), path);
  if (!loaded.ok()) return loaded.error();
  ProductDeployManifest out;
  out.product = p;
  out.hosts = loaded->hosts;
  out.permissions = loaded->permissions;
  out.doc = loaded->doc;
  std::visit(
      [&out](const auto& m) {
        out.caCertFiles = m.CaCertFiles;
        out.optParam = m.GetOptParam();
      },
      out.doc);
  switch (p) {
    case DeployProduct::Pelmar: {
      const auto& m = out.As<manifest::pelmar::Manifest>();
      out.imageName = m.GetPelmarImageName();
      out.logMaxSize = m.PelmarContainer.ContainerLogging.MaxFileSize;
      out.logMaxFiles = m.PelmarContainer.ContainerLogging.MaxNumFiles;
      out.vantor = m.GetVantorInfo();
      break;
    }
    case DeployProduct::Dovrel: {
      const auto& m = out.As<manifest::dovrel::Manifest>();
      out.imageName = m.GetDovrelImageName();
      out.logMaxSize = m.DovrelContainer.ContainerLogging.MaxFileSize;
      out.logMaxFiles = m.DovrelContainer.ContainerLogging.MaxNumFiles;
      out.hostEntries = m.GetHostEntryList();
      out.vantor = m.GetVantorInfo();
      break;
    }
    case DeployProduct::Orvalt: {
      const auto& m = out.As<manifest::orvalt::Manifest>();
      out.imageName = m.GetOrvaltImageName();
      out.engine = m.Engine;
      out.logMaxSize = m.OrvaltContainer.ContainerLogging.MaxFileSize;
      out.logMaxFiles = m.OrvaltContainer.ContainerLogging.MaxNumFiles;
      break;
    }
    case DeployProduct::Sarnex: {
      const auto& m = out.As<manifest::sarnex::Manifest>();
      out.imageName = m.GetSarnexImageName();
      out.engine = m.Engine;
      out.logMaxSize = m.Sarnex.ContainerLogging.MaxFileSize;
      out.logMaxFiles = m.Sarnex.ContainerLogging.MaxNumFiles;
      out.hostEntries = m.GetHostEntryList();
      out.vantor = m.GetVantorInfo();
      break;
    }
  }
  // opt_param adds docker options and nothing else.
  if (Result<std::vector<std::string>> words = lib::SplitOptionWords(out.optParam); !words.ok()) {
    return Errorf("Incorrect data in manifest: the opt_param field is refused: %w", words.error());
  }
  return out;
}

void attachProductDeployCommand(Command& group, DeployProduct p) {
  const DeployTexts& t = textsOf(p);
  AddCommand(
      group, "deploy", t.shortHelp, "",
      [p, &t](Command& c) {
        c.Flags().String("manifest-file", 'm', t.defaultManifest(), t.manifestHelp);
        c.Flags().Bool("dry-run", 'd', false, "Check if manifest is good to deploy");
        c.Flags().StringArray("ip", 'p', {},
                              "Hostname or IP as specified in the manifest to deploy on a single host");
        if (p != DeployProduct::Sarnex) {
          c.Flags().StringArray("node-number", 'n', {},
                                "Node number as listed in manifest to deploy on a single host");
        }
        c.Flags().Bool("yes", 'y', false, "Auto accept all prompts");
        c.Flags().Bool("quiet", 'q', false, "Quiet mode: interactive ssh password prompts are disabled");
        if (p == DeployProduct::Sarnex) {
          c.Flags().String("pfx-password", 'u', "",
                           "The password to authenticate with the Halvery Vantor API server.");
        } else if (p != DeployProduct::Orvalt) {
          c.Flags().String("vantor-password", 'u', "",
                           "Password to authenticate with the Halvery Vantor API server");
        }
      },
      [p](Command& c, const std::vector<std::string>&) { runDeploy(p, c); });
}

}  // namespace quarn::cmd

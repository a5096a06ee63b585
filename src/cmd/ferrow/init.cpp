/*
 * Implements `ferrow init` and `ferrow edit`. runInit picks a target folder (the install folder,
 * or the given path made absolute and created) and refuses to go on if a manifest already sits
 * there. With `--gui` it hands the new manifest path to the TUI editor and then builds the scripts
 * and certs folders through CreateScripts. Without it, it renders the manifest template with every
 * optional part shown, writes it owner-only, and checks the scripts folder, both host scripts and
 * the certs folder, logging one bullet line per item. runEdit finds an existing manifest and opens
 * the same editor on it.
 */
#include "cmd/ferrow/init.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <sstream>

#include "cmd/ferrow/command.h"
#include "cmd/kit/hostScripts.h"
#include "common/console.h"
#include "common/fileio.h"
#include "common/format.h"
#include "constants/constants.h"
#include "gui/tuiSession.h"
#include "logging/logging.h"
#include "manifest/files.h"
#include "manifest/manifest.h"
#include "quarnLib/localFiles.h"

namespace quarn::cmd {

using logging::FileLogger;
using logging::MainLogger;

namespace {

// The manifest file name shared by init, which creates it in the target folder, and by edit, which
// looks for it in the install folder when no `-m` is given.
constexpr const char* kManifestName = "fr_manifest.yml";
constexpr const char* kPerfTuneLabel = "Performance tuning script";
constexpr const char* kL3VpnScript = "enable_l3_vpn.sh";
constexpr const char* kL3VpnLabel = "Layer 3 VPN script";

std::string JoinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

// stat(2) of a path: 0 when it exists, else the error number.
int StatErrno(const std::string& path) {
  struct stat st {};
  // errno is read straight after the failed stat, before any other call can overwrite it.
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

// The render values of a new manifest: every optional part shown.
manifest::Manifest NewManifestValues() {
  manifest::Manifest m;
  m.Version = constants::ProgramVersion;
  m.ShowComments = true;
  m.ShowAllFields = true;
  m.SshGlobalCreds = true;
  m.OutboundProxyEnabled = true;
  m.L3VpnEnabled = true;
  m.UniqueIPEnabled = true;
  m.GlobalBaseDirForHosts = true;
  m.EnableNonSudoOperations = true;
  return m;
}

// Tells a missing install folder apart from any other stat failure and logs both as fatal; it runs
// even when init is given its own path.
void checkInstallDir() {
  const std::string& dir = constants::InstallDir();
  int err = StatErrno(dir);
  if (err == ENOENT) {
    MainLogger()
        .Fatal()
        .Err(PathError("stat", dir, err))
        .Msgf("path: %s does not exist. Please check if the quarn package is installed properly", dir);
  } else if (err != 0) {
    MainLogger()
        .Fatal()
        .Err(PathError("stat", dir, err))
        .Msgf("Error while checking the default installation path of quarn - %s", dir);
  }
}

void runInit(Command& cmd, const std::vector<std::string>& args) {
  FileLogger().Debug().Msg("ferrow-server: init command start");
  checkInstallDir();
  std::string target = constants::InstallDir();
  if (!args.empty()) {
    std::error_code ec;
    // A relative argument is resolved against the current working folder; lexically_normal then
    // drops "." and ".." segments without touching the file system.
    std::filesystem::path abs = std::filesystem::absolute(args[0], ec);
    if (ec)
      MainLogger()
          .Fatal()
          .Err(NewError(ec.message()))
          .Msg("failed to construct the target folder path for initializing");
    target = abs.lexically_normal().string();
    // Drops a trailing slash kept by normalization, e.g. "/tmp/x/" becomes "/tmp/x"; the size
    // check leaves the root "/" untouched.
    if (target.size() > 1 && target.back() == '/') target.pop_back();
    // create_directories reports no error when the folder already exists, so an existing target is
    // accepted.
    std::filesystem::create_directories(target, ec);
    if (ec) MainLogger().Fatal().Err(PathError("mkdir", target, ec.value())).Msg("failed to create folder");
  }
  const std::string manifestPath = JoinPath(target, kManifestName);
  // The result is kept and read again below: 0 means a manifest exists, ENOENT means the name is
  // free, and any other value is fatal here.
  const int err = StatErrno(manifestPath);
  if (err != 0 && err != ENOENT) {
    MainLogger()
        .Fatal()
        .Err(PathError("stat", manifestPath, err))
        .Msgf("Failed to check for manifest file %s", manifestPath);
  }

  // Editor path: the manifest is created only inside the TUI. A cancel returns quietly, before any
  // scripts or certs folder is made.
  if (cmd.GetBool("gui")) {
    if (err == 0) {
      MainLogger().Error().Msgf("Manifest already present in %s", manifestPath);
      MainLogger().Error().Msg("To edit/update the manifest, use edit command: quarn ferrow edit");
      return;
    }
    Error tuiErr = gui::StartTUI(target, "ferrow", {manifestPath});
    if (tuiErr.Is(gui::ErrTUICancelled)) return;
    if (tuiErr) MainLogger().Fatal().Err(tuiErr).Msg("Failed to start interactive editor");
    // Unlike the text path, scripts are handled through CreateScripts, not through the interactive
    // EnsureScriptStatus prompts.
    if (Error e = CreateScripts(constants::ScriptsDir())) {
      MainLogger().Fatal().Err(e).Msg("Failed while creating scripts during init");
    }
    if (Error e = lib::CreateDir(constants::CertsDir())) {
      MainLogger().Fatal().Err(e).Msg("Failed to create certs directory");
    }
    MainLogger().Info().Msgf("Deployment manifest initialized successfully in %s", target);
    return;
  }

  // Text path: an existing manifest is never overwritten; the user is pointed to another folder or
  // to the edit command.
  if (err == 0) {
    MainLogger().Error().Msgf("Manifest already present in %s", manifestPath);
    MainLogger().Error().Msg(
        "To create a new manifest, provide an alternative path to init command - e.g quarn ferrow init "
        "/some/path");
    MainLogger().Error().Msg("To edit/update the manifest, use edit command: quarn ferrow edit");
    return;
  }
  // Checks that the template text is present before rendering, so an empty template gets its own
  // message rather than a render failure.
  const std::string& templateText = manifest::FerrowManifestTemplate();
  if (templateText.empty()) {
    MainLogger()
        .Fatal()
        .Err(NewError("the Ferrow manifest template is not embedded in this build"))
        .Msg("Failed to parse manifest template");
  }
  // Renders with NewManifestValues, so the new file shows every optional section and its comments.
  Result<std::string> rendered = manifest::RenderFerrowManifest(NewManifestValues());
  if (!rendered.ok()) MainLogger().Fatal().Err(rendered.error()).Msg("Failed to execute manifest template");
  // One owner-only write through a temporary file: the manifest may hold secrets.
  if (Error e = WriteFileReplacing(manifestPath, *rendered, manifest::OwnerOnlyMode)) {
    MainLogger().Fatal().Err(e).Msg("Failed to write manifest file");
  }

  MainLogger().Info().Msg("");
  MainLogger().Info().Msg("Checking required folders and files...");
  MainLogger().Info().Msg("");
  // The scripts folder is ensured first because both scripts are written inside it.
  const std::string& scripts = constants::ScriptsDir();
  if (Error e = EnsureFolderStatus(scripts, "Scripts folder")) {
    MainLogger().Fatal().Err(e).Msg("Failed while creating scripts directory during init");
  }
  if (Error e = EnsureScriptStatus(JoinPath(scripts, constants::PerfTuneScriptName),
                                   HostScript(constants::PerfTuneScriptName), kPerfTuneLabel)) {
    MainLogger().Fatal().Err(e).Msg("Failed while preparing performance tuning script during init");
  }
  if (Error e = EnsureScriptStatus(JoinPath(scripts, kL3VpnScript), HostScript(kL3VpnScript), kL3VpnLabel)) {
    MainLogger().Fatal().Err(e).Msg("Failed while preparing Layer 3 VPN script during init");
  }
  if (Error e = EnsureFolderStatus(constants::CertsDir(), "Certificates folder")) {
    MainLogger().Fatal().Err(e).Msg("Failed to create certs directory");
  }
  MainLogger().Info().Msg("");
  MainLogger().Info().Msg("Setup complete.");
  MainLogger().Info().Msg("");
  MainLogger().Info().Msg("Your deployment files have been initialized in:");
  MainLogger().Info().Msgf(" %s", target);
  MainLogger().Info().Msgf("Manifest created: %s", manifestPath);
  // The `-m` hint appears only for a path argument, since other commands do not find that manifest
  // by default.
  if (!args.empty()) {
    MainLogger().Info().Msgf(
        "If you wish to use this manifest, please ensure you use -m option with this manifest in the other "
        "quarn "
        "commands. e.g quarn deploy -m %s",
        manifestPath);
  }
}

void runEdit(Command& cmd, const std::vector<std::string>&) {
  FileLogger().Debug().Msg("ferrow-server: edit command start");
  // With no `-m`, edit uses the manifest in the install folder, the same place init uses by
  // default.
  std::string path = cmd.GetString("manifest-file");
  if (path.empty()) path = JoinPath(constants::InstallDir(), kManifestName);
  const int err = StatErrno(path);
  if (err == ENOENT) {
    MainLogger().Warn().Msgf("Manifest file does not exist at %s", path);
    MainLogger().Warn().Msg("Please create a manifest first using: quarn ferrow init");
    // A missing manifest is a warning and exit code 1 rather than a fatal log, with a hint to run
    // init.
    ExitProcess(1);
  }
  if (err != 0)
    MainLogger().Fatal().Err(PathError("stat", path, err)).Msgf("Failed to check for manifest file %s", path);
  // A bare file name such as "fr_manifest.yml" has an empty parent path, so "." is used as the
  // editor's folder.
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  Error tuiErr = gui::StartTUI(folder, "ferrow", {path});
  if (tuiErr.Is(gui::ErrTUICancelled)) return;
  if (tuiErr) MainLogger().Fatal().Err(tuiErr).Msg("Failed to start interactive editor");
  MainLogger().Info().Msg("Manifest updated successfully");
}

}  // namespace

// Creates the folder, then the performance tuning script, then the L3 VPN script, stopping at the
// first error.
Error CreateScripts(const std::string& folder) {
  if (Error e = lib::CreateDir(folder)) return e;
  if (Error e = lib::HandleScript(JoinPath(folder, constants::PerfTuneScriptName),
                                  HostScript(constants::PerfTuneScriptName), kPerfTuneLabel)) {
    return e;
  }
  return lib::HandleScript(JoinPath(folder, kL3VpnScript), HostScript(kL3VpnScript), kL3VpnLabel);
}

// Only a missing path (ENOENT) is created; an existing path is reported as unchanged and any other
// stat failure is returned as an error.
Error EnsureFolderStatus(const std::string& path, const std::string& label) {
  const int err = StatErrno(path);
  if (err == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return PathError("mkdir", path, ec.value());
    // Sets the mode to 0755 explicitly so the umask does not decide it; this applies only to the
    // last folder of the path.
    std::filesystem::permissions(path, std::filesystem::perms(0755), ec);
    MainLogger().Info().Msgf("• %s has been created.", label);
    return Error();
  }
  if (err != 0) return PathError("stat", path, err);
  MainLogger().Info().Msgf("• %s already exists — no changes needed.", label);
  return Error();
}

// Missing file: written with mode 0644. Same content: left alone. Different content: the user is
// asked on the console whether to replace it.
Error EnsureScriptStatus(const std::string& path, const std::string& content, const std::string& label) {
  const int err = StatErrno(path);
  if (err == ENOENT) {
    if (Error e = WriteFileReplacing(path, content, 0644)) return e;
    MainLogger().Info().Msgf("• %s has been created.", label);
    return Error();
  }
  if (err != 0) return PathError("stat", path, err);
  Result<std::string> existing = ReadWholeFile(path);
  if (!existing.ok()) return existing.error();
  if (*existing == content) {
    MainLogger().Info().Msgf("• %s is already up to date.", label);
    return Error();
  }
  const std::string base = std::filesystem::path(path).filename().string();
  std::ostream& out = console::Out();
  out << Sprintf("The file %s has changed in the new quarn version.\n", base);
  out << "Do you want to overwrite the file? (yes/no): ";
  out.flush();
  std::string answer;
  if (Result<std::string> line = console::ReadLine(); line.ok()) {
    std::istringstream words(*line);
    // Only the first word of the reply counts; a failed read leaves the answer empty, which counts
    // as no.
    words >> answer;
  }
  // The match is exact and case-sensitive: "y please" overwrites, "Yes" does not.
  if (answer == "yes" || answer == "y") {
    if (Error e = WriteFileReplacing(path, content, 0644)) return e;
    MainLogger().Info().Msgf("• %s has been updated.", label);
    return Error();
  }
  // Declining leaves the old file in place and still returns no error, so init goes on with the
  // next item.
  MainLogger().Error().Msgf(
      "%s is outdated. If you wish to use the latest version, it is recommended to update the file manually.",
      base);
  return Error();
}

void AttachInitCommand(Command& group) {
  const char* text =
      "Create a manifest file for configuring Ferrow container details for deployment and management";
  Command& c = AddFerrowCommand(
      group, "init [path]", text, text,
      [](Command& cmd) {
        cmd.Flags().Bool("gui", 'g', false, "Launch interactive TUI editor to create manifest");
      },
      runInit);
  // Accepts zero arguments (install folder) or one (target path); a second argument is rejected
  // with the default folder named in the message.
  c.argsCheck = [](Command&, const std::vector<std::string>& args) -> Error {
    if (args.size() > 1) {
      return NewError(Sprintf("too many variables, expecting a path to initialize manifest. defaults to %s",
                              constants::InstallDir()));
    }
    return Error();
  };
  // The install folder is put into the example text when the command is attached.
  c.example = Sprintf(
      "\tquarn ferrow init               # initialize manifest under default path (%s)\n"
      "\tquarn ferrow init /some/path    # initialize manifest under the specified path\n"
      "\tquarn ferrow init -g            # initialize manifest using interactive TUI editor",
      constants::InstallDir());
}

void AttachEditCommand(Command& group) {
  const char* text = "Edit an existing Ferrow container deployment manifest using the interactive TUI editor";
  Command& c = AddFerrowCommand(
      group, "edit", text, text,
      [](Command& cmd) { cmd.Flags().String("manifest-file", 'm', "", "Path to the manifest file to edit"); },
      runEdit);
  // `-m` takes a manifest file path, not a folder; a bare file name is edited in the current
  // folder.
  c.example =
      "\tquarn ferrow edit                              # edit the default manifest\n"
      "\tquarn ferrow edit -m /path/to/manifest.yml     # edit a specific manifest file";
}

}  // namespace quarn::cmd

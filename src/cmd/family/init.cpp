/*
 * Runs `init` for any product record. runInit checks that the install folder exists, turns the
 * optional path argument into an absolute, normalized target folder and creates it, then takes one
 * of three paths: the interactive editor (--gui), the upgrade of an existing manifest (--update),
 * or a new manifest from the record's renderManifest hook. A new manifest, or an editor session on
 * a path that did not exist before, is followed by folderSteps. folderSteps makes the record's
 * config folder when one is set, the scripts folder with the row's setup script, and the
 * certificates folder. Each failure goes through fail, which logs the error and exits with status
 * 1.
 */
#include "cmd/family/init.h"
#include "common/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <system_error>

#include "cmd/cli/group.h"
#include "cmd/family/common.h"
#include "common/format.h"
#include "constants/constants.h"
#include "gui/tuiSession.h"
#include "logging/logging.h"
#include "manifest/files.h"
#include "quarnLib/localFiles.h"

namespace quarn::cmd {

using logging::FileLogger;
using logging::MainLogger;
namespace fs = std::filesystem;

namespace {

// Logs `message` at error level, attaching `err` only when it is set, then exits with status 1, so
// no helper below hands an error back to the command.
[[noreturn]] void fail(const std::string& message, const Error& err = Error()) {
  if (err) {
    MainLogger().Error().Err(err).Msg(message);
  } else {
    MainLogger().Error().Msg(message);
  }
  ExitProcess(1);
}

// Whether the path exists: an error for any failure but a missing file.
Result<bool> pathExists(const std::string& path) {
  // A successful stat counts as present whether the path is a folder or a file. ENOENT and ENOTDIR
  // (a path under a regular file, say) count as absent. Any other errno, such as a permission
  // denial, becomes an error, so an unreadable path is never taken for a missing one.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return PathError("stat", path, errno);
}

// Creates the folder and its parents with mode 0755.
Error createFolder(const std::string& path) {
  std::error_code ec;
  // The result is judged by what is at the path afterwards, not only by the error code: a path
  // that ends up as anything but a folder is reported as not a directory.
  fs::create_directories(path, ec);
  if (ec) return Errorf("mkdir %s: %s", path, ec.message());
  if (!fs::is_directory(path, ec)) return Errorf("mkdir %s: not a directory", path);
  return Error();
}

// The extra folder (Orvalt), the scripts step and the certificates folder.
void folderSteps(const product::Product& record) {
  if (record.initConfigFolder) {
    const std::string dir = (fs::path(constants::InstallDir()) / record.initConfigFolder).string();
    if (Error err = createFolder(dir)) fail(Sprintf("failed to create directory %s", dir), err);
    MainLogger().Info().Msgf("Please upload the config files for %s under: %s", record.displayName, dir);
  }
  // The scripts folder must exist before the setup script is written into it; a row that names no
  // setup script skips that step.
  if (Error err = lib::CreateDir(constants::ScriptsDir())) fail(record.initScriptsFailure, err);
  const std::string setupScript = record.row->setupScript;
  if (!setupScript.empty()) {
    // The failure text is chosen up front: the product's format filled with the script's name, or
    // the shared scripts failure when the product gives no format.
    const std::string failure = record.initSetupScriptFailure
                                    ? Sprintf(record.initSetupScriptFailure, setupScript)
                                    : record.initScriptsFailure;
    if (Error err = lib::HandleScript((fs::path(constants::ScriptsDir()) / setupScript).string(),
                                      product::HostSetupScript(setupScript), setupScript)) {
      fail(failure, err);
    }
  }
  if (Error err = lib::CreateDir(constants::CertsDir())) fail("Failed to create certs directory", err);
}

// Non-singular products and the editor always report the manifest's path. A singular product names
// the folder instead, and adds the reminder about -m when the path came from the line.
void successEntry(const product::Product& record, const std::string& target, const std::string& manifestPath,
                  bool pathGiven, bool gui) {
  if (!record.singular || gui) {
    MainLogger().Info().Msgf("%s manifest file successfully created at: %s", record.displayName,
                             manifestPath);
  } else if (pathGiven) {
    MainLogger().Info().Msgf(
        "Deployment manifest initialized successfully in %s.\nIf you wish to use this manifest, please "
        "ensure "
        "you use -m option with this manifest in the other quarn commands. e.g quarn deploy -m %s",
        target, manifestPath);
  } else {
    MainLogger().Info().Msgf("Deployment manifest initialized successfully in %s", target);
  }
}

// The manifest-file flag has a default, so Changed, not its value, tells whether the user chose a
// path. Only then does that path replace target/manifestName, and its parent (".") for a bare name
// such as "m.yml") is created.
void runGui(const product::Product& record, Command& c, const std::string& target, bool pathGiven) {
  if (c.GetBool("update") || c.GetBool("no-comments"))
    fail("--gui cannot be combined with --update or --no-comments");
  std::string path = (fs::path(target) / record.row->manifestName).string();
  std::string folder = target;
  if (c.Changed("manifest-file")) {
    path = c.GetString("manifest-file");
    folder = fs::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    if (Error err = createFolder(folder))
      fail(Sprintf("failed to create folder for manifest path: %s", folder), err);
  }
  // Existence is read before the editor runs, since the editor may create the file. Afterwards it
  // decides between the plain update line and the first-time folder steps.
  Result<bool> existed = pathExists(path);
  if (!existed.ok()) fail(Sprintf("Failed to check for manifest file %s", path), existed.error());
  Error tuiErr = gui::StartTUI(folder, record.key, {path});
  if (tuiErr.Is(gui::ErrTUICancelled)) return;
  if (tuiErr) fail("Failed to start interactive editor", tuiErr);
  if (*existed) {
    MainLogger().Info().Msg("Manifest updated successfully");
    return;
  }
  folderSteps(record);
  successEntry(record, target, path, pathGiven, true);
}

void runUpdate(const product::Product& record, Command& c, const std::string& target) {
  // The flag defaults to the install folder's manifest, so the target folder is used only when -m
  // is given an empty value. A path argument alone does not change which file is upgraded.
  std::string path = c.GetString("manifest-file");
  if (path.empty()) path = (fs::path(target) / record.row->manifestName).string();
  Result<bool> exists = pathExists(path);
  if (!exists.ok()) fail(Sprintf("Failed to check for manifest file %s", path), exists.error());
  if (!*exists) {
    fail(
        Sprintf("Manifest file not found at %s. Please ensure it exists or initialize a new manifest.", path),
        PathError("stat", path, ENOENT));
  }
  Result<std::string> bytes = manifest::ReadWholeFile(path);
  if (!bytes.ok()) {
    // The file can vanish between the stat and the read; that case is told apart by the error's
    // text and gets the first-use hint.
    if (bytes.error().Message().find("no such file ") != std::string::npos) {
      fail(
          "failed to find deployment manifest. please ensure it exists. if using Quarn for the first time, "
          "please consult quarn init --help.",
          bytes.error());
    }
    fail("failed to read deployment manifest", bytes.error());
  }
  // With UpgradeManifestWith the hook reports a rewrite when the checked manifest has a non-empty
  // Version. An up-to-date file is logged at error level, but no exit is taken here.
  Result<bool> rewritten = record.upgradeManifest(*bytes, path, c.GetBool("no-comments"));
  if (!rewritten.ok()) fail("failed to update manifest", rewritten.error());
  if (*rewritten) {
    MainLogger().Info().Msgf("Manifest file updated successfully at %s", path);
  } else {
    MainLogger().Error().Msgf("Manifest file is already up to date at %s", path);
  }
}

void runCreate(const product::Product& record, Command& c, const std::string& target, bool pathGiven) {
  // Creation ignores the manifest-file flag and always uses the row's manifest name inside the
  // target folder. An existing manifest is left untouched, and the process exits with status 0.
  const std::string path = (fs::path(target) / record.row->manifestName).string();
  Result<bool> exists = pathExists(path);
  if (!exists.ok()) fail(Sprintf("Failed to check for manifest file %s", path), exists.error());
  if (*exists) {
    MainLogger().Error().Msgf("Manifest already present in %s", path);
    MainLogger().Error().Msg(
        "To create a new manifest, provide an alternative path to init command - e.g quarn init /some/path");
    ExitProcess(0);
  }
  Result<std::string> text = record.renderManifest(!c.GetBool("no-comments"));
  if (!text.ok()) {
    const bool parse = text.error().Message().rfind("failed to parse", 0) == 0;
    fail(parse ? "Failed to parse manifest template" : "Failed to execute manifest template", text.error());
  }
  if (Error err = WriteNewManifestFile(path, *text)) {
    // WriteNewManifestFile never replaces a file, so a manifest that appears after the check above
    // fails here instead of being overwritten.
    const bool created = err.Message().rfind("write ", 0) == 0;
    fail(created ? "Failed to write manifest file" : "Failed to initialize manifest", err);
  }
  // Products with a config folder report success first, so the upload hint follows it. The others
  // make their folders first, so a folder failure exits before success is claimed.
  if (record.initConfigFolder) {
    successEntry(record, target, path, pathGiven, false);
    folderSteps(record);
  } else {
    folderSteps(record);
    successEntry(record, target, path, pathGiven, false);
  }
}

void runInit(const product::Product& record, Command& c, const std::vector<std::string>& args) {
  FileLogger().Debug().Msg(record.initStartLine);
  const std::string install = constants::InstallDir();
  Result<bool> installed = pathExists(install);
  if (!installed.ok()) {
    fail(Sprintf("Error while checking the default installation path of quarn - %s", install),
         installed.error());
  }
  if (!*installed) {
    fail(Sprintf("path: %s does not exist. Please check if the quarn package is installed properly", install),
         PathError("stat", install, ENOENT));
  }
  std::string target = install;
  const bool pathGiven = !args.empty();
  if (pathGiven) {
    std::error_code ec;
    // The argument is made absolute and normalized, then a trailing slash is dropped unless the
    // path is the root. For example, run from /home, "out/../x/" becomes "/home/x/" and then
    // "/home/x".
    fs::path abs = fs::absolute(args.front(), ec);
    if (ec) fail("failed to construct the target folder path for initializing", Errorf("%s", ec.message()));
    target = abs.lexically_normal().string();
    if (target.size() > 1 && target.back() == '/') target.pop_back();
    if (Error err = createFolder(target)) fail("failed to create folder", err);
  }
  // Flags are taken in the order gui, update, create; runGui refuses --gui combined with either of
  // the other two.
  if (c.GetBool("gui")) return runGui(record, c, target, pathGiven);
  if (c.GetBool("update")) return runUpdate(record, c, target);
  runCreate(record, c, target, pathGiven);
}

}  // namespace

Error WriteNewManifestFile(const std::string& path, const std::string& text) {
  return WriteFileExclusive(path, text, manifest::OwnerOnlyMode);
}

std::string ProductInitExample(const std::string& key) {
  const std::string q = "quarn " + key + " init";
  auto line = [](const std::string& cmd, const std::string& comment) {
    return Sprintf("\t%-45s %s", cmd, comment);
  };
  return line(q, Sprintf("# initialize manifest under default path (%s)", constants::InstallDir())) + "\n" +
         line(q + " /some/path", "# initialize manifest under the specified path") + "\n" +
         line(q + " -u -m /path/to/manifest.yml", "# update the specified manifest file") + "\n" +
         line(q + " -u -n", "# hide the comments in the manifest file (-m for custom manifest file)") + "\n" +
         line(q + " -u", "# update the default manifest file");
}

void AttachProductInitCommand(Command& group, const product::Product& record) {
  const std::string text = Sprintf(
      "Create a manifest file for configuring %s details for deployment and management", record.displayName);
  Command& cmd = AddCommand(
      group, "init [path]", text, text,
      [&record](Command& c) {
        c.Flags().String("manifest-file", 'm',
                         (fs::path(constants::InstallDir()) / record.row->manifestName).string(),
                         "Custom manifest file path to update");
        c.Flags().Bool("update", 'u', false, "Update the manifest file as per the latest version of quarn");
        c.Flags().Bool(
            "no-comments", 'n', false,
            "Hide comments in the manifest file. If not given, comments will be shown in the manifest "
            "file");
        c.Flags().Bool("gui", 'g', false, "Launch interactive TUI editor");
      },
      [&record](Command& c, const std::vector<std::string>& args) { runInit(record, c, args); });
  cmd.example = ProductInitExample(record.key);
  // More than one positional argument is refused before the action runs, so runInit sees zero or
  // one.
  cmd.argsCheck = [](Command&, const std::vector<std::string>& args) -> Error {
    if (args.size() > 1) {
      return Errorf("too many variables, expecting a path to initialize manifest. defaults to %s",
                    constants::InstallDir());
    }
    return Error();
  };
}

}  // namespace quarn::cmd

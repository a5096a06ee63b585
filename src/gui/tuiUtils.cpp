/*
 * Turns a manifest template into its final text, decides which file receives it, backs up any file
 * already there and writes the result. The path of the last backup is kept in a mutex-guarded
 * file-scope string. RenderManifestToFile clears it before each write and sets it only when a
 * backup succeeds. ConsumeLastManifestBackupPath hands it out once and empties it.
 * BackupManifestFile reads the source together with its stat, so the write of the copy can use
 * that stat.
 */
#include "gui/tuiUtils.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/fileio.h"
#include "common/format.h"
#include "constants/constants.h"
#include "gui/tui.h"
#include "logging/logging.h"
#include "manifest/family.h"
#include "manifest/files.h"

namespace quarn::gui {
namespace {

// The mutex guards lastManifestBackupPath, so setting and consuming it from different threads
// cannot interleave.
std::mutex backupMu;
std::string lastManifestBackupPath;

void SetLastBackup(const std::string& path) {
  std::lock_guard<std::mutex> g(backupMu);
  lastManifestBackupPath = path;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace

std::string ConsumeLastManifestBackupPath() {
  std::lock_guard<std::mutex> g(backupMu);
  // exchange returns the stored path and leaves an empty string behind, so a second call with no
  // new rendering in between gets "".
  return std::exchange(lastManifestBackupPath, std::string());
}

Result<std::string> BackupManifestFile(const std::string& path, const std::string& backupPath) {
  struct stat manifestStat {};
  Result<std::string> bytes = manifest::ReadWholeFile(path, nullptr, &manifestStat);
  if (!bytes.ok()) return Errorf("failed to read source manifest: %w", bytes.error());
  // The backup keeps the manifest's owner and group, within owner-only access.
  Result<std::string> written =
      manifest::WriteNewFile(backupPath, *bytes, manifest::OwnerOnlyMode, &manifestStat);
  if (!written.ok()) return Errorf("failed to write backup file: %w", written.error());
  // Returns the path the write reports rather than backupPath, because the write may settle on
  // another free name.
  return written;
}

Result<std::string> RenderManifestToFile(const manifest::TemplateData& view, const std::string& templateText,
                                         const std::string& outputPath, const std::string& defaultFilename,
                                         const std::string& upgradeFromVersion) {
  Result<std::string> rendered = manifest::RenderTemplate(templateText, view);
  if (!rendered.ok()) return rendered.error();
  std::string text = *rendered;
  // Only the first occurrence of the literal is replaced, with the running program's version, so a
  // template that renders `version: "unknown"` still gets a real version.
  const std::string unknown = "version: \"unknown\"";
  if (size_t at = text.find(unknown); at != std::string::npos) {
    text.replace(at, unknown.size(), Sprintf("version: \"%s\"", constants::ProgramVersion));
  }

  std::string path = outputPath.empty() ? constants::InstallDir() : outputPath;
  struct stat st {};
  // There are three cases. An existing folder gets defaultFilename appended. A missing path gets
  // it appended only when its last element has no extension, so "/opt/out" becomes
  // "/opt/out/<defaultFilename>" while "/opt/out.yml" stays as it is. Any stat failure other than
  // ENOENT stops the write.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return Errorf("failed to access output path %q: %w", path, PathError("stat", path, errno));
    if (!LastElementHasExtension(path)) path = JoinPath(path, defaultFilename);
  } else if (S_ISDIR(st.st_mode)) {
    path = JoinPath(path, defaultFilename);
  }
  // A manifest reached through a symbolic link is replaced where the link points.
  std::error_code ec;
  // is_regular_file follows the link, so only a link to a regular file is resolved. When canonical
  // fails, ec is set and the link path is kept.
  if (std::filesystem::is_symlink(path, ec) && std::filesystem::is_regular_file(path, ec)) {
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (!ec) path = target.string();
  }
  std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty()) {
    // The parent folders are made before the backup and the write. A parent that already exists is
    // not an error.
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      return Errorf("failed to create directory: %w",
                    NewError(Sprintf("mkdir %s: %s", parent, ErrnoText(ec.value()))));
    }
  }

  // Cleared first, so a rendering that makes no backup (a new file, or a failed backup) cannot
  // leave an older path for ConsumeLastManifestBackupPath.
  SetLastBackup("");
  std::string backup;
  struct stat existing {};
  // Any entry at the path triggers a backup. A failed backup is only logged, backup stays empty,
  // and the manifest is still written.
  if (::lstat(path.c_str(), &existing) == 0) {
    std::string want = Sprintf("%s.bak_%s", path, manifest::BackupTimestamp());
    Result<std::string> made = BackupManifestFile(path, want);
    if (!made.ok()) {
      logging::MainLogger().Warn().Err(made.error()).Msgf("Failed to create backup: %s", want);
    } else {
      backup = *made;
      logging::MainLogger().Info().Msgf("Manifest backup created: %s", backup);
      SetLastBackup(backup);
    }
  }
  // The upgrade header needs both a source version and a backup path, because the header names the
  // backup.
  if (!upgradeFromVersion.empty() && !backup.empty()) {
    text = manifest::family::UpgradeHeader(upgradeFromVersion, constants::ProgramVersion, backup) + text;
  }
  if (Error err = WriteFileReplacing(path, text, manifest::OwnerOnlyMode)) {
    return Errorf("failed to write manifest file: %w", err);
  }
  logging::MainLogger().Debug().Msgf("Manifest file generated: %s", path);
  return path;
}

}  // namespace quarn::gui

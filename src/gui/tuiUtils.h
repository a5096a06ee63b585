// Writing a manifest from its template: where the file goes, the backup of the
// file it replaces, and the one write of the new text (owner-only, through a
// temporary file renamed into place).
#pragma once

#include <string>

#include "common/error.h"
#include "manifest/template.h"

namespace quarn::gui {

// Renders `templateText` with `view` and writes it. The output path (InstallDir
// when empty) is the file itself when it exists as a file or, missing, when its
// last element has an extension; otherwise it is a folder (made when missing) that
// receives `defaultFilename`. A file already there is first copied to
// "<path>.bak_<YYYY-MM-DD_HH-MM-SS>" (a failed backup is logged and the write goes
// on). With `upgradeFromVersion` set and a backup made, the two-line upgrade
// header goes in front of the text, in the same write. Returns the path written.
Result<std::string> RenderManifestToFile(const manifest::TemplateData& view, const std::string& templateText,
                                         const std::string& outputPath, const std::string& defaultFilename,
                                         const std::string& upgradeFromVersion = "");

// Copies the file at `path` to a new file at `backupPath` (or, when a file of that
// name exists, the first free "<backupPath>.N") with the owner and group of the
// file at `path` and its permission bits within 0600. Returns the path written.
Result<std::string> BackupManifestFile(const std::string& path, const std::string& backupPath);

// The backup path of the last rendering (empty when it made none), then cleared.
std::string ConsumeLastManifestBackupPath();

}  // namespace quarn::gui

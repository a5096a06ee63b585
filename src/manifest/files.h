// Local file helpers of the manifest packages: bounded whole-file reads that keep
// the system's error number, and backups that never replace an existing file
// (the atomic writers are in common/fileio.h).
//
// Manifests and their backups may hold passwords: callers pass mode 0600 for them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "common/error.h"

namespace quarn::manifest {

inline constexpr mode_t OwnerOnlyMode = 0600;

// Reads a manifest-sized file whole: a regular file of at most 4 MiB; a pipe, a
// device, a folder or a bigger file is refused before it is read (the rules and
// texts of lib::ReadManifestFile). Errors read "open <path>: <reason>", "<path>
// is not a regular file", "<path> is larger than 4 MiB" or "read <path>:
// <reason>"; `errnoOut`, when given, receives the error number of a failed open
// (0 otherwise); `statOut`, when given, the file's status.
Result<std::string> ReadWholeFile(const std::string& path, int* errnoOut = nullptr,
                                  struct stat* statOut = nullptr);

// Writes `bytes` to a new file: `path` when nothing is there, else the first free
// of path + ".1", ".2", ...; an existing file is never replaced. The bytes go to a
// temporary file beside it that is linked to the name (WriteFileExclusive). With
// `like` (the status of the file the new one copies), the new file gets that
// file's owner and group and its permission bits within `mode` (a backup of
// another user's manifest stays theirs and no more open than the manifest);
// when the owner or group cannot be given, nothing is written. Returns the path
// written.
Result<std::string> WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode,
                                 const struct stat* like = nullptr);

// The local time now as year-month-day, underscore, hour-minute-second, each part
// zero-padded ("2026-12-14_09-05-07"), from the process clock.
std::string BackupTimestamp();

}  // namespace quarn::manifest

// Local file helpers of the manifest packages: whole-file reads that keep the
// system's error number, writes that replace a file through a temporary file
// renamed into place, and backups that never replace an existing file.
//
// Manifests and their backups may hold passwords: callers pass mode 0600 for them.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/error.h"

namespace quarn::manifest {

inline constexpr mode_t OwnerOnlyMode = 0600;

// Reads the whole file. Errors read "open <path>: <reason>" or "read <path>: <reason>";
// `errnoOut`, when given, receives the error number (0 on success).
Result<std::string> ReadWholeFile(const std::string& path, int* errnoOut = nullptr);

// Replaces (or creates) `path` with `bytes`: a temporary file beside it
// (path + ".tmp", a stale one removed first) is created with
// O_CREAT|O_EXCL|O_NOFOLLOW and `mode`, written, flushed and renamed over `path`.
Error WriteFileReplacing(const std::string& path, const std::string& bytes, mode_t mode);

// Writes `bytes` to a new file: `path` when nothing is there, else the first free
// of path + ".1", ".2", ...; an existing file is never replaced. Returns the path
// written.
Result<std::string> WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode);

// The local time now as year-month-day, underscore, hour-minute-second, each part
// zero-padded ("2026-12-14_09-05-07"), from the process clock.
std::string BackupTimestamp();

}  // namespace quarn::manifest

// Local file helpers of the manifest packages: bounded whole-file reads that keep
// the system's error number, writes that replace a file through a temporary file
// renamed into place, and backups that never replace an existing file.
//
// Manifests and their backups may hold passwords: callers pass mode 0600 for them.
#pragma once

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
// (0 otherwise).
Result<std::string> ReadWholeFile(const std::string& path, int* errnoOut = nullptr);

// Replaces (or creates) `path` with `bytes`. A symbolic link is followed: the file
// it names is replaced and the link stays. The bytes go to a fresh temporary file
// beside that file ("<name>.tmp-" and six random characters, created with
// O_CREAT|O_EXCL|O_NOFOLLOW, so no file of the user's is opened or removed),
// which is flushed and renamed over it. A new file gets `mode` (less the
// process's file-creation mask); a file that exists keeps its owner, group and
// the permission bits of its owner and group, and of the others only those that
// `mode` gives them (a world-readable manifest becomes 0640, a 0640 one stays);
// when its owner or group cannot be kept (not running as root) nothing is
// written and the error says so. Something other than a regular file at the
// place is refused.
Error WriteFileReplacing(const std::string& path, const std::string& bytes, mode_t mode);

// Creates `path` with `bytes` and `mode` only when nothing is at that name: the
// bytes go to a fresh temporary file beside it (as above), which is then linked
// to the name (the link fails rather than replace a file that appeared
// meanwhile) and removed. Errors read "open <tmp>: <reason>", "write <tmp>:
// <reason>" or "create <path>: <reason>".
Error WriteFileExclusive(const std::string& path, const std::string& bytes, mode_t mode);

// Writes `bytes` to a new file: `path` when nothing is there, else the first free
// of path + ".1", ".2", ...; an existing file is never replaced. Returns the path
// written.
Result<std::string> WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode);

// The local time now as year-month-day, underscore, hour-minute-second, each part
// zero-padded ("2026-12-14_09-05-07"), from the process clock.
std::string BackupTimestamp();

}  // namespace quarn::manifest

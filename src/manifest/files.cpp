/*
 * Wraps the library's bounded manifest read, creates backup files under the first free numbered
 * name so nothing existing is replaced, and stamps backups with the local time from the process
 * clock.
 */
#include "manifest/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/fileio.h"
#include "common/format.h"
#include "common/timefmt.h"
#include "quarnLib/manifestCheck.h"

namespace quarn::manifest {
Result<std::string> ReadWholeFile(const std::string& path, int* errnoOut, struct stat* statOut) {
  return lib::ReadManifestFile(path, errnoOut, statOut);
}

Result<std::string> WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode,
                                 const struct stat* like) {
  FileOwnership ownership;
  // Only the permission bits that both the copied file and `mode` grant survive: st_mode 0100400
  // with mode 0600 gives 0400.
  if (like != nullptr) ownership = {like->st_uid, like->st_gid, like->st_mode & mode & 07777};
  // Tries at most 1000 names: the bare path, then .1 through .999. Only EEXIST moves on to the
  // next name; any other error is returned at once.
  for (int n = 0; n < 1000; ++n) {
    std::string candidate = n == 0 ? path : path + "." + std::to_string(n);
    int err = 0;
    Error failed = WriteFileExclusive(candidate, bytes, mode, like != nullptr ? &ownership : nullptr, &err);
    if (!failed) return candidate;
    if (err != EEXIST) return failed;
  }
  return NewError(Sprintf("create %s: too many files of that name", path));
}

std::string BackupTimestamp() {
  return LocalTimestamp(GetClock().Now(), "%Y-%m-%d_%H-%M-%S");
}

}  // namespace quarn::manifest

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
namespace {

// Creates `path` (which must not exist) and writes `bytes`; the error number or 0.
int CreateExclusive(const std::string& path, const std::string& bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int err = WriteAll(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) ::unlink(path.c_str());
  return err;
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path, int* errnoOut) {
  return lib::ReadManifestFile(path, errnoOut);
}

Result<std::string> WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode) {
  for (int n = 0; n < 1000; ++n) {
    std::string candidate = n == 0 ? path : path + "." + std::to_string(n);
    int err = CreateExclusive(candidate, bytes, mode);
    if (err == 0) return candidate;
    if (err != EEXIST) return PathError("create", candidate, err);
  }
  return NewError(Sprintf("create %s: too many files of that name", path));
}

std::string BackupTimestamp() {
  return LocalTimestamp(GetClock().Now(), "%Y-%m-%d_%H-%M-%S");
}

}  // namespace quarn::manifest

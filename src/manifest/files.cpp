#include "manifest/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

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

struct TempFile {
  int fd = -1;
  std::string path;
};

// A fresh file beside `path`: "<path>.tmp-" and six random characters, created
// with O_EXCL (another name is drawn when one is taken).
// `op` names the step in an error ("create tmp: reason").
Result<TempFile> CreateTempBeside(const std::string& path, mode_t mode, const char* op) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = path + ".tmp-";
    for (int k = 0; k < 6; ++k) name += kChars[pick(random)];
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile{fd, name};
    if (errno != EEXIST) return PathError(op, name, errno);
  }
  return PathError(op, name, EEXIST);
}

// The file a write to `path` replaces: where `path` leads when it is a symbolic
// link that leads to a file, else `path` itself.
std::string ReplacedFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string target(real);
  std::free(real);
  return target;
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path, int* errnoOut) {
  return lib::ReadManifestFile(path, errnoOut);
}

Error WriteFileReplacing(const std::string& path, const std::string& bytes, mode_t mode) {
  const std::string target = ReplacedFile(path);
  struct stat old {};
  bool existed = ::stat(target.c_str(), &old) == 0;
  if (!existed && errno != ENOENT) return PathError("stat", target, errno);
  if (existed && !S_ISREG(old.st_mode)) return Errorf("%s is not a regular file", target);

  Result<TempFile> tmp = CreateTempBeside(target, existed ? OwnerOnlyMode : mode, "create");
  if (!tmp.ok()) return tmp.error();
  const int fd = tmp->fd;
  Error failed;
  if (int err = WriteAll(fd, bytes); err != 0) failed = PathError("write", tmp->path, err);
  if (!failed && existed) {
    // The owner and group first: a change of owner may clear permission bits.
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
      failed = PathError("stat", tmp->path, errno);
    } else if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
               ::fchown(fd, old.st_uid, old.st_gid) != 0) {
      failed = Errorf("the owner and group of %s cannot be kept, so it was left unchanged: %w", target,
                      PathError("chown", tmp->path, errno));
    } else if (::fchmod(fd, old.st_mode & (mode | 0770)) != 0) {
      failed = PathError("chmod", tmp->path, errno);
    }
  }
  if (!failed && ::fsync(fd) != 0) failed = PathError("write", tmp->path, errno);
  if (::close(fd) != 0 && !failed) failed = PathError("write", tmp->path, errno);
  if (!failed && ::rename(tmp->path.c_str(), target.c_str()) != 0)
    failed = PathError("rename", tmp->path, errno);
  if (failed) ::unlink(tmp->path.c_str());
  return failed;
}

Error WriteFileExclusive(const std::string& path, const std::string& bytes, mode_t mode) {
  Result<TempFile> tmp = CreateTempBeside(path, mode, "open");
  if (!tmp.ok()) return tmp.error();
  Error failed;
  if (int err = WriteAll(tmp->fd, bytes); err != 0) failed = PathError("write", tmp->path, err);
  if (!failed && ::fsync(tmp->fd) != 0) failed = PathError("write", tmp->path, errno);
  if (::close(tmp->fd) != 0 && !failed) failed = PathError("write", tmp->path, errno);
  if (!failed && ::link(tmp->path.c_str(), path.c_str()) != 0) failed = PathError("create", path, errno);
  ::unlink(tmp->path.c_str());
  return failed;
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

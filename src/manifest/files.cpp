#include "manifest/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "common/format.h"
#include "common/timefmt.h"

namespace quarn::manifest {
namespace {

// Writes all of `bytes` to `fd`.
int WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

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
  if (errnoOut != nullptr) *errnoOut = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (errnoOut != nullptr) *errnoOut = err;
    return PathError("open", path, err);
  }
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      if (errnoOut != nullptr) *errnoOut = err;
      return PathError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Error WriteFileReplacing(const std::string& path, const std::string& bytes, mode_t mode) {
  const std::string tmp = path + ".tmp";
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return PathError("remove", tmp, errno);
  if (int err = CreateExclusive(tmp, bytes, mode); err != 0) return PathError("create", tmp, err);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return PathError("rename", tmp, err);
  }
  return Error();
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

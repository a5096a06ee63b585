/*
 * Reads whole files and writes files through temporary files created beside their destination.
 * Reads retry on EINTR and return the collected bytes or a PathError; OpenRegularFile checks the
 * opened descriptor and hands it over in a ReadableFile that ReadRegularFile drains. Both writers
 * draw a temporary name with CreateTempBeside, write with WriteAll, set owner and mode, fsync and
 * close, and only then make the file visible: WriteFileReplacing by rename over the target,
 * WriteFileExclusive by link to a name that must not exist.
 */
#include "common/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "common/format.h"

namespace quarn {

namespace {

// The mode of the temporary file that replaces an existing one: owner-only until
// the file's own owner, group and mode are set.
constexpr mode_t kOwnerOnlyMode = 0600;

// A descriptor open for writing and the name it was created under; the caller closes the
// descriptor and removes the name.
struct TempFile {
  int fd = -1;
  std::string path;
};

// A fresh file beside `path`: "<path>.tmp-" and six random characters, created
// with O_EXCL (another name is drawn when one is taken).
// `op` names the step in an error ("create tmp: reason").
Result<TempFile> CreateTempBeside(const std::string& path, mode_t mode, const char* op,
                                  int* errOut = nullptr) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  // kChars holds 62 characters plus its terminating NUL, so sizeof is 63 and the range 0..61
  // excludes the NUL.
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string name;
  // Up to 100 names are tried; only EEXIST draws another, and any other error ends the loop. When
  // all collide, the error names the last name tried.
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = path + ".tmp-";
    for (int k = 0; k < 6; ++k) name += kChars[pick(random)];
    // O_NOFOLLOW refuses a symbolic link found at the drawn name.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile{fd, name};
    if (errno != EEXIST) break;
  }
  // errno is copied once so errOut and the error text report the same number.
  const int err = errno;
  if (errOut != nullptr) *errOut = err;
  return PathError(op, name, err);
}

// The file a write to `path` replaces: where `path` leads when it is a symbolic
// link that leads to a file, else `path` itself.
std::string ReplacedFile(const std::string& path) {
  struct stat st {};
  // A path that is not a symbolic link, or cannot be examined, is used as is.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  // realpath fails for a link whose target is missing; the link's own name is then used, so the
  // later rename replaces the link itself.
  if (real == nullptr) return path;
  std::string target(real);
  std::free(real);
  return target;
}

}  // namespace

int WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  // write may accept fewer bytes than asked; the loop continues from where it stopped, and an
  // empty text writes nothing and returns 0.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // An interrupted write is retried; any other failure returns its error number, possibly
      // after part of the bytes were written.
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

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
      // errno is saved before close, which may overwrite it.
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

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    // The descriptor already held is closed first; the source gives up its descriptor so only one
    // object closes it.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

int ReadableFile::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string SizeLimitText(uint64_t bytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  // Only exact multiples take a unit: 4194304 gives "4 MiB", 1610612736 (1.5 GiB) gives "1536
  // MiB", and 1000 gives "1000 bytes".
  if (bytes >= kGiB && bytes % kGiB == 0) return Sprintf("%d GiB", bytes / kGiB);
  if (bytes >= kMiB && bytes % kMiB == 0) return Sprintf("%d MiB", bytes / kMiB);
  return Sprintf("%d bytes", bytes);
}

Result<ReadableFile> OpenRegularFile(const std::string& path, uint64_t maxBytes, int* openErrno,
                                     struct stat* statOut) {
  if (openErrno != nullptr) *openErrno = 0;
  // O_NOCTTY keeps a terminal opened here from becoming the process's controlling terminal.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (openErrno != nullptr) *openErrno = err;
    return PathError("open", path, err);
  }
  // Wrapping the descriptor first makes every early return below close it.
  ReadableFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Errorf("%s is not a regular file", path);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // The size is checked as of the fstat; ReadRegularFile checks again while reading, since the
  // file can grow.
  if (size > maxBytes) return Errorf("%s is larger than %s", path, SizeLimitText(maxBytes));
  if (statOut != nullptr) *statOut = st;
  // Reads of a regular file never wait anyway; the descriptor reads as any other.
  const int flags = ::fcntl(fd, F_GETFL);
  // Clearing O_NONBLOCK is skipped when the flags cannot be read, and a failure to set them is
  // ignored.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Release moves the descriptor from the guard into the returned object, so it is not closed when
  // file goes out of scope.
  return ReadableFile(file.Release(), size);
}

Result<std::string> ReadRegularFile(const std::string& path, uint64_t maxBytes, int* openErrno,
                                    struct stat* statOut) {
  Result<ReadableFile> file = OpenRegularFile(path, maxBytes, openErrno, statOut);
  if (!file.ok()) return file.error();
  std::string data;
  // The reserve uses the size at open; growth past maxBytes is caught after each chunk, so at most
  // one buffer beyond the limit is held.
  data.reserve(static_cast<size_t>(file->size()));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(file->fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > maxBytes) return Errorf("%s is larger than %s", path, SizeLimitText(maxBytes));
  }
  return data;
}

Error WriteFileReplacing(const std::string& path, const std::string& bytes, mode_t mode) {
  const std::string target = ReplacedFile(path);
  struct stat old {};
  // existed decides both the temporary file's mode and whether owner and permissions are copied; a
  // stat failure other than a missing file stops before anything is created.
  bool existed = ::stat(target.c_str(), &old) == 0;
  if (!existed && errno != ENOENT) return PathError("stat", target, errno);
  if (existed && !S_ISREG(old.st_mode)) return Errorf("%s is not a regular file", target);

  // A replacement starts owner-only, so its bytes are not readable by others before fchown and
  // fchmod give it the old file's owner and mode.
  Result<TempFile> tmp = CreateTempBeside(target, existed ? kOwnerOnlyMode : mode, "create");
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
  // fsync comes before the rename, so the content is flushed before the name points to it.
  if (!failed && ::fsync(fd) != 0) failed = PathError("write", tmp->path, errno);
  // The descriptor is closed on every path; a close error counts only when nothing failed earlier.
  if (::close(fd) != 0 && !failed) failed = PathError("write", tmp->path, errno);
  if (!failed && ::rename(tmp->path.c_str(), target.c_str()) != 0)
    failed = PathError("rename", tmp->path, errno);
  // After a failure the temporary file is removed; after a successful rename it no longer exists
  // under that name.
  if (failed) ::unlink(tmp->path.c_str());
  return failed;
}

Error WriteFileExclusive(const std::string& path, const std::string& bytes, mode_t mode,
                         const FileOwnership* ownership, int* errnoOut) {
  int failedErrno = 0;
  Error failed;
  // The first failure is kept: its error number and its error (by default "<op> <name>: <reason>").
  auto fail = [&](int err, const char* op, const std::string& name, Error e = Error()) {
    failedErrno = err;
    // An error given by the caller replaces the default PathError text; the error number is
    // recorded either way.
    failed = e ? e : PathError(op, name, err);
  };
  Result<TempFile> tmp =
      CreateTempBeside(path, ownership != nullptr ? kOwnerOnlyMode : mode, "open", &failedErrno);
  if (!tmp.ok()) {
    if (errnoOut != nullptr) *errnoOut = failedErrno;
    return tmp.error();
  }
  const int fd = tmp->fd;
  if (int err = WriteAll(fd, bytes); err != 0) fail(err, "write", tmp->path);
  if (!failed && ownership != nullptr) {
    // The owner and group first: a change of owner may clear permission bits.
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
      fail(errno, "stat", tmp->path);
    } else if ((now.st_uid != ownership->uid || now.st_gid != ownership->gid) &&
               ::fchown(fd, ownership->uid, ownership->gid) != 0) {
      const int err = errno;
      fail(err, "chown", tmp->path,
           Errorf("%s cannot be given the owner %d and group %d: %w", path, ownership->uid, ownership->gid,
                  PathError("chown", tmp->path, err)));
    } else if (::fchmod(fd, ownership->mode & 07777) != 0) {
      fail(errno, "chmod", tmp->path);
    }
  }
  if (!failed && ::fsync(fd) != 0) fail(errno, "write", tmp->path);
  if (::close(fd) != 0 && !failed) fail(errno, "write", tmp->path);
  // link, unlike rename, fails with EEXIST when the name is taken, so an existing file is not
  // replaced.
  if (!failed && ::link(tmp->path.c_str(), path.c_str()) != 0) fail(errno, "create", path);
  ::unlink(tmp->path.c_str());
  if (errnoOut != nullptr) *errnoOut = failedErrno;
  return failed;
}

}  // namespace quarn

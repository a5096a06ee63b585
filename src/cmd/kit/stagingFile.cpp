/*
 * Creates files in InstallDir that must be brand new. An old file at the path is unlinked first,
 * then an exclusive, no-follow open makes a fresh one. StagingFile keeps its descriptor open and
 * deletes the file in its destructor. WriteLocalFile writes, sets the mode and closes at once,
 * removing the file on any failure.
 */
#include "cmd/kit/stagingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "constants/constants.h"
#include "logging/logging.h"

namespace quarn::cmd {

using logging::MainLogger;

namespace {

Error writeAll(int fd, const std::string& path, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // EINTR retries the same write; a short write advances done and loops for the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("write", path, errno);
    done += static_cast<size_t>(n);
  }
  return Error();
}

int createNew(const std::string& path, unsigned mode) {
  // O_EXCL fails if the path exists again after the unlink, and O_NOFOLLOW refuses a symbolic
  // link. The mode is still reduced by the umask.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(mode));
}

}  // namespace

StagingFile::StagingFile(std::string path) : path_(std::move(path)) {}

StagingFile::~StagingFile() {
  // A negative fd_ means Create opened nothing, so no file of this object is removed.
  if (fd_ < 0) return;
  if (::close(fd_) != 0) {
    MainLogger().Error().Err(PathError("close", path_, errno)).Msg("Error closing shared file at local host");
  }
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    MainLogger()
        .Error()
        .Err(PathError("remove", path_, errno))
        .Msg("Unable to remove shared file at local host");
  }
}

Error StagingFile::Create() {
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return PathError("remove", path_, errno);
  fd_ = createNew(path_, 0600);
  if (fd_ < 0) return PathError("open", path_, errno);
  return Error();
}

Error StagingFile::Write(const std::string& bytes) {
  // Needs a successful Create first; with fd_ still -1, write fails and a PathError comes back.
  return writeAll(fd_, path_, bytes);
}

std::string InstallDirPath(const std::string& name) {
  return (std::filesystem::path(constants::InstallDir()) / name).string();
}

Error WriteLocalFile(const std::string& path, const std::string& content, unsigned mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
  int fd = createNew(path, mode);
  if (fd < 0) return PathError("open", path, errno);
  Error err = writeAll(fd, path, content);
  // fchmod restores the exact mode the umask reduced: 0644 under umask 077 would otherwise be
  // 0600.
  if (!err && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) err = PathError("chmod", path, errno);
  if (::close(fd) != 0 && !err) err = PathError("close", path, errno);
  // The partly written file is removed, so no half-written content is left behind.
  if (err) ::unlink(path.c_str());
  return err;
}

}  // namespace quarn::cmd

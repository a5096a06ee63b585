// Whole-file reads, full writes on descriptors (retried on EINTR), and files
// written through a temporary file beside them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "common/error.h"

namespace quarn {

// Writes all of `bytes` to `fd`; the error number of the failed write, or 0.
int WriteAll(int fd, const std::string& bytes);

// The content of `path`, or "open <path>: <reason>" / "read <path>: <reason>". With
// `errnoOut`, the error number of the failure goes there (0 on success).
Result<std::string> ReadWholeFile(const std::string& path, int* errnoOut = nullptr);

// A file of the workstation open for reading, closed with the object.
class ReadableFile {
 public:
  ReadableFile() = default;
  ReadableFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ReadableFile(ReadableFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }  // when it was opened
  // Hands the descriptor over to the caller, who closes it.
  int Release();

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Opens `path` for reading when it is a regular file (a link to one counts) of at
// most `maxBytes` bytes. The open does not block, so a named pipe or a device
// cannot hold it, and the checks are made on the opened descriptor: the file
// examined is the file read. Errors read "open <path>: <reason>", "stat <path>:
// <reason>", "<path> is not a regular file" or "<path> is larger than <limit>"
// (SizeLimitText). With `openErrno`, the error number of a failed open goes there
// (0 otherwise); with `statOut`, the status of the opened descriptor.
Result<ReadableFile> OpenRegularFile(const std::string& path, uint64_t maxBytes, int* openErrno = nullptr,
                                     struct stat* statOut = nullptr);

// The content of `path`, opened as OpenRegularFile does; a file that grows past
// `maxBytes` while it is read gives the size error, a failed read "read <path>:
// <reason>". With `statOut`, the status of the descriptor read goes there.
Result<std::string> ReadRegularFile(const std::string& path, uint64_t maxBytes, int* openErrno = nullptr,
                                    struct stat* statOut = nullptr);

// A size limit as the errors name it: "4 MiB", "64 GiB", or "<n> bytes".
std::string SizeLimitText(uint64_t bytes);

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

// An owner, a group and permission bits that a new file is given.
struct FileOwnership {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
};

// Creates `path` with `bytes` and `mode` only when nothing is at that name: the
// bytes go to a fresh temporary file beside it (as above), which is then linked
// to the name (the link fails rather than replace a file that appeared
// meanwhile) and removed. With `ownership`, the temporary file is given its
// owner and group and then exactly its permission bits before it is linked;
// when the owner or group cannot be given (not running as root), nothing is
// created and the error says so. Errors read "open <tmp>: <reason>", "write
// <tmp>: <reason>", "create <path>: <reason>" or the owner's error; `errnoOut`,
// when given, receives the error number of a failure (EEXIST when the name is
// taken), 0 on success.
Error WriteFileExclusive(const std::string& path, const std::string& bytes, mode_t mode,
                         const FileOwnership* ownership = nullptr, int* errnoOut = nullptr);

}  // namespace quarn

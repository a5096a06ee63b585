// Local files that the hand-overs write in InstallDir before copying them to a
// host: staging files (owner-only, always new, removed on every way out) and files
// that stay (written new, never through a link left in their place).
#pragma once

#include <string>

#include "common/error.h"

namespace quarn::cmd {

// A staging file: created new and owner-only (0600; a stale file or a link of that
// name is removed first), closed and removed when the object ends ("Error closing
// shared file at local host" and "Unable to remove shared file at local host" at
// Error when that fails).
class StagingFile {
 public:
  explicit StagingFile(std::string path);
  ~StagingFile();
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;

  Error Create();
  // Writes all of `bytes`.
  Error Write(const std::string& bytes);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// InstallDir joined with `name`.
std::string InstallDirPath(const std::string& name);

// Writes `content` as a new file `path` with `mode` (an existing file or link of
// that name is removed first; the mode is set whatever the umask).
Error WriteLocalFile(const std::string& path, const std::string& content, unsigned mode);

}  // namespace quarn::cmd

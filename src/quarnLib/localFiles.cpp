/*
 * Installs the scripts shipped with the program on the workstation and creates folders there.
 * HandleScript writes a missing script, leaves an identical one alone, and replaces a different
 * one only after the user confirms on the console; both writes go through WriteFileTruncate.
 * CreateDir makes a folder and each missing parent, from the top down.
 */
#include "quarnLib/localFiles.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/console.h"
#include "common/fileio.h"
#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/quarnLib.h"

namespace quarn::lib {

namespace {

// Opens `path` for writing (created when missing, emptied), writes `content` and
// closes it. `failedCreate` tells which step failed.
Error WriteFileTruncate(const std::string& path, const std::string& content, mode_t mode,
                        bool* failedCreate) {
  // The mode applies only when the file is created; an existing file is emptied and keeps its
  // mode. failedCreate is true only when open fails, so the caller can tell a failed create from a
  // failed write or close.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    if (failedCreate) *failedCreate = true;
    return PathError("open", path, errno);
  }
  if (failedCreate) *failedCreate = false;
  if (int err = WriteAll(fd, content); err != 0) {
    ::close(fd);
    return PathError("write", path, err);
  }
  if (::close(fd) != 0) return PathError("close", path, errno);
  return Error();
}

}  // namespace

Error HandleScript(const std::string& filePath, const std::string& content, const std::string& displayName) {
  struct stat st {};
  // Only a missing file (ENOENT) leads to creation; any other stat error is logged and returned
  // without writing.
  if (::stat(filePath.c_str(), &st) != 0) {
    int err = errno;
    if (err != ENOENT) {
      Error statErr = PathError("stat", filePath, err);
      logging::MainLogger().Error().Err(statErr).Msgf("Failed to check for %s at %s", displayName, filePath);
      return statErr;
    }
    bool failedCreate = false;
    // A new file asks for 0666, narrowed by the process umask.
    if (Error werr = WriteFileTruncate(filePath, content, 0666, &failedCreate)) {
      if (failedCreate) {
        logging::MainLogger().Error().Err(werr).Msgf("Failed to create %s", displayName);
      } else {
        logging::MainLogger().Error().Err(werr).Msgf("Failed to write content to %s", displayName);
      }
      return werr;
    }
    logging::MainLogger().Info().Msgf("%s created at %s", displayName, filePath);
    return Error();
  }
  auto existing = ReadWholeFile(filePath);
  if (!existing) {
    logging::MainLogger().Error().Err(existing.error()).Msgf("Error reading %s", displayName);
    return existing.error();
  }
  std::ostream& out = console::Out();
  if (*existing == content) {
    out << Sprintf(
        "%s already exists. No change in the script in the new quarn package. Skipping the copy.\n",
        displayName);
    out.flush();
    return Error();
  }
  out << Sprintf("The file %s has changed in the new quarn version.\n", displayName);
  out << "Do you want to overwrite the file? (yes/no): ";
  out.flush();
  std::string answer;
  // Only the first word of the line counts, compared case-sensitively. "yes" or "y" overwrites.
  // Anything else, an empty line or no line at all keeps the old file, which is logged, and still
  // returns no error.
  if (auto line = console::ReadLine()) {
    std::istringstream words(*line);
    words >> answer;
  }
  if (answer == "yes" || answer == "y") {
    if (Error werr = WriteFileTruncate(filePath, content, 0644, nullptr)) {
      out << Sprintf("Error overwriting %s: %v\n", displayName, werr);
      out.flush();
      return werr;
    }
    out << Sprintf("Updated %s\n", displayName);
    out.flush();
    return Error();
  }
  logging::MainLogger().Error().Msgf(
      "%s is outdated. If you wish to use the latest version, it is recommended to update the file "
      "manually.\n",
      displayName);
  return Error();
}

Error CreateDir(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    logging::MainLogger().Info().Msgf("Directory: %s already exists", path);
    return Error();
  }
  if (errno != ENOENT) return PathError("stat", path, errno);
  // Create each missing folder from the top down, mode 0755.
  std::vector<std::string> missing;
  // Example: for a/b/c where only a exists, the walk finds a/b/c and a/b missing and stops at a.
  // The reversed loop then makes a/b, then a/b/c. An existing ancestor that is not a folder ends
  // with an error. The walk also stops at the root, whose parent is itself, or when a relative
  // path runs out.
  std::filesystem::path p = std::filesystem::path(path).lexically_normal();
  while (!p.empty()) {
    struct stat pst {};
    std::string s = p.string();
    if (::stat(s.c_str(), &pst) == 0) {
      if (!S_ISDIR(pst.st_mode)) return NewError("mkdir " + s + ": not a directory");
      break;
    }
    if (errno != ENOENT) return PathError("stat", s, errno);
    missing.push_back(s);
    std::filesystem::path parent = p.parent_path();
    if (parent == p) break;
    p = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted, so a folder made meanwhile by another process is not a failure.
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) return PathError("mkdir", *it, errno);
  }
  logging::MainLogger().Info().Msgf("Created dir: %s", path);
  return Error();
}

}  // namespace quarn::lib

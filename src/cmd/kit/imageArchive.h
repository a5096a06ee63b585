// Image archives: the .tar.gz files that `docker save | gzip` writes, named by a
// manifest's image_name in place of a registry path. Their tag is read from the
// archive itself, and the copy put on a host is loaded there with one command.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// The file name of the archive copy below a host's shared folder.
inline constexpr const char* RemoteImageArchiveName = "fr_image.tar.gz";

// The largest image archive read or copied: images of many gigabytes are common.
inline constexpr uint64_t MaxImageArchiveBytes = uint64_t{64} << 30;

// The first tag of an image archive (a gzip-compressed tar as `docker save | gzip`
// writes it), read from its top-level "manifest.json" entry (the last one when there
// are several). `gzipError` tells a file that is no gzip stream from other failures.
// Anything but a regular file of at most MaxImageArchiveBytes is refused unread
// ("<path> is not a regular file"), a named pipe without waiting for a writer.
struct ArchiveImage {
  std::string imageName;
  Error error;
  bool gzipError = false;
};
ArchiveImage ReadImageNameFromArchive(const std::string& path);

// The first tag of a manifest.json document: a JSON array of objects whose first
// object has a non-empty "RepoTags" array of texts.
Result<std::string> ImageNameFromManifestJSON(const std::string& json);

// An archive path from the manifest expanded ($VAR and ${VAR}, then a leading "~")
// and, when relative, joined to ImagesDir.
Result<std::string> ResolveImageArchivePath(const std::string& imageName);

// The image archive check of the dry run: for an image_name ending in ".tar.gz", the
// archive is found and read exactly as the deploy reads it (gzip, "manifest.json",
// its first tag), so an archive the deploy would refuse fails here too. No error for
// a registry path (checked elsewhere).
Error CheckImageArchive(const std::string& imageName);

// Loads an image archive on the host: gunzip piped into docker image load inside one
// POSIX sh; a failure of either side fails the command.
std::string ImageLoadCommand(const lib::ContainerHost& host, const std::string& archivePath);

}  // namespace quarn::cmd

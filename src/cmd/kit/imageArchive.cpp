/*
 * Checks and loads a container image archive. CheckImageArchive acts only on names ending in
 * ".tar.gz". It resolves the path through ResolveImageArchivePath, then ReadImageNameFromArchive
 * tests the gzip header, walks the tar entries with libarchive to find manifest.json, and passes
 * its text to ImageNameFromManifestJSON for the first repository tag. ImageLoadCommand separately
 * builds the remote shell command that unpacks the archive into `docker image load`.
 */
#include "cmd/kit/imageArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/env.h"
#include "common/fileio.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd {
namespace {

using logging::FileLogger;
using logging::MainLogger;

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The JSON member `key`: the exact name, else one that differs only in letter case.
const nlohmann::json* member(const nlohmann::json& object, const std::string& key) {
  auto it = object.find(key);
  if (it != object.end()) return &*it;
  // Reached only when there is no exact match; keys of a different length are skipped before
  // comparing letters case-insensitively.
  for (auto m = object.begin(); m != object.end(); ++m) {
    const std::string& k = m.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      same =
          std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    }
    if (same) return &*m;
  }
  return nullptr;
}

}  // namespace

Result<std::string> ImageNameFromManifestJSON(const std::string& json) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) return NewError("manifest.json is not valid JSON");
  if (!doc.is_array()) return NewError("manifest.json is not a JSON array");
  if (doc.empty()) return NewError("manifest.json lists no image");
  // Every item is validated, though only the first is read. An item whose RepoTags is absent or
  // null is skipped here.
  for (const nlohmann::json& item : doc) {
    if (!item.is_object()) return NewError("manifest.json is not a JSON array of objects");
    const nlohmann::json* tags = member(item, "RepoTags");
    if (tags == nullptr || tags->is_null()) continue;
    if (!tags->is_array()) return NewError("RepoTags in manifest.json is not a list");
    for (const nlohmann::json& t : *tags) {
      if (!t.is_string()) return NewError("RepoTags in manifest.json holds a value that is not a text");
    }
  }
  // The name is the first tag of the first item: [{"RepoTags":["a:1","b:2"]}] gives "a:1". If the
  // first item has no tags, or only an empty string, the result is "no tag".
  const nlohmann::json* tags = member(doc.front(), "RepoTags");
  if (tags == nullptr || tags->is_null() || tags->empty())
    return NewError("the image in the archive has no tag");
  std::string name = tags->front().get<std::string>();
  if (name.empty()) return NewError("the image in the archive has no tag");
  return name;
}

ArchiveImage ReadImageNameFromArchive(const std::string& path) {
  ArchiveImage out;
  Result<ReadableFile> file = OpenRegularFile(path, MaxImageArchiveBytes);
  if (!file.ok()) {
    out.error = file.error();
    return out;
  }
  const int fd = file->fd();
  // A gzip stream begins with the bytes 1f 8b.
  unsigned char magic[2] = {0, 0};
  ssize_t got = ::pread(fd, magic, sizeof magic, 0);
  // An empty file reads 0 bytes and reports "EOF". A 1-byte file, a read error or other leading
  // bytes report "gzip: invalid header", with `gzipError` set.
  if (got != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
    out.gzipError = true;
    out.error = NewError(got == 0 ? "EOF" : "gzip: invalid header");
    return out;
  }

  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  // Appends libarchive's own error text after ": " when it has one.
  auto fail = [&](const std::string& what) {
    const char* text = archive_error_string(a);
    out.error = NewError(what + (text ? std::string(": ") + text : std::string()));
  };
  // The archive is read from the already open descriptor in 64 KiB blocks. An open failure skips
  // the entry walk but still reaches archive_read_free.
  if (archive_read_open_fd(a, fd, 64 * 1024) != ARCHIVE_OK) {
    fail("cannot read the image archive");
  } else {
    std::string manifestJSON;
    bool found = false;
    struct archive_entry* entry = nullptr;
    while (true) {
      int r = archive_read_next_header(a, &entry);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        fail("cannot read the image archive");
        break;
      }
      const char* name = archive_entry_pathname(entry);
      // Only a top-level entry named exactly "manifest.json" is read. A later entry of that name
      // replaces an earlier one, because the walk continues to the end.
      if (name == nullptr || std::string(name) != "manifest.json") continue;
      std::string content;
      char buf[16 * 1024];
      la_ssize_t n = 0;
      while ((n = archive_read_data(a, buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
      if (n < 0) {
        fail("cannot read manifest.json of the image archive");
        break;
      }
      manifestJSON = std::move(content);
      found = true;
    }
    // A read error takes precedence, so "no manifest.json" is reported only after a clean walk.
    if (!out.error) {
      if (!found) {
        out.error = NewError("the image archive holds no manifest.json");
      } else {
        Result<std::string> name = ImageNameFromManifestJSON(manifestJSON);
        if (name.ok()) {
          out.imageName = *name;
        } else {
          out.error = name.error();
        }
      }
    }
  }
  // Freed on every path after archive_read_new, including the error breaks.
  archive_read_free(a);
  return out;
}

Result<std::string> ResolveImageArchivePath(const std::string& imageName) {
  Result<std::string> expanded = ExpandShellEnvAndTilde(imageName);
  if (!expanded.ok()) return expanded.error();
  const bool absolute = std::filesystem::path(*expanded).is_absolute();
  MainLogger().Debug().Msgf("Imagename given: %s, isAbsolute: %t", *expanded, absolute);
  if (absolute) return *expanded;
  // A relative name is joined to ImagesDir() and normalised, so "sub/../f.tar.gz" becomes
  // "<ImagesDir>/f.tar.gz". An absolute path is returned unchanged after expansion.
  return (std::filesystem::path(constants::ImagesDir()) / *expanded).lexically_normal().string();
}

Error CheckImageArchive(const std::string& imageName) {
  // Any other image name, such as a registry reference, passes without a check.
  if (!(imageName.size() > 6 && endsWith(imageName, ".tar.gz"))) return Error();
  Result<std::string> path = ResolveImageArchivePath(imageName);
  if (!path.ok()) return Wrap(Sprintf("Error expanding path: %s", imageName), path.error());
  ArchiveImage image = ReadImageNameFromArchive(*path);
  if (image.error) {
    // The wrapping text depends on whether the gzip header or a later step failed.
    return Wrap(image.gzipError ? "Failed to read gzip image" : "Failed to inspect image", image.error);
  }
  FileLogger().Debug().Msgf("Found Ferrow container image: %s (%s)", *path, image.imageName);
  return Error();
}

std::string ImageLoadCommand(const lib::ContainerHost& host, const std::string& archivePath) {
  // sh has no pipefail: each side of the pipe reports its own failure on fd 3, and
  // the load counts as done only when neither did. The whole script runs under one
  // sudo, so a sudo password fed on standard input never meets the archive stream.
  const std::string script =
      "fail=$( { { gunzip -c " + lib::ShellQuote(archivePath) +
      " 3>&- || echo gunzip >&3; } | { docker image load >/dev/null 3>&- || echo load >&3; "
      "}; } 3>&1 ); test -z \"$fail\"";
  // If gunzip fails, `fail` holds "gunzip" and `test -z` exits non-zero. If both sides succeed,
  // `fail` is empty and the command exits 0. The path and the whole script are shell-quoted, and
  // "sudo " is prefixed unless Docker runs without sudo.
  return std::string(host.Permissions.Docker.NoSudo ? "" : "sudo ") + "sh -c " + lib::ShellQuote(script);
}

}  // namespace quarn::cmd

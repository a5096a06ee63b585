// Writes small image archives for tests: a tar of regular files, gzip-compressed or not.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace quarn::testsupport {

struct ArchiveEntry {
  std::string name, content;
};

// Writes a tar archive of `entries` at `path`, gzip-compressed unless `gzip` is off; the
// status of opening the file (ARCHIVE_OK when it was written).
inline int WriteTarArchive(const std::string& path, const std::vector<ArchiveEntry>& entries,
                           bool gzip = true) {
  struct archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  const int opened = archive_write_open_filename(a, path.c_str());
  if (opened != ARCHIVE_OK) {
    archive_write_free(a);
    return opened;
  }
  for (const ArchiveEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_write_header(a, entry);
    archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return ARCHIVE_OK;
}

}  // namespace quarn::testsupport

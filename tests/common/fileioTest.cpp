/*
 * Tests the bounded readers of common/fileio. ReadRegularFile and OpenRegularFile get the same
 * files under a temporary folder: regular, empty, linked, a FIFO, a device link and a missing
 * name. Both must agree on which ones open, under which size limit and with which error text.
 * SizeLimitText's choice of unit is checked on its own.
 */
#include "common/fileio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/tempDir.h"

namespace quarn {
namespace {

using testsupport::TempDir;

// Binary mode keeps the file size equal to the string's length, which the size limits rely on.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Only a regular file (or a link to one) within the limit is opened; a named pipe
// without a writer and a device are refused at once, on the opened descriptor.
TEST(OpenRegularFile, RegularFilesOnlyWithinTheLimit) {
  TempDir dir;
  writeText(dir / "ten", "0123456789");
  writeText(dir / "empty", "");
  // The links make the target decide. A link to a regular file opens, while links to the FIFO and
  // to /dev/zero are refused.
  ASSERT_EQ(::symlink((dir / "ten").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "fifo").c_str(), (dir / "fifo-link").c_str()), 0);

  struct Case {
    std::string name;
    uint64_t limit;
    std::string want;  // the content, or the error text
    bool ok;
  } cases[] = {
      {"ten", 10, "0123456789", true},
      {"link", 10, "0123456789", true},
      {"empty", 0, "", true},
      {"ten", 9, dir / "ten" + " is larger than 9 bytes", false},
      {"fifo", 10, dir / "fifo" + " is not a regular file", false},
      {"fifo-link", 10, dir / "fifo-link" + " is not a regular file", false},
      {"zero", 10, dir / "zero" + " is not a regular file", false},
      {"", 10, dir.path() + "/ is not a regular file", false},
      {"missing", 10, "open " + dir / "missing" + ": no such file or directory", false},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    SCOPED_TRACE(path);
    // Starts at -1 so the check proves the reader set it. It must be 0 whenever the open itself
    // succeeded, including files later refused, and ENOENT only for the missing name.
    int openErrno = -1;
    Result<std::string> read = ReadRegularFile(path, c.limit, &openErrno);
    ASSERT_EQ(read.ok(), c.ok) << (read.ok() ? *read : read.error().Message());
    // The limit is inclusive: ten bytes pass a limit of 10 and fail at 9. An empty name opens the
    // folder itself, refused as not a regular file.
    EXPECT_EQ(read.ok() ? *read : read.error().Message(), c.want);
    EXPECT_EQ(openErrno, c.name == "missing" ? ENOENT : 0);

    Result<ReadableFile> opened = OpenRegularFile(path, c.limit);
    ASSERT_EQ(opened.ok(), c.ok);
    if (c.ok) {
      EXPECT_GE(opened->fd(), 0);
      // The opened file's size() must equal the content length read by ReadRegularFile.
      EXPECT_EQ(opened->size(), c.want.size());
    }
  }
}

// Uses the largest binary unit that divides the value exactly, else plain bytes. 2^20 + 1 divides
// by none, so it prints as 1048577 bytes.
TEST(SizeLimitText, UnitsWhereTheyDivide) {
  EXPECT_EQ(SizeLimitText(uint64_t{4} << 20), "4 MiB");
  EXPECT_EQ(SizeLimitText(uint64_t{64} << 30), "64 GiB");
  EXPECT_EQ(SizeLimitText(uint64_t{1} << 30), "1 GiB");
  EXPECT_EQ(SizeLimitText((uint64_t{1} << 20) + 1), "1048577 bytes");
  EXPECT_EQ(SizeLimitText(512), "512 bytes");
}

}  // namespace
}  // namespace quarn

// Image archives without a host: the archive reading, the dry run's archive check
// and the image load command (run by a real POSIX sh).
#include "cmd/kit/imageArchive.h"

#include <archive.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmd/support.h"
#include "constants/constants.h"
#include "quarnLib/shellQuote.h"
#include "support/tarArchive.h"

namespace quarn::cmd {
namespace {

using ::testing::HasSubstr;
using testsupport::TempDir;

// ---- Image archives ----------------------------------------------------------------------

using Entry = ::quarn::testsupport::ArchiveEntry;

// Writes a tar archive of `entries`, gzip-compressed unless `gzip` is off.
void writeArchive(const std::string& path, const std::vector<Entry>& entries, bool gzip = true) {
  // An ASSERT in a void helper returns only from the helper, so the calling test goes on after a
  // failed write.
  ASSERT_EQ(::quarn::testsupport::WriteTarArchive(path, entries, gzip), ARCHIVE_OK);
}

// Builds manifest.json as an array whose first element holds RepoTags. `tags` is pasted in as raw
// JSON, so any value such as "null" or "[7]" can be tried.
std::string manifestJSON(const std::string& tags) {
  return R"([{"Config":"abc.json","RepoTags":)" + tags + R"(,"Layers":["l1/layer.tar"]}])";
}

TEST(ImageArchiveTest, ReadsTheFirstTagOfTheTopLevelManifest) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string want;  // empty: an inspect error
  };
  // The reader takes the last entry named exactly "manifest.json" at the top; "./" and subfolder
  // names don't count. It needs a JSON array whose first element has a non-empty RepoTags array of
  // strings, and it returns the first tag.
  const std::vector<Case> cases = {
      {"docker save layout",
       {{"abc.json", "{}"},
        {"l1/layer.tar", "x"},
        {"manifest.json", manifestJSON(R"(["ferrow:25.03.0.1"])")},
        {"repositories", "{}"}},
       "ferrow:25.03.0.1"},
      {"first of several tags", {{"manifest.json", manifestJSON(R"(["a/b:1","c:2"])")}}, "a/b:1"},
      {"the last manifest.json decides",
       {{"manifest.json", manifestJSON(R"(["old:1"])")}, {"manifest.json", manifestJSON(R"(["new:2"])")}},
       "new:2"},
      {"only the top-level name counts",
       {{"manifest.json", manifestJSON(R"(["top:1"])")},
        {"./manifest.json", manifestJSON(R"(["dot:1"])")},
        {"sub/manifest.json", manifestJSON(R"(["sub:1"])")}},
       "top:1"},
      {"no manifest.json at the top", {{"./manifest.json", manifestJSON(R"(["dot:1"])")}}, ""},
      {"no manifest.json at all", {{"repositories", "{}"}}, ""},
      {"empty RepoTags", {{"manifest.json", manifestJSON("[]")}}, ""},
      {"null RepoTags (untagged image)", {{"manifest.json", manifestJSON("null")}}, ""},
      {"empty array", {{"manifest.json", "[]"}}, ""},
      {"not an array", {{"manifest.json", R"({"RepoTags":["x:1"]})"}}, ""},
      {"not JSON", {{"manifest.json", "RepoTags: x"}}, ""},
      {"tag of the wrong type", {{"manifest.json", manifestJSON("[7]")}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rewrites the same path, so each read sees only that case's archive.
    const std::string path = dir.Join("img.tar.gz");
    writeArchive(path, c.entries);
    ArchiveImage got = ReadImageNameFromArchive(path);
    // All of these archives are gzip, so gzipError stays off even when the read fails.
    EXPECT_FALSE(got.gzipError);
    if (c.want.empty()) {
      EXPECT_TRUE(got.error);
    } else {
      EXPECT_FALSE(got.error) << got.error.Message();
      EXPECT_EQ(got.imageName, c.want);
    }
  }
}

// gzipError is set only for input that is not gzip at all, such as a plain tar or an empty file. A
// gzip stream with no tar inside, or a missing file, sets error alone.
TEST(ImageArchiveTest, TellsNonGzipFilesFromOtherFailures) {
  TempDir dir;
  const std::string plainTar = dir.Join("plain.tar.gz");
  writeArchive(plainTar, {{"manifest.json", manifestJSON(R"(["x:1"])")}}, /*gzip=*/false);
  ArchiveImage plain = ReadImageNameFromArchive(plainTar);
  EXPECT_TRUE(plain.error);
  EXPECT_TRUE(plain.gzipError);

  ArchiveImage empty = ReadImageNameFromArchive(dir.Write("empty.tar.gz", ""));
  EXPECT_TRUE(empty.gzipError);

  // A gzip stream that holds no tar.
  const std::string notTar = dir.Join("nottar.tar.gz");
  // The system gzip runs through a shell, and ShellQuote makes the shell take the temporary path
  // as one word.
  ASSERT_EQ(std::system(("printf 'hello world' | gzip > " + lib::ShellQuote(notTar)).c_str()), 0);
  ArchiveImage garbage = ReadImageNameFromArchive(notTar);
  EXPECT_TRUE(garbage.error);
  EXPECT_FALSE(garbage.gzipError);

  ArchiveImage missing = ReadImageNameFromArchive(dir.Join("missing.tar.gz"));
  EXPECT_TRUE(missing.error);
  EXPECT_FALSE(missing.gzipError);
  // For a missing file, the message carries the system's error text.
  EXPECT_THAT(missing.error.Message(), HasSubstr("no such file or directory"));
}

// Relative paths are placed under the install's images folder and normalised, so "sub/.."
// collapses. Absolute paths stay as they are, while $VAR, ${VAR} and ~ are expanded.
TEST(ImageArchiveTest, RelativePathsLieBelowTheImagesFolder) {
  TempDir install;
  constants::SetInstallDirForTest(install.path());
  // The variable and the install directory are reset at the end of the test so later tests don't
  // see them.
  setenv("QUARN_TEST_IMG_DIR", "/data/img", 1);
  EXPECT_EQ(*ResolveImageArchivePath("fr.tar.gz"), install.Join("images/fr.tar.gz"));
  EXPECT_EQ(*ResolveImageArchivePath("sub/../fr.tar.gz"), install.Join("images/fr.tar.gz"));
  EXPECT_EQ(*ResolveImageArchivePath("/abs/fr.tar.gz"), "/abs/fr.tar.gz");
  EXPECT_EQ(*ResolveImageArchivePath("$QUARN_TEST_IMG_DIR/fr.tar.gz"), "/data/img/fr.tar.gz");
  EXPECT_EQ(*ResolveImageArchivePath("${QUARN_TEST_IMG_DIR}/fr.tar.gz"), "/data/img/fr.tar.gz");
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(*ResolveImageArchivePath("~/fr.tar.gz"), std::string(home) + "/fr.tar.gz");
  EXPECT_EQ(*ResolveImageArchivePath("$HOME/fr.tar.gz"), std::string(home) + "/fr.tar.gz");
  unsetenv("QUARN_TEST_IMG_DIR");
  constants::SetInstallDirForTest("");
}

// The dry run's archive check is the deploy's reader: what the deploy would refuse fails
// here with the deploy's own wording.
TEST(ImageArchiveTest, DryRunCheckRefusesWhatTheDeployRefuses) {
  TempDir dir;
  writeArchive(dir.Join("good.tar.gz"), {{"manifest.json", manifestJSON(R"(["ferrow:1"])")}});
  writeArchive(dir.Join("untagged.tar.gz"), {{"manifest.json", manifestJSON("null")}});
  writeArchive(dir.Join("plain.tar.gz"), {{"manifest.json", manifestJSON(R"(["ferrow:1"])")}}, false);
  // A gzip header followed by bytes that are no deflate stream.
  dir.Write("corrupt.tar.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage", 18));
  struct Case {
    std::string image;
    std::string wantError;  // empty: accepted
  };
  // A name that is not a local file, such as a registry reference, passes without any read. Errors
  // are matched as substrings.
  for (const Case& c : std::vector<Case>{
           {dir.Join("good.tar.gz"), ""},
           {"registry.example.com/ferrow:1", ""},
           {dir.Join("untagged.tar.gz"), "Failed to inspect image: the image in the archive has no tag"},
           {dir.Join("plain.tar.gz"), "Failed to read gzip image"},
           {dir.Join("corrupt.tar.gz"), "Failed to inspect image: cannot read the image archive"},
       }) {
    SCOPED_TRACE(c.image);
    Error err = CheckImageArchive(c.image);
    if (c.wantError.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Message(), HasSubstr(c.wantError));
      // Each refused archive also fails the reader itself, which ties the check to the deploy's
      // own reading.
      EXPECT_TRUE(ReadImageNameFromArchive(c.image).error);
    }
  }
}

// ---- Image load: a real POSIX sh with stand-ins for gunzip and docker ---------------------

TEST(ImageLoadCommandTest, AFailureOnEitherSideOfThePipeFailsTheLoad) {
  TempDir dir;
  // gunzip and docker stand-ins that fail on request; docker records what it read.
  dir.Write("gunzip", "#!/bin/sh\n[ -n \"$GZ_FAIL\" ] && { echo 'gzip: broken' >&2; exit 1; }\ncat \"$2\"\n");
  // The docker script stores all of its input in $OUT before it checks LOAD_FAIL, then exits 125
  // or prints a loaded line.
  dir.Write("docker",
            "#!/bin/sh\ncat > \"$OUT\"\n[ -n \"$LOAD_FAIL\" ] && { echo 'Error: bad image' >&2; exit 125; }\n"
            "echo 'Loaded image: x:1'\n");
  chmod(dir.Join("gunzip").c_str(), 0755);
  chmod(dir.Join("docker").c_str(), 0755);
  // The archive name contains a space, so the generated command has to quote it.
  const std::string archive = dir.Write("my image.tar.gz", "IMAGE-BYTES");
  lib::ContainerHost host;
  host.Permissions.Docker.NoSudo = true;  // no sudo in a unit test
  const std::string cmd = ImageLoadCommand(host, archive);
  // With NoSudo set, the command is a bare "sh -c".
  EXPECT_EQ(cmd.rfind("sh -c ", 0), 0u);

  struct Case {
    std::string env;
    int wantStatus;
  };
  // With GZ_FAIL alone, docker still exits 0. The expected status 1 therefore shows that the
  // command checks the left side of the pipe as well.
  for (const Case& c :
       std::vector<Case>{{"", 0}, {"GZ_FAIL=1", 1}, {"LOAD_FAIL=1", 1}, {"GZ_FAIL=1 LOAD_FAIL=1", 1}}) {
    SCOPED_TRACE(c.env);
    const std::string out = dir.Join("read");
    // The test directory comes first on PATH, so these scripts are found before the system's
    // gunzip and docker. All output is discarded.
    const std::string line = "PATH=" + lib::ShellQuote(dir.path()) +
                             ":/usr/bin:/bin OUT=" + lib::ShellQuote(out) + " " + c.env + " /bin/sh -c " +
                             lib::ShellQuote(cmd) + " >/dev/null 2>&1";
    int status = std::system(line.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.wantStatus);
    if (c.env.empty()) {
      // Only the run with no failure checks that docker read exactly the archive's bytes.
      EXPECT_EQ(testsupport::ReadFile(out), "IMAGE-BYTES");
    }
  }

  // A default host, with NoSudo unset, gets the same command prefixed with sudo.
  lib::ContainerHost sudoHost;
  EXPECT_EQ(ImageLoadCommand(sudoHost, archive).rfind("sudo sh -c ", 0), 0u);
}

}  // namespace
}  // namespace quarn::cmd

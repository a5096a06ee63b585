/*
 * Tests RenderManifestToFile, which renders a template with a view and writes the result to a
 * resolved output path. The written file has mode 0600. The first line's version value is
 * replaced. When an existing file is replaced, its old content is kept in a timestamped backup
 * whose path ConsumeLastManifestBackupPath hands out once. The fixture pins the time zone and the
 * clock, so backup names can be compared exactly. The tests also cover ownership and mode of
 * backups, the upgrade header, and the error messages for unusable paths and bad templates.
 */
#include "gui/tuiUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/clock.h"
#include "constants/constants.h"
#include "support/fileIo.h"
#include "support/scopedTz.h"
#include "support/tempDir.h"

namespace quarn::gui {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Returns only the permission bits (for example 0100600 gives 0600), or -1 when stat fails, so a
// missing file fails any mode comparison.
int ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// The constructor drains any backup path recorded earlier, so a path left by another test cannot
// satisfy or break this test's checks.
class RenderTest : public ::testing::Test {
 protected:
  RenderTest() : tz_("UTC"), clock_(std::chrono::system_clock::from_time_t(1741943107)), scoped_(&clock_) {
    view_.set("value", std::string("v1"));
    ConsumeLastManifestBackupPath();
  }
  // The template holds version: "unknown" twice. The expected output shows that only the line
  // starting with the key is rewritten, and the "again:" line keeps its text.
  Result<std::string> Render(const std::string& out, const std::string& upgradeFrom = "") {
    return RenderManifestToFile(view_, "version: \"unknown\"\nkey: {{value}}\nagain: version: \"unknown\"\n",
                                out, "dovrel_manifest.yml", upgradeFrom);
  }
  testsupport::ScopedTZ tz_;
  FakeClock clock_;  // 2025-03-14 09:05:07 UTC
  // Members are built in declaration order, so scoped_ receives a clock_ that is already
  // constructed.
  ScopedClock scoped_;
  manifest::TemplateData view_;
  TempDir dir_;
};

// Cases: a missing target without a .yml or .yaml ending is treated as a folder and gets the
// default name, even "release.2", whose dot belongs to the folder. A ".yaml" name is used as
// given. An existing folder gets the default name. "final." is taken as the file name.
TEST_F(RenderTest, PathRules) {
  std::filesystem::create_directories(dir_ / "existing");
  struct Case {
    std::string out;
    std::string want;
  };
  const std::vector<Case> cases = {
      {dir_ / "new/conf", dir_ / "new/conf/dovrel_manifest.yml"},
      {dir_ / "new2/my.yaml", dir_ / "new2/my.yaml"},
      {dir_ / "release.2/conf", dir_ / "release.2/conf/dovrel_manifest.yml"},
      {dir_ / "existing", dir_ / "existing/dovrel_manifest.yml"},
      {dir_ / "final.", dir_ / "final."},
  };
  for (const Case& c : cases) {
    Result<std::string> got = Render(c.out);
    ASSERT_TRUE(got.ok()) << c.out << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(ReadFile(c.want), "version: \"4.0.0.1162\"\nkey: v1\nagain: version: \"unknown\"\n");
    // Every file here is new, so it is created 0600 and no backup path is recorded.
    EXPECT_EQ(ModeOf(c.want), 0600);
    EXPECT_EQ(ConsumeLastManifestBackupPath(), "");  // nothing was replaced
  }
  // An empty output path falls back to the install folder. The override is reset before the
  // assertion, because a failing ASSERT returns early and would leave it set for later tests.
  constants::SetInstallDirForTest(dir_ / "install");
  Result<std::string> installed = Render("");
  constants::SetInstallDirForTest("");
  ASSERT_TRUE(installed.ok()) << installed.error().Message();
  EXPECT_EQ(*installed, dir_ / "install/dovrel_manifest.yml");
}

TEST_F(RenderTest, BackupOfTheReplacedFileIsNeverOverwritten) {
  // Replacing a file moves the old content to path + ".bak_" + the clock's local time. The file's
  // 0644 becomes 0640, and the backup is 0600.
  const std::string path = dir_ / "m.yml";
  WriteFile(path, "old content\n");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(Render(path).ok());
  const std::string backup = path + ".bak_2025-03-14_09-05-07";
  EXPECT_EQ(ConsumeLastManifestBackupPath(), backup);
  // The path is handed out once; a second call returns empty.
  EXPECT_EQ(ConsumeLastManifestBackupPath(), "");
  EXPECT_EQ(ReadFile(backup), "old content\n");
  EXPECT_EQ(ModeOf(backup), 0600);
  EXPECT_EQ(ModeOf(path), 0640);  // the owner's and group's bits stay, the world's go

  // A second save within the same second keeps the first backup.
  view_.set("value", std::string("v2"));
  // The second render falls in the same second, so the backup name is taken and ".1" is appended.
  // With upgradeFrom set and a backup made, two header lines naming both versions and the backup
  // precede the content.
  ASSERT_TRUE(Render(path, "3.1.0.1").ok());
  EXPECT_EQ(ConsumeLastManifestBackupPath(), backup + ".1");
  EXPECT_EQ(ReadFile(backup), "old content\n");
  EXPECT_NE(ReadFile(backup + ".1").find("key: v1"), std::string::npos);
  EXPECT_EQ(ReadFile(path),
            "# Automatically upgraded manifest file from version 3.1.0.1 to version 4.0.0.1162\n"
            "# Backup stored at: " +
                backup +
                ".1\n"
                "version: \"4.0.0.1162\"\nkey: v2\nagain: version: \"unknown\"\n");
  // No header without a backup (a new file).
  ASSERT_TRUE(Render(dir_ / "fresh.yml", "3.1.0.1").ok());
  // rfind with position 0 matches only at the start, so this checks that the file begins with the
  // version line.
  EXPECT_EQ(ReadFile(dir_ / "fresh.yml").rfind("version:", 0), 0u);
}

// The backup of an upgraded manifest that root saves for its owner stays the
// owner's, no more open than the manifest and owner-only at most.
TEST_F(RenderTest, BackupKeepsTheManifestsOwnerAndNarrowerMode) {
  // As root, the manifest is first given to uid/gid 65534, and the backup must follow that owner.
  // Otherwise it must belong to the test's effective ids.
  const bool root = geteuid() == 0;
  // Pairs of manifest mode and expected backup mode: 0640 is cut to 0600, and 0400 stays 0400.
  const std::pair<mode_t, int> modes[] = {{0640, 0600}, {0400, 0400}};
  for (const auto& [manifestMode, backupMode] : modes) {
    SCOPED_TRACE(manifestMode);
    TempDir dir;
    const std::string path = dir / "m.yml";
    WriteFile(path, "old content\n");
    ASSERT_EQ(::chmod(path.c_str(), manifestMode), 0);
    if (root) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);  // nobody, nogroup
    }
    Result<std::string> written = Render(path, "3.1.0.1");
    ASSERT_TRUE(written.ok()) << written.error().Message();
    const std::string backup = ConsumeLastManifestBackupPath();
    ASSERT_EQ(backup, path + ".bak_2025-03-14_09-05-07");
    EXPECT_EQ(ReadFile(backup), "old content\n");
    EXPECT_EQ(ModeOf(backup), backupMode);
    struct stat st {};
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, root ? 65534u : ::geteuid());
    EXPECT_EQ(st.st_gid, root ? 65534u : ::getegid());
    // After the save, no entry with ".tmp-" in its name may remain in the folder.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// A trailing slash on an existing folder still succeeds. When the default name inside the target
// folder is itself a folder, the write fails with the "failed to write manifest file: " prefix and
// records no backup. An unclosed section fails at parsing, before any file is created. A path
// below a regular file fails with "failed to access output path".
TEST_F(RenderTest, Failures) {
  // A folder where the file should be: no backup, and the write fails.
  std::filesystem::create_directories(dir_ / "taken.yml");
  Result<std::string> got = Render(dir_ / "taken.yml/");
  ASSERT_TRUE(got.ok());  // an existing folder receives the default name
  std::filesystem::create_directories(dir_ / "x/dovrel_manifest.yml");
  got = Render(dir_ / "x");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message().rfind("failed to write manifest file: ", 0), 0u) << got.error().Message();
  EXPECT_EQ(ConsumeLastManifestBackupPath(), "");

  Result<std::string> bad = RenderManifestToFile(view_, "{{#open}}never closed", dir_ / "b.yml", "d.yml");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("failed to parse template: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.yml"));

  WriteFile(dir_ / "file", "x");
  Result<std::string> under = Render(dir_ / "file/sub/m.yml");
  ASSERT_FALSE(under.ok());
  EXPECT_EQ(under.error().Message().rfind("failed to access output path", 0), 0u) << under.error().Message();
}

}  // namespace
}  // namespace quarn::gui

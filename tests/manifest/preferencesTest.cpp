// The editor preferences file and the file helpers behind it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <vector>

#include "common/clock.h"
#include "common/fileio.h"
#include "constants/constants.h"
#include "manifest/files.h"
#include "manifest/preferences.h"
#include "manifest/yamlDecode.h"
#include "manifestTestSupport.h"

namespace quarn::manifest {
namespace {

using testing::ReadFile;
using testing::ScratchDir;

// 2026-12-14 09:05:07 UTC.
Clock::TimePoint FixedTime() {
  // The fake clock reports this fixed instant, so log timestamps and backup names below are exact
  // strings.
  return std::chrono::system_clock::from_time_t(1797239107);
}

class PreferencesTest : public ::testing::Test {
 protected:
  // TZ is set to UTC and applied with tzset so local time formatting matches the Z timestamps. The
  // install dir points at the scratch folder, which places both the preferences file and the logs
  // there.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    constants::SetInstallDirForTest(dir_.path());
    // This is read after the install dir is set, since the path follows from it.
    path_ = PreferenceFilePath();
  }
  std::string MainLog() { return ReadFile(constants::LogsDir() + "/quarn.log"); }

  ScratchDir dir_;
  // clock_ is declared before scoped_, so the clock exists when ScopedClock takes its address, and
  // the scope is destroyed first.
  FakeClock clock_{FixedTime()};
  ScopedClock scoped_{&clock_};
  std::string path_;
};

// This is the file that default values produce: every owned key in name order, with lowercase
// booleans.
const char* DefaultsFile =
    "enable_non_sudo_operations: false\n"
    "global_base_dir_for_hosts: true\n"
    "l3_vpn_enabled: false\n"
    "label_enabled: false\n"
    "opt_param_enabled: false\n"
    "outbound_proxy_enabled: false\n"
    "show_comments: false\n"
    "ssh_global_creds: true\n"
    "unique_ip_enabled: false\n";

TEST_F(PreferencesTest, ReadingWithDefaults) {
  EXPECT_EQ(path_, dir_.File(".preferences.yml"));
  // Default-constructed values are the reference; of the fields checked, only SshGlobalCreds and
  // GlobalBaseDirForHosts are true.
  const PreferencesValues defaults;
  EXPECT_TRUE(defaults.SshGlobalCreds && defaults.GlobalBaseDirForHosts);
  EXPECT_FALSE(defaults.ShowComments || defaults.LabelEnabled || defaults.OutboundProxyEnable);

  // A missing file is not an error, and the defaults come back.
  Result<PreferencesValues> missing = GetPreferencesWithDefaults(path_);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, defaults);

  // Empty and whitespace-only files also yield the defaults.
  for (const char* blank : {"", "  \n\t\n"}) {
    testing::ScratchDir d;
    Result<PreferencesValues> values = GetPreferencesWithDefaults(d.Write("p.yml", blank));
    ASSERT_TRUE(values.ok());
    EXPECT_EQ(*values, defaults);
  }

  // Known keys override the defaults, an unknown key such as theme is ignored on reading, and
  // comments are allowed.
  Result<PreferencesValues> merged = GetPreferencesWithDefaults(
      dir_.Write(".preferences.yml", "# mine\nshow_comments: true\nssh_global_creds: false\ntheme: dark\n"));
  ASSERT_TRUE(merged.ok());
  PreferencesValues want;
  want.ShowComments = true;
  want.SshGlobalCreds = false;
  EXPECT_EQ(*merged, want);

  // A non-boolean value for an owned key fails, and the message gives the line and the expected
  // type.
  Error badErr =
      GetPreferencesWithDefaults(dir_.Write(".preferences.yml", "label_enabled: sometimes\n")).error();
  ASSERT_TRUE(badErr);
  EXPECT_EQ(badErr.Message(),
            "failed to parse preferences file \"" + path_ +
                "\": line 1: the value of \"label_enabled\" must be true or false, not text");

  // A directory is refused with its own message instead of a read error.
  Error folderErr = GetPreferencesWithDefaults(dir_.path()).error();
  ASSERT_TRUE(folderErr);
  EXPECT_EQ(folderErr.Message(), "preferences path \"" + dir_.path() + "\" is a directory");
}

// A key holding a control character, written raw or as an escape, is refused;
// line and paragraph separators and direction controls count as such.
TEST_F(PreferencesTest, KeysWithControlCharactersAreRefused) {
  // These are raw bytes and escape sequences, placed in the first key or in a later one, and each
  // must be refused.
  for (const char* text : {"the\xe2\x80\xa8me: dark\n", "\"x\\u202e\": true\n", "\"x\\P\": true\n",
                           "\"a\\x1b\": true\n", "label_enabled: true\n\xe2\x81\xa6k: 1\n"}) {
    Error err = GetPreferencesWithDefaults(dir_.Write(".preferences.yml", text)).error();
    ASSERT_TRUE(err) << text;
    // Only the start and the reason are pinned, because the line number differs from case to case.
    EXPECT_EQ(err.Message().rfind("failed to parse preferences file \"" + path_ + "\": line ", 0), 0u);
    EXPECT_NE(err.Message().find(": a key in the document holds a control character"), std::string::npos)
        << err.Message();
  }
}

TEST_F(PreferencesTest, FirstSaveUnchangedAndBackup) {
  // On the first save there is no file yet, so no backup is made; the text is written and logged
  // with the fixed time.
  Result<std::string> message = SetPreferences(path_, PreferencesValues{});
  ASSERT_TRUE(message.ok()) << message.error().Message();
  EXPECT_EQ(*message, "Preferences saved: " + path_);
  EXPECT_EQ(ReadFile(path_), DefaultsFile);
  EXPECT_EQ(MainLog(), "2026-12-14T09:05:07Z INF Preferences saved: " + path_ + "\n");

  // Saving the same values again writes nothing and reports them as unchanged.
  Result<std::string> again = SetPreferences(path_, PreferencesValues{});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, "Preferences unchanged");
  EXPECT_NE(MainLog().find("INF Preferences unchanged, skipping backup and write\n"), std::string::npos);

  PreferencesValues changed;
  changed.LabelEnabled = true;
  // A real change first copies the old file to a backup named after the clock's time, then writes
  // the new text.
  Result<std::string> saved = SetPreferences(path_, changed);
  ASSERT_TRUE(saved.ok());
  const std::string backup = path_ + ".bkp.2026-12-14_09-05-07";
  EXPECT_EQ(*saved, "Preferences backup created: " + backup + "\nPreferences saved: " + path_);
  EXPECT_EQ(ReadFile(backup), DefaultsFile);
  EXPECT_NE(ReadFile(path_).find("label_enabled: true\n"), std::string::npos);
  EXPECT_NE(MainLog().find("INF Preferences backup created: " + backup + "\n"), std::string::npos);

  // The saved file reads back as exactly the values given.
  Result<PreferencesValues> values = GetPreferencesWithDefaults(path_);
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(*values, changed);

  // A second change within the same second keeps the first backup.
  changed.ShowComments = true;
  // The clock is fixed, so the backup name is already taken. A .1 suffix is added and the first
  // backup stays as it was.
  Result<std::string> second = SetPreferences(path_, changed);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, "Preferences backup created: " + backup + ".1\nPreferences saved: " + path_);
  EXPECT_EQ(ReadFile(backup), DefaultsFile);
  EXPECT_NE(ReadFile(backup + ".1").find("label_enabled: true\n"), std::string::npos);
}

TEST_F(PreferencesTest, OtherKeysStayAndAreWrittenInBlockStyle) {
  // On saving, unknown keys are kept and comments are dropped, keys are written in name order, and
  // flow collections are expanded to block style.
  dir_.Write(".preferences.yml", "# comment\nzeta: {a: 1, b: [x, y]}\nshow_comments: true\nalpha: text\n");
  Result<std::string> message = SetPreferences(path_, PreferencesValues{});
  ASSERT_TRUE(message.ok()) << message.error().Message();
  EXPECT_EQ(ReadFile(path_),
            "alpha: text\n"
            "enable_non_sudo_operations: false\n"
            "global_base_dir_for_hosts: true\n"
            "l3_vpn_enabled: false\n"
            "label_enabled: false\n"
            "opt_param_enabled: false\n"
            "outbound_proxy_enabled: false\n"
            "show_comments: false\n"
            "ssh_global_creds: true\n"
            "unique_ip_enabled: false\n"
            "zeta:\n"
            "  a: 1\n"
            "  b:\n"
            "    - x\n"
            "    - y\n");
}

// Keys the tool does not own keep their exact bytes: non-UTF-8 bytes (two keys that
// differ only there stay two), NUL and a trailing carriage return.
TEST_F(PreferencesTest, OtherKeysKeepTheirExactBytes) {
  // The other keys carry non-UTF-8 bytes in keys and values, an escaped NUL, and carriage returns
  // at the end and in the middle.
  const std::string file = std::string("k\xe9: caf\xe9\n") + "k\xe8: \"x\\0y\"\n" + "cr: \"end\\r\"\n" +
                           "mid: \"a\\rb\"\n" + "show_comments: true\n";
  dir_.Write(".preferences.yml", file);
  PreferencesValues changed;
  changed.LabelEnabled = true;
  // In the second round the save reads the file the first round wrote, so the kept bytes must
  // survive being read and written again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Result<std::string> message = SetPreferences(path_, changed);
    ASSERT_TRUE(message.ok()) << ::testing::PrintToString(message.error().Message());
    Result<YAML::Node> back = LoadYaml(ReadFile(path_));
    ASSERT_TRUE(back.ok()) << back.error().Message() << ReadFile(path_);
    EXPECT_EQ((*back)["k\xe9"].Scalar(), "caf\xe9");
    EXPECT_EQ((*back)["k\xe8"].Scalar(), std::string("x\0y", 3));
    EXPECT_EQ((*back)["cr"].Scalar(), "end\r");
    EXPECT_EQ((*back)["mid"].Scalar(), "a\rb");
    // That is 13 keys: the four other keys plus the nine owned ones.
    EXPECT_EQ(back->size(), 13u);
    Result<PreferencesValues> values = GetPreferencesWithDefaults(path_);
    ASSERT_TRUE(values.ok()) << values.error().Message();
    // show_comments: true in the file was overwritten with the false in changed, so the values
    // equal changed exactly.
    EXPECT_EQ(*values, changed);
  }
}

// A value that cannot be written back exactly fails the save; the old file stays.
TEST_F(PreferencesTest, ValueThatCannotBeWrittenExactlyFailsTheSave) {
  // A carriage return at the end of a value, here inside a list, is expected to make the save
  // fail.
  const std::string file = "list: [\"end\\r\"]\nshow_comments: true\n";
  dir_.Write(".preferences.yml", file);
  Error err = SetPreferences(path_, PreferencesValues{}).error();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "failed to marshal preferences: the value of key \"list\" would not be written exactly");
  // The failure comes before any write, so the file is untouched.
  EXPECT_EQ(ReadFile(path_), file);
}

TEST_F(PreferencesTest, UnreadableContentIsRefused) {
  // A top-level sequence is refused with the same parse prefix that reading uses, and nothing is
  // written.
  dir_.Write(".preferences.yml", "- a\n- b\n");
  Error err = SetPreferences(path_, PreferencesValues{}).error();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "failed to parse preferences file \"" + path_ +
                               "\": line 1: the document must be a mapping of keys");
  EXPECT_EQ(ReadFile(path_), "- a\n- b\n");
}

// A stray comma ends both reads at once with its line; the file stays as it was.
TEST_F(PreferencesTest, AStrayCommaIsOneLineError) {
  // Reading and saving must stop with the same message for each text.
  const std::pair<std::string, std::string> cases[] = {
      {",", "line 1, column 1: a comma outside of any [ ] or { } list"},
      {"{label_enabled: true},\n", "line 1, column 22: a comma outside of any [ ] or { } list"},
      {"show_comments: true\n,\n", "line 2, column 1: end of map not found"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    dir_.Write(".preferences.yml", text);
    Error readErr = GetPreferencesWithDefaults(path_).error();
    ASSERT_TRUE(readErr);
    EXPECT_EQ(readErr.Message(), "failed to parse preferences file \"" + path_ + "\": " + reason);
    Error err = SetPreferences(path_, PreferencesValues{}).error();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "failed to parse preferences file \"" + path_ + "\": " + reason);
    EXPECT_EQ(ReadFile(path_), text);
  }
}

// There are nine levels of anchors, each a list of ten references to the one before. a0 holds 10
// values, a1 100, and a8 would expand to ten to the ninth, so the document must be refused rather
// than expanded.
TEST_F(PreferencesTest, NestedAliasesDoNotExplode) {
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    // The separator is added only before the second item and after.
    for (int k = 0; k < 10; ++k) text += std::string(k ? ", " : "") + "*a" + std::to_string(i - 1);
    text += "]\n";
  }
  dir_.Write(".preferences.yml", text);
  Error err = SetPreferences(path_, PreferencesValues{}).error();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "failed to parse preferences file \"" + path_ + "\": the document holds too many values");
}

// Names in `dir` other than `keep`: what a write left behind.
std::vector<std::string> OtherNames(const std::string& dir, const std::set<std::string>& keep) {
  // It collects the names of leftovers, such as temporary files a write left behind.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (keep.count(name) == 0) out.push_back(name);
  }
  return out;
}

TEST(ManifestFiles, ReplacingWritesThroughAFreshTemporaryFile) {
  ScratchDir dir;
  const std::string path = dir.File("fr_manifest.yml");
  const std::string elsewhere = dir.Write("elsewhere", "keep");
  // A symlink sits at the name a writer might use for its temporary file, and neither write may
  // follow it.
  ASSERT_EQ(symlink(elsewhere.c_str(), (path + ".tmp").c_str()), 0);  // a file of the user's
  // WriteFileReplacing returns an Error, which tests false on success.
  ASSERT_FALSE(WriteFileReplacing(path, "one\n", OwnerOnlyMode));
  ASSERT_FALSE(WriteFileReplacing(path, "two\n", OwnerOnlyMode));
  EXPECT_EQ(ReadFile(path), "two\n");
  // The link target still holds its text, so neither write went through the .tmp name.
  EXPECT_EQ(ReadFile(path + ".tmp"), "keep");
  EXPECT_TRUE(OtherNames(dir.path(), {"fr_manifest.yml", "fr_manifest.yml.tmp", "elsewhere"}).empty());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // A newly created file gets OwnerOnlyMode, so only the owner can read and write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ManifestFiles, ReplacingKeepsOwnerGroupModeAndLinks) {
  ScratchDir dir;
  // Changing the owner to another user needs root, so the owner checks run only then.
  const bool root = geteuid() == 0;
  const std::string real = dir.Write("real.yml", "old\n");
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  if (root) {
    ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);  // nobody, nogroup
  }
  const std::string link = dir.File("fr_manifest.yml");
  // The relative link target resolves against the link's own folder.
  ASSERT_EQ(symlink("real.yml", link.c_str()), 0);

  // Writing through the link replaces the target's content and keeps the link. The target also
  // keeps its 0640 mode instead of taking OwnerOnlyMode.
  ASSERT_FALSE(WriteFileReplacing(link, "new\n", OwnerOnlyMode));
  struct stat lst {};
  ASSERT_EQ(lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode)) << "the link is kept";
  EXPECT_EQ(ReadFile(real), "new\n");
  struct stat st {};
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_TRUE(OtherNames(dir.path(), {"real.yml", "fr_manifest.yml"}).empty());

  // Something other than a regular file is not replaced.
  const std::string fifo = dir.File("pipe.yml");
  // A FIFO at the path is refused with a message instead of being written.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Error err = WriteFileReplacing(fifo, "x\n", OwnerOnlyMode);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), fifo + " is not a regular file");
}

TEST(ManifestFiles, ExclusiveWriteNeverReplacesAFile) {
  ScratchDir dir;
  const std::string path = dir.File("m.yml");
  // A file already at the .tmp name must be left as it is by the exclusive write.
  const std::string mine = dir.Write("m.yml.tmp", "mine");
  ASSERT_FALSE(WriteFileExclusive(path, "first\n", OwnerOnlyMode));
  // The second exclusive write fails because m.yml exists, and the first content stays.
  Error again = WriteFileExclusive(path, "second\n", OwnerOnlyMode);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Message(), "create " + path + ": file exists");
  EXPECT_EQ(ReadFile(path), "first\n");
  EXPECT_EQ(ReadFile(mine), "mine");
  EXPECT_TRUE(OtherNames(dir.path(), {"m.yml", "m.yml.tmp"}).empty());
}

TEST(ManifestFiles, NewFilesNeverReplaceOldOnes) {
  ScratchDir dir;
  const std::string path = dir.Write("m.yml.bak_x", "old");
  // Both writes find the name taken and get the next free numbered name, .1 then .2, while the
  // original stays.
  Result<std::string> first = WriteNewFile(path, "new1", OwnerOnlyMode);
  Result<std::string> second = WriteNewFile(path, "new2", OwnerOnlyMode);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, path + ".1");
  EXPECT_EQ(*second, path + ".2");
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(ReadFile(path + ".1"), "new1");
  struct stat st {};
  ASSERT_EQ(stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file written after another one (a backup of a manifest) takes its owner and
// group and no more of its permission bits than `mode` allows.
TEST(ManifestFiles, NewFilesTakeTheOwnerAndModeOfTheirOriginal) {
  ScratchDir dir;
  const bool root = geteuid() == 0;
  const struct {
    mode_t original;
    mode_t copy;
  } cases[] = {{0644, 0600}, {0640, 0600}, {0600, 0600}, {0400, 0400}, {0200, 0200}, {0000, 0000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.original);
    const std::string original = dir.Write("m.yml", "secret\n");
    ASSERT_EQ(chmod(original.c_str(), c.original), 0);
    if (root) {
      ASSERT_EQ(chown(original.c_str(), 65534, 65534), 0);  // nobody, nogroup
    }
    struct stat like {};
    ASSERT_EQ(stat(original.c_str(), &like), 0);
    // Passing the original's stat gives the copy its owner, group and mode.
    Result<std::string> copy = WriteNewFile(dir.File("m.yml.bak"), "secret\n", OwnerOnlyMode, &like);
    ASSERT_TRUE(copy.ok()) << copy.error().Message();
    struct stat st {};
    ASSERT_EQ(stat(copy->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.copy);
    EXPECT_EQ(st.st_uid, like.st_uid);
    EXPECT_EQ(st.st_gid, like.st_gid);
    EXPECT_TRUE(OtherNames(dir.path(), {"m.yml", "m.yml.bak"}).empty());
    // Both files are removed so the next row starts again with free names.
    std::filesystem::remove(*copy);
    std::filesystem::remove(original);
  }
  // Running as non-root, the test asks for root ownership, which a normal user cannot give a file.
  if (root) return;
  // Another user's file cannot be copied as theirs: nothing is written.
  struct stat other {};
  other.st_uid = 0;
  other.st_gid = 0;
  other.st_mode = 0600;
  Result<std::string> refused = WriteNewFile(dir.File("r.bak"), "x", OwnerOnlyMode, &other);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Message().find("cannot be given the owner 0 and group 0"), std::string::npos)
      << refused.error().Message();
  // The refusal leaves no file at all, not even a temporary one.
  EXPECT_TRUE(OtherNames(dir.path(), {}).empty());
}

TEST(ManifestFiles, ReadKeepsTheErrorNumber) {
  ScratchDir dir;
  int err = 0;
  // err receives the system error number of the failed open.
  Result<std::string> missing = ReadWholeFile(dir.File("none"), &err);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(missing.error().Message(), "open " + dir.File("none") + ": no such file or directory");
}

}  // namespace
}  // namespace quarn::manifest

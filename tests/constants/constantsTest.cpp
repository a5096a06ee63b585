/*
 * Checks the install layout computed from the folder holding the executable, by running a copy of
 * this test binary from a temporary tree and by overriding the install directory. Also checks how
 * GetSharedFolderAtRemote normalises a base path. Finally, CheckIfQuarnInstallPathExists must stay
 * silent for an existing file or folder and exit with status 1 and a message otherwise.
 */
#include "constants/constants.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/console.h"
#include "support/runCommand.h"
#include "support/tempDir.h"

namespace quarn::constants {
namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

// The order of these values is the order of the expected lists below.
std::vector<std::string> LayoutValues() {
  return {InstallDir(),         ImagesDir(),          CertsDir(),           LogsDir(),
          ScriptsDir(),         FerrowManifestPath(), SarnexManifestPath(), OrvaltManifestPath(),
          PelmarManifestPath(), DovrelManifestPath()};
}

// Copies this test binary to <tmp>/opt/tools/quarn and runs this same test in
// it; there the test only writes the layout the copy computed for itself.
TEST(Layout, ComputedFromTheExecutablesFolder) {
  // In the child, the variable names the file to write to. The child returns without asserting, so
  // its exit status is 0 unless writing fails.
  if (const char* out = std::getenv("QUARN_LAYOUT_PROBE")) {
    std::ofstream f(out);
    for (const std::string& v : LayoutValues()) f << v << "\n";
    return;
  }
  TempDir tmp("quarn-constants");
  fs::create_directories(tmp.path() + "/opt/tools");
  std::string exe = tmp.path() + "/opt/tools/quarn";
  // The copy is this same binary, so running it with the gtest filter reruns just this test, now
  // from the new folder.
  fs::copy_file(fs::read_symlink("/proc/self/exe"), exe);
  // The copied file needs its execute bit before it can be run.
  fs::permissions(exe, fs::perms::owner_all);
  std::string out = tmp.path() + "/layout.txt";

  // The child's test report is of no interest, only its exit status.
  testsupport::ProgramOutcome run =
      testsupport::RunProgram(exe, {"--gtest_filter=Layout.ComputedFromTheExecutablesFolder"}, "", tmp.path(),
                              {{}, {{"QUARN_LAYOUT_PROBE", out}}, 0});
  // A nonzero status means the child test failed. Its output is printed only then.
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  std::ifstream f(out);
  std::vector<std::string> got;
  for (std::string line; std::getline(f, line);) got.push_back(line);
  const std::string dir = tmp.path() + "/opt/tools";
  // The layout is the executable's folder plus fixed subfolders and manifest file names. Note that
  // the ferrow and sarnex manifests use the short names fr_ and sx_.
  std::vector<std::string> want = {dir,
                                   dir + "/images",
                                   dir + "/certs",
                                   dir + "/logs",
                                   dir + "/scripts",
                                   dir + "/fr_manifest.yml",
                                   dir + "/sx_manifest.yml",
                                   dir + "/orvalt_manifest.yml",
                                   dir + "/pelmar_manifest.yml",
                                   dir + "/dovrel_manifest.yml"};
  EXPECT_EQ(got, want);
}

TEST(Layout, SetInstallDirForTest) {
  SetInstallDirForTest("/opt/tools");
  EXPECT_EQ(LayoutValues(),
            (std::vector<std::string>{"/opt/tools", "/opt/tools/images", "/opt/tools/certs",
                                      "/opt/tools/logs", "/opt/tools/scripts", "/opt/tools/fr_manifest.yml",
                                      "/opt/tools/sx_manifest.yml", "/opt/tools/orvalt_manifest.yml",
                                      "/opt/tools/pelmar_manifest.yml", "/opt/tools/dovrel_manifest.yml"}));

  // The reference taken before the change reads the new value afterwards, so the value is updated
  // in place rather than replaced.
  const std::string& logs = LogsDir();  // references stay valid across a change
  // With "/" as the install directory, no doubled slash appears in the derived paths.
  SetInstallDirForTest("/");
  EXPECT_EQ(logs, "/logs");
  EXPECT_EQ(FerrowManifestPath(), "/fr_manifest.yml");

  // When the install directory is empty, the derived paths are empty too, not "/images" and the
  // like.
  SetInstallDirForTest("");  // executable path unknown: every computed value is empty
  for (const std::string& v : LayoutValues()) EXPECT_EQ(v, "");
  // The bare file-name constant does not depend on the install directory.
  EXPECT_STREQ(FerrowManifestName, "fr_manifest.yml");
}

TEST(ConstantsGetSharedFolderAtRemote, Table) {
  struct Case {
    std::string base, want;
  } cases[] = {
      {"/root", "/root/var/lib/quarn"},
      {"/home/admin/", "/home/admin/var/lib/quarn"},
      {"", "var/lib/quarn"},
      {"a\\b", "a/b/var/lib/quarn"},
      {"../", "../var/lib/quarn"},
      {"/data//./work/../base", "/data/base/var/lib/quarn"},
      {"/..", "/var/lib/quarn"},
      {"..\\..\\x", "../../x/var/lib/quarn"},
  };
  // Taken together, the table shows that backslashes become '/', a trailing slash is dropped, "."
  // and ".." are resolved lexically, ".." at the root stays at the root, leading ".." on a
  // relative base is kept, and an empty base gives a relative path.
  for (const auto& c : cases) EXPECT_EQ(GetSharedFolderAtRemote(c.base), c.want) << "base " << c.base;
}

// Both a folder and a regular file count as existing.
TEST(ConstantsCheckInstallPath, ExistingFileOrFolderReturnsQuietly) {
  TempDir tmp("quarn-constants");
  std::string file = tmp.path() + "/quarn";
  std::ofstream(file) << "x";
  std::istringstream in;
  std::ostringstream out;
  // Console output is redirected into `out` for this scope, so any message would show up there.
  console::ScopedStreams streams(&in, &out);
  CheckIfQuarnInstallPathExists(tmp.path());
  CheckIfQuarnInstallPathExists(file);
  EXPECT_EQ(out.str(), "");
}

// The message goes to console::Out(); the child sends it to standard error so
// that the death test can match it.
void CheckWithOutputOnStderr(const std::string& path) {
  // Input is not needed here, so nullptr is passed for the input stream.
  console::SetStreams(nullptr, &std::cerr);
  CheckIfQuarnInstallPathExists(path);
}

// The patterns are anchored at both ends and their dots escaped, so the whole message must match.
TEST(ConstantsCheckInstallPathDeathTest, MissingOrUnreadablePathExits1) {
  TempDir tmp("quarn-constants");
  std::string missing = tmp.path() + "/logs";
  EXPECT_EXIT(CheckWithOutputOnStderr(missing), ::testing::ExitedWithCode(1),
              "^Directory: " + missing +
                  " does not exist\\. Please check if the quarn package is installed properly\n$");

  std::string file = tmp.path() + "/file";
  std::ofstream(file) << "x";
  // A path below a regular file fails stat with "not a directory", which is reported with a
  // different message from a plainly missing path.
  EXPECT_EXIT(CheckWithOutputOnStderr(file + "/logs"), ::testing::ExitedWithCode(1),
              "^Error while checking the path:stat " + file + "/logs: not a directory\n$");
}

}  // namespace
}  // namespace quarn::constants

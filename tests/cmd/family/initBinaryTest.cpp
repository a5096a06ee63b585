// `quarn <product> init` through the real program in a fresh install folder: the
// new manifest and the folders beside the executable, a second run that changes
// nothing, a target folder, the upgrade with its backup and the refused mixes of -g.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/pelmar/pelmar.h"
#include "cmd/productManifests.h"
#include "cmd/quarnBinary.h"
#include "cmd/sarnex/sarnex.h"
#include "support/text.h"

namespace quarn::cmd {
namespace {

namespace fs = std::filesystem;
using testsupport::QuarnInstall;
using testsupport::ReadFile;
using testsupport::RunOutcome;

// key is the product subcommand, manifest the file written beside the executable, created the
// start of the success message on stderr.
struct Product {
  std::string key, manifest, created;
};
const std::vector<Product> kProducts = {
    {"pelmar", "pelmar_manifest.yml", "Pelmar manifest file successfully created at: "},
    {"dovrel", "dovrel_manifest.yml", "Dovrel manifest file successfully created at: "},
    {"orvalt", "orvalt_manifest.yml", "Orvalt manifest file successfully created at: "},
    {"sarnex", "sx_manifest.yml", "Deployment manifest initialized successfully in "},
};

using ::testsupport::Contains;

// Returns permission bits including setuid, setgid and sticky, or 0 when stat fails, so a missing
// file reads as mode 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class ProductInitBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Setup fails when QUARN_BIN is not set, and the test is skipped.
    if (!install.Setup()) GTEST_SKIP() << "set QUARN_BIN to the quarn program";
  }
  std::string at(const std::string& name) const { return install.Dir().Join(name); }
  QuarnInstall install;
};

TEST_F(ProductInitBinary, CreatesOnceAndASecondRunChangesNothing) {
  for (const Product& p : kProducts) {
    SCOPED_TRACE(p.key);
    RunOutcome first = install.Run({p.key, "init"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string path = at(p.manifest);
    EXPECT_TRUE(Contains(first.err, p.created)) << first.err;
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    const std::string bytes = ReadFile(path);
    EXPECT_TRUE(Contains(bytes, "version: \"4.0.0.1162\"")) << bytes;
    EXPECT_TRUE(fs::is_directory(at("scripts")));
    EXPECT_TRUE(fs::is_directory(at("certs")));
    if (p.key == "pelmar" || p.key == "dovrel") {
      const std::string script = ReadFile(at("scripts/setup_host_for_" + p.key + ".sh"));
      EXPECT_TRUE(Contains(script, "set -eu")) << p.key;
    }
    EXPECT_EQ(fs::is_directory(at("orvalt-config")),
              p.key == "orvalt" || fs::exists(at("orvalt_manifest.yml")));

    // A second init exits 0, reports the existing manifest and leaves its bytes unchanged.
    RunOutcome second = install.Run({p.key, "init"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(Contains(second.err, "Manifest already present in " + path)) << second.err;
    EXPECT_TRUE(
        Contains(second.err, "To create a new manifest, provide an alternative path to init command"));
    EXPECT_EQ(ReadFile(path), bytes);
  }
}

TEST_F(ProductInitBinary, ATargetFolderHoldsOnlyTheManifest) {
  // The path has a space; only the manifest goes there, while scripts and certs are still made
  // beside the executable.
  const std::string target = at("work/site a");
  RunOutcome r = install.Run({"sarnex", "init", target});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(target + "/sx_manifest.yml"));
  EXPECT_FALSE(fs::exists(at("sx_manifest.yml")));
  EXPECT_FALSE(fs::exists(target + "/scripts"));
  EXPECT_TRUE(fs::is_directory(at("scripts")));
  EXPECT_TRUE(fs::is_directory(at("certs")));
  EXPECT_TRUE(Contains(r.err, "Deployment manifest initialized successfully in " + target + "."));
  EXPECT_TRUE(Contains(r.err, "e.g quarn deploy -m " + target + "/sx_manifest.yml")) << r.err;

  // -n writes a manifest without comments, so it is shorter than the commented one written into c.
  RunOutcome none = install.Run({"pelmar", "init", "-n"});
  ASSERT_EQ(none.status, 0) << none.err;
  const std::string plain = ReadFile(at("pelmar_manifest.yml"));
  RunOutcome commented = install.Run({"pelmar", "init", at("c")});
  ASSERT_EQ(commented.status, 0) << commented.err;
  EXPECT_LT(plain.size(), ReadFile(at("c/pelmar_manifest.yml")).size());
}

TEST_F(ProductInitBinary, UpdateKeepsABackupAndWritesTheHeader) {
  ASSERT_EQ(install.Run({"dovrel", "init"}).status, 0);
  const std::string path = at("dovrel_manifest.yml");
  const std::string before = ReadFile(path);
  // -u -n upgrades in place: the file starts with the upgrade header, keeps 0600, and exactly one
  // .bak file holds the old bytes.
  RunOutcome r = install.Run({"dovrel", "init", "-u", "-n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "Manifest file updated successfully at " + path)) << r.err;
  const std::string after = ReadFile(path);
  EXPECT_EQ(after.rfind("# Automatically upgraded manifest file from version 4.0.0.1162", 0), 0u) << after;
  EXPECT_EQ(modeOf(path), 0600u);
  int backups = 0;
  for (const auto& e : fs::directory_iterator(install.Dir().path())) {
    const std::string n = e.path().filename().string();
    if (n.rfind("dovrel_manifest.yml.bak", 0) == 0) {
      ++backups;
      EXPECT_EQ(ReadFile(e.path().string()), before);
    }
  }
  EXPECT_EQ(backups, 1);

  const std::string missing = at("nowhere/pel.yml");
  // Updating a missing file exits 1 with the not-found message.
  RunOutcome absent = install.Run({"pelmar", "init", "-u", "-m", missing});
  EXPECT_EQ(absent.status, 1);
  EXPECT_TRUE(Contains(absent.err, "Manifest file not found at " + missing +
                                       ". Please ensure it exists or initialize a new manifest."))
      << absent.err;
}

TEST_F(ProductInitBinary, UpdateOfAnOlderManifest) {
  testsupport::ProductManifestCase manifestCase;
  manifestCase.addresses = {"203.0.113.7"};
  manifestCase.keyPath = install.Dir().Write("key", "k");
  std::string text = testsupport::ProductManifestText(sarnex::Record(), manifestCase);
  // 10 is the length of "4.0.0.1162", so only the version string is replaced.
  text.replace(text.find("4.0.0.1162"), 10, "3.1.0.5");
  const std::string path = install.Dir().Write("old.yml", text);
  RunOutcome r = install.Run({"sarnex", "init", "-u", "-m", path});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = ReadFile(path);
  EXPECT_EQ(
      after.rfind("# Automatically upgraded manifest file from version 3.1.0.5 to version 4.0.0.1162", 0), 0u)
      << after;
  EXPECT_TRUE(Contains(after, "version: \"4.0.0.1162\"")) << after;
  EXPECT_TRUE(Contains(after, "203.0.113.7"));
  bool backedUp = false;
  for (const auto& e : fs::directory_iterator(install.Dir().path())) {
    if (e.path().filename().string().rfind("old.yml.bak", 0) == 0)
      backedUp = ReadFile(e.path().string()) == text;
  }
  EXPECT_TRUE(backedUp);

  // The 3.0 layout is converted only after a yes; a no ends the command with status 1.
  std::string v30 = testsupport::ProductManifestText(pelmar::Record(), manifestCase);
  v30.replace(v30.find("4.0.0.1162"), 10, "3.0.0.100");
  const std::string old = install.Dir().Write("v30.yml", v30);
  // The second argument is fed to stdin; "n" declines the 3.0 conversion, so the file is left
  // unchanged.
  RunOutcome declined = install.Run({"pelmar", "init", "-u", "-m", old}, "n\n");
  EXPECT_EQ(declined.status, 1) << declined.err;
  EXPECT_TRUE(Contains(declined.err, "failed to update manifest")) << declined.err;
  EXPECT_EQ(ReadFile(old), v30);
}

TEST_F(ProductInitBinary, RefusedLinesTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"pelmar", "init", "-g", "-u"}, "--gui cannot be combined with --update or --no-comments"},
      {{"orvalt", "init", "-g", "-n"}, "--gui cannot be combined with --update or --no-comments"},
      {{"dovrel", "init", "a", "b"}, "too many variables, expecting a path to initialize manifest"},
  };
  for (const Case& c : cases) {
    // args[2] is the first argument after init, and it labels each case.
    SCOPED_TRACE(c.args[2]);
    RunOutcome r = install.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err + r.out, c.message)) << r.err;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(install.Dir().path()))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // Refused command lines leave only logs and the executable in the install folder.
  EXPECT_EQ(left, (std::vector<std::string>{"logs", "quarn"}));
}

TEST_F(ProductInitBinary, EditorOnAManifestInAMissingFolder) {
  // Without a terminal the editor cannot start; its folder was made first, and
  // nothing beside the executable was touched.
  const std::string path = at("new/sub/sx.yml");
  // -g on a path in missing folders creates new/sub, fails to start the editor without a terminal,
  // and creates neither the manifest nor scripts and certs.
  RunOutcome r = install.Run({"sarnex", "init", "-g", "-m", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "Failed to start interactive editor")) << r.err;
  EXPECT_TRUE(fs::is_directory(at("new/sub")));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(at("scripts")));
  EXPECT_FALSE(fs::exists(at("certs")));
}

}  // namespace
}  // namespace quarn::cmd

// Manifest reads and writes through the real program: a pipe or a device given
// as the manifest, one-character YAML slips and control characters end a command
// at once with one line; a rewrite keeps the owner, group and mode of the file,
// a temporary file of the user's beside it and a symbolic link to it, and its
// backup takes the file's owner and group.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/pelmar/pelmar.h"
#include "cmd/productManifests.h"
#include "cmd/quarnBinary.h"
#include "support/text.h"

namespace quarn::cmd {
namespace {

namespace fs = std::filesystem;
using testsupport::QuarnInstall;
using testsupport::ReadFile;
using testsupport::RunOutcome;

using ::testsupport::Contains;

// The names in `dir` that begin with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& prefix) {
  // Lists the names directly in `dir` with the given prefix; subfolders are not searched.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  }
  return out;
}

class ManifestFilesBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests run the real program, so they are skipped when no program is configured.
    if (!install.Setup()) GTEST_SKIP() << "set QUARN_BIN to the quarn program";
    // The timeout bounds any run that would hang, for instance one that opens a pipe with no
    // writer.
    install.SetTimeout(20);
    // The key file only has to exist for the generated manifests; its content is never a key.
    manifestCase.keyPath = install.Dir().Write("key", "not a key");
    manifestCase.addresses = {"203.0.113.7"};
  }
  QuarnInstall install;
  testsupport::ProductManifestCase manifestCase;
};

TEST_F(ManifestFilesBinary, EveryReadRefusesPipesAndDevices) {
  const std::string fifo = install.Dir().Join("pipe.yml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"pelmar", "init", "-u", "-m"}, {"sarnex", "init", "-u", "-m"}, {"orvalt", "init", "-g", "-m"},
      {"dovrel", "init", "-g", "-m"}, {"ferrow", "edit", "-m"},       {"edit", "-m"},
  };
  // Every listed command that takes a manifest with -m must refuse a named pipe and /dev/zero
  // before reading them. Opening such a pipe with no writer blocks, and /dev/zero never ends.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    for (std::vector<std::string> args : commands) {
      args.push_back(path);
      SCOPED_TRACE(args[0] + " " + args[1] + " " + path);
      RunOutcome r = install.Run(args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(Contains(r.err, path + " is not a regular file")) << r.err;
    }
  }
}

TEST_F(ManifestFilesBinary, SlipsAndControlCharactersEndTheCommandAtOnce) {
  struct Case {
    std::vector<std::string> args;  // the manifest path follows
    std::string text;
    std::string message;
  };
  const std::string pelmar = testsupport::ProductManifestText(pelmar::Record(), manifestCase);
  std::string nulOption = pelmar;
  // Inserts an opt_param line before "  hosts:" whose YAML escapes become a NUL and an escape
  // sequence once parsed.
  nulOption.replace(nulOption.find("  hosts:"), 0, "  opt_param: \"-e A=\\0\\x1b[2J\"\n");
  // A stray comma is reported with its line and column. "{version: 1}" is 12 characters, so its
  // comma is at column 13, and "{a: 1}," puts it at column 7.
  const std::vector<Case> cases = {
      {{"orvalt", "init", "-g", "-m"},
       ", a: b\n",
       "line 1, column 1: a comma outside of any [ ] or { } list"},
      {{"pelmar", "init", "-u", "-m"}, "{version: 1},\n", "line 1, column 13: a comma outside of any"},
      {{"sarnex", "init", "-g", "-m"}, "- a\n,\n", "line 2, column 1: a comma outside of any"},
      {{"edit", "-m"}, "{a: 1},\n", "line 1, column 7: a comma outside of any"},
      {{"pelmar", "status", "-m"}, ", a: b\n", "line 1, column 1: a comma outside of any"},
      {{"pelmar", "status", "-m"},
       nulOption,
       R"(the value of \"pelmar.opt_param\" holds a control character)"},
      {{"orvalt", "init", "-u", "-m"},
       "version: \"3.1.0.0\\nengine: ansible #\"\norvalt_policy_engine: {}\n",
       R"(the value of \"version\" holds a control character)"},
      {{"dovrel", "init", "-g", "-m"},
       "version: \"3.1.0.0\\r\"\ndovrel: {}\n",
       R"(the value of \"version\" holds a control character)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + ": " + c.message);
    const std::string path = install.Dir().Write("m.yml", c.text);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    RunOutcome r = install.Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    // The output must not repeat the NUL or the escape sequence from the manifest.
    EXPECT_FALSE(Contains(r.err + r.out, std::string(1, '\0')) || Contains(r.err + r.out, "\x1b[2J"));
    // A refused manifest is left unchanged, and no "m.yml." temporary or backup file is left
    // behind.
    EXPECT_EQ(ReadFile(path), c.text);
    EXPECT_TRUE(NamesStartingWith(install.Dir().path(), "m.yml.").empty());
    fs::remove(path);
  }
}

TEST_F(ManifestFilesBinary, RewritesKeepOwnerGroupModeTheUsersTmpFileAndLinks) {
  const bool root = geteuid() == 0;
  const std::string path =
      install.Dir().Write("pel.yml", testsupport::ProductManifestText(pelmar::Record(), manifestCase));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);  // nobody, nogroup
  }
  // A file of the user's named "pel.yml.tmp" must survive. The program's own temporary names carry
  // a "pel.yml.tmp-" prefix and are removed after use.
  const std::string mine = install.Dir().Write("pel.yml.tmp", "the user's own\n");
  const std::string link = install.Dir().Join("link.yml");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);

  // The first run goes through the path and the second through the link, and the success message
  // names the path as it was given.
  for (const std::string& given : {path, link}) {
    SCOPED_TRACE(given);
    RunOutcome r = install.Run({"pelmar", "init", "-u", "-m", given});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "Manifest file updated successfully at " + given)) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
    // The upgrade header at the start shows that the file really was rewritten.
    EXPECT_EQ(ReadFile(path).rfind("# Automatically upgraded manifest file from version 4.0.0.1162", 0), 0u);
    EXPECT_EQ(ReadFile(mine), "the user's own\n");
    EXPECT_TRUE(NamesStartingWith(install.Dir().path(), "pel.yml.tmp-").empty());
  }
  // The link is still a link, so writing through it replaced the target rather than the link.
  EXPECT_TRUE(fs::is_symlink(link));
  // Backups are named after the name given, so the link run leaves one "link.yml.bak_" file and
  // the path run one "pel.yml.bak_" file.
  EXPECT_EQ(NamesStartingWith(install.Dir().path(), "link.yml.bak_").size(), 1u);
  // Each backup is the manifest's owner's, owner-only (the manifest is 0640).
  std::vector<std::string> backups = NamesStartingWith(install.Dir().path(), "pel.yml.bak_");
  EXPECT_EQ(backups.size(), 1u);
  backups.push_back(NamesStartingWith(install.Dir().path(), "link.yml.bak_").at(0));
  for (const std::string& name : backups) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(stat(install.Dir().Join(name).c_str(), &st), 0);
    // Backups are owner-only even though the manifest itself is 0640.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Running as root, backups take the manifest's owner and group; otherwise they belong to the
    // running user.
    EXPECT_EQ(st.st_uid, root ? 65534u : geteuid());
    EXPECT_EQ(st.st_gid, root ? 65534u : getegid());
  }

  // A new manifest leaves a temporary file of the user's alone, too.
  const std::string dovrelTmp = install.Dir().Write("dovrel_manifest.yml.tmp", "mine\n");
  // Without -m, init writes a new manifest, and its temporary names carry the
  // "dovrel_manifest.yml.tmp-" prefix.
  ASSERT_EQ(install.Run({"dovrel", "init"}).status, 0);
  EXPECT_EQ(ReadFile(dovrelTmp), "mine\n");
  EXPECT_TRUE(NamesStartingWith(install.Dir().path(), "dovrel_manifest.yml.tmp-").empty());
}

}  // namespace
}  // namespace quarn::cmd

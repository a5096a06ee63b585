/*
 * Tests HandleScript and CreateDir. HandleScript writes a bundled script to a path, leaves
 * identical content alone, asks before replacing changed content, and reports failures through the
 * log and the console. CreateDir makes nested folders and logs whether it created them. The
 * fixture fixes the umask at 022 so the modes of created files can be checked, then restores the
 * caller's umask.
 */
#include "common/strings.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/ipAddress.h"
#include "quarnLib/localFiles.h"
#include "quarnLib/manifestCheck.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/url.h"
#include "quarnLib/validators.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "support/fileIo.h"
#include "support/runCommand.h"
#include "support/scopedEnv.h"
#include "support/tempDir.h"

namespace quarn::lib {
namespace {

namespace fs = std::filesystem;
using logging::Level;
using logging::testing::CaptureScope;

using testsupport::ReadFile;
using testsupport::RunTestCommand;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

// ---- Local files, scripts, text helpers ------------------------------------------

class HandleScriptTest : public ::testing::Test {
 protected:
  // The umask is saved and set to 022, so new files come out 0644 whatever the caller's umask was.
  void SetUp() override { oldMask_ = umask(022); }
  void TearDown() override { umask(oldMask_); }
  TempDir tmp_;
  mode_t oldMask_ = 0;
};

TEST_F(HandleScriptTest, CreatesThenSkipsSameContent) {
  std::string path = tmp_ / "perf_tune.sh";
  {
    CaptureScope cap;
    std::istringstream in;
    std::ostringstream out;
    console::ScopedStreams streams(&in, &out);
    // A fresh write logs at Info level only and prints nothing to the console.
    EXPECT_TRUE(HandleScript(path, "#!/bin/sh\necho tune\n", "perf_tune.sh").IsNil());
    EXPECT_TRUE(cap.Has("main", Level::Info, "perf_tune.sh created at " + path));
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_EQ(ReadFile(path), "#!/bin/sh\necho tune\n");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // "yes" is offered on input only to prove identical content never asks: the line is still unread
  // afterwards.
  std::istringstream in("yes\n");
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out);
  EXPECT_TRUE(HandleScript(path, "#!/bin/sh\necho tune\n", "perf_tune.sh").IsNil());
  EXPECT_EQ(
      out.str(),
      "perf_tune.sh already exists. No change in the script in the new quarn package. Skipping the copy.\n");
  std::string left;
  std::getline(in, left);
  EXPECT_EQ(left, "yes");  // nothing was asked
}

TEST_F(HandleScriptTest, ChangedContentAsks) {
  const std::string prompt =
      "The file enable_l3_vpn.sh has changed in the new quarn version.\nDo you want to overwrite the file? "
      "(yes/no): ";
  // Only a first word of exactly lowercase "y" or "yes" overwrites, and leading blanks and
  // trailing words are allowed. Capitals, "yess", an empty line and end of input all keep the old
  // file.
  struct Case {
    std::string answer;
    bool overwrite;
  } cases[] = {
      {"y\n", true},  {"yes\n", true},  {"  yes please\n", true},
      {"Y\n", false}, {"Yes\n", false}, {"no\n", false},
      {"\n", false},  {"", false},      {"yess\n", false},
  };
  for (const auto& c : cases) {
    std::string path = tmp_ / "enable_l3_vpn.sh";
    WriteFile(path, "old\n");
    CaptureScope cap;
    std::istringstream in(c.answer);
    std::ostringstream out;
    console::ScopedStreams streams(&in, &out);
    // Declining is not an error; HandleScript still returns nil.
    EXPECT_TRUE(HandleScript(path, "new\n", "enable_l3_vpn.sh").IsNil()) << c.answer;
    EXPECT_EQ(ReadFile(path), c.overwrite ? "new\n" : "old\n") << c.answer;
    if (c.overwrite) {
      EXPECT_EQ(out.str(), prompt + "Updated enable_l3_vpn.sh\n");
    } else {
      // On refusal, only the prompt reaches the console, and the outdated notice goes to the log
      // at Error level.
      EXPECT_EQ(out.str(), prompt);
      EXPECT_TRUE(
          cap.Has("main", Level::Error,
                  "enable_l3_vpn.sh is outdated. If you wish to use the latest version, it is recommended "
                  "to update the file manually.\n"))
          << c.answer;
    }
  }
}

TEST_F(HandleScriptTest, Failures) {
  {
    CaptureScope cap;
    // A missing parent folder makes the write fail, and nothing creates it.
    Error err = HandleScript(tmp_ / "missing-dir/perf_tune.sh", "x", "perf_tune.sh");
    EXPECT_FALSE(err.IsNil());
    EXPECT_TRUE(cap.Has("main", Level::Error, "Failed to create perf_tune.sh"));
  }
  {
    // With a regular file as the parent, the existence check itself fails before any write is
    // tried.
    WriteFile(tmp_ / "plain", "x");
    CaptureScope cap;
    std::string path = tmp_ / "plain/perf_tune.sh";
    Error err = HandleScript(path, "x", "perf_tune.sh");
    EXPECT_FALSE(err.IsNil());
    EXPECT_TRUE(cap.Has("main", Level::Error, "Failed to check for perf_tune.sh at " + path));
  }
  // Root ignores permission bits, so both permission cases run only for other users.
  if (getuid() != 0) {
    std::string path = tmp_ / "locked.sh";
    WriteFile(path, "old");
    // With mode 0 the existing file cannot be read for comparison.
    chmod(path.c_str(), 0);
    CaptureScope cap;
    Error err = HandleScript(path, "new", "locked.sh");
    EXPECT_FALSE(err.IsNil());
    EXPECT_TRUE(cap.Has("main", Level::Error, "Error reading locked.sh"));
  }
  if (getuid() != 0) {
    std::string path = tmp_ / "readonly.sh";
    WriteFile(path, "old");
    // With a read-only file and a "y" answer, the overwrite fails. The error is printed to the
    // console and the old content stays.
    chmod(path.c_str(), 0444);
    std::istringstream in("y\n");
    std::ostringstream out;
    console::ScopedStreams streams(&in, &out);
    Error err = HandleScript(path, "new", "readonly.sh");
    EXPECT_FALSE(err.IsNil());
    EXPECT_NE(out.str().find("Error overwriting readonly.sh: " + err.Message() + "\n"), std::string::npos)
        << out.str();
    EXPECT_EQ(ReadFile(path), "old");
  }
}

TEST(CreateDirTest, CreatesParentsOrLogsExisting) {
  // Umask 022 makes new folders 0755.
  mode_t old = umask(022);
  TempDir tmp;
  std::string nested = tmp / "a/b/c";
  {
    CaptureScope cap;
    EXPECT_TRUE(CreateDir(nested).IsNil());
    EXPECT_TRUE(cap.Has("main", Level::Info, "Created dir: " + nested));
  }
  EXPECT_TRUE(fs::is_directory(nested));
  // Every created level gets 0755, not only the last one.
  for (std::string p : {tmp / "a", tmp / "a/b", nested}) {
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec)
        << p;
  }
  {
    CaptureScope cap;
    // A second call on an existing folder returns nil and logs that it already exists.
    EXPECT_TRUE(CreateDir(nested).IsNil());
    EXPECT_TRUE(cap.Has("main", Level::Info, "Directory: " + nested + " already exists"));
  }
  WriteFile(tmp / "file", "x");
  // A path that passes through a regular file fails at any depth.
  EXPECT_FALSE(CreateDir(tmp / "file/sub").IsNil());
  EXPECT_FALSE(CreateDir(tmp / "file/sub/deeper").IsNil());
  umask(old);
}

}  // namespace
}  // namespace quarn::lib

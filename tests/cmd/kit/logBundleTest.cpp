/*
 * Tests that LogsDirFile places a bare file name in the install's logs folder and refuses empty
 * names, dot names, upward steps and backslashes.
 */
#include "cmd/kit/logBundle.h"

#include <gtest/gtest.h>

#include "cmd/support.h"
#include "constants/constants.h"

namespace quarn::cmd {
namespace {

TEST(LogBundle, LogsDirFileStaysInTheFolder) {
  testsupport::TempDir dir;
  constants::SetInstallDirForTest(dir.path());
  EXPECT_EQ(*LogsDirFile("ferrow_snap.10.0.0.5_20250314093015.tar.gz"),
            dir.Join("logs/ferrow_snap.10.0.0.5_20250314093015.tar.gz"));
  for (const char* bad : {"", ".", "..", "a/../../b", "x\\y"}) EXPECT_FALSE(LogsDirFile(bad).ok()) << bad;
}

}  // namespace
}  // namespace quarn::cmd

// The tests' tmux helper: after Kill the socket takes a new server at once.
#include "support/tmuxServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/tempDir.h"

namespace quarn::testsupport {
namespace {

// A server killed while its pane runs, and one whose only pane ends by itself, each
// followed at once by a new server on the same socket, many times in a row.
TEST(TmuxServerTest, ANewServerStartsOnTheSocketRightAfterKill) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const TmuxServer server(dir / "tmux.sock");
  for (int i = 0; i < 30; ++i) {
    const std::string pane = i % 3 == 2 ? "true" : "sleep 60";
    ASSERT_EQ(server.Run("new-session -d -s t -x 80 -y 24 '" + pane + "'"), 0) << "round " << i;
    server.Kill();
    EXPECT_FALSE(std::filesystem::exists(server.Socket())) << "round " << i;
  }
}

}  // namespace
}  // namespace quarn::testsupport

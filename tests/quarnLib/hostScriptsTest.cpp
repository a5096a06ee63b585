/*
 * Checks the shell lines built for running host scripts. The perf-tuning line is compared byte for
 * byte in both sudo modes. The exec line is run through a real shell by the local client, and its
 * effects on disk are then inspected. RewriteSudoCommand's occurrence count confirms that each
 * line invokes sudo exactly once.
 */
#include "quarnLib/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/clock.h"
#include "common/console.h"
#include "common/env.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"
#include "quarnLib/hostScripts.h"
#include "quarnLib/knownHosts.h"
#include "quarnLib/localClient.h"
#include "quarnLib/loginChain.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/sshClient.h"
#include "quarnLib/sudoPipe.h"
#include "support/scopedEnv.h"
#include "support/tempDir.h"

namespace quarn::lib {
namespace {

namespace fs = std::filesystem;
using logging::Level;
using logging::testing::CaptureScope;

using testsupport::ScopedEnv;
using testsupport::TempDir;

// ---- Script command lines -------------------------------------------------------------

TEST(ScriptCommands, PerfScriptLineFollowsFileOperationPermissions) {
  // With NoSudo set, only the final script call gets a sudo prefix, and the carriage-return strip,
  // mv and chmod run as the current user.
  ContainerHost host;
  host.Permissions.FileOperations.NoSudo = true;
  // The expected path p shows the script lands in the shared folder's tmp subfolder under its own
  // name.
  std::string shared = constants::GetSharedFolderAtRemote("/opt/gw");
  std::string p = "/opt/gw/var/lib/quarn/tmp/perf_tune.sh";
  EXPECT_EQ(GeneratePerfScriptCmd(shared, "perf_tune.sh", host), "tr -d '\\r' < " + p + " > " + p +
                                                                     ".tmp && mv " + p + ".tmp " + p +
                                                                     " && chmod 0744 " + p + " && sudo " + p);

  // Under sudo the steps run in one sudo: a password fed on standard input is read
  // once, never through the script's redirected input.
  host.Permissions.FileOperations.NoSudo = false;
  // The whole chain sits in single quotes for sh -c, so each inner single quote around \r is
  // written as '"'"': close the quote, add a double-quoted quote, then reopen.
  std::string line = GeneratePerfScriptCmd(shared, "perf_tune.sh", host);
  EXPECT_EQ(line, "sudo sh -c 'tr -d '\"'\"'\\r'\"'\"' < " + p + " > " + p + ".tmp && mv " + p + ".tmp " + p +
                      " && chmod 0744 " + p + " && " + p + "'");
  EXPECT_EQ(RewriteSudoCommand(line).occurrences, 1);

  // Backslashes and blanks in the folder.
  std::string odd = GeneratePerfScriptCmd("C:\\my dir\\var\\lib\\quarn", "x.sh", host);
  EXPECT_NE(odd.find("/my dir/var/lib/quarn/tmp/x.sh"), std::string::npos) << odd;
  EXPECT_EQ(odd.find('\\' + std::string("m")), std::string::npos) << odd;
}

TEST(ScriptCommands, ExecScriptLineRunsTheScriptWithCarriageReturnsRemoved) {
  // Run the line through a real shell with a stand-in sudo that runs its arguments.
  TempDir dir;
  std::string bin = dir.path() + "/bin";
  fs::create_directories(bin);
  std::ofstream(bin + "/sudo") << "#!/bin/sh\nexec \"$@\"\n";
  fs::permissions(bin + "/sudo", fs::perms::owner_all);
  // The folder name holds a single quote and a blank, so the line's quoting is tested against a
  // real shell, not just compared as text.
  std::string folder = dir.path() + "/it's here";
  fs::create_directories(folder);
  std::string script = folder + "/setup.sh";
  // The script has CRLF line endings and only prints the expected text once they are stripped.
  std::ofstream(script) << "#!/bin/sh\r\necho \"ran:$(printf x)\"\r\n";
  std::string path = bin + ":" + std::getenv("PATH");
  // The bin folder comes first on PATH, so the sudo script found there, which just runs its
  // arguments, replaces the real one.
  ScopedEnv p("PATH", path.c_str());

  std::string line = GenerateExecScriptCmd(script);
  EXPECT_EQ(RewriteSudoCommand(line).occurrences, 1) << line;
  ContainerHost local;
  local.IsLocalHost = true;
  CmdResult r = NewLocalClient(local)->ExecCmdWithResult(line);
  ASSERT_FALSE(r.error) << r.output << line;
  EXPECT_EQ(r.output, "ran:x\n");
  std::ifstream cleaned(script);
  std::string text((std::istreambuf_iterator<char>(cleaned)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Mode 0744 comes from the chmod in the line, and the missing .tmp file shows the mv step ran.
  EXPECT_EQ(static_cast<unsigned>(fs::status(script).permissions()) & 0777, 0744u);
  EXPECT_FALSE(fs::exists(script + ".tmp"));
}

}  // namespace
}  // namespace quarn::lib

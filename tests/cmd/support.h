// Helpers shared by the command-layer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "cmd/cli/command.h"
#include "logging/logging.h"
#include "support/fileIo.h"
#include "support/tempDir.h"

namespace quarn::cmd::testsupport {

// Thrown by the exit and fatal hooks instead of ending the test process.
struct ExitCalled {
  int code;
};

// Routes ExitProcess and fatal/panic log entries to ExitCalled for a scope.
class ExitHooks {
 public:
  ExitHooks() {
    SetExitHookForTest([](int code) { throw ExitCalled{code}; });
    logging::testing::SetFatalHook([](int code) { throw ExitCalled{code}; });
  }
  ~ExitHooks() {
    SetExitHookForTest(nullptr);
    logging::testing::SetFatalHook(nullptr);
  }
};

// A temporary folder (quarn-cmd-XXXXXX) removed at the end of the scope.
class TempDir : public quarn::testsupport::TempDir {
 public:
  TempDir() : quarn::testsupport::TempDir("quarn-cmd") {}
};

using quarn::testsupport::ReadFile;

}  // namespace quarn::cmd::testsupport

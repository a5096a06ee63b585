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

// A temporary folder removed at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-cmd-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
  std::string Write(const std::string& name, const std::string& content) const {
    std::string file = Join(name);
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace quarn::cmd::testsupport

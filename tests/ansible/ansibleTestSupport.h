// Helpers shared by the Ansible engine's unit and host tests.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fileIo.h"
#include "support/runCommand.h"
#include "support/scopedEnv.h"
#include "support/tempDir.h"

namespace quarn::ansible::testsupport {

using ::quarn::testsupport::ReadFile;
using ::quarn::testsupport::RunTestCommand;
using ::quarn::testsupport::ScopedEnv;

// A fresh folder, removed with everything in it at the end of the scope.
class TempFolder : public ::quarn::testsupport::TempDir {
 public:
  TempFolder() : TempDir("quarn-ansible-test") {}
};

inline void WriteFile(const std::string& path, const std::string& text, std::filesystem::perms perms) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, perms);
}

inline unsigned FileMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The engine folders ("frdeployer...") directly below `dir`.
inline std::vector<std::string> EngineFolders(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().filename().string().rfind("frdeployer", 0) == 0) out.push_back(e.path().string());
  }
  return out;
}

}  // namespace quarn::ansible::testsupport

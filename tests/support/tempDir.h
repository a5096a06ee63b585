// A fresh folder below the system's temporary folder, removed with everything in it at the
// end of the scope.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/fileIo.h"

namespace quarn::testsupport {

class TempDir {
 public:
  // The folder is named `<prefix>-XXXXXX`.
  explicit TempDir(const std::string& prefix = "quarn-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp " << tmpl << " failed";
      return;
    }
    path_ = tmpl;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // A test may have taken the owner's rights away.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
  }
  std::string Join(const std::string& name) const { return *this / name; }
  // Writes `content` to the file `name` in the folder; its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string file = *this / name;
    WriteFile(file, content);
    return file;
  }

 private:
  std::string path_;
};

}  // namespace quarn::testsupport

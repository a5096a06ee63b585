#include "cmd/kit/logBundle.h"

#include <filesystem>

#include "common/format.h"
#include "constants/constants.h"

namespace quarn::cmd {

Result<std::string> LogsDirFile(const std::string& fileName) {
  if (fileName.empty() || fileName == "." || fileName == ".." ||
      fileName.find_first_of("/\\") != std::string::npos || fileName.find('\0') != std::string::npos) {
    return Errorf("invalid file name %q for the logs folder", fileName);
  }
  return (std::filesystem::path(constants::LogsDir()) / fileName).string();
}

}  // namespace quarn::cmd

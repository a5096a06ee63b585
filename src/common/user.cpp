/*
 * Finds the running user's home folder, from $HOME or else the password database, and the
 * effective user's name. WorkstationHomeDir and UserHomeDir both call LookupHomeDir and differ
 * only in their error text.
 */
#include "common/user.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/format.h"

namespace quarn {

std::optional<std::string> LookupHomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the limit is indeterminate; a 16384-byte buffer is used in that case.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pwd{};
  passwd* result = nullptr;
  // getpwuid_r returns 0 with a null result when no entry exists, so both are checked.
  if (getpwuid_r(getuid(), &pwd, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
    return std::string(result->pw_dir);
  }
  return std::nullopt;
}

Result<std::string> WorkstationHomeDir() {
  if (std::optional<std::string> home = LookupHomeDir()) return *home;
  return NewError("$HOME is not defined");
}

Result<std::string> UserHomeDir() {
  if (std::optional<std::string> home = LookupHomeDir()) return *home;
  return NewError("unable to determine the home folder of the current user");
}

Result<std::string> EffectiveUserName() {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  // This uses geteuid, while LookupHomeDir uses getuid, so under setuid the name and the home
  // folder can belong to different users.
  int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0) return Errorf("user: lookup userid %d: %s", static_cast<int>(geteuid()), ErrnoText(rc));
  if (found == nullptr || found->pw_name == nullptr) {
    return Errorf("user: unknown userid %d", static_cast<int>(geteuid()));
  }
  return std::string(found->pw_name);
}

}  // namespace quarn

// Runs the real quarn program, copied into a temporary install folder (with its
// logs folder), with a given standard input. The program is found through the
// environment variable QUARN_BIN, else the build's own path (QUARN_BIN_DEFAULT).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cmd/support.h"
#include "support/runCommand.h"

namespace quarn::cmd::testsupport {

inline std::string QuarnBinaryPath() {
  if (const char* env = std::getenv("QUARN_BIN"); env && *env) return env;
#ifdef QUARN_BIN_DEFAULT
  return QUARN_BIN_DEFAULT;
#else
  return "";
#endif
}

using RunOutcome = quarn::testsupport::ProgramOutcome;

class QuarnInstall {
 public:
  // False when no program was found (the caller skips).
  bool Setup() {
    const std::string bin = QuarnBinaryPath();
    if (bin.empty() || !std::filesystem::exists(bin)) return false;
    exe_ = install_.Join("quarn");
    std::filesystem::copy_file(bin, exe_);
    std::filesystem::create_directory(install_.Join("logs"));
    return true;
  }

  // Runs the program with `args`; `env` entries are added to (or replace) the
  // environment of this process.
  RunOutcome Run(const std::vector<std::string>& args, const std::string& input = "",
                 const std::map<std::string, std::string>& env = {}) {
    return RunUnder({}, args, input, env);
  }

  // Runs the program through a wrapper command (`wrapper` then the program and
  // `args`), for example {"prlimit", "--as=1073741824", "--"}.
  RunOutcome RunUnder(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                      const std::string& input = "", const std::map<std::string, std::string>& env = {}) {
    return quarn::testsupport::RunProgram(exe_, args, input, io_.path(), {wrapper, env, timeoutSeconds_});
  }

  // Later runs are killed (and fail the test) when they take longer than this; 0: no limit.
  void SetTimeout(int seconds) { timeoutSeconds_ = seconds; }

  std::string MainLog() const { return ReadFile(install_.Join("logs/quarn.log")); }
  std::string AuditLog() const { return ReadFile(install_.Join("logs/quarn-audit.log")); }
  void ClearLogs() const {
    std::filesystem::remove(install_.Join("logs/quarn.log"));
    std::filesystem::remove(install_.Join("logs/quarn-audit.log"));
  }
  const TempDir& Dir() const { return install_; }

 private:
  TempDir install_;
  TempDir io_;
  std::string exe_;
  int timeoutSeconds_ = 0;
};

}  // namespace quarn::cmd::testsupport

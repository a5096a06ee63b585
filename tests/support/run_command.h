// Runs a command line of the test itself (not of the code under test) through /bin/sh.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <cstdio>

#include <string>

namespace quarn::testsupport {

// The standard output of `cmd`; its exit status goes to `status` (-1 when it did not exit
// normally or could not be started).
inline std::string RunTestCommand(const std::string& cmd, int* status = nullptr) {
  std::string out;
  if (status) *status = -1;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

}  // namespace quarn::testsupport

// Runs a product group's command line in-process: the group under a root command,
// the console on the test's streams and the process exit caught as a status.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/dovrel/dovrel.h"
#include "cmd/family/group.h"
#include "cmd/orvalt/orvalt.h"
#include "cmd/pelmar/pelmar.h"
#include "cmd/sarnex/sarnex.h"
#include "cmd/support.h"
#include "common/console.h"
#include "logging/logging.h"

namespace quarn::cmd::testsupport {

// The command group of product `p`.
inline std::unique_ptr<Command> ProductGroupCommand(const product::Product& p) {
  const std::string key = p.key;
  if (key == "pelmar") return pelmar::NewPelmarCommand();
  if (key == "dovrel") return dovrel::NewDovrelCommand();
  if (key == "orvalt") return orvalt::NewOrvaltCommand();
  if (key == "sarnex") return sarnex::NewSarnexCommand();
  return nullptr;
}

// Runs `quarn <key> words -m <manifest>` with `input` on standard input and standard output
// into `out` (emptied first), after clearing `logs`; the exit status (0 when it returned).
inline int RunProductCommandLine(const product::Product& p, const std::vector<std::string>& words,
                                 const std::string& manifest, const std::string& input,
                                 std::ostringstream& out, logging::testing::CaptureScope& logs) {
  auto root = std::make_unique<Command>("quarn", "root");
  root->AddCommand(ProductGroupCommand(p));
  std::vector<std::string> line = {p.key};
  line.insert(line.end(), words.begin(), words.end());
  line.insert(line.end(), {"-m", manifest});
  std::istringstream in(input);
  out.str("");
  std::ostringstream err;
  console::ScopedStreams streams{&in, &out};
  ExitHooks hooks;
  logs.Clear();
  try {
    Error e = RunCommandLine(*root, line, err);
    EXPECT_TRUE(e.IsNil()) << e.Message() << err.str();
    return 0;
  } catch (const ExitCalled& x) {
    return x.code;
  }
}

}  // namespace quarn::cmd::testsupport

// `quarn ferrow show reachability`: the Ferrow container's report tool asked, on
// every selected host, whether the servers it depends on answer.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/cli/command.h"
#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// Attach `reachability` to `show`.
void AttachReachabilityCommand(Command& show);

// The run settings taken from the flags before any host is touched.
struct ReachabilitySettings {
  bool apiServer = false;
  bool backend = false;
  bool dns = false;
  bool all = false;
  std::string host;
  std::string port;
  bool json = false;
  bool quiet = false;
};
ReachabilitySettings& CurrentReachabilitySettings();

// The report tool's arguments for the settings: "--json", then "-h HOST [-p PORT]"
// (each value one shell word) or the target switches -a -b -d -A that are set.
std::vector<std::string> ReachabilityArgs(const ReachabilitySettings& s);
// The whole command line for a host.
std::string ReachabilityCommand(const lib::ContainerHost& host, const ReachabilitySettings& s);

Error ExecHealthCheckBySSH(const std::vector<lib::ContainerHost>& hosts);
Error ExecHealthCheckOnSingleHost(lib::ContainerHost host);

// The result block of one host ("\nNode %d (%s):\n", a rule, one line per target,
// an empty line). When "results" is not a list only the heading and the rule are
// given and `validResults` turns false.
std::string FormatReachabilityResults(const nlohmann::json& result, const lib::ContainerHost& host,
                                      bool* validResults = nullptr);
void PrintReachabilityResults(const nlohmann::json& result, const lib::ContainerHost& host);

}  // namespace quarn::cmd

// The Dovrel status reading: the health document of the Dovrel container, a chain of
// connection hops, its status lines, and the one reading that status and readiness share.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "cmd/kit/statusDecode.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::dovrel {

// One hop of the health document; the next hop ("NextConnection") is the next
// element of the DovrelChain.
struct DovrelDiagnosticData {
  std::string DovrelHost;         // the gateway that answered; its first word names it
  bool DovrelSslError = false;    // read, not shown
  std::string DovrelSslErrorMsg;  // read, not shown (null: empty)
  std::string ErrorMsg;           // read, not shown (null: empty)
  bool IsSuccess = false;         // "UP" when true, "DOWN" when false
  std::string BuildVersion;
  std::string OperatingSystem;
  std::string DeploymentMethod;
  bool Relay = false;
  std::string RelayEndpoint;
  double Ping = 0;
};

// The hops from the host asked (front) along "NextConnection"; never empty once decoded.
using DovrelChain = std::vector<DovrelDiagnosticData>;

// Decodes a health document (lenient, never wrong: see cmd/kit/statusDecode.h). The
// nested hops are walked without recursion, so a deep chain cannot exhaust the stack.
Result<DovrelChain> DecodeDovrelDiagnosticData(const std::string& json);

// "curl -s -k -X GET " + ("http" when `apiPort` is exactly "80", else "https") +
// "://localhost:" + the port + "/content/hxhealth"; the port is shell-quoted.
std::string DovrelHealthCommand(const std::string& apiPort);

// The first blank-separated word of a DovrelHost text.
std::string DovrelHostName(const std::string& dovrelHost);

// The chain's status text: per hop "\nDovrel Host:%s\tStatus: %s" and "\tVersion: %s\t
// Operating System: %s\tDeployment Method: %s\tRelay: %t\tRelay Endpoint: %s\tPing:
// %.3f\n", stopping before the first hop whose host name was already printed; that
// name is returned in `cycleAt` (empty when the chain has no cycle), the number of
// hops printed in `shown`.
std::string FormatDovrelChain(const DovrelChain& chain, std::string* cycleAt = nullptr,
                              size_t* shown = nullptr);

// Reads the document over `client` (host's ApiPort) and prints the chain: ("UP" or
// "DOWN" by the first hop's IsSuccess, nil); ("UP", nil) and nothing printed when the
// output is only some JSON object; ("Down", nil) when it is not JSON at all; ("Down",
// err) when the command fails. `chainPrinted` (when given) tells whether a chain was printed.
StatusReading GetStatusOfDeployment(lib::Client& client, const lib::ContainerHost& host,
                                    bool* chainPrinted = nullptr);

}  // namespace quarn::cmd::dovrel

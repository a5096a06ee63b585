// The Orvalt status reading: the version labels of the Orvalt container, the health
// document of its local endpoint, its status line, and the one reading that status
// and readiness share.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cmd/kit/statusDecode.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::orvalt {

// The labels of the image, from docker inspect ("Config"."Labels").
struct OrvaltLabels {
  std::string BuildResultKey;  // "buildResultKey"
  std::string OrvaltVersion;   // "orvaltVersion"
};

// Decodes docker inspect output: cut from its first "{" or "[", a list whose first
// element's labels are returned; an empty list is "no containers found in docker
// inspect output", anything undecodable "failed to parse docker inspect output: ...".
Result<OrvaltLabels> DecodeOrvaltConfig(const std::string& inspectOutput);

// Inspects `containerName` over `client` and returns its labels; a failed inspect
// gives the command's error, or "docker not running in remote host" when docker
// said so (and the output is not a container error).
Result<OrvaltLabels> GetOrvaltVersionInfo(lib::Client& client, const std::string& containerName,
                                          const lib::ContainerHost& host);

// The standard reason phrase of an HTTP status ("OK", "Service Unavailable"), or "".
std::string HTTPStatusText(int64_t code);

// The health document: a JSON object without a fixed type; a member that is missing
// or of another type counts as absent.
struct OrvaltHealth {
  bool HasStatus = false;
  int64_t Status = 0;  // "status", taken as an integer
  std::string Title;   // "title" ("No title provided" when absent)
  std::string Detail;  // "detail" ("No detail provided" when absent)
  int64_t Code = 0;    // "code" (0 when absent)
  std::string CodeText = "Unknown";
  std::string ProcessStatus = "UNKNOWN";                      // "processStatus"
  std::string PolicyStatus = "UNKNOWN";                       // "policyStatus"
  std::vector<std::pair<std::string, int64_t>> ActionCounts;  // numeric members of "policyActionCountByType"
};

// Reads a health answer; an answer that is not one JSON object is an error.
Result<OrvaltHealth> DecodeOrvaltHealth(const std::string& json);

// "curl -s " + the shell-quoted "http://localhost:<apiPort>/api/health".
std::string OrvaltHealthCommand(const std::string& apiPort);

// The status text printed for a readable health answer below status 300 (with the
// "Health check: %d %s\t" lead when status is 200 to 299): "\nHealth check: %d %s\t
// Version: %s\tState: %s\tPolicy: %s\t" then "%s: %d\t" per count and a line break.
std::string FormatOrvaltStatus(const OrvaltHealth& health, const std::string& version);

// Reads labels and health over `client` and prints the status: (processStatus, nil);
// ("Down", err) when the inspect or the curl fails; ("Health API Error", err) when the
// answer is no JSON object or reports a status of 300 or more.
StatusReading GetStatusOfDeployment(lib::Client& client, const lib::ContainerHost& host);

}  // namespace quarn::cmd::orvalt

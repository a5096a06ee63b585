// The Pelmar status reading: the diagnostics document of the Pelmar container's
// local endpoint, its status lines, and the one reading that status and readiness share.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cmd/kit/statusDecode.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd::pelmar {

struct PelmarConnectivity {
  bool ServerReachable = false;  // "serverReachable"
  int64_t StatusCode = 0;        // "statusCode"
  std::string StatusMessage;     // "statusMessage"
};
struct PelmarPolicyDataStats {
  int64_t DevicePolicySizeInActiveCache = 0;  // "devicePolicySizeInActiveCache"
};
struct PelmarPerformanceAndVolumeStats {
  int64_t RequestsReceivedByPelmarSinceStartup = 0;  // "requestsReceivedByPelmarSinceStartup"
};
struct PelmarBuildInfo {
  std::string PelmarVersion;  // "pelmarVersion"
};
// One element of "serverStats".
struct PelmarServerStats {
  PelmarConnectivity MailServerConnectivity;                  // "mailServerConnectivity"
  PelmarConnectivity RestAPIConnectivity;                     // "restApiConnectivity"
  PelmarPerformanceAndVolumeStats PerformanceAndVolumeStats;  // "performanceAndVolumeStats"
  PelmarBuildInfo BuildInfo;                                  // "buildInfo"
};

// The document of https://localhost:44444/pelmar/api/diagnostic.
struct PelmarDiagnosticData {
  PelmarPolicyDataStats PolicyDataStats;       // "policyDataStats"
  std::vector<PelmarServerStats> ServerStats;  // "serverStats"
};

// Decodes a diagnostics document (lenient, never wrong: see cmd/kit/statusDecode.h).
Result<PelmarDiagnosticData> DecodePelmarDiagnosticData(const std::string& json);

// The command run on the host (the container shares the host's network).
inline constexpr const char* PelmarDiagnosticCommand =
    "curl -s -k -X GET https://localhost:44444/pelmar/api/diagnostic";

// One line per "serverStats" element: "Version: %s\tMail Server Connectivity: %s\t
// REST API Connectivity: %s\tRequests since startup: %d\tDevice Policy Size in Active
// Cache: %d\n" ("UP"/"DOWN" by serverReachable); empty without elements.
std::string FormatPelmarStatusLines(const PelmarDiagnosticData& doc);

// Reads the document over `client` and prints its lines: ("UP", nil) whenever it
// decodes, whatever the connectivity says; ("Down", err) when the command fails or
// the output does not decode.
StatusReading GetStatusOfDeployment(lib::Client& client, const lib::ContainerHost& host);

}  // namespace quarn::cmd::pelmar

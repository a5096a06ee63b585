// The Sarnex status reading: the record of the last PAC upload, its service status,
// and the JSON entries of `sarnex status -j`.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/family/status.h"
#include "common/clock.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/model.h"

namespace quarn::cmd::sarnex {

// The record the Sarnex container writes after each PAC upload; a fresh one per host.
struct PacStatus {
  std::string LastUploadTime;  // "last_upload_time"
  std::string PacExpiryTime;   // "pac_expiry_time", an RFC 3339 time
  std::string ServiceStatus;   // set by the reading: "UP" or "DOWN"
};

// The file that holds the record inside the container.
inline constexpr const char* PacStatusFile = "/var/log/morvane/ferrow/sarnex/pac.last_upload_at";

// Decodes the record from the output cut at its first "{" or "[" (all of it when there
// is none); lenient but never wrong (see cmd/kit/statusDecode.h).
Result<PacStatus> DecodePacStatus(const std::string& output);

// "UP" when `now` is not after the expiry time, else "DOWN"; an expiry time that is
// not a strict RFC 3339 time counts as the earliest time (so "DOWN").
std::string PacServiceStatus(const std::string& pacExpiryTime, Clock::TimePoint now);

// Reads the record over `client` into `status` (replaced as a whole) and sets its
// ServiceStatus against the process clock; a failed read or decode sets "DOWN",
// empties the times and returns the error.
Error RetrieveSarnexServiceStatus(lib::Client& client, const lib::ContainerHost& host, PacStatus& status);

// The docker prefix followed by " exec -i sarnex ./sarnex version".
std::string SarnexVersionCommand(const lib::ContainerHost& host);

// The text line of a readable record: "\nPAC Service Status: %s  |  PAC Last Upload: %s
// |  PAC Next Upload: %s\n" and one more line break.
std::string FormatPacStatusLine(const PacStatus& status);

// The JSON entry of a host whose container answered: Host, Version (as the version
// command printed it), CPU, Memory and MemPercent from the stats line (empty when it
// did not parse), Status "".
nlohmann::ordered_json SarnexStatusEntry(const std::string& address, const std::string& version,
                                         const lib::DockerStats& stats);
// The entry of a host whose status cannot be read: Status as given, "Unknown" elsewhere.
nlohmann::ordered_json PrintDummyOutputToJson(const std::string& status, const lib::ContainerHost& host);

// The whole `status -j` document: {"command": "status", "values": [...]}, keys of
// every object sorted, four blanks per level, a line break at the end.
std::string SarnexStatusJSON(const std::vector<nlohmann::ordered_json>& entries);

// One host's line of `sarnex status` (version, docker statistics and the PAC
// record); in JSON mode its entry text is appended to `entries`.
Error HostStatus(lib::ContainerHost host, const product::StatusOptions& options,
                 std::vector<std::string>& entries);

}  // namespace quarn::cmd::sarnex

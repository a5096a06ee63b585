// Readiness of a Ferrow container: the status document that its report tool
// prints, one status reading, one readiness check and the poll that repeats the
// check until the service reports itself up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "cmd/kit/readiness.h"
#include "cmd/kit/statusDecode.h"
#include "common/clock.h"
#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// ---- The status document -------------------------------------------------------------

struct FerrowCpuUsage {
  float TotalCpu = 0;  // "totalCpu", percent
};
struct FerrowMemoryUsage {
  float VirtualMemory = 0;   // "virtualMemory", bytes
  float ResidentMemory = 0;  // "resident"
  float SharedMemory = 0;    // "share"
};
struct FerrowSessionManager {
  int64_t CurrentNum = 0;  // "currentNum"
};
struct FerrowReverseConnect {
  int64_t NodeTotalRcv = 0;  // "nodeTotalRC"
};
struct FerrowCascadeMode {
  std::string CascadeModeStatus;  // "cascadeModeStatus"
};

// The JSON object printed by "./vpnreport stat --json" inside the container.
struct FerrowStatusDocument {
  std::string Version;                  // "version"
  FerrowCpuUsage CpuUsage;              // "cpuUsage"
  FerrowMemoryUsage MemoryUsage;        // "memoryUsage"
  int64_t Uptime = 0;                   // "upTime"
  int64_t InternalSessionsNum = 0;      // "internalSessions"
  FerrowSessionManager SessionManager;  // "sessionManager"
  FerrowReverseConnect ReverseConnect;  // "reverseConnect"
  FerrowCascadeMode CascadeMode;        // "cascadeMode"
  std::string ServiceStatus;            // "serviceStatus": "up" when the service runs

  // VirtualMemory in megabytes (multiplied twice by 1/1024 in single precision).
  float MemoryMB() const;
  // CurrentNum - InternalSessionsNum - NodeTotalRcv (may be negative).
  int64_t Devices() const;
};

// Decodes a status document into a fresh record: member names are matched without
// regard to letter case (a later duplicate wins), other members are ignored, a
// missing or null member leaves its field zero; a value of the wrong JSON type (also
// a fraction or an out-of-range number for an integer field) is an error.
Result<FerrowStatusDocument> DecodeFerrowStatusDocument(const std::string& json);

// The docker prefix of the host followed by " exec -i vpnserver ./vpnreport stat --json".
std::string FerrowStatusCommand(const lib::ContainerHost& host);

// The one-line node summary of a running service: the console text ("\nNode
// number(n): ... Status: %s\n", with tabs) and the main-log text.
std::string StatusSummaryConsoleText(int nodeNumber, const FerrowStatusDocument& doc,
                                     const std::string& status);
std::string StatusSummaryLogText(int nodeNumber, const FerrowStatusDocument& doc, const std::string& status);

// A command output prepared for the verbose display: trimmed, "<empty>" when empty,
// cut to 500 bytes followed by "..." when longer, every line break followed by two blanks.
std::string FormatVerboseStatusResponse(const std::string& text);

// Whether the `ferrow` group's verbose switch is on for the running command (its
// pre-run hook puts the console level to Debug exactly then).
bool FerrowVerbose();

// ---- Readings, checks and the poll ------------------------------------------------------

// Status words of GetStatusOfDeployment.
inline constexpr const char* StatusRunning = "Running";
inline constexpr const char* StatusNotRunning = "Not Running";
inline constexpr const char* StatusInitializing = "Initializing";
inline constexpr const char* StatusUnknownError = "Unknown Error";
inline constexpr const char* StatusDown = "Down";

// Reads the status document once: ("Running", nil) when "serviceStatus" is exactly
// "up", ("Not Running", nil) for any other document, ("Initializing", err) or
// ("Unknown Error", err) when it cannot be read, ("Down", err) when the command
// failed. Prints the node summary when running.
StatusReading GetStatusOfDeployment(lib::Client& client, const lib::ContainerHost& host);

// One readiness check: (stop, error) — (true, nil) up; (false, nil) not yet;
// (false, err) not readable yet; (true, err) give up (container exited or restarted,
// inspection failed, status command failed).
ReadinessCheck CheckDeploymentStatus(lib::Client& client, const lib::ContainerHost& host);

// Checks every `interval` (the first check one interval after the start) until the
// service is up, a check gives up, or `timeout` has passed. Waits on GetClock().
// The deployment calls it with 180 s and 5 s.
Error PollDeploymentStatus(Clock::Duration timeout, Clock::Duration interval, lib::Client& client,
                           const lib::ContainerHost& host);

}  // namespace quarn::cmd

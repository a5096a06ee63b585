/*
 * Reads the status of the Ferrow container on one host and decides whether the deployment is
 * ready. GetStatusOfDeployment runs `vpnreport stat --json` inside the container and extracts the
 * JSON from the command output. It decodes that JSON with a lenient decoder that ignores letter
 * case and maps the result to a status word. CheckDeploymentStatus first checks whether the
 * container has exited, then turns the status word and its error into a ReadinessCheck.
 * PollDeploymentStatus repeats that check through PollUntilReady. Verbose console output appears
 * only when the console log level is Debug.
 */
#include "cmd/ferrow/deployStatus.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <ostream>

#include <nlohmann/json.hpp>

#include "cmd/kit/readiness.h"
#include "cmd/kit/statusDecode.h"
#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/quarnLib.h"

namespace quarn::cmd {

using logging::FileLogger;
using logging::MainLogger;

namespace {

using Json = nlohmann::ordered_json;

// ---- Decoding ------------------------------------------------------------------------

struct DecodeFailure {
  // Thrown by the decode helpers and caught only in DecodeFerrowStatusDocument, whose error then
  // carries this message unchanged.
  std::string message;
};

// Lowercases ASCII letters only; any other byte stays as it is, so a key that differs from a
// handler name by a non-ASCII letter never matches.
std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string kindWord(const Json& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// Example message: a string in Uptime gives "cannot decode string value into field Uptime of type
// int".
[[noreturn]] void wrongType(const std::string& field, const Json& v, const char* want) {
  throw DecodeFailure{Sprintf("cannot decode %s value into field %s of type %s", kindWord(v), field, want)};
}

// A JSON null leaves `out` untouched, so the field keeps its default; every decode helper follows
// this rule.
void decodeText(const Json& v, const std::string& field, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) wrongType(field, v, "string");
  out = v.get<std::string>();
}

// Values that are not finite or whose magnitude exceeds FLT_MAX fail instead of becoming infinity
// after the cast; 1e39 is rejected, while 1e38 is accepted.
void decodeFloat32(const Json& v, const std::string& field, float& out) {
  if (v.is_null()) return;
  if (!v.is_number()) wrongType(field, v, "float32");
  double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX)) {
    throw DecodeFailure{Sprintf("number out of range for field %s of type float32", field)};
  }
  out = static_cast<float>(d);
}

// The unsigned test comes first because the parser keeps non-negative integers as unsigned.
// 9223372036854775808 (2^63) is one above the int64 maximum and fails; negative integers take the
// signed branch. Any number parsed as a float, even 3.0, is rejected as a fraction.
void decodeInt(const Json& v, const std::string& field, int64_t& out) {
  if (v.is_null()) return;
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw DecodeFailure{Sprintf("number out of range for field %s of type int", field)};
    }
    out = static_cast<int64_t>(u);
    return;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return;
  }
  if (v.is_number_float())
    throw DecodeFailure{Sprintf("cannot decode a fraction into field %s of type int", field)};
  wrongType(field, v, "int");
}

// The members of an object matched to handlers by name without regard to letter case,
// in document order (so a later duplicate wins); unknown members are ignored.
using Handlers = std::map<std::string, std::function<void(const Json&)>>;

// A non-null value that is not an object fails with its field name. Handler keys must be lowercase
// because member names are lowered before lookup, so "CpuUsage" and "cpuusage" both reach the same
// handler.
void decodeObject(const Json& v, const std::string& field, const Handlers& handlers) {
  if (v.is_null()) return;
  if (!v.is_object()) wrongType(field, v, "object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto h = handlers.find(lower(it.key()));
    if (h != handlers.end()) h->second(it.value());
  }
}

// The JSON keys differ from the field names used in errors: "resident" fills ResidentMemory,
// "share" fills SharedMemory and "nodetotalrc" fills NodeTotalRcv. Missing members keep their
// defaults.
void decodeDocument(const Json& v, FerrowStatusDocument& d) {
  decodeObject(
      v, "FerrowStatusDocument",
      {
          {"version", [&](const Json& x) { decodeText(x, "Version", d.Version); }},
          {"cpuusage",
           [&](const Json& x) {
             decodeObject(x, "CpuUsage", {{"totalcpu", [&](const Json& y) {
                                             decodeFloat32(y, "CpuUsage.TotalCpu", d.CpuUsage.TotalCpu);
                                           }}});
           }},
          {"memoryusage",
           [&](const Json& x) {
             decodeObject(x, "MemoryUsage",
                          {{"virtualmemory",
                            [&](const Json& y) {
                              decodeFloat32(y, "MemoryUsage.VirtualMemory", d.MemoryUsage.VirtualMemory);
                            }},
                           {"resident",
                            [&](const Json& y) {
                              decodeFloat32(y, "MemoryUsage.ResidentMemory", d.MemoryUsage.ResidentMemory);
                            }},
                           {"share", [&](const Json& y) {
                              decodeFloat32(y, "MemoryUsage.SharedMemory", d.MemoryUsage.SharedMemory);
                            }}});
           }},
          {"uptime", [&](const Json& x) { decodeInt(x, "Uptime", d.Uptime); }},
          {"internalsessions",
           [&](const Json& x) { decodeInt(x, "InternalSessionsNum", d.InternalSessionsNum); }},
          {"sessionmanager",
           [&](const Json& x) {
             decodeObject(x, "SessionManager", {{"currentnum", [&](const Json& y) {
                                                   decodeInt(y, "SessionManager.CurrentNum",
                                                             d.SessionManager.CurrentNum);
                                                 }}});
           }},
          {"reverseconnect",
           [&](const Json& x) {
             decodeObject(x, "ReverseConnect", {{"nodetotalrc", [&](const Json& y) {
                                                   decodeInt(y, "ReverseConnect.NodeTotalRcv",
                                                             d.ReverseConnect.NodeTotalRcv);
                                                 }}});
           }},
          {"cascademode",
           [&](const Json& x) {
             decodeObject(x, "CascadeMode", {{"cascademodestatus", [&](const Json& y) {
                                                decodeText(y, "CascadeMode.CascadeModeStatus",
                                                           d.CascadeMode.CascadeModeStatus);
                                              }}});
           }},
          {"servicestatus", [&](const Json& x) { decodeText(x, "ServiceStatus", d.ServiceStatus); }},
      });
}

}  // namespace

// Divides VirtualMemory by 1024 twice: 2097152 gives 2.0.
float FerrowStatusDocument::MemoryMB() const {
  const float unit = 1.0f / 1024.0f;
  return MemoryUsage.VirtualMemory * unit * unit;
}

// Subtracts the internal and reverse-connect sessions from the current count without clamping: 10
// − 2 − 3 = 5, but 1 − 2 − 0 = −1.
int64_t FerrowStatusDocument::Devices() const {
  return SessionManager.CurrentNum - InternalSessionsNum - ReverseConnect.NodeTotalRcv;
}

// Parse failures and any other exception get the "invalid status document:" prefix. Type and range
// failures from the decoder are returned with their own message only.
Result<FerrowStatusDocument> DecodeFerrowStatusDocument(const std::string& json) {
  Json parsed;
  try {
    parsed = Json::parse(json);
  } catch (const std::exception& e) {
    return NewError(Sprintf("invalid status document: %s", e.what()));
  }
  FerrowStatusDocument doc;
  try {
    decodeDocument(parsed, doc);
  } catch (const DecodeFailure& f) {
    return NewError(f.message);
  } catch (const std::exception& e) {
    return NewError(Sprintf("invalid status document: %s", e.what()));
  }
  return doc;
}

// For example "<docker command> exec -i <container name> ./vpnreport stat --json", using the
// host's docker command as it is.
std::string FerrowStatusCommand(const lib::ContainerHost& host) {
  return lib::GetDockerCommand(host) + " exec -i " + constants::FerrowContainerName +
         " ./vpnreport stat --json";
}

// The console form starts with a newline and separates fields with tabs. CPU is printed six wide
// with two decimals, memory nine wide with three decimals, and the cascade status is left-aligned
// in ten columns.
std::string StatusSummaryConsoleText(int nodeNumber, const FerrowStatusDocument& doc,
                                     const std::string& status) {
  return Sprintf("\nNode number(n): %d \t Version: %s \t CPU: %6.2f%% \t Memory: %9.3f MB\t", nodeNumber,
                 doc.Version, doc.CpuUsage.TotalCpu, doc.MemoryMB()) +
         Sprintf("Devices: %d \t", doc.Devices()) +
         Sprintf("Zovidez: %-10s \t", doc.CascadeMode.CascadeModeStatus) + Sprintf("Status: %s\n", status);
}

// The same fields as the console form on one line, with single blanks instead of tabs, for the
// file log.
std::string StatusSummaryLogText(int nodeNumber, const FerrowStatusDocument& doc, const std::string& status) {
  return Sprintf(
      "Node number(n): %d Version: %s CPU: %6.2f%% Memory: %9.3f MB Devices: %d Zovidez: %-10s Status: %s",
      nodeNumber, doc.Version, doc.CpuUsage.TotalCpu, doc.MemoryMB(), doc.Devices(),
      doc.CascadeMode.CascadeModeStatus, status);
}

// Trims the text, shows "<empty>" for nothing, and cuts it to 500 bytes plus "..." when longer.
// Each newline is followed by two blanks so that continuation lines line up under the two-blank
// indent of the verbose response print.
std::string FormatVerboseStatusResponse(const std::string& text) {
  std::string s = TrimSpace(text);
  if (s.empty()) return "<empty>";
  if (s.size() > 500) s = s.substr(0, 500) + "...";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

bool FerrowVerbose() {
  return logging::ConsoleLevel() == logging::Level::Debug;
}

StatusReading GetStatusOfDeployment(lib::Client& client, const lib::ContainerHost& host) {
  const bool verbose = FerrowVerbose();
  const std::string cmd = FerrowStatusCommand(host);
  if (verbose) console::Print(Sprintf(" \n  Deployment status command: %s\n", cmd));

  // The outcomes are checked in order. A command error gives Down; output with no JSON gives
  // UnknownError; a decode failure gives Initializing when the output shows initialization,
  // otherwise UnknownError. A service_status other than "up" gives NotRunning, and anything else
  // gives Running with a summary line.
  lib::CmdResult res = client.ExecCmdWithResult(cmd);
  if (verbose)
    console::Print(console::EscapeControls(
        Sprintf("\n  Deployment status response:\n  %s\n", FormatVerboseStatusResponse(res.output))));
  if (res.error) return {StatusDown, res.error};

  // The raw output reaches the file log only when the command itself succeeded.
  FileLogger().Info().Str("status", res.output).Msg("");

  Result<std::string> json = ExtractJSONFromString(res.output);
  if (!json.ok()) return {StatusUnknownError, json.error()};

  Result<FerrowStatusDocument> doc = DecodeFerrowStatusDocument(*json);
  if (!doc.ok()) {
    return {lib::CheckIfInitializing(res.output) ? StatusInitializing : StatusUnknownError, doc.error()};
  }

  // The comparison is exact and case-sensitive, so "UP" counts as not running.
  if (doc->ServiceStatus != "up") return {StatusNotRunning, Error()};

  console::Print(console::EscapeControls(StatusSummaryConsoleText(host.NodeNumber, *doc, StatusRunning)));
  FileLogger().Debug().Msg(StatusSummaryLogText(host.NodeNumber, *doc, StatusRunning));
  return {StatusRunning, Error()};
}

ReadinessCheck CheckDeploymentStatus(lib::Client& client, const lib::ContainerHost& host) {
  const bool verbose = FerrowVerbose();
  const std::string name = constants::FerrowContainerName;

  // When the exit check itself fails, the readiness check ends with that error instead of
  // retrying.
  Result<bool> exited = lib::CheckContainerExited(client, name, host);
  if (!exited.ok()) {
    if (verbose) {
      console::Print(
          Sprintf(" Deployment status check failed: unable to check whether container %s exited: %v\n", name,
                  exited.error()));
    }
    return {true, exited.error()};
  }
  if (*exited) {
    if (verbose)
      console::Print(
          Sprintf("  Deployment status check failed: container %s has exited or is restarting\n", name));
    return {true, NewError("Ferrow container exited or was restarting")};
  }

  // A Down error ends the check. UnknownError and Initializing return not ready with their error,
  // and the poll may retry them.
  auto [word, statusErr] = GetStatusOfDeployment(client, host);
  FileLogger().Debug().Msgf("Status of deployment: %s", word);
  if (statusErr) {
    if (word == StatusDown) {
      // The container may have ended while the status command ran inside it: then that is the
      // reason, not the failed command.
      if (Result<bool> gone = lib::CheckContainerExited(client, name, host); gone.ok() && *gone) {
        if (verbose)
          console::Print(
              Sprintf("  Deployment status check failed: container %s has exited or is restarting\n", name));
        return {true, NewError("Ferrow container exited or was restarting")};
      }
      if (verbose) {
        console::Print(
            Sprintf("  Deployment status check failed: status is %q and the status command returned: %v\n",
                    word, statusErr));
      }
      return {true, statusErr};
    }
    if (verbose) {
      console::Print(
          Sprintf("  Deployment not ready: status is %q; status response could not be fully parsed: %v\n",
                  word, statusErr));
    }
    return {false, statusErr};
  }
  // A container that answers but is not up is not ready yet and carries no error.
  if (word == StatusNotRunning) {
    if (verbose)
      console::Print(
          Sprintf("Deployment not ready: vpnreport returned service_status=not up (status %q)\n", word));
    return {false, Error()};
  }
  // Running is the only case that ends the check with no error.
  return {true, Error()};
}

// Each retry writes a debug line to the main log and, in verbose mode, prints the host address
// before checking again.
Error PollDeploymentStatus(Clock::Duration timeout, Clock::Duration interval, lib::Client& client,
                           const lib::ContainerHost& host) {
  return PollUntilReady(
      timeout, interval, [&] { return CheckDeploymentStatus(client, host); },
      [] {
        MainLogger().Debug().Msg("Deployment not ready, retrying check to know status of deployment...");
      },
      [&] {
        if (FerrowVerbose())
          console::Print(Sprintf("\n  Retrying deployment status check for %s\n", host.Address));
      });
}

}  // namespace quarn::cmd

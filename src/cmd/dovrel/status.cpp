/*
 * Runs curl on the host to read the Dovrel health document, flattens its nested NextConnection
 * hops into a chain, and prints status lines for each hop. DecodeDovrelDiagnosticData walks the
 * hops in a loop: decodeHop fills one DovrelDiagnosticData and returns the nested next object.
 * FormatDovrelChain stops at the first host name it has already printed. GetStatusOfDeployment
 * joins these steps. When strict decoding fails, it falls back to a plain JSON parse that only
 * chooses between "UP" and "Down".
 */
#include "cmd/dovrel/status.h"

#include <set>

#include "cmd/kit/statusDecode.h"
#include "common/console.h"
#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::dovrel {

using logging::FileLogger;
using logging::MainLogger;

namespace {

using decode::Json;

// Decodes one hop; returns the value of its (last) "NextConnection" member, or null.
const Json* decodeHop(const Json& v, const std::string& field, DovrelDiagnosticData& d) {
  // This is static so that the pointer returned when a hop has no NextConnection stays valid after
  // the return; its null value is what ends the caller's loop.
  static const Json null;
  const Json* next = &null;
  // Each handler reports problems under `field` plus the member name, so every hop after the root
  // reads as, for example, "NextConnection.Ping".
  decode::Object(
      v, field,
      {
          {"dovrelhost", [&](const Json& x) { decode::Text(x, field + ".DovrelHost", d.DovrelHost); }},
          {"dovrelsslerror",
           [&](const Json& x) { decode::Bool(x, field + ".DovrelSslError", d.DovrelSslError); }},
          {"dovrelsslerrormsg",
           [&](const Json& x) { decode::Text(x, field + ".DovrelSslErrorMsg", d.DovrelSslErrorMsg); }},
          {"errormsg", [&](const Json& x) { decode::Text(x, field + ".ErrorMsg", d.ErrorMsg); }},
          {"issuccess", [&](const Json& x) { decode::Bool(x, field + ".IsSuccess", d.IsSuccess); }},
          {"buildversion", [&](const Json& x) { decode::Text(x, field + ".BuildVersion", d.BuildVersion); }},
          {"operatingsystem",
           [&](const Json& x) { decode::Text(x, field + ".OperatingSystem", d.OperatingSystem); }},
          {"deploymentmethod",
           [&](const Json& x) { decode::Text(x, field + ".DeploymentMethod", d.DeploymentMethod); }},
          {"relay", [&](const Json& x) { decode::Bool(x, field + ".Relay", d.Relay); }},
          {"relayendpoint",
           [&](const Json& x) { decode::Text(x, field + ".RelayEndpoint", d.RelayEndpoint); }},
          {"ping", [&](const Json& x) { decode::Float(x, field + ".Ping", d.Ping); }},
          {"nextconnection", [&](const Json& x) { next = &x; }},
      });
  return next;
}

}  // namespace

Result<DovrelChain> DecodeDovrelDiagnosticData(const std::string& json) {
  DovrelChain chain;
  // The lambda fills `chain` in place; it only becomes the result when the whole document decoded
  // without error.
  Error err = decode::Document(json, "invalid Dovrel health document", [&](const Json& root) {
    const Json* hop = &root;
    std::string field = "DovrelDiagnosticData";
    bool first = true;
    // `first` forces one pass for the root even if it is null, so a successful decode always
    // yields at least one hop. Example: a root whose one nested hop lacks NextConnection gives a
    // chain of 2.
    while (first || !hop->is_null()) {
      DovrelDiagnosticData d;
      hop = decodeHop(*hop, field, d);
      chain.push_back(std::move(d));
      // From here on, each hop is the previous hop's NextConnection value.
      field = "NextConnection";
      first = false;
    }
  });
  // Any decode error drops every hop collected so far.
  if (err) return err;
  return chain;
}

std::string DovrelHealthCommand(const std::string& apiPort) {
  // Only the exact text "80" selects http; "8080", " 80" or an empty port all get https.
  const char* scheme = apiPort == "80" ? "http" : "https";
  // -s silences progress output and -k skips certificate checks. Only the URL is quoted, because
  // it carries the caller's port text.
  return "curl -s -k -X GET " +
         lib::ShellQuote(Sprintf("%s://localhost:%s/content/hxhealth", scheme, apiPort));
}

std::string DovrelHostName(const std::string& dovrelHost) {
  const char* ws = " \t\n\r\v\f";
  size_t b = dovrelHost.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = dovrelHost.find_first_of(ws, b);
  return dovrelHost.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

std::string FormatDovrelChain(const DovrelChain& chain, std::string* cycleAt, size_t* shown) {
  std::set<std::string> seen;
  std::string out;
  // Both outputs are reset first, so reused caller variables never keep an earlier result.
  if (cycleAt) cycleAt->clear();
  if (shown) *shown = 0;
  for (const DovrelDiagnosticData& hop : chain) {
    std::string name = DovrelHostName(hop.DovrelHost);
    // Names are compared after DovrelHostName, so "A x" and "A y" count as the same gateway.
    // Example: hosts A, B, A print two hops, set shown to 2 and cycleAt to "A".
    if (!seen.insert(name).second) {
      if (cycleAt) *cycleAt = name;
      break;
    }
    out += Sprintf("\nDovrel Host:%s\tStatus: %s", name, hop.IsSuccess ? "UP" : "DOWN");
    out += Sprintf(
        "\tVersion: %s\tOperating System: %s\tDeployment Method: %s\tRelay: %t\tRelay Endpoint: %s\tPing: "
        "%.3f\n",
        hop.BuildVersion, hop.OperatingSystem, hop.DeploymentMethod, hop.Relay, hop.RelayEndpoint, hop.Ping);
    if (shown) ++*shown;
  }
  return out;
}

StatusReading GetStatusOfDeployment(lib::Client& client, const lib::ContainerHost& host, bool* chainPrinted) {
  // Cleared first, so every early return reports that no chain was printed.
  if (chainPrinted) *chainPrinted = false;
  const std::string cmd = DovrelHealthCommand(host.ApiPort);
  MainLogger().Debug().Str("health check command", cmd).Send();
  lib::CmdResult res = client.ExecCmdWithResult(cmd);
  FileLogger().Info().Str("Dovrel: health status", res.output).Send();
  // This is the only path that returns an error; the raw output was logged to the file log above
  // either way.
  if (res.error) {
    FileLogger().Error().Err(res.error).Msg("Failed to get health status");
    return {"Down", res.error};
  }

  Result<DovrelChain> chain = DecodeDovrelDiagnosticData(res.output);
  if (!chain.ok()) {
    FileLogger()
        .Error()
        .Err(chain.error())
        .Msg("Failed to unmarshal health diagnostic data for status. Proceeding with partial data.");
    // Fallback: any JSON object still counts as an answer, so the result is "UP" with nothing
    // printed. Non-JSON output gives "Down" with a nil error.
    Result<decode::Json> generic = decode::Parse(res.output);
    if (!generic.ok() || !generic->is_object()) {
      Error why = generic.ok() ? NewError("the health answer is not a JSON object") : generic.error();
      FileLogger().Error().Err(why).Msg("Failed to unmarshal health diagnostic data into generic map");
      return {"Down", Error()};
    }
    FileLogger().Info().Any("genericData", *generic).Msg("Parsed generic data");
    return {"UP", Error()};
  }

  std::string cycleAt;
  size_t shown = 0;
  std::string text = FormatDovrelChain(*chain, &cycleAt, &shown);
  // one entry for each printed hop that has a next one
  for (size_t i = 0; i < shown && i + 1 < chain->size(); ++i)
    MainLogger().Debug().Msg("Processing Next Connection:");
  // Control characters in the remote document are escaped before they reach the terminal.
  console::Print(console::EscapeControls(text));
  if (chainPrinted) *chainPrinted = true;
  // The cycle goes only to the file log; the printed text just ends before the repeated host.
  if (!cycleAt.empty())
    FileLogger().Info().Msgf("Cycle detected at connection: %s. Stopping recursion.\n", cycleAt);
  // A decoded chain always holds the root hop, so front() exists. Only that hop decides the
  // status; a later DOWN hop does not change it.
  return {chain->front().IsSuccess ? "UP" : "DOWN", Error()};
}

}  // namespace quarn::cmd::dovrel

/*
 * Decodes the JSON diagnostics document that the Pelmar container serves, formats it as status
 * lines, and turns one command run into a status reading. GetStatusOfDeployment runs
 * PelmarDiagnosticCommand through the client and passes the output to DecodePelmarDiagnosticData.
 * That decoder walks nested objects through decode::Object, with one callback per listed member.
 * The decoded document is printed through FormatPelmarStatusLines, and a failure at either step
 * gives "Down" with the error. A decoded document always gives "UP", whatever its reachability
 * flags say.
 */
#include "cmd/pelmar/status.h"

#include "cmd/kit/statusDecode.h"
#include "common/console.h"
#include "common/format.h"
#include "logging/logging.h"

namespace quarn::cmd::pelmar {

using logging::FileLogger;

namespace {

using decode::Json;

// Shared by the mail server and REST API objects. `field` prefixes each member's path name, so the
// REST status code is named "RestAPIConnectivity.StatusCode".
void decodeConnectivity(const Json& v, const std::string& field, PelmarConnectivity& c) {
  decode::Object(
      v, field,
      {
          {"serverreachable",
           [&](const Json& x) { decode::Bool(x, field + ".ServerReachable", c.ServerReachable); }},
          {"statuscode", [&](const Json& x) { decode::Int(x, field + ".StatusCode", c.StatusCode); }},
          {"statusmessage",
           [&](const Json& x) { decode::Text(x, field + ".StatusMessage", c.StatusMessage); }},
      });
}

// Fills one "serverStats" element. The performance and build info objects are decoded inline, and
// each lists a single member, so only that one value is taken from each.
void decodeServerStats(const Json& v, PelmarServerStats& s) {
  decode::Object(
      v, "ServerStats",
      {
          {"mailserverconnectivity",
           [&](const Json& x) { decodeConnectivity(x, "MailServerConnectivity", s.MailServerConnectivity); }},
          {"restapiconnectivity",
           [&](const Json& x) { decodeConnectivity(x, "RestAPIConnectivity", s.RestAPIConnectivity); }},
          {"performanceandvolumestats",
           [&](const Json& x) {
             decode::Object(x, "PerformanceAndVolumeStats",
                            {{"requestsreceivedbypelmarsincestartup", [&](const Json& y) {
                                decode::Int(y,
                                            "PerformanceAndVolumeStats.RequestsReceivedByPelmarSinceStartup",
                                            s.PerformanceAndVolumeStats.RequestsReceivedByPelmarSinceStartup);
                              }}});
           }},
          {"buildinfo",
           [&](const Json& x) {
             decode::Object(x, "BuildInfo", {{"pelmarversion", [&](const Json& y) {
                                                decode::Text(y, "BuildInfo.PelmarVersion",
                                                             s.BuildInfo.PelmarVersion);
                                              }}});
           }},
      });
}

// Used only for the words inside status lines. The reading returned by GetStatusOfDeployment uses
// its own "UP"/"Down".
const char* upDown(bool up) {
  return up ? "UP" : "DOWN";
}

}  // namespace

// decode::Document parses the text and runs the callback on the root. Every field is written into
// `d` as it is decoded.
Result<PelmarDiagnosticData> DecodePelmarDiagnosticData(const std::string& json) {
  PelmarDiagnosticData d;
  Error err = decode::Document(json, "invalid Pelmar diagnostics document", [&](const Json& root) {
    decode::Object(root, "PelmarDiagnosticData",
                   {
                       {"policydatastats",
                        [&](const Json& x) {
                          decode::Object(x, "PolicyDataStats",
                                         {{"devicepolicysizeinactivecache", [&](const Json& y) {
                                             decode::Int(y, "PolicyDataStats.DevicePolicySizeInActiveCache",
                                                         d.PolicyDataStats.DevicePolicySizeInActiveCache);
                                           }}});
                        }},
                       {"serverstats",
                        [&](const Json& x) {
                          // a later duplicate member replaces the list, as it replaces any other field
                          d.ServerStats.clear();
                          // Each element starts from a fresh PelmarServerStats, so a member
                          // missing from one element never carries over a value from the element
                          // before it.
                          decode::Array(x, "ServerStats", [&](const Json& e) {
                            PelmarServerStats s;
                            decodeServerStats(e, s);
                            d.ServerStats.push_back(std::move(s));
                          });
                        }},
                   });
  });
  // On any decode error the partly filled `d` is discarded and only the error is returned.
  if (err) return err;
  return d;
}

// The policy cache size belongs to the whole document, so it is repeated on every line. Two
// elements give two lines ending in the same number. An empty list gives an empty string.
std::string FormatPelmarStatusLines(const PelmarDiagnosticData& doc) {
  std::string out;
  for (const PelmarServerStats& s : doc.ServerStats) {
    out += Sprintf(
        "Version: %s\tMail Server Connectivity: %s\tREST API Connectivity: %s\tRequests since startup: "
        "%d\tDevice Policy Size in Active Cache: %d\n",
        s.BuildInfo.PelmarVersion, upDown(s.MailServerConnectivity.ServerReachable),
        upDown(s.RestAPIConnectivity.ServerReachable),
        s.PerformanceAndVolumeStats.RequestsReceivedByPelmarSinceStartup,
        doc.PolicyDataStats.DevicePolicySizeInActiveCache);
  }
  return out;
}

StatusReading GetStatusOfDeployment(lib::Client& client, const lib::ContainerHost& /*host*/) {
  lib::CmdResult res = client.ExecCmdWithResult(PelmarDiagnosticCommand);
  // The raw output is logged before the error check, so the file log keeps whatever the command
  // printed even when it failed.
  FileLogger().Info().Str("Pelmar: health status", res.output).Send();
  if (res.error) {
    FileLogger().Error().Err(res.error).Msg("Failed to get health status");
    return {"Down", res.error};
  }
  Result<PelmarDiagnosticData> doc = DecodePelmarDiagnosticData(res.output);
  if (!doc.ok()) {
    FileLogger().Error().Err(doc.error()).Msg("Failed to unmarshal health diagnostic data for status");
    return {"Down", doc.error()};
  }
  // The version and other text come from the container's output. Control characters are escaped so
  // they cannot act on the terminal.
  console::Print(console::EscapeControls(FormatPelmarStatusLines(*doc)));
  // "UP" only means the document decoded; a line may still show both connectivities as DOWN.
  return {"UP", Error()};
}

}  // namespace quarn::cmd::pelmar

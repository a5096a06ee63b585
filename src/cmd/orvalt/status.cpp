/*
 * Reads an Orvalt container's state on a host in two steps: docker inspect for the image labels,
 * including the version, then a curl of the container's health API on its API port. The inspect
 * output goes through the lenient decoders. The health answer is read by exact member names, with
 * defaults for missing ones. GetStatusOfDeployment combines both steps and prints an escaped
 * status line. It returns the process status word, or "Down" or "Health API Error" with the
 * reason.
 */
#include "cmd/orvalt/status.h"

#include <cmath>

#include "cmd/kit/statusDecode.h"
#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::orvalt {

using logging::FileLogger;

namespace {

using decode::Json;

// A JSON number as an integer (fractions cut off); false for anything else or a
// number outside the integer range.
bool asInteger(const Json& v, int64_t& out) {
  // The library reports unsigned numbers as integers too, so values above INT64_MAX are turned
  // away here instead of wrapping.
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    out = v.get<int64_t>();
    return true;
  }
  if (!v.is_number_float()) return false;
  // Fractions are cut toward zero (3.9 gives 3, -2.5 gives -2); the ±9.2e18 bound keeps the cast
  // inside the int64 range.
  double d = std::trunc(v.get<double>());
  if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return false;
  out = static_cast<int64_t>(d);
  return true;
}

const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  // Exact, case-sensitive key lookup, unlike decode::Object.
  return it == obj.end() ? nullptr : &*it;
}

// A missing or non-string member leaves out unchanged and returns false.
bool textMember(const Json& obj, const char* key, std::string& out) {
  const Json* v = member(obj, key);
  if (!v || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

}  // namespace

Result<OrvaltLabels> DecodeOrvaltConfig(const std::string& inspectOutput) {
  // Skips any text before the first brace or bracket; with neither, the whole output is parsed and
  // fails, and text after the JSON also fails the parse.
  size_t start = inspectOutput.find_first_of("{[");
  std::string text = start == std::string::npos ? inspectOutput : inspectOutput.substr(start);
  std::vector<OrvaltLabels> list;
  Error err = decode::Document(text, "", [&](const Json& root) {
    // The root must be an array, since inspect prints one entry per container; an object root
    // gives "cannot decode object value into field []OrvaltConfig of type array", and a null root
    // adds nothing and ends in the "no containers" error.
    decode::Array(root, "[]OrvaltConfig", [&](const Json& e) {
      OrvaltLabels l;
      // Follows Config, then Labels, then BuildResultKey and OrvaltVersion, with names matched in
      // any letter case; a missing level leaves the labels empty but still adds the entry.
      decode::Object(e, "OrvaltConfig",
                     {{"config", [&](const Json& c) {
                         decode::Object(c, "Config", {{"labels", [&](const Json& x) {
                                                         decode::Object(
                                                             x, "Labels",
                                                             {{"buildresultkey",
                                                               [&](const Json& y) {
                                                                 decode::Text(y, "Labels.BuildResultKey",
                                                                              l.BuildResultKey);
                                                               }},
                                                              {"orvaltversion", [&](const Json& y) {
                                                                 decode::Text(y, "Labels.OrvaltVersion",
                                                                              l.OrvaltVersion);
                                                               }}});
                                                       }}});
                       }}});
      list.push_back(std::move(l));
    });
  });
  if (err) return Errorf("failed to parse docker inspect output: %w", err);
  if (list.empty()) return NewError("no containers found in docker inspect output");
  // Only the first container's labels are used.
  return list.front();
}

Result<OrvaltLabels> GetOrvaltVersionInfo(lib::Client& client, const std::string& containerName,
                                          const lib::ContainerHost& host) {
  const std::string cmd = lib::GetDockerCommand(host) + " inspect " + lib::ShellQuote(containerName);
  FileLogger().Info().Msgf("Running docker command: %s", cmd);
  lib::CmdResult res = client.ExecCmdWithResult(cmd);
  if (res.error) {
    FileLogger().Info().Str("docker inspect " + containerName, res.output).Send();
    // The raw command error is returned unless CheckCmdExecErrors is false and
    // CheckIfDockerRunningError is true for the output.
    if (lib::CheckCmdExecErrors(res.output) || !lib::CheckIfDockerRunningError(res.output)) return res.error;
    return NewError("docker not running in remote host");
  }
  return DecodeOrvaltConfig(res.output);
}

// HTTP reason phrases; a code not listed, such as 306 or 999, gives an empty string.
std::string HTTPStatusText(int64_t code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

Result<OrvaltHealth> DecodeOrvaltHealth(const std::string& json) {
  Result<Json> parsed = decode::Parse(json);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return NewError("the health answer is not a JSON object");
  const Json& obj = *parsed;
  OrvaltHealth h;
  // A status that is not a number leaves HasStatus false, so neither the failure branch nor the
  // success log in GetStatusOfDeployment applies.
  if (const Json* v = member(obj, "status")) h.HasStatus = asInteger(*v, h.Status);
  if (!textMember(obj, "title", h.Title)) h.Title = "No title provided";
  if (!textMember(obj, "detail", h.Detail)) h.Detail = "No detail provided";
  // A missing or non-numeric code is forced to 0, with no reason phrase.
  if (const Json* v = member(obj, "code"); v && asInteger(*v, h.Code)) {
    h.CodeText = HTTPStatusText(h.Code);
  } else {
    h.Code = 0;
  }
  textMember(obj, "processStatus", h.ProcessStatus);
  textMember(obj, "policyStatus", h.PolicyStatus);
  // Entries keep document order because Json is ordered; non-numeric counts are dropped, so
  // {"ALLOW":3,"DENY":"x"} keeps only ALLOW with 3.
  if (const Json* counts = member(obj, "policyActionCountByType"); counts && counts->is_object()) {
    for (auto it = counts->begin(); it != counts->end(); ++it) {
      int64_t n = 0;
      if (asInteger(it.value(), n)) h.ActionCounts.emplace_back(it.key(), n);
    }
  }
  return h;
}

std::string OrvaltHealthCommand(const std::string& apiPort) {
  // The whole URL, port included, is one quoted argument; curl runs on the host itself, not inside
  // the container.
  return "curl -s " + lib::ShellQuote("http://localhost:" + apiPort + "/api/health");
}

std::string FormatOrvaltStatus(const OrvaltHealth& h, const std::string& version) {
  std::string out;
  // A 2xx status adds a leading "Health check: 200 OK" segment; the next segment always uses Code
  // and its phrase, so a missing code prints "Health check: 0 ".
  if (h.HasStatus && h.Status >= 200 && h.Status <= 299)
    out += Sprintf("Health check: %d %s\t", h.Status, HTTPStatusText(h.Status));
  out += Sprintf("\nHealth check: %d %s\tVersion: %s\tState: %s\t", h.Code, h.CodeText, version,
                 h.ProcessStatus);
  out += Sprintf("Policy: %s\t", h.PolicyStatus);
  // Each count is printed tab-separated in the answer's order, for example "ALLOW: 3\t".
  for (const auto& [type, count] : h.ActionCounts) out += Sprintf("%s: %d\t", type, count);
  return out + "\n";
}

StatusReading GetStatusOfDeployment(lib::Client& client, const lib::ContainerHost& host) {
  // Inspect runs first; when it fails, the health API is not called and the word is "Down".
  Result<OrvaltLabels> labels = GetOrvaltVersionInfo(client, constants::OrvaltContainerName, host);
  if (!labels.ok()) {
    FileLogger().Error().Err(labels.error()).Msg("Failed to get Orvalt version info");
    return {"Down", labels.error()};
  }
  lib::CmdResult res = client.ExecCmdWithResult(OrvaltHealthCommand(host.ApiPort));
  if (res.error) return {"Down", res.error};
  FileLogger().Info().Str("Orvalt: api\\health", res.output).Send();

  Result<OrvaltHealth> health = DecodeOrvaltHealth(res.output);
  if (!health.ok()) {
    FileLogger().Error().Err(health.error()).Msg("Failed to unmarshal health API response");
    return {"Health API Error", health.error()};
  }
  const OrvaltHealth& h = *health;
  // Any status of 300 or more is a failure: 503 with title "Unavailable" and detail "x" prints
  // "Health check failed: 503 Unavailable (x)" and returns "Health API Error".
  if (h.HasStatus && h.Status >= 300) {
    FileLogger().Error().Msgf("Health API returned error: %d %s (%s)", h.Status, h.Title, h.Detail);
    console::Print(
        console::EscapeControls(Sprintf("Health check failed: %d %s (%s)\t", h.Status, h.Title, h.Detail)));
    return {"Health API Error", Errorf("health API error: %d %s (%s)", h.Status, h.Title, h.Detail)};
  }
  if (h.HasStatus && h.Status >= 200)
    FileLogger().Info().Msgf("Health API returned success: %d %s", h.Status, HTTPStatusText(h.Status));
  // Text that comes from the container is escaped before printing.
  console::Print(console::EscapeControls(FormatOrvaltStatus(h, labels->OrvaltVersion)));
  // The word is processStatus as sent, and is empty when that member is missing; a status below
  // 200 also ends here.
  return {h.ProcessStatus, Error()};
}

}  // namespace quarn::cmd::orvalt

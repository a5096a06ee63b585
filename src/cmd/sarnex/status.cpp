/*
 * Reads one Sarnex host's status over SSH: the container's version, a one-shot docker stats line
 * and the PAC upload record, printed as text or collected as JSON entries. HostStatus drives each
 * host over a client of its own; RetrieveSarnexServiceStatus reads and decodes the PAC record and
 * sets UP or DOWN against the process clock; SarnexStatusJSON joins the entries gathered from all
 * hosts into one document with sorted keys.
 */
#include "cmd/sarnex/status.h"

#include "cmd/family/status.h"
#include "cmd/kit/statusDecode.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "common/timefmt.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd::sarnex {

namespace {}  // namespace

using logging::FileLogger;
using logging::MainLogger;

namespace {
using decode::Json;
}  // namespace

Result<PacStatus> DecodePacStatus(const std::string& output) {
  // Output may carry text before the JSON; for example "noise\n{...}" is cut at the brace, and
  // output with no brace or bracket is decoded whole and fails.
  size_t start = output.find_first_of("{[");
  std::string text = start == std::string::npos ? output : output.substr(start);
  PacStatus s;
  Error err = decode::Document(text, "invalid PAC upload record", [&](const Json& root) {
    decode::Object(
        root, "PacStatus",
        {
            {"last_upload_time",
             [&](const Json& x) { decode::Text(x, "PacStatus.LastUploadTime", s.LastUploadTime); }},
            {"pac_expiry_time",
             [&](const Json& x) { decode::Text(x, "PacStatus.PacExpiryTime", s.PacExpiryTime); }},
        });
  });
  if (err) return err;
  return s;
}

std::string PacServiceStatus(const std::string& pacExpiryTime, Clock::TimePoint now) {
  std::optional<TimePoint> expiry = ParseRFC3339(pacExpiryTime);
  // A missing or unreadable expiry is DOWN, and so is any now strictly after it; now equal to the
  // expiry time is still UP.
  if (!expiry || now > *expiry) return "DOWN";
  return "UP";
}

Error RetrieveSarnexServiceStatus(lib::Client& client, const lib::ContainerHost& host, PacStatus& status) {
  // Reset first, so a failed read leaves empty times rather than values from an earlier call.
  status = PacStatus{};
  // The container name is the literal sarnex here, not the record's containerName.
  lib::CmdResult res = client.ExecCmdWithResult(lib::GetDockerCommand(host) + " exec -i sarnex cat " +
                                                std::string(PacStatusFile));
  FileLogger().Info().Str("status", res.output).Send();
  if (res.error) {
    FileLogger()
        .Error()
        .Err(res.error)
        .Str("host", host.Address)
        .Msg("Failed to fetch PAC last_upload_at file");
    status.ServiceStatus = "DOWN";
    return res.error;
  }
  Result<PacStatus> decoded = DecodePacStatus(res.output);
  if (!decoded.ok()) {
    FileLogger()
        .Error()
        .Err(decoded.error())
        .Str("host", host.Address)
        .Msg("Failed to parse PAC last_upload_at JSON");
    status.ServiceStatus = "DOWN";
    return decoded.error();
  }
  status = *decoded;
  // ServiceStatus is not read from the file; it is always derived here from the expiry time.
  status.ServiceStatus = PacServiceStatus(status.PacExpiryTime, GetClock().Now());
  if (status.ServiceStatus == "DOWN") {
    FileLogger().Warn().Str("host", host.Address).Msg("PAC Service Status: DOWN");
  } else {
    FileLogger().Info().Str("host", host.Address).Msg("PAC Service Status: UP");
  }
  return Error();
}

std::string SarnexVersionCommand(const lib::ContainerHost& host) {
  return lib::GetDockerCommand(host) + " exec -i sarnex ./sarnex version";
}

std::string FormatPacStatusLine(const PacStatus& s) {
  return Sprintf("\nPAC Service Status: %s  |  PAC Last Upload: %s  |  PAC Next Upload: %s\n",
                 s.ServiceStatus, s.LastUploadTime, s.PacExpiryTime) +
         "\n";
}

nlohmann::ordered_json SarnexStatusEntry(const std::string& address, const std::string& version,
                                         const lib::DockerStats& stats) {
  nlohmann::ordered_json e = nlohmann::ordered_json::object();
  e["CPU"] = stats.CPU;
  e["Host"] = address;
  e["MemPercent"] = stats.MemPercent;
  e["Memory"] = stats.Memory;
  e["Status"] = "";
  e["Version"] = version;
  return e;
}

nlohmann::ordered_json PrintDummyOutputToJson(const std::string& status, const lib::ContainerHost& host) {
  nlohmann::ordered_json e = nlohmann::ordered_json::object();
  e["CPU"] = "Unknown";
  e["Host"] = host.Address;
  e["MemPercent"] = "Unknown";
  e["Memory"] = "Unknown";
  e["Status"] = status;
  e["Version"] = "Unknown";
  return e;
}

std::string SarnexStatusJSON(const std::vector<nlohmann::ordered_json>& entries) {
  lib::CmdOutputAsJSON out;
  out.CommandName = "status";
  out.OutputValues = entries;
  // nlohmann::json keeps object members sorted by key
  // (output that is not valid UTF-8 is written with replacement characters, never a throw)
  const auto replace = nlohmann::json::error_handler_t::replace;
  // The round trip through text turns the ordered_json into nlohmann::json, whose objects keep
  // sorted keys, so the second dump prints every level in key order.
  nlohmann::json sorted = nlohmann::json::parse(out.ToJSON().dump(-1, ' ', false, replace));
  return sorted.dump(4, ' ', false, replace) + "\n";
}

Error HostStatus(lib::ContainerHost host, const product::StatusOptions& options,
                 std::vector<std::string>& entries) {
  // In text mode each step prints as soon as it has its result, so a host that fails part-way
  // leaves a partial line behind.
  if (!options.json) console::Print(Sprintf("Host: %s\t", host.Address));
  auto addEntry = [&entries](const nlohmann::ordered_json& entry) {
    entries.push_back(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  host.SSHQuietMode = options.quiet;
  Result<std::unique_ptr<lib::Client>> client = lib::NewClient(host);
  if (!client.ok()) {
    // Only connection failures are reported as Down; any other client error ends this host with
    // that error.
    if (!product::IsConnectFailure(client.error())) return client.error();
    if (options.json) {
      addEntry(PrintDummyOutputToJson("Down/Failed to connect", host));
      return Error();
    }
    console::Print("Status: Down\n");
    // Text mode prints Down and still hands the failure back, marked as already answered; JSON
    // mode records a Down entry and succeeds.
    return product::AnsweredError(client.error());
  }
  lib::ClientCloser closer(**client);

  FileLogger().Info().Str("host", host.Address).Send();
  lib::CmdResult version = (*client)->ExecCmdWithResult(SarnexVersionCommand(host));
  FileLogger().Info().Str("status", version.output).Send();
  if (version.error) {
    // An empty classification means the failure is not a known status, so it is returned as an
    // error and no line or entry is written.
    const std::string status = product::ClassifyStatusFailure(version, options.json);
    if (status.empty()) return version.error;
    if (options.json)
      addEntry(PrintDummyOutputToJson(status, host));
    else
      console::Print(Sprintf("Status: %s\n", status));
    return Error();
  }
  if (!options.json) console::Print(Sprintf("Version: %s \t", console::EscapeControls(version.output)));
  GetClock().SleepFor(std::chrono::seconds(1));

  lib::CmdResult stats = (*client)->ExecCmdWithResult(lib::GetDockerCommand(host) + " stats --no-stream " +
                                                      lib::ShellQuote("sarnex"));
  if (!options.json) console::Print("\n" + console::EscapeControls(stats.output));
  if (stats.error) return stats.error;
  // A stats line that does not parse gives an all-empty DockerStats instead of an error.
  const lib::DockerStats parsed = lib::ParseDockerStats(stats.output, {}).value_or({});

  // JSON entries leave the PAC record out; only the text output reads it.
  if (options.json) {
    addEntry(SarnexStatusEntry(host.Address, version.output, parsed));
    return Error();
  }
  PacStatus pac;
  // A PAC read failure is logged and then printed with DOWN and empty times; it never fails the
  // host.
  if (Error err = RetrieveSarnexServiceStatus(**client, host, pac))
    MainLogger().Error().Err(err).Msg("PAC Service Status: DOWN");
  console::Print(console::EscapeControls(FormatPacStatusLine(pac)));
  return Error();
}

}  // namespace quarn::cmd::sarnex

/*
 * Implements `ferrow list`. runList parses the manifest, selects hosts, fills the process-wide
 * ListSettings and hands off to ListCmd. Without --yornel, each host runs the report tool built by
 * BuildListCommand over its own client, and its output gets a node-number column from
 * AddNodeNumberColumn. With --yornel, runSearch gives the hosts to a bounded worker pool running
 * CollectYornelRecords or CollectYornelRecordsForUser; these fetch yornel.log lines, parse and
 * filter them, and tag each with its node, and the merged result is printed sorted.
 * CurrentListSettings must be written before ListCmd runs, and ListFailedHosts gathers the hosts
 * that runList finally reports.
 */
#include "cmd/ferrow/list.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <set>
#include <tuple>

#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "cmd/ferrow/command.h"
#include "cmd/ferrow/logs.h"
#include "cmd/kit/failedHosts.h"
#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "common/workerPool.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/parse.h"
#include "quarnLib/client.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/prerequisites.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/validators.h"

namespace quarn::cmd {

using logging::FileLogger;
using logging::MainLogger;

namespace {

// Written once to the file log per SSH run when --quiet is set.
constexpr const char* kQuietNotice =
    "Quiet mode: Interactive ssh password prompts are disabled. If public key authentication is enabled and "
    "fails, it will attempt to use any password specified in the manifest file; if none is available, it "
    "will fail silently without prompting for a password. ";
// Must stay identical to the message the shell guards in BuildYornelLookupCommand and
// BuildYornelUDIDLookupCommand echo. lookupError finds this text in a command's output to tell a
// missing log from any other failure.
constexpr const char* kNoYornelLog = "yornel.log file is not found";
constexpr const char* kTimeHelp =
    "Use a relative value such as -30m, -2h, -2d, -2w or RFC-3339 UTC time format e.g. 2023-12-31T15:00:00Z";

// Drops entries that are empty or only white space, keeping order, so a repeated flag given `""`
// adds no node number or address filter.
std::vector<std::string> withoutBlanks(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    if (!IsBlank(v)) out.push_back(v);
  }
  return out;
}

// ---- Run of list ---------------------------------------------------------------------------

void runList(Command& c, const std::vector<std::string>&) {
  FileLogger().Debug().Msg("ferrow-server: list command start");
  MainLogger().Debug().Msg("Using Manifest: " + c.GetString("manifest-file"));
  // A manifest that cannot be parsed ends the run with status 1 before any host is selected.
  Result<manifest::Manifest> m = manifest::Parse(c.GetString("manifest-file"));
  if (!m.ok()) {
    MainLogger().Error().Err(m.error()).Msg("");
    ExitProcess(1);
  }
  const lib::DeployEngine engine = lib::ParseDeployEngine(m->Engine);
  std::string labels = c.GetString("label");
  // A label of only white space counts as no label filter at all.
  if (IsBlank(labels)) labels.clear();
  // The manifest's Ferrow hosts, carrying its SSH user name and key path, narrowed by label, node
  // numbers and addresses.
  std::vector<lib::ContainerHost> hosts = lib::FilterHostsUnion(
      m->GetFerrowHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath()), labels,
      withoutBlanks(c.GetStringArray("node-number")), false, withoutBlanks(c.GetStringArray("ip")));
  // No match ends the run with status 1 before any connection is made.
  if (hosts.empty()) {
    MainLogger().Fatal().Msg("No Ferrow containers match the search criteria. Exiting");
    ExitProcess(1);
  }
  const lib::Permissions& p = m->Permissions;
  lib::CheckAndPrintNonSudoWarnings(p.Docker.NoSudo, p.FileOperations.NoSudo, p.System.NoSudo,
                                    p.Network.NoSudo, hosts);

  // Copies every flag; `start` and `end` are still raw here and are normalised just below.
  ListSettings s;
  s.alert = c.GetBool("alert");
  s.session = c.GetBool("session");
  s.flow = c.GetBool("flow");
  s.all = c.GetBool("all");
  s.allowlistCache = c.GetBool("allowlist-cache");
  s.yornel = c.GetBool("yornel");
  s.quiet = c.GetBool("quiet");
  s.noSpaceFooter = c.GetBool("no-space-footer");
  s.start = c.GetString("start");
  s.end = c.GetString("end");
  s.user = c.GetString("user");
  s.dest = c.GetString("dest");

  // Both bounds are normalised before any host is contacted: only the validated
  // form ever reaches a command line.
  struct Bound {
    std::string* value;
    const char* invalid;
    const char* parsed;
  };
  // Each entry points into `s` and carries its own two log formats, so both bounds share one
  // validation path.
  for (const Bound& b : {Bound{&s.start, "Invalid start timestamp: %s", "parsed start timestamp str: %s"},
                         Bound{&s.end, "Invalid end timestamp: %s", "parsed end timestamp str: %s"}}) {
    // An absent bound stays empty, which later means that side of the time range is open.
    if (b.value->empty()) continue;
    Result<std::string> t = lib::ValidateTime(*b.value);
    if (!t.ok()) {
      MainLogger().Fatal().Err(t.error()).Msgf(b.invalid, *b.value);
      ExitProcess(1);
    }
    *b.value = *t;
    MainLogger().Debug().Msgf(b.parsed, *b.value);
  }

  // With no selection or filter flag, --all is chosen. --yornel, --quiet and --no-space-footer do
  // not count here, so `list -q` still sends `--all`.
  if (!s.alert && !s.session && !s.flow && !s.allowlistCache && !s.all && IsBlank(s.start) &&
      IsBlank(s.end) && IsBlank(s.user) && IsBlank(s.dest)) {
    s.all = true;
  }
  // Published before ListCmd, because the host and worker code read the settings from here rather
  // than from `c`. Clearing the failed list keeps hosts from any earlier run in this process out
  // of this run's report.
  CurrentListSettings() = s;
  ListFailedHosts().clear();

  // Only an unsupported engine reaches this exit; per-host failures come through ListFailedHosts
  // instead.
  if (Error err = ListCmd(engine, hosts)) {
    MainLogger().Error().Err(err).Msg("Listing logs from Ferrow containers has failed");
    ExitProcess(1);
  }
  // Exits with status 1 when ReportFailedHosts returns true for the collected hosts.
  if (ReportFailedHosts(ListFailedHosts())) ExitProcess(1);
}

// ---- Unicode case folding -------------------------------------------------------------------

locale_t utf8Locale() {
  // Built once on first call (a function-local static), trying `C.UTF-8` and then `C.utf8`. If
  // both fail it holds a null locale, and lowerRune and upperRune then leave non-ASCII code points
  // unchanged.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// The code points of a UTF-8 text; an invalid byte reads as U+FFFD.
std::u32string decodeUtf8(const std::string& s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
    // 11110xxx is 4, and anything else (a stray continuation byte or 0xF8 and up) is 0. For
    // example, 0xC3 >> 5 is 6, so its length is 2.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Keeps only the lead byte's payload bits; when the length is 0 this value is never used.
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    // A sequence cut short by the end of the text is invalid.
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      // Each following byte must look like 10xxxxxx; once one fails, the loop stops.
      if ((cc >> 6) != 2) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Rejects overlong forms (C0 80 would decode to 0 in two bytes), values above U+10FFFF and
    // UTF-16 surrogates.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) {
      ok = false;
    }
    // An invalid sequence yields one U+FFFD and advances a single byte, so the next byte is read
    // again as a lead byte. For example, "\xC3A" decodes to U+FFFD, 'A'.
    if (!ok) {
      out.push_back(0xfffd);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

// Encodes one code point in 1 to 4 bytes by range. The values it gets come from decodeUtf8, passed
// through lowerRune.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// ASCII is folded by hand without any locale. Other code points go through towlower_l in the UTF-8
// locale, or are returned unchanged when no such locale exists.
char32_t lowerRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  locale_t l = utf8Locale();
  return l ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l)) : c;
}
// Mirror of lowerRune for upper case.
char32_t upperRune(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  locale_t l = utf8Locale();
  return l ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l)) : c;
}

// ---- Timestamps ---------------------------------------------------------------------------

// A point in time with nanoseconds.
struct Instant {
  // Whole seconds since the Unix epoch in UTC.
  int64_t secs = 0;
  // Fraction of the second in nanoseconds, 0 to 999999999.
  int64_t nanos = 0;
  // The defaulted comparison orders by `secs` and then `nanos`, which is time order as long as
  // `nanos` stays in its range.
  auto operator<=>(const Instant&) const = default;
};

// Checks the time-of-day ranges by hand and lets year_month_day check the day against its month
// and leap years. So 2023-02-29 fails and 2024-02-29 passes, and second 60 is always rejected.
bool validCivil(int y, int mo, int d, int h, int mi, int s) {
  using namespace std::chrono;
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || s > 59) return false;
  return year_month_day{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}}.ok();
}

// Days since 1970-01-01 times 86400, plus the time of day. For example, 1970-01-02T00:00:01 gives
// 86401. Callers validate the fields first.
int64_t civilSeconds(int y, int mo, int d, int h, int mi, int s) {
  using namespace std::chrono;
  sys_days days{year_month_day{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}}};
  return static_cast<int64_t>(days.time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + s;
}

// The record form: 2025-03-10T09:15:02.123+0000 (hour in one or two digits).
Result<Instant> parseRecordTime(const std::string& ts) {
  // Compiled once. The hour may have one or two digits, milliseconds exactly three, and the offset
  // is ±HHMM with no colon.
  static const RE2 re(
      "(\\d{4})-(\\d{2})-(\\d{2})T(\\d{1,2}):(\\d{2}):(\\d{2})\\.(\\d{3})([+-])(\\d{2})(\\d{2})");
  int y, mo, d, h, mi, s, ms, zh, zm;
  std::string sign;
  // FullMatch anchors both ends, so trailing text after the offset fails the parse.
  if (!RE2::FullMatch(ts, re, &y, &mo, &d, &h, &mi, &s, &ms, &sign, &zh, &zm) ||
      !validCivil(y, mo, d, h, mi, s) || zh > 23 || zm > 59) {
    return Errorf("parsing time %q as \"2006-01-02T15:04:05.000-0700\": cannot parse", ts);
  }
  // Local time minus its offset gives UTC. 09:15:02+0100 has offset 3600 and sign "+", so it
  // becomes 08:15:02Z; a "-" offset is added instead. Milliseconds 123 become 123000000 ns.
  int64_t offset = (zh * 60 + zm) * 60;
  Instant t{civilSeconds(y, mo, d, h, mi, s) + (sign == "-" ? offset : -offset), ms * 1000000LL};
  return t;
}

// RFC 3339, with an optional fraction of seconds.
Result<Instant> parseRFC3339(const std::string& text) {
  // Stricter than the record form: a two-digit hour, an optional 1 to 9 digit fraction, and a zone
  // of `Z` or ±HH:MM.
  static const RE2 re(
      "(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,9}))?(Z|[+-]\\d{2}:\\d{2})");
  int y, mo, d, h, mi, s;
  std::string frac, zone;
  if (!RE2::FullMatch(text, re, &y, &mo, &d, &h, &mi, &s, &frac, &zone) || !validCivil(y, mo, d, h, mi, s)) {
    return Errorf("parsing time %q as \"2006-01-02T15:04:05Z07:00\": cannot parse", text);
  }
  int64_t offset = 0;
  if (zone != "Z") {
    // For a zone like "+05:30", substr(1,2) is "05" and substr(4,2) is "30".
    int zh = std::stoi(zone.substr(1, 2)), zm = std::stoi(zone.substr(4, 2));
    if (zh > 23 || zm > 59) return Errorf("parsing time %q: time zone offset out of range", text);
    offset = (zh * 60 + zm) * 60;
    if (zone[0] == '-') offset = -offset;
  }
  int64_t nanos = 0;
  if (!frac.empty()) {
    // The fraction is right-padded to nine digits, so ".5" gives 500000000 ns and ".123456789" is
    // kept as is.
    std::string padded = frac + std::string(9 - frac.size(), '0');
    nanos = std::stoll(padded);
  }
  // 10:00+02:00 becomes 08:00 UTC; a negative offset was negated above, so it is added back here.
  return Instant{civilSeconds(y, mo, d, h, mi, s) - offset, nanos};
}

// ---- Search plumbing -------------------------------------------------------------------------

// Connects a worker's client.
Result<std::unique_ptr<lib::Client>> connectWorker(const lib::ContainerHost& hostIn) {
  // A copy, so the quiet flag is set without touching the caller's host.
  lib::ContainerHost host = hostIn;
  host.SSHQuietMode = CurrentListSettings().quiet;
  return lib::NewClient(host);
}

// A container without the log file: searched, it holds no record.
const Error ErrNoYornelLog(kNoYornelLog);

// A worker's failed command: the missing log file in its own words.
Error lookupError(const lib::CmdResult& res) {
  // When the guard's message shows up in the output, the shared ErrNoYornelLog is returned.
  // runSearch can then match it with Is and count the host as searched rather than failed.
  if (res.output.find(kNoYornelLog) != std::string::npos) return ErrNoYornelLog;
  return res.error;
}

// Sets both the numeric and the text node on each record. Callers do this last, so records from
// several queries on one host all carry that host's node.
void markSource(std::vector<yornelRecord>& records, int node) {
  for (yornelRecord& r : records) {
    r.NodeNumber = node;
    r.SourceNode = std::to_string(node);
  }
}

using Collector = std::function<Result<std::vector<yornelRecord>>(const lib::ContainerHost&)>;

// The hosts are searched by a fixed number of workers, so at most that many
// connections are open at once; each host's answer is kept in its place. A host
// that could not be searched is logged with its node number (in manifest order)
// and named in the run's failed hosts; one whose container has no log file is
// logged too, but it was searched. Prints the merged, sorted listing, or
// `none` when the hosts searched gave no record.
void runSearch(const std::vector<lib::ContainerHost>& hosts, const Collector& collect, const char* failure,
               const std::string& none) {
  // One result per host index. The worker count is the smaller of YornelSearchWorkers and
  // HostWorkers(), so 25 hosts with HostWorkers() at 4 use 4 workers.
  std::vector<Result<std::vector<yornelRecord>>> answers =
      RunBoundedPool<std::vector<yornelRecord>>(hosts.size(), std::min(YornelSearchWorkers, HostWorkers()),
                                                [&](size_t i) { return collect(hosts[i]); });
  std::vector<yornelRecord> merged;
  size_t searched = 0;
  // Walks results in host order, so errors are logged and failed hosts appended in manifest order,
  // after all workers are done.
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (!answers[i].ok()) {
      const Error& err = answers[i].error();
      MainLogger().Error().Err(err).Int("node", hosts[i].NodeNumber).Msg(failure);
      // A container without yornel.log still counts as searched, so the "none found" line can
      // still be printed.
      if (err.Is(ErrNoYornelLog)) {
        ++searched;
      } else {
        ListFailedHosts().push_back(hosts[i]);
      }
      continue;
    }
    ++searched;
    std::vector<yornelRecord>& records = *answers[i];
    merged.insert(merged.end(), std::make_move_iterator(records.begin()),
                  std::make_move_iterator(records.end()));
    // Swapping with an empty vector frees the per-host buffer as soon as its records are moved, so
    // the data is not held twice.
    std::vector<yornelRecord>().swap(records);
  }

  if (merged.empty()) {
    // Nothing found is only said of hosts that were searched.
    if (searched > 0) console::Print(none);
    return;
  }
  // Sorted only once, after all hosts are merged, so records from different nodes interleave by
  // timestamp.
  SortYornelRecords(merged);
  std::string text;
  for (const yornelRecord& r : merged) {
    // Each line reads "node timestamp [level] message", passed through EscapeControls before
    // printing.
    text += console::EscapeControls(
        Sprintf("%d %s [%s] %s", r.NodeNumber, r.Timestamp, TrimSpace(r.Level), r.Message), false);
    text += '\n';
  }
  console::Print(text);
}

}  // namespace

// One settings object per process, created on first call. runList writes it before ListCmd, and
// the host and worker code only read it.
ListSettings& CurrentListSettings() {
  static ListSettings s;
  return s;
}

// Appended only from the calling thread: by ExeclistCmdBySSH after its host loop, and by runSearch
// after the pool returns.
std::vector<lib::ContainerHost>& ListFailedHosts() {
  static std::vector<lib::ContainerHost> failed;
  return failed;
}

// Both help texts are the same string. --yornel has no short letter (0).
void AttachListCommand(Command& group) {
  const char* text = "List/search sessions, flows, alerts or allowlist from Ferrow container logs";
  AddFerrowCommand(
      group, "list", text, text,
      [](Command& c) {
        FlagSet& f = c.Flags();
        f.String("manifest-file", 'm', constants::FerrowManifestPath(), "Custom manifest file path");
        f.StringArray("ip", 'p', {}, "Hostname or IP as specified in the manifest for filtering");
        f.StringArray("node-number", 'n', {}, "Node number as listed in manifest for filtering");
        f.String("label", 'L', "", "Filter hosts by label");
        f.Bool("alert", 'l', false, "List alerts from Ferrow container logs");
        f.Bool("session", 's', false, "List sessions from Ferrow container logs");
        f.Bool("flow", 'f', false, "List flows from Ferrow container logs");
        f.Bool("all", 'a', false, "List alerts, sessions and flows from Ferrow container logs");
        f.Bool("allowlist-cache", 'c', false, "List allowlist cache from Ferrow container");
        f.Bool("yornel", 0, false,
               "Search Yornel log records; optionally filter by --user using a username or UDID");
        f.Bool("quiet", 'q', false, "Quiet mode: interactive ssh password prompts are disabled");
        f.String("start", 't', "", std::string("Start time range. ") + kTimeHelp);
        f.String("end", 'e', "", std::string("End time range. ") + kTimeHelp);
        f.String("user", 'u', "", "List records matching a user from Ferrow container logs");
        f.String("dest", 'd', "", "List records matching a destination from Ferrow container logs");
        f.Bool("no-space-footer", 'o', false, "List records without adding whitespaces");
      },
      runList);
}

// White space is whatever TrimSpace strips.
bool IsBlank(const std::string& s) {
  return TrimSpace(s).empty();
}

// Ansible logs a warning and then gets the same "not supported" error as any other non-SSH engine.
Error ListCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts) {
  if (engine == lib::DeployEngine::SSH) return ExeclistCmdBySSH(hosts);
  if (engine == lib::DeployEngine::Ansible) MainLogger().Warn().Msg("Ansible engine is yet to be supported");
  return NewError("deployment type not supported");
}

// With --yornel, only start, end and user shape the search; the report-tool selection flags are
// ignored.
Error ExeclistCmdBySSH(const std::vector<lib::ContainerHost>& hosts) {
  const ListSettings& s = CurrentListSettings();
  if (s.quiet) FileLogger().Info().Msg(kQuietNotice);
  if (s.yornel) {
    // A blank user means the whole log; otherwise the user lookup with its device expansion.
    return IsBlank(s.user) ? ExecYornelLookup(hosts) : ExecYornelUserLookup(hosts);
  }
  // Failures are recorded by index and copied to ListFailedHosts only after RunHostsInOrder
  // returns, so they keep host order.
  std::vector<bool> hostFailed(hosts.size(), false);
  RunHostsInOrder(hosts.size(), [&](size_t i) {
    const lib::ContainerHost& host = hosts[i];
    if (Error err = ExeclistCmdOnSingleHost(host)) {
      // One host's failure is logged and the rest are still listed.
      LogHostFailure(err, Sprintf("failed to execute list command in Ferrow container on %s", host.Address));
      hostFailed[i] = true;
    }
  });
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (hostFailed[i]) ListFailedHosts().push_back(hosts[i]);
  }
  // Failures reach the user through ListFailedHosts, never through this return value.
  return Error();
}

std::string BuildListCommand(const ListSettings& s, const lib::ContainerHost& host) {
  const std::string docker = lib::GetDockerCommand(host);
  std::vector<std::string> options;
  if (s.alert) options.push_back("--alert");
  if (s.session) options.push_back("--session");
  if (s.flow) options.push_back("--flow");
  if (s.all) options.push_back("--all");
  // Values are shell-quoted because they are user text; start and end were already normalised by
  // runList.
  if (!IsBlank(s.start)) options.push_back("--start=" + lib::ShellQuote(s.start));
  if (!IsBlank(s.end)) options.push_back("--end=" + lib::ShellQuote(s.end));
  if (!IsBlank(s.user)) options.push_back("--user=" + lib::ShellQuote(s.user));
  if (!IsBlank(s.dest)) options.push_back("--dest=" + lib::ShellQuote(s.dest));
  // Taken before --no-space-footer is added, so that flag alone does not count as a selection.
  // `-c` alone gives the bare allowlist command, while `-c -s` chains the allowlist and then the
  // listing.
  const bool onlyFooter = options.empty();
  // --no-space-footer is always the first option.
  if (s.noSpaceFooter) options.insert(options.begin(), "--no-space-footer");

  std::string listForm = docker + " exec -i vpnserver ./vpnreport list";
  for (const std::string& o : options) listForm += " " + o;
  const std::string allowlistForm = docker + " exec -i vpnserver ./vpnreport allowlist --cache";
  if (s.allowlistCache && onlyFooter) return allowlistForm;
  if (s.allowlistCache) {
    // Joined with `&&`, so the listing runs only if the allowlist step succeeds. The echoed
    // headers contain "Printing", which AddNodeNumberColumn leaves without a node number.
    return "echo Printing allowlist-cache && " + allowlistForm +
           " && echo && echo Printing records matching user query && " + listForm;
  }
  return listForm;
}

// Splits on '\n', keeping an empty last piece, so a trailing newline survives as a blank line.
// Header lines (Timestamp or Username) get the "Node-number" prefix, and data lines get the node
// and a separator: for node 3, "a,b" becomes "3" plus ten spaces plus ", a,b", or "3,a,b" with
// noSpaceFooter. Lines already holding Node-number, Printing or record(s), and blank lines, are
// left as they are.
std::string AddNodeNumberColumn(const std::string& output, int nodeNumber, bool noSpaceFooter) {
  const std::string prefix = noSpaceFooter ? "Node-number," : "Node-number, ";
  const std::string sep = noSpaceFooter ? "," : std::string(10, ' ') + ", ";
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = output.find('\n', start);
    lines.push_back(output.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Re-joins with '\n', so the line count is unchanged.
    if (i) out += "\n";
    if (line.find("Printing") != std::string::npos || line.find("Node-number") != std::string::npos ||
        line.find("record(s)") != std::string::npos || IsBlank(line)) {
      out += line;
    } else if (line.find("Timestamp") != std::string::npos || line.find("Username") != std::string::npos) {
      out += prefix + line;
    } else {
      out += std::to_string(nodeNumber) + sep + line;
    }
  }
  return out;
}

Error ExeclistCmdOnSingleHost(const lib::ContainerHost& hostIn) {
  const ListSettings& s = CurrentListSettings();
  // A copy, so the quiet flag can be set on this connection only.
  lib::ContainerHost host = hostIn;
  host.SSHQuietMode = s.quiet;
  Result<std::unique_ptr<lib::Client>> opened = lib::OpenClient(host);
  if (!opened.ok()) return opened.error();
  lib::Client& client = **opened;
  // Tied to `client` for the rest of this function, including its early returns.
  lib::ClientCloser closer(client);

  FileLogger().Info().Str("Executing list command on host", host.Address).Send();
  const std::string cmd = BuildListCommand(s, host);
  FileLogger().Debug().Msgf("cmd:%s\n", cmd);
  lib::CmdResult res = client.ExecCmdWithResult(cmd);
  if (res.error) {
    FileLogger().Info().Str("list", res.output).Send();
    // When ReportFerrowContainerFailure returns true, the host is not added to the failed hosts.
    if (ReportFerrowContainerFailure(res, host)) return Error();
    return res.error;
  }
  FileLogger().Info().Str("result of list command", res.output).Send();
  // In --no-space-footer mode, empty output becomes a "No records found" log line for the node
  // instead of an empty table.
  if (s.noSpaceFooter && res.output.empty()) {
    MainLogger().Info().Msgf("Node number %d : No records found", host.NodeNumber);
    return Error();
  }
  const bool listFormAlone = cmd.find("allowlist --cache") == std::string::npos;
  // For the listing alone in footer mode, output with exactly one newline is logged as an Info
  // line tagged with the node number rather than printed as a table.
  if (!s.noSpaceFooter && listFormAlone && std::count(res.output.begin(), res.output.end(), '\n') == 1) {
    MainLogger().Info().Msgf("Node number %d : %s", host.NodeNumber, console::EscapeControls(res.output));
    return Error();
  }
  console::Print(console::EscapeControls(AddNodeNumberColumn(res.output, host.NodeNumber, s.noSpaceFooter)) +
                 "\n");
  return Error();
}

// ---- Access records ------------------------------------------------------------------------

std::string BuildYornelLookupCommand(const lib::Permissions& permissions, const std::string& search) {
  // Uses sudo only when the manifest's Docker permissions ask for it.
  const std::string docker = permissions.Docker.NoSudo ? "docker" : "sudo docker";
  const std::string path = lib::ShellQuote(YornelLogPath);
  // When the log is missing, the guard exits 1 and writes the exact kNoYornelLog text to stderr.
  const std::string guard =
      Sprintf("if [ ! -f %s ]; then echo 'yornel.log file is not found' >&2; exit 1; fi; ", path);
  // `yornel-lookup` becomes `$0` of `sh -c`, so the search text, when present, is `$1`.
  if (search.empty()) {
    return Sprintf("%s exec -i vpnserver sh -c %s yornel-lookup", docker,
                   lib::ShellQuote(guard + "cat " + path));
  }
  // The text is the script's first argument: grep gets it as one fixed string,
  // and no shell reads it as code.
  const std::string script = guard + "grep -F -- \"$1\" " + path + " || [ \"$?\" -eq 1 ]";
  return Sprintf("%s exec -i vpnserver sh -c %s yornel-lookup %s", docker, lib::ShellQuote(script),
                 lib::ShellQuote(search));
}

// Same guard and grep as the user lookup, but the fixed string searched is "udid=" plus the given
// UDID, with `$0` set to `yornel-udid-lookup`.
std::string BuildYornelUDIDLookupCommand(const lib::Permissions& permissions, const std::string& udid) {
  const std::string docker = permissions.Docker.NoSudo ? "docker" : "sudo docker";
  const std::string path = lib::ShellQuote(YornelLogPath);
  const std::string script =
      Sprintf("if [ ! -f %s ]; then echo 'yornel.log file is not found' >&2; exit 1; fi; ", path) +
      "grep -F -- \"$1\" " + path + " || [ \"$?\" -eq 1 ]";
  return Sprintf("%s exec -i vpnserver sh -c %s yornel-udid-lookup %s", docker, lib::ShellQuote(script),
                 lib::ShellQuote("udid=" + udid));
}

// Reads one JSON object per line. Setting start to size+1 after the last piece ends the loop, so a
// final line without a newline is still read and a trailing newline yields only a skipped blank.
std::vector<yornelRecord> ParseYornelRecords(const std::string& output) {
  std::vector<yornelRecord> records;
  size_t start = 0;
  while (start <= output.size()) {
    size_t nl = output.find('\n', start);
    std::string line =
        TrimSpace(output.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    start = nl == std::string::npos ? output.size() + 1 : nl + 1;
    if (line.empty()) continue;
    yornelRecord r;
    bool ok = false;
    try {
      nlohmann::ordered_json doc = nlohmann::ordered_json::parse(line);
      if (doc.is_object()) {
        ok = true;
        for (auto it = doc.begin(); ok && it != doc.end(); ++it) {
          // Keys match case-insensitively. If two keys fold to the same field, the later one in
          // the line wins.
          std::string* field = EqualFold(it.key(), "timestamp") ? &r.Timestamp
                               : EqualFold(it.key(), "level")   ? &r.Level
                               : EqualFold(it.key(), "message") ? &r.Message
                                                                : nullptr;
          // Unknown keys are ignored, and a null value leaves its field empty.
          if (field == nullptr || it.value().is_null()) continue;
          // A non-string value for a known field rejects the whole line.
          if (!it.value().is_string()) {
            ok = false;
          } else {
            *field = it.value().get<std::string>();
          }
        }
      }
    } catch (const nlohmann::json::exception&) {
      // JSON errors and non-object lines (an array or a number) both end up here as malformed.
      ok = false;
    }
    // A bad line is logged with its text and skipped; the remaining lines are still parsed.
    if (!ok) {
      MainLogger().Warn().Str("record", line).Msg("Skipping malformed Yornel log record");
      continue;
    }
    records.push_back(std::move(r));
  }
  return records;
}

// With no bounds, every record passes without its timestamp being parsed. Otherwise an unparsable
// record timestamp excludes it, and both bounds are inclusive. For example,
// 2025-03-10T09:15:02.123+0000 passes start 2025-03-10T09:15:02Z, because its 123000000 ns is
// later.
bool YornelRecordInTimeRange(const std::string& timestamp, const std::string& start, const std::string& end) {
  if (start.empty() && end.empty()) return true;
  Result<Instant> t = parseRecordTime(timestamp);
  if (!t.ok()) {
    MainLogger()
        .Warn()
        .Err(t.error())
        .Str("timestamp", timestamp)
        .Msg("Skipping Yornel log record with invalid timestamp");
    return false;
  }
  if (!start.empty()) {
    Result<Instant> s = parseRFC3339(start);
    if (!s.ok() || *t < *s) return false;
  }
  if (!end.empty()) {
    Result<Instant> e = parseRFC3339(end);
    if (!e.ok() || *t > *e) return false;
  }
  return true;
}

std::vector<yornelRecord> FilterYornelRecordsByTimeRange(const std::vector<yornelRecord>& records,
                                                         const std::string& start, const std::string& end) {
  // No bounds returns a plain copy without parsing any timestamp.
  if (start.empty() && end.empty()) return records;
  std::vector<yornelRecord> out;
  for (const yornelRecord& r : records) {
    if (YornelRecordInTimeRange(r.Timestamp, start, end)) out.push_back(r);
  }
  return out;
}

// Splits the message on ASCII white space and returns the rest of the first token starting with
// "key=", with the key case-sensitive. For "login username=bob udid=AB12" and key udid, the result
// is "AB12". A missing key or a bare "udid=" gives "".
std::string ExtractYornelField(const std::string& message, const std::string& key) {
  const std::string wanted = key + "=";
  size_t i = 0;
  const char* ws = " \t\n\v\f\r";
  while (i < message.size()) {
    size_t b = message.find_first_not_of(ws, i);
    if (b == std::string::npos) break;
    size_t e = message.find_first_of(ws, b);
    std::string token = message.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (token.compare(0, wanted.size(), wanted) == 0) return token.substr(wanted.size());
    if (e == std::string::npos) break;
    i = e;
  }
  return "";
}

// Identical bytes match at once. Otherwise the code-point counts must agree, and each pair must be
// equal, equal in lower case, or equal in upper case. So "Straße" and "STRASSE" differ (6 against
// 7 code points), and without the UTF-8 locale only ASCII folds.
bool EqualFold(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::u32string x = decodeUtf8(a), y = decodeUtf8(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] == y[i]) continue;
    if (lowerRune(x[i]) == lowerRune(y[i]) || upperRune(x[i]) == upperRune(y[i])) continue;
    return false;
  }
  return true;
}

// Invalid bytes come out as U+FFFD (three bytes), so the result can be longer than the reserved
// size.
std::string ToLowerUnicode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : decodeUtf8(s)) appendUtf8(out, lowerRune(c));
  return out;
}

// Compares timestamps as plain text, then node numbers. The stable sort keeps input order for
// records that tie on both.
void SortYornelRecords(std::vector<yornelRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const yornelRecord& a, const yornelRecord& b) {
    if (a.Timestamp != b.Timestamp) return a.Timestamp < b.Timestamp;
    return a.NodeNumber < b.NodeNumber;
  });
}

// Two passes. The first marks records whose username or udid folds equal to the user, and collects
// their UDIDs lower-cased. The second also keeps any record whose udid is in that set. For user
// bob, "username=bob udid=X1" links "x1", so a later "udid=x1 ..." record is kept too. A blank
// user returns the input unsorted.
std::vector<yornelRecord> FilterYornelRecordsForUser(const std::vector<yornelRecord>& records,
                                                     const std::string& userIn) {
  const std::string user = TrimSpace(userIn);
  if (user.empty()) return records;
  std::vector<bool> matches(records.size(), false);
  std::set<std::string> linked;
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string name = ExtractYornelField(records[i].Message, "username");
    const std::string udid = ExtractYornelField(records[i].Message, "udid");
    // `user` is non-empty here, so a record with neither field never matches directly.
    if (EqualFold(name, user) || EqualFold(udid, user)) {
      matches[i] = true;
      const std::string id = TrimSpace(udid);
      if (!id.empty()) linked.insert(ToLowerUnicode(id));
    }
  }
  std::vector<yornelRecord> kept;
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string udid = ExtractYornelField(records[i].Message, "udid");
    if (matches[i] || (!udid.empty() && linked.count(ToLowerUnicode(udid)))) kept.push_back(records[i]);
  }
  SortYornelRecords(kept);
  return kept;
}

// One connection per host, reading the whole log; time filtering happens locally.
Result<std::vector<yornelRecord>> CollectYornelRecords(const lib::ContainerHost& host) {
  const ListSettings& s = CurrentListSettings();
  MainLogger().Debug().Int("node", host.NodeNumber).Str("host", host.Address).Msg("Starting connection");
  Result<std::unique_ptr<lib::Client>> opened = connectWorker(host);
  if (!opened.ok()) return opened.error();
  lib::Client& client = **opened;
  lib::ClientCloser closer(client);

  MainLogger().Debug().Int("node", host.NodeNumber).Msg("Requesting Yornel records");
  lib::CmdResult res = client.ExecCmdWithResult(BuildYornelLookupCommand(host.Permissions, ""));
  if (res.error) return lookupError(res);
  MainLogger()
      .Debug()
      .Int("node", host.NodeNumber)
      .Int("bytes", static_cast<long long>(res.output.size()))
      .Msg("Received Yornel records");
  std::vector<yornelRecord> records =
      FilterYornelRecordsByTimeRange(ParseYornelRecords(res.output), s.start, s.end);
  markSource(records, host.NodeNumber);
  return records;
}

// The server-side grep is a case-sensitive fixed-string prefilter, and FilterYornelRecordsForUser
// then applies the exact field match. Each UDID found is queried again for that device's full
// history, which is time-filtered but not user-filtered. The result is de-duplicated and tagged,
// but left unsorted for runSearch.
Result<std::vector<yornelRecord>> CollectYornelRecordsForUser(const std::string& user,
                                                              const lib::ContainerHost& host) {
  const ListSettings& s = CurrentListSettings();
  const int node = host.NodeNumber;
  MainLogger().Debug().Int("node", node).Str("host", host.Address).Msg("Starting connection");
  Result<std::unique_ptr<lib::Client>> opened = connectWorker(host);
  if (!opened.ok()) return opened.error();
  lib::Client& client = **opened;
  lib::ClientCloser closer(client);

  MainLogger().Debug().Int("node", node).Msgf("Requesting Yornel records for user %s", user);
  lib::CmdResult res = client.ExecCmdWithResult(BuildYornelLookupCommand(host.Permissions, user));
  if (res.error) return lookupError(res);
  MainLogger()
      .Debug()
      .Int("node", node)
      .Int("bytes", static_cast<long long>(res.output.size()))
      .Msg("Received Yornel user lookup records");
  std::vector<yornelRecord> records = FilterYornelRecordsForUser(
      FilterYornelRecordsByTimeRange(ParseYornelRecords(res.output), s.start, s.end), user);
  // No matching record means no device queries.
  if (records.empty()) return records;

  // UDIDs keep their original case, and std::set queries them in sorted order, so "AB" and "ab"
  // are fetched separately.
  std::set<std::string> distinct;
  for (const yornelRecord& r : records) {
    const std::string udid = TrimSpace(ExtractYornelField(r.Message, "udid"));
    if (!udid.empty()) distinct.insert(udid);
  }
  MainLogger()
      .Debug()
      .Int("node", node)
      .Int("count", static_cast<long long>(distinct.size()))
      .Msg("Discovered Yornel device UDIDs");
  for (const std::string& udid : distinct) MainLogger().Debug().Msgf("Found udid %s", udid);
  if (!distinct.empty()) MainLogger().Debug().Msg("");

  for (const std::string& udid : distinct) {
    MainLogger().Debug().Int("node", node).Str("udid", udid).Msg("Requesting Yornel records for device UDID");
    lib::CmdResult dev = client.ExecCmdWithResult(BuildYornelUDIDLookupCommand(host.Permissions, udid));
    // Any failed device query fails the whole host, discarding the records gathered so far.
    if (dev.error) return lookupError(dev);
    MainLogger()
        .Debug()
        .Int("node", node)
        .Str("udid", udid)
        .Int("bytes", static_cast<long long>(dev.output.size()))
        .Msg("Received Yornel device history");
    std::vector<yornelRecord> history =
        FilterYornelRecordsByTimeRange(ParseYornelRecords(dev.output), s.start, s.end);
    records.insert(records.end(), history.begin(), history.end());
  }

  std::vector<yornelRecord> unique;
  // The first copy of each (timestamp, level, message) triple is kept in order; the node is left
  // out because every record here comes from one host.
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  for (yornelRecord& r : records) {
    if (seen.insert({r.Timestamp, r.Level, r.Message}).second) unique.push_back(std::move(r));
  }
  markSource(unique, node);
  return unique;
}

// Always returns no error; unreachable hosts are reported through ListFailedHosts.
Error ExecYornelLookup(const std::vector<lib::ContainerHost>& hosts) {
  runSearch(hosts, CollectYornelRecords, "failed to collect Yornel records", "No Yornel records found\n");
  return Error();
}

Error ExecYornelUserLookup(const std::vector<lib::ContainerHost>& hosts) {
  // A copy of the user, captured by reference; it lives until runSearch returns, which outlasts
  // every worker call.
  const std::string user = CurrentListSettings().user;
  runSearch(
      hosts, [&user](const lib::ContainerHost& host) { return CollectYornelRecordsForUser(user, host); },
      "failed to collect Yornel records for user lookup",
      Sprintf("No Yornel records found for user %s\n", user));
  return Error();
}

}  // namespace quarn::cmd

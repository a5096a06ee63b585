// `quarn ferrow list`: the report tool's listing of alerts, sessions, flows and the
// allowlist cache, host after host with a node-number column in front, and the
// access-record search (`--yornel`) over the container's yornel.log on all
// selected hosts side by side (a fixed pool of workers, one connection per host
// while it is searched), results merged, filtered by time and user, de-duplicated
// and sorted.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// The flags of one list run. `start` and `end` hold their validated RFC 3339 form
// before any host is contacted; the workers of the search only read them.
struct ListSettings {
  bool alert = false;
  bool session = false;
  bool flow = false;
  bool all = false;
  bool allowlistCache = false;
  bool yornel = false;
  bool quiet = false;
  bool noSpaceFooter = false;
  std::string start;
  std::string end;
  std::string user;
  std::string dest;
};
ListSettings& CurrentListSettings();

// The access-record search runs this many workers: at most this many connections
// are set up or open at once (sshd's default MaxStartups refuses more
// unauthenticated connections), whatever the number of hosts.
inline constexpr size_t YornelSearchWorkers = 10;

// The hosts that could not be listed or searched in this run, in
// manifest order; a run that names any ends with status 1 and the closing line.
std::vector<lib::ContainerHost>& ListFailedHosts();

// The access-record log inside the container.
inline constexpr const char* YornelLogPath = "/var/log/morvane/ferrow/vpnd/yornel.log";

void AttachListCommand(Command& group);

// SSH: ExeclistCmdBySSH; any other engine: "deployment type not supported".
Error ListCmd(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts);
// The search with `yornel`, else the report tool on host after host. Always no error.
Error ExeclistCmdBySSH(const std::vector<lib::ContainerHost>& hosts);
Error ExeclistCmdOnSingleHost(const lib::ContainerHost& host);

// Whether `s` is empty or holds only white space.
bool IsBlank(const std::string& s);

// The report-tool command line of `s` for a host (the default selection already applied).
std::string BuildListCommand(const ListSettings& s, const lib::ContainerHost& host);
// The report tool's output rewritten with the node-number column (nothing printed).
std::string AddNodeNumberColumn(const std::string& output, int nodeNumber, bool noSpaceFooter);

// ---- Access records ------------------------------------------------------------------------

struct yornelRecord {
  std::string Timestamp;
  std::string Level;
  std::string Message;
  int NodeNumber = 0;
  std::string SourceNode;
  bool operator==(const yornelRecord&) const = default;
};

// The whole log (`search` empty) or the lines holding `search` as a fixed string.
std::string BuildYornelLookupCommand(const lib::Permissions& permissions, const std::string& search);
std::string BuildYornelUDIDLookupCommand(const lib::Permissions& permissions, const std::string& udid);

std::vector<yornelRecord> ParseYornelRecords(const std::string& output);
std::vector<yornelRecord> FilterYornelRecordsByTimeRange(const std::vector<yornelRecord>& records,
                                                         const std::string& start, const std::string& end);
bool YornelRecordInTimeRange(const std::string& timestamp, const std::string& start, const std::string& end);
std::vector<yornelRecord> FilterYornelRecordsForUser(const std::vector<yornelRecord>& records,
                                                     const std::string& user);
std::string ExtractYornelField(const std::string& message, const std::string& key);
void SortYornelRecords(std::vector<yornelRecord>& records);

// Unicode simple case folding comparison and lower-casing of UTF-8 texts.
bool EqualFold(const std::string& a, const std::string& b);
std::string ToLowerUnicode(const std::string& s);

Result<std::vector<yornelRecord>> CollectYornelRecords(const lib::ContainerHost& host);
Result<std::vector<yornelRecord>> CollectYornelRecordsForUser(const std::string& user,
                                                              const lib::ContainerHost& host);
Error ExecYornelLookup(const std::vector<lib::ContainerHost>& hosts);
Error ExecYornelUserLookup(const std::vector<lib::ContainerHost>& hosts);

}  // namespace quarn::cmd

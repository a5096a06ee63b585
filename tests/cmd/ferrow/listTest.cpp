// `quarn ferrow list`: the report tool's command lines and the node-number column,
// and the access-record search over recording fake clients (reading, time and user
// filters, merge order, failed hosts, the limit on simultaneous connection starts).
#include "cmd/ferrow/list.h"

#include "cmd/kit/failedHosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/teardownSupport.h"
#include "common/console.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"

namespace quarn::cmd {
namespace {

using logging::Level;
using testsupport::TestHost;

// The addresses of the hosts the last run could not list or search.
std::vector<std::string> failedAddresses() {
  std::vector<std::string> out;
  // Keeps the order of ListFailedHosts, so a test comparing against a fixed vector also checks the
  // order in which the failures were recorded.
  for (const lib::ContainerHost& h : ListFailedHosts()) out.push_back(h.Address);
  return out;
}

// Expected prefixes for a host whose Docker permissions leave NoSudo unset; the last check in the
// command-line test shows the form without sudo.
const std::string kList = "sudo docker exec -i vpnserver ./vpnreport list";
const std::string kAllow = "sudo docker exec -i vpnserver ./vpnreport allowlist --cache";

TEST(ListCommandLine, OptionsInOrderAndTheAllowlistForms) {
  struct Case {
    const char* name;
    ListSettings s;
    std::string want;
  };
  // Starts from a default ListSettings and lets the lambda change it, so each case names only the
  // fields it sets and every other field keeps its default.
  auto with = [](auto f) {
    ListSettings s;
    f(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"all", with([](ListSettings& s) { s.all = true; }), kList + " --all"},
      {"every option", with([](ListSettings& s) {
         // Assigns every field by position, so this case depends on the member order of
         // ListSettings: the four leading true flags and the eighth produce the five switches, and
         // the three false flags add nothing to the line.
         s = {true,
              true,
              true,
              true,
              false,
              false,
              false,
              true,
              "2025-03-10T00:00:00Z",
              "2025-03-11T00:00:00Z",
              "al ice",
              "10.0.0.5"};
       }),
       kList + " --no-space-footer --alert --session --flow --all --start=2025-03-10T00:00:00Z "
               "--end=2025-03-11T00:00:00Z --user='al ice' --dest=10.0.0.5"},
      {"quotes stay one word", with([](ListSettings& s) { s.user = "o'neil; rm -rf /"; }),
       kList + " --user='o'\"'\"'neil; rm -rf /'"},
      {"blank values count as not given", with([](ListSettings& s) {
         // Whitespace-only user and dest count as absent, so no --user or --dest appears and only
         // --session is left.
         s.session = true;
         s.user = "  ";
         s.dest = "\t";
       }),
       kList + " --session"},
      {"allowlist alone", with([](ListSettings& s) { s.allowlistCache = true; }), kAllow},
      {"allowlist with the footer switch only", with([](ListSettings& s) {
         // The footer switch alone does not trigger the combined form; the output is the bare
         // allowlist command.
         s.allowlistCache = true;
         s.noSpaceFooter = true;
       }),
       kAllow},
      {"allowlist with a selector", with([](ListSettings& s) {
         // A selector next to the allowlist chains both reports with &&, each under an echoed
         // heading; a failing allowlist step stops the chain before the list runs.
         s.allowlistCache = true;
         s.session = true;
       }),
       "echo Printing allowlist-cache && " + kAllow +
           " && echo && echo Printing records matching user query && " + kList + " --session"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case name, because all cases share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildListCommand(c.s, TestHost("10.0.0.1")), c.want);
  }
  lib::ContainerHost noSudo = TestHost("10.0.0.1");
  // With NoSudo set, the command loses only its leading "sudo "; the rest is unchanged.
  noSudo.Permissions.Docker.NoSudo = true;
  EXPECT_EQ(BuildListCommand(with([](ListSettings& s) { s.all = true; }), noSudo),
            "docker exec -i vpnserver ./vpnreport list --all");
}

TEST(ListCommandLine, NodeNumberColumn) {
  const std::string table =
      "Printing allowlist-cache\nTimestamp, Type, Username\n2025-03-10T09:15:02Z, session, alice\n  \n2 "
      "record(s)\n";
  // Only lines holding a comma change: the header gets "Node-number, " and each row gets the node
  // padded to the header's 11 characters ("3" plus ten spaces). The heading, the blank line and
  // the count line stay as they are.
  EXPECT_EQ(
      AddNodeNumberColumn(table, 3, false),
      "Printing allowlist-cache\nNode-number, Timestamp, Type, Username\n3          , 2025-03-10T09:15:02Z, "
      "session, alice\n  \n2 record(s)\n");
  // With the last argument true, the column uses a bare comma and no padding.
  EXPECT_EQ(AddNodeNumberColumn("Timestamp,Type\nx,y\n", 3, true), "Node-number,Timestamp,Type\n3,x,y\n");
}

TEST(YornelRecords, ReadingMalformedLinesAndMemberCase) {
  logging::testing::CaptureScope logs;
  const std::string out =
      "{\"TimeStamp\":\"2025-03-10T09:15:02.123+0000\",\"LEVEL\":\" INFO \",\"message\":\"a=b\",\"x\":1}\n"
      "\n  \n"
      "not json\n"
      "{\"timestamp\":5,\"level\":\"INFO\",\"message\":\"m\"}\n"
      "[1,2]\n"
      "  {\"timestamp\":\"t\",\"level\":\"WARN\",\"message\":\"m2\"}  ";
  // Two records survive: the first object and the last, whose surrounding spaces are tolerated.
  // Member names match in any letter case ("TimeStamp", "LEVEL"), the extra member x is ignored,
  // and the level keeps its spaces.
  std::vector<yornelRecord> r = ParseYornelRecords(out);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Timestamp, "2025-03-10T09:15:02.123+0000");
  EXPECT_EQ(r[0].Level, " INFO ");
  EXPECT_EQ(r[0].Message, "a=b");
  EXPECT_EQ(r[1].Level, "WARN");
  int warnings = 0;
  for (const auto& rec : logs.Records()) {
    if (rec.entry.message == "Skipping malformed Yornel log record") ++warnings;
  }
  // Blank lines are skipped silently. "not json", the object with a numeric timestamp and the
  // array each log one warning, three in all.
  EXPECT_EQ(warnings, 3);
}

TEST(YornelRecords, TimeRangeIsInclusiveAndNeedsTheRecordForm) {
  logging::testing::CaptureScope logs;
  struct Case {
    std::string ts, start, end;
    bool in;
  };
  // Timestamps are compared after applying the offset: 10:15:02+0100 is 09:15:02Z. In the same way
  // 9:15:02.500-0100 is 10:15:02.5Z, inside [10:15:02, 10:15:03]. Both bounds are inclusive, so
  // 02.001 falls after an end of 02Z.
  const std::vector<Case> cases = {
      {"2025-03-10T09:15:02.000+0000", "2025-03-10T09:15:02Z", "", true},  // exactly at the start
      {"2025-03-10T09:15:02.000+0000", "", "2025-03-10T09:15:02Z", true},  // exactly at the end
      {"2025-03-10T09:15:02.001+0000", "", "2025-03-10T09:15:02Z", false},
      {"2025-03-10T10:15:02.000+0100", "2025-03-10T09:15:02Z", "2025-03-10T09:15:02Z", true},  // offsets
      {"2025-03-10T9:15:02.500-0100", "2025-03-10T10:15:02Z", "2025-03-10T10:15:03Z",
       true},                                                           // one-digit hour
      {"2025-03-10T09:15:02+0000", "2025-03-10T00:00:00Z", "", false},  // no milliseconds
      {"2025-03-10T09:15:02.000Z", "2025-03-10T00:00:00Z", "", false},  // "Z" instead of an offset
      {"2025-03-10T09:15:02.000Z", "", "", true},                       // no range: not read
      {"2025-02-30T09:15:02.000+0000", "2025-01-01T00:00:00Z", "", false},
      {"2025-03-10T09:15:02.000+0000", "yesterday", "", false},  // a bound that does not read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ts + " [" + c.start + ", " + c.end + "]");
    // A stamp is parsed only when a bound is given, so the "Z" form passes an empty range. With a
    // bound, a stamp lacking milliseconds or an offset, an impossible date such as February 30, or
    // an unreadable bound all give false.
    EXPECT_EQ(YornelRecordInTimeRange(c.ts, c.start, c.end), c.in);
  }
  EXPECT_TRUE(logs.Has("main", Level::Warn, "Skipping Yornel log record with invalid timestamp"));
}

yornelRecord rec(const std::string& ts, const std::string& msg, int node = 0) {
  // The last field is the node number as text, left empty for node 0.
  return {ts, "INFO", msg, node, node ? std::to_string(node) : ""};
}

TEST(YornelRecords, FieldsUserFilterAndSort) {
  // A key matches only a whole name followed by "=". Here "udid=" yields an empty value, and
  // "udidx=1" never matches "udid".
  EXPECT_EQ(ExtractYornelField("event=x  username=alice\tudid=  udidx=1", "udid"), "");
  // With a repeated key, the first occurrence wins.
  EXPECT_EQ(ExtractYornelField("udid=A1 udid=B2", "udid"), "A1");
  EXPECT_EQ(ExtractYornelField("Username=bob", "username"), "");  // keys compare exactly

  const std::vector<yornelRecord> all = {
      rec("3", "username=ALICE udid=A1B2"),  // the user, any letter case
      rec("1", "username=bob udid=a1b2"),    // linked device, another user
      rec("2", "udid=D4 username=carol"),    // unrelated
      rec("0", "username=Ålice udid=Z9"),    // Unicode folding: not "alice"
      rec("4", "event=x udid=z9"),
  };
  // The query is trimmed and compared to usernames without regard to letter case. Records sharing
  // a matched record's udid are then added, also ignoring case, which pulls in bob's a1b2. Carol's
  // record and "Ålice" are left out, and the result is sorted by timestamp.
  std::vector<yornelRecord> got = FilterYornelRecordsForUser(all, " alice ");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Timestamp, "1");  // sorted
  EXPECT_EQ(got[1].Timestamp, "3");
  // Case folding covers non-ASCII letters: "ålice" matches the Ålice record, and its udid Z9
  // brings in the z9 record.
  EXPECT_EQ(FilterYornelRecordsForUser(all, "ålice").size(), 2u);  // Å folds to å
  EXPECT_EQ(FilterYornelRecordsForUser(all, "  ").size(), all.size());
  // A UDID given as the query matches that device's records directly.
  EXPECT_EQ(FilterYornelRecordsForUser(all, "A1B2").size(), 2u);  // by UDID

  std::vector<yornelRecord> s = {rec("b", "x", 2), rec("a", "y", 3), rec("b", "z", 1), rec("b", "w", 1)};
  // Sorts by timestamp, then by node ascending, and the sort is stable. "a" comes first; among the
  // "b" stamps, node 1 ("z" then "w", in input order) precedes node 2 ("x").
  SortYornelRecords(s);
  EXPECT_EQ(s[0].Message, "y");
  EXPECT_EQ(s[1].Message, "z");  // equal stamps: lower node first, log order kept
  EXPECT_EQ(s[2].Message, "w");
  EXPECT_EQ(s[3].Message, "x");
}

TEST(YornelCommands, SearchTextIsOneFixedStringArgument) {
  lib::Permissions p;
  const std::string guard =
      "if [ ! -f /var/log/morvane/ferrow/vpnd/yornel.log ]; then echo '\"'\"'yornel.log file is not "
      "found'\"'\"' >&2; "
      "exit 1; fi; ";
  // An empty search text reads the whole file. Otherwise grep -F gets the text as $1 after the
  // script name, so quotes and $(x) reach grep literally. "|| [ "$?" -eq 1 ]" turns grep's
  // no-match status into success, while other errors still fail.
  EXPECT_EQ(BuildYornelLookupCommand(p, ""),
            "sudo docker exec -i vpnserver sh -c '" + guard +
                "cat /var/log/morvane/ferrow/vpnd/yornel.log' yornel-lookup");
  EXPECT_EQ(
      BuildYornelLookupCommand(p, "a'b $(x)"),
      "sudo docker exec -i vpnserver sh -c '" + guard +
          "grep -F -- \"$1\" /var/log/morvane/ferrow/vpnd/yornel.log || [ \"$?\" -eq 1 ]' yornel-lookup "
          "'a'\"'\"'b $(x)'");
  // The UDID lookup prefixes the value with "udid=" and uses its own script name, which lets the
  // fake client tell it from the plain lookup.
  p.Docker.NoSudo = true;
  EXPECT_EQ(
      BuildYornelUDIDLookupCommand(p, "A1"),
      "docker exec -i vpnserver sh -c '" + guard +
          "grep -F -- \"$1\" /var/log/morvane/ferrow/vpnd/yornel.log || [ \"$?\" -eq 1 ]' yornel-udid-lookup "
          "udid=A1");
}

class YornelSearchTest : public ::testing::Test {
 protected:
  // The settings and the failed-host list are process-wide, so they are reset on both sides of
  // each test.
  void SetUp() override {
    CurrentListSettings() = {};
    ListFailedHosts().clear();
  }
  void TearDown() override {
    CurrentListSettings() = {};
    ListFailedHosts().clear();
  }
  std::vector<lib::ContainerHost> hosts(int n) {
    std::vector<lib::ContainerHost> v;
    // The third argument numbers the hosts 1..n; the search output starts each record with that
    // number.
    for (int i = 1; i <= n; ++i) v.push_back(TestHost("10.0.0." + std::to_string(i), "0", i));
    return v;
  }
  // Declared before factory on purpose: members initialise in declaration order, and the factory
  // is built from this script.
  std::shared_ptr<lib::FakeClientScript> script = std::make_shared<lib::FakeClientScript>();
  lib::ScopedClientFactory factory{lib::FakeClientFactory(script)};
  std::istringstream in;
  testsupport::LockedOutput out;
  // Console input and output go to these streams for the fixture's lifetime; LockedOutput is
  // written to by parallel workers.
  console::ScopedStreams streams{&in, &out.stream()};
  logging::testing::CaptureScope logs;
};

std::string line(const std::string& ts, const std::string& msg, const std::string& level = "INFO") {
  return "{\"timestamp\":\"" + ts + "\",\"level\":\"" + level + "\",\"message\":\"" + msg + "\"}\n";
}

TEST_F(YornelSearchTest, WholeLogMergedSortedAndFailedHostsLogged) {
  script->OnHost("10.0.0.1", "yornel-lookup",
                 line("2025-03-10T09:00:00.000+0000", "b") + line("2025-03-10T08:00:00.000+0000", "a"));
  // A container without the log file counts as searched: its failure is logged, but the host stays
  // out of the failed-host list.
  script->OnHost("10.0.0.2", "yornel-lookup", "yornel.log file is not found\n", NewError("exit status 1"));
  script->OnHost("10.0.0.3", "yornel-lookup", line("2025-03-10T09:00:00.000+0000", "c", " WARN "));
  script->FailConnect("10.0.0.4", NewError("connectivity check failed"));
  CurrentListSettings().yornel = true;
  // Host 1's two records arrive out of order and come out sorted. Host 3's " WARN " is printed as
  // [WARN].
  ASSERT_FALSE(ExeclistCmdBySSH(hosts(4)));
  EXPECT_EQ(out.str(),
            "1 2025-03-10T08:00:00.000+0000 [INFO] a\n1 2025-03-10T09:00:00.000+0000 [INFO] b\n"
            "3 2025-03-10T09:00:00.000+0000 [WARN] c\n");
  int failures = 0;
  for (const auto& r : logs.Records()) {
    if (r.entry.message != "failed to collect Yornel records") continue;
    ++failures;
    EXPECT_EQ(r.entry.level, Level::Error);
  }
  EXPECT_EQ(failures, 2);
  // Every client opened during the search has been released.
  EXPECT_EQ(script->OpenClients(), 0);
  // The container without a log file was searched: only the unreachable host failed.
  EXPECT_EQ(failedAddresses(), (std::vector<std::string>{"10.0.0.4"}));
  ListFailedHosts().clear();
}

TEST_F(YornelSearchTest, NothingFoundAndTimeWindow) {
  script->On("yornel-lookup",
             line("2025-03-10T09:00:00.000+0000", "old") + line("2025-03-12T09:00:00.000+0000", "new"));
  CurrentListSettings().yornel = true;
  CurrentListSettings().start = "2025-03-11T00:00:00Z";
  ExecYornelLookup(hosts(1));
  EXPECT_EQ(out.str(), "1 2025-03-12T09:00:00.000+0000 [INFO] new\n");

  CurrentListSettings().end = "2025-03-11T12:00:00Z";
  // Output accumulates across runs. With an end before the only remaining record, the window is
  // empty and one "nothing found" line is added.
  ExecYornelLookup(hosts(1));
  EXPECT_EQ(out.str(), "1 2025-03-12T09:00:00.000+0000 [INFO] new\nNo Yornel records found\n");
}

TEST_F(YornelSearchTest, UserSearchPullsDeviceHistoryOnce) {
  const std::string login = line("2025-03-10T09:00:00.000+0000", "username=alice udid=A1");
  const std::string other = line("2025-03-10T10:00:00.000+0000", "username=Alice udid=B2");
  const std::string device = line("2025-03-10T11:00:00.000+0000", "udid=A1 username=bob");
  // The "note=alice" record has no username field, so it neither matches nor contributes a UDID.
  script->On("yornel-lookup", login + other + line("2025-03-10T12:00:00.000+0000", "note=alice"));
  script->On("yornel-udid-lookup udid=A1", login + device);
  script->On("yornel-udid-lookup udid=B2", "");
  CurrentListSettings().yornel = true;
  CurrentListSettings().user = "alice";
  ASSERT_FALSE(ExeclistCmdBySSH(hosts(1)));
  // The login record comes back from both the main and the A1 lookup but is printed once.
  EXPECT_EQ(out.str(),
            "1 2025-03-10T09:00:00.000+0000 [INFO] username=alice udid=A1\n"
            "1 2025-03-10T10:00:00.000+0000 [INFO] username=Alice udid=B2\n"
            "1 2025-03-10T11:00:00.000+0000 [INFO] udid=A1 username=bob\n");
  std::vector<std::string> cmds = script->Commands();
  // One lookup for the user, then one per distinct UDID found (A1 and B2).
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_NE(cmds[0].find("yornel-lookup alice"), std::string::npos);
  EXPECT_NE(cmds[1].find("yornel-udid-lookup udid=A1"), std::string::npos);  // UDIDs in sorted order
  EXPECT_NE(cmds[2].find("yornel-udid-lookup udid=B2"), std::string::npos);
}

TEST_F(YornelSearchTest, UserSearchDeviceFailureDropsTheHost) {
  script->On("yornel-lookup", line("2025-03-10T09:00:00.000+0000", "username=alice udid=A1"));
  script->On("yornel-udid-lookup", "boom", NewError("exit status 2"));
  CurrentListSettings().yornel = true;
  CurrentListSettings().user = "alice";
  ListFailedHosts().clear();
  // The device lookup fails on both hosts, so each host is dropped entirely even though its main
  // lookup succeeded.
  ExecYornelUserLookup(hosts(2));
  EXPECT_EQ(out.str(), "");  // neither host could be searched: nothing is said to be missing
  EXPECT_EQ(failedAddresses(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  ListFailedHosts().clear();
  EXPECT_TRUE(logs.Has("main", Level::Error, "failed to collect Yornel records for user lookup"));
}

TEST_F(YornelSearchTest, AtMostTenConnectionsOpenAtOnce) {
  std::atomic<int> peak{0};
  // The 5 ms delay keeps connections open long enough to overlap. The compare-exchange loop raises
  // peak to n; on failure it reloads p and retries while n is still larger.
  lib::ScopedClientFactory slow([&](const lib::ContainerHost& h) -> Result<std::unique_ptr<lib::Client>> {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto c = std::make_unique<lib::FakeClient>(h, script);
    const int n = script->OpenClients();
    int p = peak.load();
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
    return std::unique_ptr<lib::Client>(std::move(c));
  });
  CurrentListSettings().yornel = true;
  script->On("yornel-lookup", line("2025-03-10T09:00:00.000+0000", "x"));
  ExecYornelLookup(hosts(60));
  // The pool may never exceed YornelSearchWorkers open clients, yet must run more than one at a
  // time.
  EXPECT_LE(peak.load(), static_cast<int>(YornelSearchWorkers));
  EXPECT_GT(peak.load(), 1);  // the hosts are read side by side
  EXPECT_EQ(script->OpenClients(), 0);
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 60);
}

// Unsearchable hosts are logged in manifest order and named for the closing line;
// "nothing found" is said only of hosts that were searched.
TEST_F(YornelSearchTest, FailedHostsInManifestOrderAndNoFalseNothingFound) {
  ListFailedHosts().clear();
  script->FailConnect("10.0.0.1", NewError("connection refused"));
  script->FailConnect("10.0.0.3", NewError("connection refused"));
  script->OnHost("10.0.0.2", "yornel-lookup", "");
  CurrentListSettings().yornel = true;
  // Hosts 1 and 3 fail, but host 2 is searched and empty, so "nothing found" is printed once. The
  // failures are listed in manifest order, not in completion order.
  ExecYornelLookup(hosts(3));
  EXPECT_EQ(out.str(), "No Yornel records found\n");
  EXPECT_EQ(failedAddresses(), (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
  EXPECT_EQ(FailedHostsLine(ListFailedHosts()), "Failed on hosts: 10.0.0.1, 10.0.0.3");
  std::vector<std::string> nodes;
  for (const auto& r : logs.Records()) {
    if (r.logger != "main" || r.entry.message != "failed to collect Yornel records") continue;
    for (const logging::Field& f : r.entry.fields) {
      if (f.name == "node") nodes.push_back(f.text);
    }
  }
  EXPECT_EQ(nodes, (std::vector<std::string>{"1", "3"}));

  // No host reached: no "nothing found" at all.
  ListFailedHosts().clear();
  script->FailConnect("10.0.0.2", NewError("connection refused"));
  // With no host reachable, nothing is printed, and all three hosts are recorded as failed.
  ExecYornelLookup(hosts(3));
  EXPECT_EQ(out.str(), "No Yornel records found\n");  // only the first run's line
  EXPECT_EQ(ListFailedHosts().size(), 3u);
  ListFailedHosts().clear();
}

// A record's control bytes are shown as escapes, never written raw.
TEST_F(YornelSearchTest, RecordsAreEscapedForTheConsole) {
  // The JSON escapes decode to the raw bytes 0x1b and 0x07; the output shows them as \x1b and
  // \x07.
  script->On("yornel-lookup", line("2025-03-10T09:00:00.000+0000", "title \\u001b]0;owned\\u0007 x"));
  CurrentListSettings().yornel = true;
  ExecYornelLookup(hosts(1));
  EXPECT_EQ(out.str(), "1 2025-03-10T09:00:00.000+0000 [INFO] title \\x1b]0;owned\\x07 x\n");
}

}  // namespace
}  // namespace quarn::cmd

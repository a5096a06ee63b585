// Status, report and reachability over recording fake clients: rows and entries
// per outcome, row selection, the tool's command lines and the result blocks.
#include "cmd/ferrow/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/ferrow/reachability.h"
#include "cmd/kit/failedHosts.h"
#include "cmd/support.h"
#include "common/console.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"

namespace quarn::cmd {
namespace {

using Level = logging::Level;

// Canned docker answers. kNoSuch reads as Not Deployed. kNotRunning is Stopped in text and Not
// Running in JSON. kDaemonDown and kNoPermission both read as Down, each with its own hint.
const char* kNoSuch = "Error response from daemon: No such container: vpnserver\n";
const char* kNotRunning = "Error response from daemon: Container 0123abcd is not running\n";
const char* kDaemonDown =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?\n";
const char* kNoPermission =
    "permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock\n";
// Full stat document. 1073741824 bytes / 1048576 = 1024, shown as "1024.000 MB" in text and "1024"
// in JSON, and totalCpu 12.5 as "12.50%" or "12.5". extra.big exceeds the 64-bit range, to check
// that the report writes it back digit for digit.
const char* kDoc =
    R"({"version":"25.03.0.1","serviceStatus":"UP","currentNum":10,"internalSessions":2,"nodeTotalRC":3,)"
    R"("cpuUsage":{"totalCpu":12.5},"memoryUsage":{"virtualMemory":1073741824},)"
    R"("sessionManager":{"currentNum":10},"reverseConnect":{"nodeTotalRC":3},)"
    R"("cascadeMode":{"cascadeModeStatus":"disabled"},"extra":{"big":123456789012345678901}})";

// The address is 10.0.0.n, so host(n), answer(n) and FailConnect on host(n).Address all name one
// machine.
lib::ContainerHost host(int n, const std::string& label = "", const std::string& role = "0") {
  lib::ContainerHost h;
  h.NodeNumber = n;
  h.Address = "10.0.0." + std::to_string(n);
  h.Label = label;
  h.ServerRole = role;
  return h;
}

// The fixture clears the three process-wide states around each test. By default "hostname -f"
// answers node.example.test, and every other command answers empty with no error.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StatusState() = {};
    ReportState() = {};
    CurrentReachabilitySettings() = {};
    script->SetDefault([](const std::string&, const std::string& cmd) {
      if (cmd == "hostname -f") return lib::CmdResult{"node.example.test\n", Error()};
      return lib::CmdResult{"", Error()};
    });
  }
  void TearDown() override {
    StatusState() = {};
    ReportState() = {};
    CurrentReachabilitySettings() = {};
  }
  // The status command of host `n` answers `output` (an error when `failed`).
  void answer(int n, const std::string& output, bool failed) {
    script->OnHost(host(n).Address, "vpnreport", output,
                   failed ? NewError("failed to execute command: exit status 1") : Error());
  }
  bool console(Level level, const std::string& message) const { return logs.Has("main", level, message); }

  std::shared_ptr<lib::FakeClientScript> script = std::make_shared<lib::FakeClientScript>();
  lib::ScopedClientFactory factory{lib::FakeClientFactory(script)};
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams{&in, &out};
  logging::testing::CaptureScope logs;
};

TEST(FormatStatusTextRow, ShortAndFullRowsWithAndWithoutLabel) {
  StatusRow r;
  r.position = 3;
  r.address = "10.0.0.3";
  r.fqdn = "qh3.quarn.test";
  r.status = "Stopped";
  // A short row holds host, hostname and status in padded columns. Setting labelColumn adds a
  // Label column, left blank when the row has no label.
  EXPECT_EQ(FormatStatusTextRow(r),
            " 3. Host: 10.0.0.3        Hostname: qh3.quarn.test            Status: Stopped\n");
  r.labelColumn = true;
  EXPECT_EQ(
      FormatStatusTextRow(r),
      " 3. Host: 10.0.0.3        Hostname: qh3.quarn.test            Label:              Status: Stopped\n");
  // A full row adds node number, version, CPU, memory, devices and the Zovidez column between
  // label and status.
  r.full = true;
  r.label = "edge";
  r.nodeNumber = "3";
  r.version = "25.03.0.1";
  r.cpu = "12.50%";
  r.memory = "1024.000 MB";
  r.devices = "5";
  r.cascade = "disabled";
  r.status = "Running";
  EXPECT_EQ(
      FormatStatusTextRow(r),
      " 3. Host: 10.0.0.3        Hostname: qh3.quarn.test            Label: edge         Node(n): 3   "
      "Version: 25.03.0.1        CPU: 12.50%   Memory: 1024.000 MB  Devices: 5       Zovidez: disabled   "
      "Status: Running\n");
  r.labelColumn = false;
  r.fqdn = "a-very-long-host-name.example.internal";  // longer than its column: pushes the rest right
  EXPECT_EQ(
      FormatStatusTextRow(r),
      " 3. Host: 10.0.0.3        Hostname: a-very-long-host-name.example.internal Node(n): 3   "
      "Version: 25.03.0.1        CPU: 12.50%   Memory: 1024.000 MB  Devices: 5       Zovidez: disabled   "
      "Status: Running\n");
}

TEST_F(StatusTest, TextRowsForEveryOutcome) {
  std::vector<lib::ContainerHost> hosts;
  // Only host 2 has a label, yet every expected row carries the Label column. One labelled host
  // turns the column on for all rows.
  for (int i = 1; i <= 9; ++i) hosts.push_back(host(i, i == 2 ? "edge" : ""));
  // Leading text before the JSON is skipped. Host 6's output has braces but no document and gives
  // Initializing without failing. Host 7's output has no braces, so it gets no row and fails. Host
  // 8's timeout gives a Down row with hostname Unknown. Host 9's refusal gives no row and fails.
  answer(1, std::string("Warning: noise\n") + kDoc + "\n", false);
  answer(2, kNotRunning, true);
  answer(3, kNoSuch, true);
  answer(4, kDaemonDown, true);
  answer(5, kNoPermission, true);
  answer(6, "Error: unable to read stat file from vpnd {broken}", false);
  answer(7, "no braces at all", false);
  script->FailConnect(host(8).Address, NewError("connectivity check failed: unable to reach 10.0.0.8:22: "
                                                "dial tcp 10.0.0.8:22: i/o timeout"));
  script->FailConnect(
      host(9).Address,
      NewError("connectivity check failed: dial tcp 10.0.0.9:22: connect: connection refused"));
  // Every status word is an answer (the time-out's Down row too); only the hosts that got
  // no row at all failed.
  Error failed = ExecStatusCmdBySSH(hosts);
  // The combined error lists only hosts 7 and 9, in host order.
  EXPECT_TRUE(failed.Is(ErrHostsFailed));
  EXPECT_EQ(failed.Message(), "Failed on hosts: 10.0.0.7, 10.0.0.9");

  // Padding of an empty label, reused for each unlabelled row.
  const std::string lbl = "Label:              ";
  const std::string expected =
      "\nStatus of Ferrow containers deployed\n\n"
      " 1. Host: 10.0.0.1        Hostname: node.example.test         " +
      lbl +
      "Node(n): 1   Version: 25.03.0.1        CPU: 12.50%   Memory: 1024.000 MB  Devices: 5       "
      "Zovidez: disabled   Status: Running\n"
      " 2. Host: 10.0.0.2        Hostname: node.example.test         Label: edge         Status: Stopped\n"
      " 3. Host: 10.0.0.3        Hostname: node.example.test         " +
      lbl + "Status: Not Deployed\n" + " 4. Host: 10.0.0.4        Hostname: node.example.test         " +
      lbl + "Status: Down\n" + " 5. Host: 10.0.0.5        Hostname: node.example.test         " + lbl +
      "Status: Down\n" + " 6. Host: 10.0.0.6        Hostname: node.example.test         " + lbl +
      "Status: Initializing\n" + " 8. Host: 10.0.0.8        Hostname: Unknown                   " + lbl +
      "Status: Down\n";
  EXPECT_EQ(out.str(), expected);
  EXPECT_TRUE(console(Level::Error, "Check if docker is installed and running on the remote host"));
  EXPECT_TRUE(console(Level::Error,
                      "Please ensure the Linux user is added to the docker group or has sufficient "
                      "permissions to access the Docker daemon socket"));
  EXPECT_TRUE(console(Level::Error, "failed to get status on 10.0.0.7"));
  EXPECT_TRUE(console(Level::Error, "failed to get status on 10.0.0.8"));
  EXPECT_TRUE(console(Level::Error, "failed to get status on 10.0.0.9"));
  EXPECT_FALSE(console(Level::Error, "failed to get status on 10.0.0.6"));
  EXPECT_EQ(script->OpenClients(), 0);
  // The hostname is fetched before the stat command, on the same connection.
  EXPECT_EQ(
      script->CommandsOn("10.0.0.1"),
      (std::vector<std::string>{"hostname -f", "sudo docker exec -i vpnserver ./vpnreport stat --json"}));
}

TEST_F(StatusTest, JsonEntriesAndDocument) {
  StatusState().json = true;
  std::vector<lib::ContainerHost> hosts = {host(1, "edge"), host(2), host(3), host(4)};
  answer(1, kDoc, false);
  // The second document lacks most keys: its figures are zero, never the first host's.
  answer(2, R"({"serviceStatus":"down","cpuUsage":{"totalCpu":1500000}})", false);
  answer(3, kDaemonDown, true);
  script->FailConnect(host(4).Address, NewError("failed to connect: timeout"));
  EXPECT_FALSE(ExecStatusCmdBySSH(hosts));

  nlohmann::json doc = nlohmann::json::parse(out.str());
  // Offset 6 = "{", a newline and four spaces: the document is indented by four and "command" is
  // its first key.
  EXPECT_EQ(out.str().find("\"command\": \"status\""), 6u);
  ASSERT_EQ(doc["values"].size(), 4u);
  EXPECT_EQ(doc["values"][0], nlohmann::json::parse(R"({"CPU":"12.5","Devices":"5","FQDN":"node.example.test",
      "Host":"10.0.0.1","Label":"edge","Memory":"1024","Node number":"1","Status":"Running",
      "Version":"25.03.0.1","Zovidez":"disabled"})"));
  // Host 2 has no label, so its entry has no Label key. Host 1's entry has one.
  EXPECT_EQ(doc["values"][1],
            nlohmann::json::parse(R"({"CPU":"1.5e+06","Devices":"0","FQDN":"node.example.test",
      "Host":"10.0.0.2","Memory":"0","Node number":"2","Status":"Not Running","Version":"","Zovidez":""})"));
  EXPECT_EQ(doc["values"][2]["Status"], "Down");
  EXPECT_EQ(doc["values"][2]["CPU"], "Unknown");
  // A failed connection is an entry with every figure Unknown, not an error of the whole command.
  EXPECT_EQ(doc["values"][3], nlohmann::json::parse(R"({"CPU":"Unknown","Devices":"Unknown","FQDN":"Unknown",
      "Host":"10.0.0.4","Memory":"Unknown","Node number":"4","Status":"Down/Failed to connect",
      "Version":"Unknown","Zovidez":"Unknown"})"));
  // In JSON mode the daemon hint goes to the main log only, and the timeout gives no console line.
  EXPECT_FALSE(console(Level::Error, "Check if docker is installed and running on the remote host"));
  EXPECT_TRUE(logs.Has("file", Level::Error, "Check if docker is installed and running on the remote host"));
  EXPECT_FALSE(console(Level::Error, "failed to get status on 10.0.0.4"));
}

TEST_F(StatusTest, AnsibleEngineIsRefused) {
  // The refusal comes before any client is made, so no call is recorded.
  Error err = StatusCmd(lib::DeployEngine::Ansible, {host(1)});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "deployment type not supported");
  EXPECT_TRUE(console(Level::Warn, "Ansible engine is yet to be supported"));
  EXPECT_TRUE(script->Calls().empty());
}

TEST(ParseRowNumbers, RangesListsAndErrors) {
  const struct {
    const char* in;
    std::vector<int> rows;
    const char* error;
  } cases[] = {
      {"10-12,5", {10, 11, 12, 5}, nullptr},
      {"3-4-9", {3, 4}, nullptr},
      {"7,7,2", {7, 7, 2}, nullptr},
      {"4-4", {4}, nullptr},
      {"12-10", {}, "start value cannot be greater than end value"},
      {"a", {}, "invalid number: a"},
      {"5-x", {}, "invalid range end: x"},
      {",5", {}, "invalid number: "},
      {"-5", {}, "invalid range start: "},
      {"1, 2", {}, "invalid number:  2"},
      {"99999999999", {}, "invalid number: 99999999999"},
  };
  for (const auto& c : cases) {
    Result<std::vector<int>> r = ParseRowNumbers(c.in);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Message(), c.error) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
      EXPECT_EQ(*r, c.rows) << c.in;
    }
  }
  // A range beyond any report is cut instead of filling the memory.
  Result<std::vector<int>> huge = ParseRowNumbers("1-2000000000");
  ASSERT_TRUE(huge.ok());
  // The range is cut to 1,000,000 rows.
  EXPECT_EQ(huge->size(), 1000000u);

  // So is the whole list: 400 such ranges in a 4 KB argument are refused, not allocated.
  std::string repeated = "1-1000000";
  for (int i = 1; i < 400; ++i) repeated += ",1-1000000";
  Result<std::vector<int>> many = ParseRowNumbers(repeated);
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.error().Message(), "too many rows: at most 1000000 rows can be printed");
  // A million single rows is exactly the limit and one more is refused, so the cap counts the rows
  // of the whole list.
  std::string singles = "1";
  for (int i = 1; i < 1000000; ++i) singles += ",1";
  EXPECT_TRUE(ParseRowNumbers(singles).ok());
  EXPECT_FALSE(ParseRowNumbers(singles + ",1").ok());
}

TEST(RemoveBlankLinesFromCommandOutput, StopsAtMarkerAndDropsBlankLines) {
  // Lines are kept up to the one containing the marker. Lines of only whitespace are dropped,
  // inner spaces stay, and no newline trails. A marker on the first line leaves nothing.
  EXPECT_EQ(RemoveBlankLinesFromCommandOutput("a\n\n  b c \n \t\nd\nx Session Map: y\ne\n", "Session Map:"),
            "a\n  b c \nd");
  EXPECT_EQ(RemoveBlankLinesFromCommandOutput("a\n\nb\n", "Session Map:"), "a\nb");
  EXPECT_EQ(RemoveBlankLinesFromCommandOutput("Session Map:\na", "Session Map:"), "");
}

TEST_F(StatusTest, ReportTextWithRowsAndOutcomes) {
  // Row numbers are 1-based lines of the cleaned output, printed in the given order. "r1\nr2\nr3"
  // with rows 3,1,9 gives r3 then r1, and row 9 is skipped.
  ReportState().rows = {3, 1, 9};
  answer(1, "r1\n\nr2\nr3\nSession Map:\n s1\n", false);
  answer(2, kNotRunning, true);
  script->FailConnect(host(3).Address, NewError("connect: connection refused"));
  // A stopped container is shown as a status, not as a failure. Only the refused connection fails.
  EXPECT_EQ(ExecReportCmdBySSH({host(1), host(2), host(3)}).Message(), "Failed on hosts: 10.0.0.3");
  EXPECT_EQ(out.str(),
            "\nVpnreport of Ferrow containers deployed\n"
            "\n1. Host: 10.0.0.1\t\nr3\nr1"
            "\n2. Host: 10.0.0.2\tStatus: Not Running\n"
            "\n3. Host: 10.0.0.3\tError while connecting to 10.0.0.3\n");
  EXPECT_TRUE(console(Level::Error, "failed to get report from 10.0.0.3"));
  EXPECT_EQ(script->CommandsOn("10.0.0.1"),
            (std::vector<std::string>{"sudo docker exec -i vpnserver ./vpnreport stat --text "}));
}

TEST_F(StatusTest, ReportJsonKeepsHostOrderAndIntegers) {
  ReportState().json = true;
  answer(1, kDoc, false);
  answer(3, R"({"version":"3"})", false);
  // Host 4's output is not JSON. It is left out of values, and the parse error goes to standard
  // error, so three entries remain.
  answer(4, "{not json}", false);
  script->FailConnect(host(2).Address, NewError("anything"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ExecReportCmdBySSH({host(1), host(2), host(3), host(4)}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error unmarshalling vpnreport JSON string: "), std::string::npos) << err;

  const std::string text = out.str();
  // Checked on the raw text, because the big integer must appear digit for digit.
  EXPECT_NE(text.find("\"big\": 123456789012345678901"), std::string::npos) << text;
  nlohmann::json doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["command"], "report");
  ASSERT_EQ(doc["values"].size(), 3u);
  EXPECT_EQ(doc["values"][0]["serviceStatus"], "UP");
  // A failed connection becomes an entry with only its address and status.
  EXPECT_EQ(doc["values"][1],
            nlohmann::json::parse(R"({"ipAddress":"10.0.0.2","serviceStatus":"Down/Failed to connect"})"));
  EXPECT_EQ(doc["values"][2]["version"], "3");
  EXPECT_EQ(script->CommandsOn("10.0.0.1"),
            (std::vector<std::string>{"sudo docker exec -i vpnserver ./vpnreport stat --json "}));
}

// A document nested too deep to be written back is that host's error entry; the
// other hosts' documents are kept, and the answer's control bytes never reach the
// text report raw.
TEST_F(StatusTest, ReportDeepDocumentIsAnErrorEntryAndTextIsEscaped) {
  ReportState().json = true;
  std::string deep;
  for (int i = 0; i < 30000; ++i) deep += "{\"a\":";
  // 30000 levels, far past the 64-level limit named in the error entry.
  answer(1, deep + "1" + std::string(30000, '}'), false);
  answer(2, R"({"version":"3"})", false);
  EXPECT_FALSE(ExecReportCmdBySSH({host(1), host(2)}));
  const std::string text = out.str();
  // The deep document is not copied into the output, which stays under 1000 bytes.
  EXPECT_LT(text.size(), 1000u) << text.size();
  nlohmann::json doc = nlohmann::json::parse(text);
  ASSERT_EQ(doc["values"].size(), 2u) << text;
  EXPECT_EQ(doc["values"][0],
            nlohmann::json::parse(R"({"error":"JSON nesting deeper than 64 levels","ipAddress":"10.0.0.1",)"
                                  R"("serviceStatus":"Invalid report"})"));
  EXPECT_EQ(doc["values"][1]["version"], "3");

  // The status command reads the same answer without harm: a row, no crash.
  out.str("");
  StatusState().json = true;
  // The same depth under "extra" still yields the row, since "up" reads as Running.
  answer(5, std::string(R"({"serviceStatus":"up","extra":)") + deep + "1" + std::string(30000, '}') + "}",
         false);
  EXPECT_FALSE(ExecStatusCmdBySSH({host(5)}));
  EXPECT_NE(out.str().find("\"Status\": \"Running\""), std::string::npos) << out.str().substr(0, 500);

  out.str("");
  ReportState() = {};
  // The escape and bell bytes are printed as the literal texts \x1b and \x07, so no raw escape
  // byte reaches the output.
  answer(3, "Title\x1b]0;owned\x07\nrow\n", false);
  EXPECT_FALSE(ExecReportCmdBySSH({host(3)}));
  EXPECT_NE(out.str().find("Title\\x1b]0;owned\\x07\nrow\n"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
}

// With json, standard output stays JSON: a host that could not be checked gets an
// error object, its diagnostics go to standard error; no host checked is an error.
TEST_F(StatusTest, ReachabilityJsonErrorObjectsAndNoHostChecked) {
  CurrentReachabilitySettings().json = true;
  // Each host's object is written on one line. A refused connection also writes its cause to
  // standard error. A stopped container still gets an object. With no host giving results, the
  // call returns "no host could be checked".
  script->FailConnect(host(1).Address, NewError("failed to connect: connection refused"));
  answer(2, kNotRunning, true);
  testing::internal::CaptureStderr();
  Error none = ExecHealthCheckBySSH({host(1), host(2)});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(none);
  EXPECT_EQ(none.Message(), "no host could be checked");
  EXPECT_NE(err.find("Failed to create client: failed to connect: connection refused"), std::string::npos)
      << err;
  EXPECT_EQ(out.str(),
            "{\"ipAddress\":\"10.0.0.1\",\"serviceStatus\":\"Down/Failed to connect\"}\n"
            "{\"ipAddress\":\"10.0.0.2\",\"serviceStatus\":\"Not Running\"}\n");

  out.str("");
  // Host 3's results object is copied as written, spacing included.
  answer(3, "{\"results\": []}", false);
  EXPECT_FALSE(ExecHealthCheckBySSH({host(1), host(3)}));  // one host checked is enough
  EXPECT_EQ(out.str(),
            "{\"ipAddress\":\"10.0.0.1\",\"serviceStatus\":\"Down/Failed to connect\"}\n"
            "{\"results\": []}\n");
}

// The letters a, b, d and A in `switches` turn on the API server, backend, DNS and all-targets
// checks.
ReachabilitySettings settings(const std::string& switches, const std::string& target = "",
                              const std::string& port = "") {
  ReachabilitySettings s;
  s.apiServer = switches.find('a') != std::string::npos;
  s.backend = switches.find('b') != std::string::npos;
  s.dns = switches.find('d') != std::string::npos;
  s.all = switches.find('A') != std::string::npos;
  s.host = target;
  s.port = port;
  return s;
}

TEST(ReachabilityArgs, FromFlags) {
  const struct {
    ReachabilitySettings s;
    const char* line;
  } cases[] = {
      {settings("A"), "sudo docker exec -i vpnserver ./vpnreport reachability --json -A "},
      {settings("ad"), "sudo docker exec -i vpnserver ./vpnreport reachability --json -a -d "},
      {settings("abdA"), "sudo docker exec -i vpnserver ./vpnreport reachability --json -a -b -d -A "},
      {settings("a", "api.example.com"),
       "sudo docker exec -i vpnserver ./vpnreport reachability --json -h api.example.com "},
      {settings("", "h", "8443"),
       "sudo docker exec -i vpnserver ./vpnreport reachability --json -h h -p 8443 "},
      {settings("", "a b'; rm -rf /", "1 2"),
       "sudo docker exec -i vpnserver ./vpnreport reachability --json -h 'a b'\"'\"'; rm -rf /' -p '1 2' "},
  };
  for (const auto& c : cases) EXPECT_EQ(ReachabilityCommand(host(1), c.s), c.line);
  lib::ContainerHost noSudo = host(1);
  // With NoSudo the command starts at docker, without sudo.
  noSudo.Permissions.Docker.NoSudo = true;
  EXPECT_EQ(ReachabilityCommand(noSudo, settings("d")),
            "docker exec -i vpnserver ./vpnreport reachability --json -d ");
}

TEST(FormatReachabilityResults, TargetsByRoleAndOutcome) {
  // Underscores in target names become spaces, and the hostname goes in parentheses. A non-empty
  // error follows " - ". "not_configured" reads Not configured. A non-object entry is skipped. An
  // object with wrong types prints with an empty name and hostname.
  const nlohmann::json doc = nlohmann::json::parse(R"({"results":[
      {"target_name":"API_Server","hostname":"api.example.com","reachable":true,"error":""},
      {"target_name":"Backend_Server","hostname":"10.1.1.1","reachable":false,"error":"connection failed"},
      {"target_name":"DNS_Server","hostname":"not_configured","reachable":false,"error":"x"},
      {"target_name":"Custom_Host","hostname":"h","reachable":false,"error":""},
      "not an object",
      {"target_name":7,"reachable":"yes"}]})");
  const std::string rule = std::string(70, '-') + "\n";
  const std::string rest =
      "  DNS Server: Not configured\n  Custom Host (h): Not reachable\n   (): Not reachable\n\n";
  EXPECT_EQ(FormatReachabilityResults(doc, host(1, "", "1")),
            "\nNode 1 (10.0.0.1):\n" + rule +
                "  API Server (api.example.com): Reachable\n  Backend Server (10.1.1.1): Not reachable - "
                "connection failed\n" +
                rest);
  // Role "2" marks the backend check Not applicable. Role "0" is named Basic Mode and an empty
  // role Unknown.
  EXPECT_EQ(FormatReachabilityResults(doc, host(2, "", "2")),
            "\nNode 2 (10.0.0.2):\n" + rule +
                "  API Server (api.example.com): Reachable\n  Backend Server: Not applicable (Server Role: "
                "Backend)\n" +
                rest);
  EXPECT_NE(FormatReachabilityResults(doc, host(3, "", "0")).find("(Server Role: Basic Mode)"),
            std::string::npos);
  EXPECT_NE(FormatReachabilityResults(doc, host(3, "", "")).find("(Server Role: Unknown)"),
            std::string::npos);
  bool valid = true;
  // A results value that is not an array leaves only the header, and valid is set to false.
  EXPECT_EQ(FormatReachabilityResults(nlohmann::json::parse(R"({"results":{}})"), host(1), &valid),
            "\nNode 1 (10.0.0.1):\n" + rule);
  EXPECT_FALSE(valid);
}

TEST_F(StatusTest, ReachabilityOutcomesPerHost) {
  // Host 1's noise precedes the JSON, which is cut out. Host 2's invalid-option error reads as an
  // older container, not a failed command. Host 3 is only reported as not deployed. Host 4 has no
  // JSON. Host 5's "{x}" is cut out but fails to parse.
  answer(1, R"(noise {"results":[{"target_name":"DNS_Server","hostname":"10.0.0.53","reachable":true}]})",
         false);
  answer(2, "vpnreport: invalid option -- 'reachability'\n", true);
  answer(3, kNoSuch, true);
  answer(4, "no json", false);
  answer(5, "[1,2] {x}", false);
  // No error overall, because host 1 was checked. Only host 1 prints a block.
  EXPECT_FALSE(ExecHealthCheckBySSH({host(1), host(2), host(3), host(4), host(5)}));
  EXPECT_EQ(out.str(),
            "\nNode 1 (10.0.0.1):\n" + std::string(70, '-') + "\n  DNS Server (10.0.0.53): Reachable\n\n");
  EXPECT_TRUE(
      console(Level::Error,
              "The Ferrow container on 10.0.0.2 is an older version. Please check the container version - "
              "this command is not supported"));
  EXPECT_TRUE(console(Level::Info, "Ferrow container was not deployed on 10.0.0.3\n"));
  EXPECT_TRUE(console(Level::Error, "Failed to extract JSON from reachability output"));
  EXPECT_TRUE(console(Level::Error, "failed to execute command on 10.0.0.4"));
  EXPECT_TRUE(console(Level::Error, "Failed to parse reachability JSON output"));
  EXPECT_TRUE(console(Level::Error, "failed to execute command on 10.0.0.5"));
  EXPECT_FALSE(console(Level::Error, "failed to execute command on 10.0.0.2"));

  // With json: the cut-out objects, one a line, in host order.
  out.str("");
  CurrentReachabilitySettings().json = true;
  answer(6, "x {\"results\": []} y", false);
  EXPECT_FALSE(ExecHealthCheckBySSH({host(6), host(1)}));
  // Host 6's object comes first, as in the host list, and is printed as cut from its output.
  EXPECT_EQ(out.str(),
            "{\"results\": []}\n"
            R"({"results":[{"target_name":"DNS_Server","hostname":"10.0.0.53","reachable":true}]})"
            "\n");
}

}  // namespace
}  // namespace quarn::cmd

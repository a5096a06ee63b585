/*
 * Checks how the status readings of the four products are decoded and printed. Product tests
 * script curl or docker inspect replies on a FakeClient, run GetStatusOfDeployment inside
 * printed(), and compare the reading's status text, its error and the printed text. Pure decoders
 * are tested directly: Pelmar's typed diagnostic JSON, Dovrel's nested connection chain with its
 * repeat detection, and Orvalt's inspect labels and health document. Sarnex's PAC upload record,
 * JSON status document and multiple-host warning are tested the same way.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/dovrel/status.h"
#include "cmd/kit/statusDecode.h"
#include "cmd/orvalt/status.h"
#include "cmd/pelmar/status.h"
#include "cmd/sarnex/status.h"
#include "cmd/sarnex/warning.h"
#include "cmd/teardownSupport.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/timefmt.h"
#include "quarnLib/fakeClient.h"

namespace quarn::cmd {
namespace {

using testsupport::TestHost;

// Error attached to a failing command. Tests compare readings against its Message to show the
// error is passed through unchanged.
const Error kExit1 = NewError("failed to execute command: exit status 1");

// Runs `fn` with standard output captured; returns what it printed.
template <class F>
std::string printed(F&& fn) {
  // The redirect lives only for fn's call, so only what fn prints is returned.
  std::istringstream in;
  std::ostringstream out;
  console::ScopedStreams streams{&in, &out};
  fn();
  return out.str();
}

// ---- Pelmar ------------------------------------------------------------------------------

const char* kPelmarDoc = R"({"policyDataStats":{"devicePolicySizeInActiveCache":12},"serverStats":[
  {"mailServerConnectivity":{"serverReachable":true,"statusCode":200,"statusMessage":"OK"},
   "restApiConnectivity":{"serverReachable":false,"statusCode":503,"statusMessage":"down"},
   "performanceAndVolumeStats":{"requestsReceivedByPelmarSinceStartup":128},"buildInfo":{"pelmarVersion":"24.12"}},
  {"MAILSERVERCONNECTIVITY":{"serverReachable":false},"restApiConnectivity":null,"extra":[1,2],
   "buildInfo":{"pelmarVersion":"24.13","buildDate":"x"}}],"host":"qh1"})";

// The second server has an unknown "extra" member and a null restApiConnectivity, yet it decodes.
// Missing values print as 0 and DOWN. The top-level policy size is repeated on every server line.
TEST(PelmarDiagnosticData, DecodesLenientlyAndPrintsOneLinePerServer) {
  Result<pelmar::PelmarDiagnosticData> d = pelmar::DecodePelmarDiagnosticData(kPelmarDoc);
  ASSERT_TRUE(d.ok()) << d.error().Message();
  ASSERT_EQ(d->ServerStats.size(), 2u);
  EXPECT_EQ(d->ServerStats[0].RestAPIConnectivity.StatusCode, 503);
  EXPECT_EQ(d->ServerStats[1].PerformanceAndVolumeStats.RequestsReceivedByPelmarSinceStartup, 0);
  EXPECT_EQ(
      pelmar::FormatPelmarStatusLines(*d),
      "Version: 24.12\tMail Server Connectivity: UP\tREST API Connectivity: DOWN\tRequests since startup: "
      "128\tDevice Policy Size in Active Cache: 12\n"
      "Version: 24.13\tMail Server Connectivity: DOWN\tREST API Connectivity: DOWN\tRequests since startup: "
      "0\tDevice Policy Size in Active Cache: 12\n");

  // A null serverStats decodes as an empty list and formats to no lines.
  Result<pelmar::PelmarDiagnosticData> empty = pelmar::DecodePelmarDiagnosticData(R"({"serverStats":null})");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(pelmar::FormatPelmarStatusLines(*empty), "");
}

// Types are strict: an object where a list is expected, a number for the version, a string for a
// bool and a fraction for a count are refused. Extra top-level values, trailing text, an array,
// empty input and HTML are refused too.
TEST(PelmarDiagnosticData, RefusesWrongTypesAndTrailingText) {
  for (const char* bad : {R"({"serverStats":{}})", R"({"serverStats":[{"buildInfo":{"pelmarVersion":3}}]})",
                          R"({"serverStats":[{"mailServerConnectivity":{"serverReachable":"yes"}}]})",
                          R"({"policyDataStats":{"devicePolicySizeInActiveCache":1.5}})", R"({} {})",
                          R"({"serverStats":[]} trailing)", "[]", "", "<html>"}) {
    EXPECT_FALSE(pelmar::DecodePelmarDiagnosticData(bad).ok()) << bad;
  }
}

// Three readings in turn. Decodable JSON gives "UP" even with mail DOWN. Undecodable output gives
// "Down" with an error and nothing printed. A failing curl gives "Down" carrying that curl error.
TEST(PelmarStatus, UpWheneverTheDocumentDecodes) {
  auto script = std::make_shared<lib::FakeClientScript>();
  lib::FakeClient client(TestHost("10.0.0.1"), script);
  script->On("curl", R"({"serverStats":[{"mailServerConnectivity":{"serverReachable":false}}]})", Error(), 1);
  script->On("curl", "not json", Error(), 1);
  script->On("curl", "", kExit1, 1);

  StatusReading r;
  std::string out = printed([&] { r = pelmar::GetStatusOfDeployment(client, client.GetHost()); });
  EXPECT_EQ(r.status, "UP");
  EXPECT_FALSE(r.error);
  EXPECT_NE(out.find("Mail Server Connectivity: DOWN"), std::string::npos);

  out = printed([&] { r = pelmar::GetStatusOfDeployment(client, client.GetHost()); });
  EXPECT_EQ(r.status, "Down");
  EXPECT_TRUE(r.error);
  EXPECT_EQ(out, "");
  r = pelmar::GetStatusOfDeployment(client, client.GetHost());
  EXPECT_EQ(r.status, "Down");
  EXPECT_EQ(r.error.Message(), kExit1.Message());
  // The reading uses fixed port 44444 over https with -k.
  EXPECT_EQ(script->Commands().front(), "curl -s -k -X GET https://localhost:44444/pelmar/api/diagnostic");
}

// ---- Dovrel ------------------------------------------------------------------------------

std::string hop(const std::string& host, bool ok, const std::string& next = "null") {
  // One hop as JSON. next nests the following hop, and "null" ends the chain. Only the first word
  // of DovrelHost is printed, so "gw1 gateway" shows as gw1.
  return R"({"DovrelHost":")" + host + R"(","IsSuccess":)" + (ok ? "true" : "false") +
         R"(,"BuildVersion":"25.01","OperatingSystem":"Linux","DeploymentMethod":"Container","Relay":true,)"
         R"("RelayEndpoint":"r:443","DovrelSslErrorMsg":null,"Unknown":{},"Ping":2.25,"NextConnection":)" +
         next + "}";
}

TEST(DovrelDiagnosticData, DecodesTheChainAndStopsAtACycle) {
  Result<dovrel::DovrelChain> c = dovrel::DecodeDovrelDiagnosticData(
      hop("gw1 gateway", false, hop("relay relay", true, hop("gw3", true))));
  ASSERT_TRUE(c.ok()) << c.error().Message();
  ASSERT_EQ(c->size(), 3u);
  std::string cycle;
  size_t shown = 0;
  // The out-params report how many hops were printed and the host where a repeat was found. An
  // empty cycle means no repeat.
  std::string text = dovrel::FormatDovrelChain(*c, &cycle, &shown);
  EXPECT_EQ(shown, 3u);
  EXPECT_EQ(cycle, "");
  // The first printed line starts with a newline. A failed hop shows DOWN, and Ping keeps three
  // decimals: 2.25 becomes 2.250.
  EXPECT_EQ(text.substr(0, text.find('\n', 1) + 1),
            "\nDovrel Host:gw1\tStatus: DOWN\tVersion: 25.01\tOperating System: Linux\tDeployment Method: "
            "Container\tRelay: true\tRelay Endpoint: r:443\tPing: 2.250\n");

  // "gw1 again" has gw1 as its first word, equal to the first hop's. Printing stops after two hops
  // and names gw1, and "again" is never printed.
  c = dovrel::DecodeDovrelDiagnosticData(hop("gw1 a", true, hop("relay", true, hop("gw1 again", true))));
  ASSERT_TRUE(c.ok());
  text = dovrel::FormatDovrelChain(*c, &cycle, &shown);
  EXPECT_EQ(shown, 2u);
  EXPECT_EQ(cycle, "gw1");
  EXPECT_EQ(text.find("again"), std::string::npos);
}

// 20000 nested levels, closed with 20000 braces. All hops must come back, which the test name ties
// to decoding without recursion.
TEST(DovrelDiagnosticData, DeepChainsDecodeWithoutRecursion) {
  std::string doc;
  for (int i = 0; i < 20000; ++i) doc += R"({"DovrelHost":"h)" + std::to_string(i) + R"(","NextConnection":)";
  doc += "null" + std::string(20000, '}');
  Result<dovrel::DovrelChain> c = dovrel::DecodeDovrelDiagnosticData(doc);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->size(), 20000u);
}

TEST(DovrelStatus, ReadsOverHttpOnlyForPort80AndFallsBackToGenericJson) {
  // Port 80 selects http and any other port https. A port with shell characters makes the URL
  // single-quoted.
  EXPECT_EQ(dovrel::DovrelHealthCommand("80"), "curl -s -k -X GET http://localhost:80/content/hxhealth");
  EXPECT_EQ(dovrel::DovrelHealthCommand("443"), "curl -s -k -X GET https://localhost:443/content/hxhealth");
  EXPECT_EQ(dovrel::DovrelHealthCommand("1;x"), "curl -s -k -X GET 'https://localhost:1;x/content/hxhealth'");

  // A decoded chain gives DOWN or UP following the first hop's IsSuccess and prints it. JSON that
  // fits only a generic object gives UP without printing. Other bodies give Down with no error,
  // and only a failing command sets an error.
  struct Case {
    std::string output;
    Error err;
    std::string status;
    bool wantErr;
    bool prints;
  } cases[] = {
      {hop("gw1", false, hop("gw2", true)), Error(), "DOWN", false, true},
      {hop("gw1", true), Error(), "UP", false, true},
      {R"({"IsSuccess":"true"})", Error(), "UP", false, false},  // decodes only as a generic object
      {"<html>503</html>", Error(), "Down", false, false},
      {"[1]", Error(), "Down", false, false},
      {"", kExit1, "Down", true, false},
  };
  for (const Case& c : cases) {
    auto script = std::make_shared<lib::FakeClientScript>();
    script->On("curl", c.output, c.err);
    lib::ContainerHost host = TestHost("10.0.0.2");
    host.ApiPort = "8443";
    lib::FakeClient client(host, script);
    StatusReading r;
    std::string out = printed([&] { r = dovrel::GetStatusOfDeployment(client, host); });
    EXPECT_EQ(r.status, c.status) << c.output;
    EXPECT_EQ(static_cast<bool>(r.error), c.wantErr) << c.output;
    EXPECT_EQ(!out.empty(), c.prints) << c.output;
  }
}

// ---- Orvalt ------------------------------------------------------------------------------

TEST(OrvaltConfig, DecodesTheFirstInspectEntry) {
  using orvalt::DecodeOrvaltConfig;
  // The text before the array (the WARN line) is ignored, and labels come from the first entry
  // only, so version 9 from the second entry is never used.
  Result<orvalt::OrvaltLabels> l = DecodeOrvaltConfig(
      "WARN "
      "noise\n[{\"Id\":\"x\",\"Config\":{\"Labels\":{\"buildResultKey\":\"K1\",\"orvaltVersion\":\"3.8.2\"}}}"
      ","
      "{\"Config\":{\"Labels\":{\"orvaltVersion\":\"9\"}}}]\n");
  ASSERT_TRUE(l.ok()) << l.error().Message();
  EXPECT_EQ(l->BuildResultKey, "K1");
  EXPECT_EQ(l->OrvaltVersion, "3.8.2");
  // An empty array has its own message, and null Labels gives empty fields. A non-array, a wrong
  // Config type, trailing text or no JSON all get the "failed to parse docker inspect output: "
  // prefix.
  EXPECT_EQ(DecodeOrvaltConfig("[]").error().Message(), "no containers found in docker inspect output");
  EXPECT_EQ(DecodeOrvaltConfig("[{\"Config\":{\"Labels\":null}}]")->OrvaltVersion, "");
  for (const char* bad : {"{\"Config\":{}}", "[{\"Config\":[]}]", "[] x", "no json at all"}) {
    Result<orvalt::OrvaltLabels> r = DecodeOrvaltConfig(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Message().rfind("failed to parse docker inspect output: ", 0), 0u) << bad;
  }
}

// Output naming the Docker daemon connection failure becomes "docker not running in remote host".
// Any other inspect failure keeps the command's own error.
TEST(OrvaltConfig, InspectFailuresNameADockerDaemonThatIsDown) {
  auto script = std::make_shared<lib::FakeClientScript>();
  script->On(
      "inspect",
      "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?",
      kExit1, 1);
  script->On("inspect", "Error: No such object: orvalt", kExit1, 1);
  lib::FakeClient client(TestHost("10.0.0.3"), script);
  EXPECT_EQ(orvalt::GetOrvaltVersionInfo(client, "orvalt", client.GetHost()).error().Message(),
            "docker not running in remote host");
  EXPECT_EQ(orvalt::GetOrvaltVersionInfo(client, "orvalt", client.GetHost()).error().Message(),
            kExit1.Message());
  EXPECT_EQ(script->Commands().front(), "sudo docker inspect orvalt");
}

TEST(OrvaltStatus, ReadsTheHealthDocument) {
  const char* inspect = R"([{"Config":{"Labels":{"orvaltVersion":"3.8.2"}}}])";
  // In the first case the counts print truncated (1.9 becomes 1), and a non-numeric count is
  // dropped. Wrongly typed status fields read like {}: 0 Unknown with UNKNOWN state. The numeric
  // non-200 cases give "Health API Error" with an error, and a missing title or detail prints
  // placeholder text. A non-object body or trailing data also gives an error and prints nothing.
  struct Case {
    std::string health;
    std::string status;
    bool wantErr;
    std::string out;
  } cases[] = {
      {R"({"status":200,"code":200,"processStatus":"RUNNING","policyStatus":"LOADED",)"
       R"("policyActionCountByType":{"ALLOW":3,"DENY":1.9,"BAD":"x"}})",
       "RUNNING", false,
       "Health check: 200 OK\t\nHealth check: 200 OK\tVersion: 3.8.2\tState: RUNNING\tPolicy: LOADED\tALLOW: "
       "3\tDENY: "
       "1\t\n"},
      {"{}", "UNKNOWN", false,
       "\nHealth check: 0 Unknown\tVersion: 3.8.2\tState: UNKNOWN\tPolicy: UNKNOWN\t\n"},
      {R"({"status":"503","code":"x","processStatus":7})", "UNKNOWN", false,
       "\nHealth check: 0 Unknown\tVersion: 3.8.2\tState: UNKNOWN\tPolicy: UNKNOWN\t\n"},
      {R"({"status":503,"title":"Service Unavailable","detail":"not ready"})", "Health API Error", true,
       "Health check failed: 503 Service Unavailable (not ready)\t"},
      {R"({"status":500})", "Health API Error", true,
       "Health check failed: 500 No title provided (No detail provided)\t"},
      {"[1,2]", "Health API Error", true, ""},
      {"{} {}", "Health API Error", true, ""},
  };
  for (const Case& c : cases) {
    auto script = std::make_shared<lib::FakeClientScript>();
    script->On("inspect", inspect);
    script->On("curl", c.health);
    lib::ContainerHost host = TestHost("10.0.0.3");
    host.ApiPort = "9191";
    lib::FakeClient client(host, script);
    StatusReading r;
    std::string out = printed([&] { r = orvalt::GetStatusOfDeployment(client, host); });
    EXPECT_EQ(r.status, c.status) << c.health;
    EXPECT_EQ(static_cast<bool>(r.error), c.wantErr) << c.health;
    EXPECT_EQ(out, c.out) << c.health;
    // Health is always the last command, read over plain http on the host's ApiPort after inspect.
    EXPECT_EQ(script->Commands().back(), "curl -s http://localhost:9191/api/health");
  }
}

// ---- Sarnex ------------------------------------------------------------------------------

TEST(PacStatus, ExpiryDecidesTheServiceStatus) {
  // Expiry equal to or after now counts as UP.
  const Clock::TimePoint now = *ParseRFC3339("2025-06-01T12:00:00Z");
  EXPECT_EQ(sarnex::PacServiceStatus("2025-06-01T12:00:00Z", now), "UP");
  // The offset and fraction are honoured: 13:00:00.5+01:00 is 12:00:00.5 UTC, just after now.
  EXPECT_EQ(sarnex::PacServiceStatus("2025-06-01T13:00:00.5+01:00", now), "UP");
  EXPECT_EQ(sarnex::PacServiceStatus("2025-06-01T11:59:59Z", now), "DOWN");
  // A time without the T and zone does not count as valid, so it reads DOWN, as does an empty
  // string.
  EXPECT_EQ(sarnex::PacServiceStatus("2025-06-01 13:00:00", now), "DOWN");
  EXPECT_EQ(sarnex::PacServiceStatus("", now), "DOWN");

  // Noise before the object is ignored, a null expiry becomes "", and unknown members are skipped.
  // A number for a string field, or no JSON at all, is refused.
  Result<sarnex::PacStatus> s =
      sarnex::DecodePacStatus("noise {\"last_upload_time\":\"t1\",\"pac_expiry_time\":null,\"uploads\":3}");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->LastUploadTime, "t1");
  EXPECT_EQ(s->PacExpiryTime, "");
  EXPECT_FALSE(sarnex::DecodePacStatus("{\"pac_expiry_time\":5}").ok());
  EXPECT_FALSE(sarnex::DecodePacStatus("cat: can't open").ok());
}

// One record is reused across two hosts. The second host's garbage output yields an error and an
// all-blank line, so values from the first host must not survive.
TEST(PacStatus, EachReadingStartsFromAFreshRecord) {
  // Fixes now at 12:00 UTC, so an expiry of 13:00 gives UP.
  FakeClock clock(*ParseRFC3339("2025-06-01T12:00:00Z"));
  ScopedClock scoped(&clock);
  auto script = std::make_shared<lib::FakeClientScript>();
  script->OnHost("10.0.0.4", "pac.last_upload_at",
                 R"({"last_upload_time":"2025-06-01T11:00:00Z","pac_expiry_time":"2025-06-01T13:00:00Z"})");
  script->OnHost("10.0.0.5", "pac.last_upload_at", "garbage", Error());
  lib::FakeClient first(TestHost("10.0.0.4"), script), second(TestHost("10.0.0.5"), script);

  sarnex::PacStatus status;
  EXPECT_FALSE(sarnex::RetrieveSarnexServiceStatus(first, first.GetHost(), status));
  EXPECT_EQ(sarnex::FormatPacStatusLine(status),
            "\nPAC Service Status: UP  |  PAC Last Upload: 2025-06-01T11:00:00Z  |  PAC Next Upload: "
            "2025-06-01T13:00:00Z\n\n");
  EXPECT_TRUE(sarnex::RetrieveSarnexServiceStatus(second, second.GetHost(), status));
  EXPECT_EQ(sarnex::FormatPacStatusLine(status),
            "\nPAC Service Status: DOWN  |  PAC Last Upload:   |  PAC Next Upload: \n\n");
  EXPECT_EQ(script->Commands().front(),
            "sudo docker exec -i sarnex cat /var/log/morvane/ferrow/sarnex/pac.last_upload_at");
}

// Members are sorted by name with four-space indents, the raw trailing newline of Version is kept
// as \n, and an unreachable host gets "Unknown" in every metric beside its given Status. An empty
// list prints "values": [] on one line.
TEST(SarnexStatusJSON, SortedMembersFourBlanksAndEmptyList) {
  lib::DockerStats stats;
  stats.CPU = "4.80%";
  stats.Memory = "1.969MiB / 23.54GiB";
  stats.MemPercent = "0.01%";
  std::string doc = sarnex::SarnexStatusJSON(
      {sarnex::SarnexStatusEntry("10.0.0.4", "25.06.0.2\n", stats),
       sarnex::PrintDummyOutputToJson("Down/Failed to connect", TestHost("10.0.0.5"))});
  EXPECT_EQ(
      doc,
      "{\n    \"command\": \"status\",\n    \"values\": [\n        {\n            \"CPU\": \"4.80%\",\n"
      "            \"Host\": \"10.0.0.4\",\n            \"MemPercent\": \"0.01%\",\n"
      "            \"Memory\": \"1.969MiB / 23.54GiB\",\n            \"Status\": \"\",\n"
      "            \"Version\": \"25.06.0.2\\n\"\n        },\n        {\n            \"CPU\": \"Unknown\",\n"
      "            \"Host\": \"10.0.0.5\",\n            \"MemPercent\": \"Unknown\",\n"
      "            \"Memory\": \"Unknown\",\n            \"Status\": \"Down/Failed to connect\",\n"
      "            \"Version\": \"Unknown\"\n        }\n    ]\n}\n");
  EXPECT_EQ(sarnex::SarnexStatusJSON({}), "{\n    \"command\": \"status\",\n    \"values\": []\n}\n");
  // output that is not UTF-8 is written, not thrown
  EXPECT_NE(sarnex::SarnexStatusJSON({sarnex::SarnexStatusEntry("h", "\xff", stats)}).find("\"Version\""),
            std::string::npos);
}

// A single host prints nothing. From two hosts on, every host is listed in the order given,
// followed by fixed guidance.
TEST(SarnexWarning, NamesEveryManifestHostFromTwoOn) {
  EXPECT_EQ(printed([] { sarnex::CheckAndWarnMultipleSarnexContainer({TestHost("10.0.0.1")}); }), "");
  EXPECT_EQ(printed([] {
              sarnex::CheckAndWarnMultipleSarnexContainer(
                  {TestHost("10.0.0.1"), TestHost("10.0.0.2"), TestHost("10.0.0.3")});
            }),
            "\n⚠️ WARNING: Multiple Sarnex containers are configured for following hosts:\n"
            " - 10.0.0.1\n - 10.0.0.2\n - 10.0.0.3\n"
            " Ensure only One Sarnex container host defined per Ferrow Configuration.\n\n"
            "Potential issues:\n⚠️ Duplicate PAC uploads to Vantor\n⚠️ Incorrect service status "
            "reporting in QUARN\n\n"
            "Recommended action:\n👉 Remove the unnecessary host from sx-manifest.yml\n\n");
}

}  // namespace
}  // namespace quarn::cmd

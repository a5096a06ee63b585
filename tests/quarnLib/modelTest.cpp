/*
 * Tests the model layer of quarn::lib: CIDR parsing and address membership, JSON encoding of the
 * input and command-output records, strict decoding of the container, image and two diagnostic
 * documents, the deploy-engine parser, the display-name and certificate tables, the process-wide
 * auto-accept flag and the sudo password cache. Each test drives one function or type directly.
 * Log output is observed through CaptureScope, which records messages per logger name ("main" or
 * "file"). The auto-accept flag and the password cache are process state, so their tests reset it
 * both before and after use.
 */
#include "quarnLib/model.h"

#include <gtest/gtest.h>

#include <thread>

#include "logging/logging.h"

namespace quarn::lib {
namespace {

using logging::Level;
using logging::testing::CaptureScope;

TEST(ParseCIDR, NetworksClearHostBits) {
  struct Case {
    std::string text, network;
  } cases[] = {
      {"10.0.0.5/24", "10.0.0.0/24"},         {"10.0.1.5/23", "10.0.0.0/23"},
      {"10.0.0.255/25", "10.0.0.128/25"},     {"192.168.7.9/32", "192.168.7.9/32"},
      {"172.16.5.4/0", "0.0.0.0/0"},          {"fd00::1/64", "fd00::/64"},
      {"2001:db8:ab::1/33", "2001:db8::/33"}, {"10.0.0.0/08", "10.0.0.0/8"},
  };
  for (const auto& c : cases) {
    Result<IPNet> net = ParseCIDR(c.text);
    // ASSERT rather than EXPECT, because the next line reads net->String() and needs a parsed
    // value.
    ASSERT_TRUE(net.ok()) << c.text << ": " << net.error().Message();
    EXPECT_EQ(net->String(), c.network) << c.text;
  }
}

// Every rejected input gets the same message: the fixed prefix followed by the input as given,
// even when the input is empty. Leading zeros are refused in an address octet ("010") but not in
// the prefix length, as the case above shows.
TEST(ParseCIDR, RejectsMalformedText) {
  for (const char* text :
       {"10.0.0.0", "10.0.0.0/", "10.0.0.0/33", "10.0.0/24", "abc/8", "10.0.0.0/-1", "10.0.0.0/+8", "::1/129",
        "010.0.0.0/8", "10.0.0.0/8x", "", "/24", "fe80::1%eth0/64"}) {
    Result<IPNet> net = ParseCIDR(text);
    ASSERT_FALSE(net.ok()) << text;
    EXPECT_EQ(net.error().Message(), std::string("invalid CIDR address: ") + text);
  }
}

TEST(ParseCIDR, Contains) {
  IPNet v4 = *ParseCIDR("10.0.0.77/25");
  IPNet v6 = *ParseCIDR("fd00:1::/48");
  struct Case {
    // The case stores a reference, so v4 and v6 must outlive the array; they do, because both are
    // locals declared before it.
    const IPNet& net;
    std::string address;
    bool want;
  } cases[] = {
      {v4, "10.0.0.0", true},   {v4, "10.0.0.127", true},       {v4, "10.0.0.128", false},
      {v4, "10.0.1.1", false},  {v4, "::ffff:10.0.0.9", true},  {v4, "fd00:1::1", false},
      {v4, "not-an-ip", false}, {v6, "fd00:1:0:ffff::1", true}, {v6, "fd00:2::1", false},
      {v6, "10.0.0.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.net.Contains(c.address), c.want) << c.net.String() << " " << c.address;
}

// The expected text is compared against dump(), so it pins the exact key order. The proxy fields
// are always written, even when false or empty. trustedCerts is added at the end only after
// TrustedCerts is set.
TEST(InputJSON, KeysInOrderAndTrustedCertsOnlyWhenSet) {
  InputJSON in;
  in.APIServerURL = "https://vantor.example";
  in.APIServerUsername = "admin";
  in.APIServerPassword = "cGFzcw==";
  in.TavrelConfigGuid = "guid-1";
  const std::string head =
      R"({"apiServerUrl":"https://vantor.example","apiServerUsername":"admin","apiServerPassword":"cGFzcw==",)"
      R"("tavrelConfigGuid":"guid-1","outboundProxyEnabled":false,"outboundProxyFqdn":"",)"
      R"("outboundProxyUser":"","outboundProxyPassword":"")";
  EXPECT_EQ(in.ToJSON().dump(), head + "}");
  in.TrustedCerts = "QkFTRTY0";
  EXPECT_EQ(in.ToJSON().dump(), head + R"(,"trustedCerts":"QkFTRTY0"})");
}

TEST(CmdOutputAsJSON, CommandThenValuesEmptyListIsArray) {
  CmdOutputAsJSON out;
  out.CommandName = "status";
  // An empty OutputValues still serialises as an empty array, not null and not a missing key.
  EXPECT_EQ(out.ToJSON().dump(), R"({"command":"status","values":[]})");
  out.OutputValues.push_back({{"Host", "10.0.0.1"}, {"Status", "UP"}});
  EXPECT_EQ(out.ToJSON().dump(), R"({"command":"status","values":[{"Host":"10.0.0.1","Status":"UP"}]})");
}

// The input is a top-level array of inspect records. Unlisted keys such as Id, Args, Env, Labels
// and HostConfig are skipped, and Config.Image is stored in ImageRepo. A null State or an empty
// Config leaves the defaults (not running, RestartCount 0) instead of failing.
TEST(DecodeContainerInspect, ReadsNamedKeysAndIgnoresOthers) {
  const std::string doc = R"([{
      "Id": "abc", "Created": "2025-01-01T00:00:00Z", "Args": ["-x"],
      "State": {"Status": "running", "Running": true, "Paused": false, "ExitCode": 137, "Pid": 42},
      "Config": {"Hostname": "h", "Image": "registry/ferrow:25.03", "Env": ["A=1"], "Labels": {"a": "b"}},
      "RestartCount": 3, "HostConfig": {"RestartPolicy": {"Name": "always"}}
    }, {"State": null, "Config": {}}])";
  Result<std::vector<ContainerInspect>> got = DecodeContainerInspect(doc);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_TRUE((*got)[0].State.IsRunning);
  EXPECT_EQ((*got)[0].State.ExitCode, 137);
  EXPECT_EQ((*got)[0].Config.ImageRepo, "registry/ferrow:25.03");
  EXPECT_EQ((*got)[0].RestartCount, 3);
  EXPECT_FALSE((*got)[1].State.IsRunning);
  EXPECT_EQ((*got)[1].RestartCount, 0);

  // An empty array decodes to an empty vector, not an error.
  Result<std::vector<ContainerInspect>> none = DecodeContainerInspect("[]");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Each document must fail. The cases cover a string where a bool or integer is expected, a
// fractional ExitCode, an ExitCode too large for its integer field, an array where an object is
// expected, a non-object element, an object at top level, text after the JSON, non-JSON and empty
// input.
TEST(DecodeContainerInspect, WrongKindsAreErrors) {
  for (const char* doc : {
           R"([{"State": {"Running": "true"}}])",
           R"([{"State": {"ExitCode": 1.5}}])",
           R"([{"State": {"ExitCode": 99999999999}}])",
           R"([{"State": []}])",
           R"([{"Config": {"Image": 7}}])",
           R"([{"RestartCount": "2"}])",
           R"([1])",
           R"({"State": {}})",
           R"([{"State": {}}] trailing)",
           "not json",
           "",
       }) {
    EXPECT_FALSE(DecodeContainerInspect(doc).ok()) << doc;
  }
}

// RepoTags must be an array of strings. A bare string, or an array holding a number, makes the
// whole decode fail.
TEST(DecodeImageInspect, RepoTags) {
  Result<std::vector<ImageInspect>> got = DecodeImageInspect(
      R"([{"Id": "sha256:1", "RepoTags": ["ferrow:25.03.0.1", "ferrow:latest"], "Size": 5}])");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].RepoTags, (std::vector<std::string>{"ferrow:25.03.0.1", "ferrow:latest"}));

  EXPECT_FALSE(DecodeImageInspect(R"([{"RepoTags": "ferrow:1"}])").ok());
  EXPECT_FALSE(DecodeImageInspect(R"([{"RepoTags": [1]}])").ok());
}

// Keys nested inside policyDataStats, performanceAndVolumeStats and buildInfo are lifted onto the
// top-level record. serverStats is a list, and each entry holds two connectivity objects.
// 4000000000 is larger than 2147483647, so the request counter must be wider than a 32-bit signed
// int.
TEST(DecodePelmarDiagnosticData, NestedRecords) {
  Result<PelmarDiagnosticData> got = DecodePelmarDiagnosticData(R"({
      "policyDataStats": {"devicePolicySizeInActiveCache": 12, "other": 1},
      "serverStats": [{"mailServerConnectivity": {"serverReachable": true, "statusCode": 200, "statusMessage": "OK"},
                       "restApiConnectivity": {"serverReachable": false, "statusCode": 503, "statusMessage": "down"}}],
      "performanceAndVolumeStats": {"requestsReceivedByPelmarSinceStartup": 4000000000},
      "buildInfo": {"pelmarVersion": "4.1.0"},
      "uptime": "3d"})");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->DevicePolicySizeInActiveCache, 12);
  ASSERT_EQ(got->ServerStats.size(), 1u);
  EXPECT_TRUE(got->ServerStats[0].MailServerConnectivity.ServerReachableFlag);
  EXPECT_EQ(got->ServerStats[0].RestAPIConnectivity.StatusCode, 503);
  EXPECT_EQ(got->ServerStats[0].RestAPIConnectivity.StatusMessage, "down");
  EXPECT_EQ(got->RequestsReceivedByPelmarSinceStartup, 4000000000);
  EXPECT_EQ(got->PelmarVersion, "4.1.0");

  EXPECT_FALSE(DecodePelmarDiagnosticData(R"({"buildInfo": "4.1"})").ok());
  EXPECT_FALSE(DecodePelmarDiagnosticData(R"({"serverStats": {}})").ok());
  // A top-level array, and an HTML error page, are both rejected.
  EXPECT_FALSE(DecodePelmarDiagnosticData(R"([])").ok());
  EXPECT_FALSE(DecodePelmarDiagnosticData("<html>502</html>").ok());
}

// NextConnection holds a nested record of the same type and is decoded into a vector, here with
// one hop. A JSON null for it gives an empty vector, and a null string field gives an empty
// optional. An integer Ping (3) is accepted for the double field, and the unknown key Extra is
// skipped.
TEST(DecodeDovrelDiagnosticData, ChainOfHops) {
  Result<DovrelDiagnosticData> got = DecodeDovrelDiagnosticData(R"js({
      "DovrelHost": "gw1 (10.0.0.1)", "DovrelSslError": false, "DovrelSslErrorMsg": null, "ErrorMsg": null,
      "IsSuccess": true, "BuildVersion": "7.2", "OperatingSystem": "Linux", "DeploymentMethod": "docker",
      "Relay": true, "RelayEndpoint": "gw2:443", "Ping": 1.25, "Extra": [1, 2],
      "NextConnection": {"DovrelHost": "gw2", "IsSuccess": false, "ErrorMsg": "timeout", "Ping": 3,
                         "NextConnection": null}})js");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->DovrelHost, "gw1 (10.0.0.1)");
  EXPECT_TRUE(got->IsSuccess);
  EXPECT_FALSE(got->DovrelSslErrorMsg.has_value());
  EXPECT_FALSE(got->ErrorMsg.has_value());
  EXPECT_TRUE(got->Relay);
  EXPECT_DOUBLE_EQ(got->Ping, 1.25);
  ASSERT_EQ(got->NextConnection.size(), 1u);
  const DovrelDiagnosticData& hop = got->NextConnection[0];
  EXPECT_EQ(hop.DovrelHost, "gw2");
  EXPECT_FALSE(hop.IsSuccess);
  EXPECT_EQ(hop.ErrorMsg, std::optional<std::string>("timeout"));
  EXPECT_DOUBLE_EQ(hop.Ping, 3);
  EXPECT_TRUE(hop.NextConnection.empty());

  // Keys that differ only in letter case are read; a wrong kind is an error.
  Result<DovrelDiagnosticData> lower =
      DecodeDovrelDiagnosticData(R"({"isSuccess": true, "dovrelHost": "gw"})");
  ASSERT_TRUE(lower.ok());
  EXPECT_TRUE(lower->IsSuccess);
  EXPECT_EQ(lower->DovrelHost, "gw");
  EXPECT_FALSE(DecodeDovrelDiagnosticData(R"({"IsSuccess": "yes"})").ok());
  // An array for NextConnection is rejected, even though the decoded field is a vector.
  EXPECT_FALSE(DecodeDovrelDiagnosticData(R"({"NextConnection": [{}]})").ok());
  EXPECT_FALSE(DecodeDovrelDiagnosticData(R"({"Ping": "1ms"})").ok());
}

// Only the exact lowercase words are recognised. Empty text picks SSH without logging. Any other
// text, including other casing or a leading space, also falls back to SSH but logs exactly one
// debug line on "main" that quotes the text.
TEST(ParseDeployEngine, CaseSensitiveWithDebugLineForUnknown) {
  struct Case {
    std::string text;
    DeployEngine want;
    bool logged;
  } cases[] = {
      {"", DeployEngine::SSH, false},
      {"ssh", DeployEngine::SSH, false},
      {"ansible", DeployEngine::Ansible, false},
      {"SSH", DeployEngine::SSH, true},
      {"Ansible", DeployEngine::SSH, true},
      {"docker", DeployEngine::SSH, true},
      {" ssh", DeployEngine::SSH, true},
  };
  for (const auto& c : cases) {
    // A new CaptureScope for each case, so the message list compared below holds only that case's
    // output.
    CaptureScope capture;
    EXPECT_EQ(ParseDeployEngine(c.text), c.want) << c.text;
    std::vector<std::string> want;
    if (c.logged) want.push_back("engine " + c.text + " not supported, default to ssh");
    EXPECT_EQ(capture.Messages("main"), want) << c.text;
    if (c.logged) {
      EXPECT_TRUE(capture.Has("main", Level::Debug, want[0]));
    }
  }
}

// The lookup is exact and case-sensitive; an unknown or differently cased key returns an empty
// string. The certificate table holds exactly four entries.
TEST(ContainerDisplayName, TableAndUnknownNames) {
  EXPECT_EQ(ContainerDisplayName("vpnserver"), "Ferrow");
  EXPECT_EQ(ContainerDisplayName("pelmar"), "Pelmar");
  EXPECT_EQ(ContainerDisplayName("dovrel"), "Dovrel");
  EXPECT_EQ(ContainerDisplayName("orvalt"), "Orvalt");
  EXPECT_EQ(ContainerDisplayName("sarnex"), "Sarnex");
  EXPECT_EQ(ContainerDisplayName("ferrow"), "");
  EXPECT_EQ(ContainerDisplayName("Pelmar"), "");
  EXPECT_EQ(CertPurposeTable().size(), 4u);
  EXPECT_EQ(CertPurposeTable().at("ca.pem"), "Verify device client certificates");
}

// The flag is process-global. It is reset first so the disabled state can be asserted, and reset
// again at the end so later tests start disabled. Enabling it logs at Info on "file" only, never
// on "main".
TEST(AutoAcceptPrompts, EnableLogsToMainLogOnly) {
  ResetAutoAcceptPromptsForTest();
  ASSERT_FALSE(AcceptAllPrompts());
  CaptureScope capture;
  EnableAutoAcceptPrompts();
  EXPECT_TRUE(AcceptAllPrompts());
  EXPECT_TRUE(capture.Has("file", Level::Info, "Auto-accept prompts setting has been enabled"));
  EXPECT_TRUE(capture.Messages("main").empty());
  ResetAutoAcceptPromptsForTest();
}

// The cache comes from a shared accessor and is cleared before and after the test. Eight threads
// each write 500 values under their own address and read each one back. After the joins, the final
// write for an address (k = 499, "pw499") must be the stored value, and Erase must remove it.
TEST(SudoPasswordCache, ConcurrentUse) {
  SudoPasswordCache& cache = CurrentSudoPasswordCache();
  cache.ClearForTest();
  EXPECT_FALSE(cache.Get("10.0.0.1").has_value());
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&cache, t] {
      std::string addr = "10.0.0." + std::to_string(t);
      for (int k = 0; k < 500; ++k) {
        cache.Set(addr, "pw" + std::to_string(k));
        EXPECT_TRUE(cache.Get(addr).has_value());
      }
    });
  }
  // All writers must finish before the final values are checked.
  for (auto& w : workers) w.join();
  EXPECT_EQ(cache.Get("10.0.0.3"), std::optional<std::string>("pw499"));
  cache.Erase("10.0.0.3");
  EXPECT_FALSE(cache.Get("10.0.0.3").has_value());
  cache.ClearForTest();
}

}  // namespace
}  // namespace quarn::lib

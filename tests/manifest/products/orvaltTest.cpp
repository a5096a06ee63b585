// The Orvalt manifest: heap sizes, reading and validation, the host list, the
// inspect record, the template's round trip and the 3.0 field mapping.
#include <gtest/gtest.h>

#include "constants/constants.h"
#include "manifest/products/productCases.h"

namespace quarn::manifest::orvalt {
namespace {

using testing::Replace;
using testing::ScratchDir;

// ParseHeapSize turns a number with a k, m or g suffix into bytes, each step a power of 1024, and
// 2G reads like 2g. For example, 256m is 256 × 1048576 = 268435456 and 1.5g is 1.5 × 1073741824 =
// 1610612736.
TEST(OrvaltHeapSizes, ParseHeapSize) {
  struct Case {
    const char* text;
    int64_t bytes;      // when error is empty
    const char* error;  // the whole text
  };
  // The fraction of a byte is dropped: 7.99999999g is 8589934592 minus about 10.74 bytes, read as
  // 8589934581. The smallest size accepted is 1m, so 1024k passes while 1023k (1047552 bytes),
  // 0.5m and 0g fail as too small. A leading point, a sign, an exponent, a blank, a missing suffix
  // or trailing text all fail as invalid format.
  const Case cases[] = {
      {"256m", 268435456, ""},
      {"2g", 2147483648, ""},
      {"2G", 2147483648, ""},
      {"1m", 1048576, ""},
      {"1024k", 1048576, ""},
      {"1.5g", 1610612736, ""},
      {"7.99999999g", 8589934581, ""},
      {"1023k", 0, "heap size too small: 1023k"},
      {"0.5m", 0, "heap size too small: 0.5m"},
      {"0g", 0, "heap size too small: 0g"},
      {"512", 0, "invalid format: 512"},
      {"512mb", 0, "invalid format: 512mb"},
      {"512 m", 0, "invalid format: 512 m"},
      {"2G1", 0, "invalid format: 2G1"},
      {"-1g", 0, "invalid format: -1g"},
      {".5g", 0, "invalid format: .5g"},
      {"", 0, "invalid format: "},
      {"8589934591g", 9223372035781033984, ""},
      {"8589934592g", 0, "invalid number: 8589934592g"},  // 2^63 bytes
      {"99999999999999999999999g", 0, "invalid number: 99999999999999999999999g"},
      {"1e400g", 0, "invalid format: 1e400g"},
  };
  // 8589934591g is (2^33 − 1) × 2^30 = 2^63 − 2^30 bytes, the largest gigabyte count that fits
  // int64_t. One more gigabyte overflows and is reported as an invalid number, not as invalid
  // format.
  for (const Case& c : cases) {
    const std::string text = c.text;
    Result<int64_t> r = ParseHeapSize(text);
    // A case with an empty error expects success and the exact byte count. Otherwise the whole
    // message, including the echoed input, must match.
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(r.ok()) << text << ": " << r.error().Message();
      EXPECT_EQ(*r, c.bytes) << text;
    } else {
      ASSERT_FALSE(r.ok()) << text;
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
  // A number too large for a double at all.
  const std::string huge = std::string(400, '9') + "k";
  Result<int64_t> r = ParseHeapSize(huge);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "invalid number: " + huge);
}

// ValidateHeapSizes accepts two empty strings as "not set", but once either is given both must
// parse. Sizes are compared in bytes, so 2048m against 2g, or 2G against 2g, counts as equal and
// passes.
TEST(OrvaltHeapSizes, ValidateHeapSizes) {
  struct Case {
    const char* xms;
    const char* xmx;
    const char* error;
  };
  const Case cases[] = {
      {"", "", ""},
      {"256m", "2g", ""},
      {"2048m", "2g", ""},
      {"2G", "2g", ""},
      {"4g", "2g", "Xms (4g) cannot be greater than Xmx (2g)"},
      {"", "2g", "invalid Xms: invalid format: "},
      {"256m", "", "invalid Xmx: invalid format: "},
      {"1023k", "2g", "invalid Xms: heap size too small: 1023k"},
      {"256m", "2 g", "invalid Xmx: invalid format: 2 g"},
  };
  for (const Case& c : cases) {
    Error err = ValidateHeapSizes(c.xms, c.xmx);
    // An Error that holds no fault tests false, so a passing pair is compared as the empty
    // message.
    EXPECT_EQ(err ? err.Message() : "", c.error) << c.xms << " / " << c.xmx;
  }
}

// Same fixture shape as the Dovrel suite: switches reset around each test and manifests written
// into a per-test ScratchDir.
class OrvaltTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSwitchesForTest(); }
  void TearDown() override { ResetSwitchesForTest(); }
  std::string Base() { return testing::OrvaltCase::Valid(dir_); }
  Result<Manifest> ParseText(const std::string& text) {
    return Parse(dir_.Write("orvalt_manifest.yml", text));
  }
  ScratchDir dir_;
};

// Each host keeps its own api_port (9099 and 9100). The quoted heap sizes are read without their
// trailing # comments.
TEST_F(OrvaltTest, ReadsAndConvertsTheManifest) {
  Result<Manifest> m = ParseText(Base());
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m->Engine, "ansible");
  EXPECT_EQ(m->OrvaltContainer.JavaHeap, (JavaHeapStruct{"512m", "2g"}));
  std::vector<lib::ContainerHost> hosts =
      m->GetOrvaltContainerHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].ApiPort, "9099");
  EXPECT_EQ(hosts[1].ApiPort, "9100");
  EXPECT_EQ(hosts[0].SSHUser, "admin");
  EXPECT_EQ(hosts[1].SSHUser, "ops");
  EXPECT_EQ(hosts[1].SSHPort, "2222");
  EXPECT_EQ(hosts[1].HostWorkingDir, "/home/ops/orvalt");
  EXPECT_EQ(m->GetOptParam(), "--memory=4g");
  EXPECT_EQ(m->ProcessCaCertFiles(), std::vector<std::string>{"a.crt"});
}

TEST_F(OrvaltTest, Failures) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> change;
    std::string error;  // a text ending in a blank is a prefix
  };
  const std::string prefix = "Incorrect data in manifest: ";
  const std::string apiPort = prefix +
                              "the host.api_port field contains an invalid value: 70000. The port must be a "
                              "numeric value between 1 and 65535.";
  // The heap and logging checks report bare messages without the prefix. When the whole
  // orvalt_policy_engine section is cut off, the message reported is still the missing max_size,
  // not a missing section.
  const Case cases[] = {
      {"heap sizes the wrong way round",
       [](const std::string& b) { return Replace(b, "xms: \"512m\"", "xms: \"4g\""); },
       "Xms (4g) cannot be greater than Xmx (2g)"},
      {"only the maximum heap",
       [](const std::string& b) { return Replace(b, "    xms: \"512m\" # initial heap size\n", ""); },
       "invalid Xms: invalid format: "},
      {"no container_logging",
       [](const std::string& b) {
         return Replace(b, "  container_logging:\n    max_size: \"20M\"\n    max_num_files: \"3\"\n", "");
       },
       "invalid max_size: "},
      {"api_port out of range",
       [](const std::string& b) { return Replace(b, "api_port: 9100", "api_port: 70000"); }, apiPort},
      {"api_port out of range behind a missing key file",
       [](const std::string& b) {
         // Both faults are present, yet the message names the key path. The port error is not the
         // one Parse reports while the key file is missing.
         return Replace(Replace(b, "api_port: 9100", "api_port: 70000"), "        ssh_password: s3cret\n",
                        "        ssh_key_path: /nothing/here\n");
       },
       prefix +
           "the value provided for host_info.ssh_key_path field: /nothing/here is not a valid file path"},
      {"api_port missing", [](const std::string& b) { return Replace(b, "      api_port: 9099\n", ""); },
       prefix + "the api_port field must be populated"},
      {"docker_group_user",
       [](const std::string& b) { return Replace(b, "    ssh_port: 22\n", "    docker_group_user: d\n"); },
       "failed to parse manifest: "},
      {"section missing", [](const std::string& b) { return b.substr(0, b.find("orvalt_policy_engine:")); },
       "invalid max_size: "},
      // A missing file is reported by the line pre-check, which opens the file first.
      {"not found", nullptr, "failed to find deployment manifest. please ensure it exists. "},
  };
  for (const Case& c : cases) {
    ResetSwitchesForTest();
    // A case without a change function parses a path that was never written, which reaches the
    // file-open error instead of editing the base text.
    Result<Manifest> m = c.change ? ParseText(c.change(Base())) : Parse(dir_.File("absent.yml"));
    ASSERT_FALSE(m.ok()) << c.name;
    if (c.error.back() == ' ') {
      EXPECT_EQ(m.error().Message().rfind(c.error, 0), 0u) << c.name << ": " << m.error().Message();
    } else {
      EXPECT_EQ(m.error().Message(), c.error) << c.name;
    }
  }
}

TEST_F(OrvaltTest, TheWorkstationsApiPortIsCheckedToo) {
  std::string text = Replace(Base(), "    - address: 203.0.113.7\n      api_port: 9099\n",
                             "    - address: 127.0.0.1\n      api_port: 0\n");
  Result<Manifest> m = ParseText(text);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(
      m.error().Message(),
      "Incorrect data in manifest: the host.api_port field contains an invalid value: 0. The port must be a "
      "numeric value between 1 and 65535.");
}

// Only the two known labels are decoded and the other label is ignored. A document whose Labels is
// null, with no other fields, decodes to a default OrvaltConfig instead of failing.
TEST(OrvaltConfigJson, DecodesTheInspectLabels) {
  auto j = nlohmann::json::parse(
      R"({"Id":"x","Config":{"Image":"i","Labels":{"buildResultKey":"PE-123","orvaltVersion":"25.03.1","other":"z"}}})");
  OrvaltConfig c = j.get<OrvaltConfig>();
  EXPECT_EQ(c.Config.Labels.BuildResultKey, "PE-123");
  EXPECT_EQ(c.Config.Labels.OrvaltVersion, "25.03.1");
  EXPECT_EQ(nlohmann::json::parse(R"({"Config":{"Labels":null}})").get<OrvaltConfig>(), OrvaltConfig{});
}

Manifest FullRecord() {
  Manifest m;
  m.Engine = "ansible";
  m.Version = "3.1.0.5";
  m.Permissions.Docker.NoSudo = true;
  OrvaltContainerInfo& c = m.OrvaltContainer;
  c.ImageName = "registry.example.com/orvalt/pe:25.03";
  OrvaltHost a;
  a.Address = "203.0.113.7";
  a.ApiPort = "9100";
  a.HostInfo = {"ops", "/keys/ops", "pw", "2222"};
  a.HostWorkingDir = "/srv/pe";
  OrvaltHost b;
  b.Address = "b.example.com";
  b.ApiPort = "9099";
  c.Hosts = std::vector<OrvaltHost>{a, b};
  c.SshCreds = {"admin", "/keys/admin", "22"};
  c.OptParam = "--memory=4g";
  c.SshHostKeyCheck = "0";
  c.GlobalHostWorkingDir = "/opt/pe";
  c.JavaHeap = {"512m", "4g"};
  c.ContainerLogging = {"20M", "3"};
  m.CaCertFiles = "a.crt";
  return m;
}

Manifest AsReadBack(Manifest m) {
  m.Version = constants::ProgramVersion;
  m.ShowComments = false;
  return m;
}

// In both modes engine is written as a top-level line, and xms is quoted and followed by its #
// explanation.
TEST_F(OrvaltTest, TemplateRoundTrip) {
  for (bool comments : {false, true}) {
    Manifest m = FullRecord();
    m.ShowComments = comments;
    Result<std::string> text = RenderOrvaltManifest(m);
    ASSERT_TRUE(text.ok()) << text.error().Message();
    Manifest back;
    testing::CheckReadsBack(*text, OrvaltSectionKeys(), back, dir_);
    EXPECT_EQ(back, AsReadBack(m)) << *text;
    EXPECT_NE(text->find("\nengine: ansible\n"), std::string::npos);
    EXPECT_NE(text->find("    xms: \"512m\" # initial heap size\n"), std::string::npos);
  }
}

// An empty record renders one skeleton host whose api_port defaults to 9099, with the same
// key-check, base-dir and logging defaults as Dovrel. java_heap_size is present only as commented
// example lines, and engine is absent.
TEST_F(OrvaltTest, AnEmptyRecordGivesTheDefaults) {
  Result<std::string> text = RenderOrvaltManifest(Manifest{});
  ASSERT_TRUE(text.ok());
  Manifest back;
  testing::CheckReadsBack(*text, OrvaltSectionKeys(), back, dir_);
  Manifest want;
  want.Version = constants::ProgramVersion;
  OrvaltHost skeleton;
  skeleton.ApiPort = "9099";
  want.OrvaltContainer.Hosts = std::vector<OrvaltHost>{skeleton};
  want.OrvaltContainer.SshHostKeyCheck = "1";
  want.OrvaltContainer.GlobalHostWorkingDir = "$HOME";
  want.OrvaltContainer.ContainerLogging = {"10M", "5"};
  EXPECT_EQ(back, want) << *text;
  for (const char* line : {"  #java_heap_size:\n    #xms: \"256m\" # initial heap size\n",
                           "      #host_info:\n", "      #host_base_dir: $HOME\n"})
    EXPECT_NE(text->find(line), std::string::npos) << line << "\n" << *text;
  EXPECT_EQ(text->find("\nengine:"), std::string::npos);
}

// Beyond the Dovrel fields, Engine, a host's api_port and both heap sizes take the hostile value
// too. The heap sizes come back trimmed like the logging fields.
TEST_F(OrvaltTest, HostileValuesReadBackUnchanged) {
  for (const std::string& h : testing::HostileValues()) {
    Manifest m = FullRecord();
    m.Engine = h;
    OrvaltContainerInfo& c = m.OrvaltContainer;
    c.ImageName = c.OptParam = c.SshHostKeyCheck = c.GlobalHostWorkingDir = h;
    c.SshCreds = {h, h, h};
    c.ContainerLogging = {h, h};
    c.JavaHeap = {h, h};
    OrvaltHost& host = c.Hosts->at(0);
    host.Address = host.ApiPort = host.HostWorkingDir = h;
    host.HostInfo = {h, h, h, h};
    m.CaCertFiles = h;
    Result<std::string> text = RenderOrvaltManifest(m);
    ASSERT_TRUE(text.ok());
    Manifest back;
    testing::CheckReadsBack(*text, OrvaltSectionKeys(), back, dir_);
    Manifest want = AsReadBack(m);
    want.OrvaltContainer.ContainerLogging = {TrimValue(h), TrimValue(h)};
    want.OrvaltContainer.JavaHeap = {TrimValue(h), TrimValue(h)};
    EXPECT_EQ(back, want) << "value: " << h << "\n" << *text;
  }
}

TEST(OrvaltUpgrade, TheOldLayoutsFieldsAreCarriedOver) {
  ManifestV1 old;
  old.Engine = "ansible";
  old.Version = "3.0.0.50";
  old.OrvaltContainer.ImageName = "pe.tar.gz";
  old.OrvaltContainer.SshCreds = {"admin", "/k", "2200"};
  old.OrvaltContainer.SshHostKeyCheck = "0";
  old.OrvaltContainer.JavaHeap = {"256m", "1g"};
  OrvaltHostV1 h;
  h.Address = "203.0.113.7";
  h.ApiPort = "9100";
  h.HostInfo = {"ops", "/o", "pw", "2222"};
  old.OrvaltContainer.Hosts = std::vector<OrvaltHostV1>{h};
  Manifest m = ConvertFromV1(old);
  Manifest want;
  want.Version = constants::ProgramVersion;
  want.OrvaltContainer.ImageName = "pe.tar.gz";
  want.OrvaltContainer.SshCreds = {"admin", "/k", "2200"};
  want.OrvaltContainer.SshHostKeyCheck = "0";
  want.OrvaltContainer.JavaHeap = {"256m", "1g"};
  OrvaltHost nh;
  nh.Address = "203.0.113.7";
  nh.ApiPort = "9100";
  nh.HostInfo = {"ops", "/o", "pw", "2222"};
  want.OrvaltContainer.Hosts = std::vector<OrvaltHost>{nh};
  EXPECT_EQ(m, want);
}

}  // namespace
}  // namespace quarn::manifest::orvalt

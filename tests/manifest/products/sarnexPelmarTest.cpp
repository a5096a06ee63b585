// The Sarnex and Pelmar manifests: reading (ports, PAC port, monitor pair,
// credentials), conversions, and the templates' round trips.
#include <gtest/gtest.h>

#include "constants/constants.h"
#include "manifest/products/productCases.h"

namespace quarn::manifest {
namespace {

using testing::Replace;
using testing::ScratchDir;

// One rejected-manifest case: change turns the product's valid text into a broken one, and error
// is the whole expected message or, when it ends in a blank, only its start; e.g. "failed to parse
// manifest: " matches any message that begins with those words.
struct Failure {
  const char* name;
  std::function<std::string(const std::string&)> change;
  std::string error;  // a text ending in a blank is a prefix
};

// Runs each case in a fresh scratch folder with fresh product state. P::Valid(dir) gives the valid
// text, the case's change edits it, and the result is written under P::FileName and parsed; the
// parse must fail with the case's message. P::Reset runs before each parse and once after the
// loop, so what one parse leaves behind cannot reach the next case or the next test.
template <class P>
void ExpectFailures(const std::vector<Failure>& cases) {
  for (const Failure& c : cases) {
    ScratchDir dir;
    P::Reset();
    Result<typename P::Manifest> m = P::Parse(dir.Write(P::FileName, c.change(P::Valid(dir))));
    ASSERT_FALSE(m.ok()) << c.name;
    if (c.error.back() == ' ') {
      // rfind from position 0 can only match at the start, so a result of 0 means the message
      // begins with the expected prefix.
      EXPECT_EQ(m.error().Message().rfind(c.error, 0), 0u) << c.name << ": " << m.error().Message();
    } else {
      EXPECT_EQ(m.error().Message(), c.error) << c.name;
    }
  }
  P::Reset();
}

// The validation messages below start with this text; the pre-check and decoder messages in the
// same tables do not.
const std::string prefix = "Incorrect data in manifest: ";

TEST(SarnexManifest, ReadsAndConverts) {
  ScratchDir dir;
  sarnex::ResetSwitchesForTest();
  Result<sarnex::Manifest> m = sarnex::Parse(dir.Write("sx_manifest.yml", testing::SarnexCase::Valid(dir)));
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m->Sarnex.Port, "443");  // from the PAC URL's scheme
  EXPECT_EQ(m->GetPacFileName(), "https://pac.example.com/proxy.pac");
  EXPECT_EQ(m->GetPFXFileName(), "/certs/api.pfx");
  // The global SSH user and key path are handed in for the hosts. The checks read the first host's
  // user, the second host's own SSH port and an API port that stays empty.
  std::vector<lib::ContainerHost> hosts =
      m->GetSarnexHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].SSHUser, "admin");
  EXPECT_EQ(hosts[1].SSHPort, "2222");
  EXPECT_EQ(hosts[1].ApiPort, "");
  lib::Vantor want;
  want.Url = "vantor.example.com";
  want.APIKey = "1a2b3c4d";
  want.GroupId = "grp-1";
  EXPECT_EQ(m->GetVantorInfo(), want);
  EXPECT_EQ(m->GetHostEntryList().size(), 1u);

  // Each case sets the PAC location and the port field together. An http URL with no port gives
  // 80, an explicit 8443 is kept over the https scheme, and an ftp URL or a local file path leaves
  // the port empty.
  struct PortCase {
    const char* pac;
    const char* port;
    const char* want;
  };
  for (const PortCase& c :
       {PortCase{"http://pac.example.com/p.pac", "", "80"},
        PortCase{"https://pac.example.com/p.pac", "8443", "8443"},
        PortCase{"ftp://pac.example.com/p.pac", "", ""}, PortCase{"/home/admin/p.pac", "", ""}}) {
    sarnex::ResetSwitchesForTest();
    std::string text = Replace(testing::SarnexCase::Valid(dir), "https://pac.example.com/proxy.pac", c.pac);
    // The valid text holds an empty "  port:" line. With an empty c.port it becomes "  port: ",
    // which still reads as empty, as the http case's expected 80 shows.
    text = Replace(text, "  port:\n", std::string("  port: ") + c.port + "\n");
    Result<sarnex::Manifest> r = sarnex::Parse(dir.Write("sx_manifest.yml", text));
    ASSERT_TRUE(r.ok()) << c.pac << ": " << r.error().Message();
    EXPECT_EQ(r->Sarnex.Port, c.want) << c.pac;
  }
  sarnex::ResetSwitchesForTest();
}

// The line numbers in the pre-check messages, such as 32 here, count lines of SarnexCase::Valid,
// so they move whenever that text gains or loses a line.
TEST(SarnexManifest, Failures) {
  // Template shared by the port cases; Replace puts the offending value in place of %s, e.g. "0"
  // for the port 0 case.
  const std::string portText =
      " field contains an invalid value: %s. The port must be a numeric value between 1 and 65535";
  ExpectFailures<testing::SarnexCase>({
      {"section key with a value",
       [](const std::string& b) { return Replace(b, "  host_entries:\n", "  host_entries: []\n"); },
       "unexpected value: [] for key: host_entries at line 32. Please remove the value"},
      {"port 0", [](const std::string& b) { return Replace(b, "  port:\n", "  port: 0\n"); },
       "the port" + Replace(portText, "%s", "0")},
      {"monitor port without address",
       [](const std::string& b) {
         // Emptying the address while its port stays set must name the address as the missing
         // half; the next case is the mirror image.
         return Replace(b, "pac_service_monitor_address: 192.168.1.20", "pac_service_monitor_address:");
       },
       prefix + "the pac_service_monitor_address field is required if pac_service_monitor_port is given"},
      {"monitor address without port",
       [](const std::string& b) {
         return Replace(b, "pac_service_monitor_port: 514", "pac_service_monitor_port:");
       },
       prefix + "the pac_service_monitor_port field is required if pac_service_monitor_address is given"},
      {"monitor address neither URL, IP nor host name",
       [](const std::string& b) { return Replace(b, "192.168.1.20", "bad_host!"); },
       prefix + "the pac_service_monitor_address field seems to have an incorrect value of: bad_host!"},
      {"no group and no configuration",
       [](const std::string& b) { return Replace(b, "group_id: grp-1", "group_id:"); },
       prefix + "the group_id field is required if ferrow_config_id is not populated"},
      {"empty api_host",
       [](const std::string& b) { return Replace(b, "api_host: vantor.example.com", "api_host:"); },
       prefix + "the apihost field must be populated"},
      {"no container_logging and a missing key too",
       [](const std::string& b) {
         // Both the whole container_logging block and the api_host value go. The expected message
         // starts with the max_size failure, so the logging check is reported before the api_host
         // one.
         return Replace(
             Replace(b, "  container_logging:\n    max_size: \"20M\"\n    max_num_files: \"3\"\n", ""),
             "api_host: vantor.example.com", "api_host:");
       },
       "invalid max_size: "},
      {"password without user",
       [](const std::string& b) { return Replace(b, "        ssh_user: ops\n", ""); },
       prefix + "the host_info.ssh_user field must be populated"},
      {"an unknown key", [](const std::string& b) { return b + "extra: 1\n"; }, "failed to parse manifest: "},
  });
}

// The Pelmar Vantor record carries a URL with its scheme, an API port, a GUID and an admin user
// name. The second host is expected to report user ops and working folder /home/ops/pelmar.
TEST(PelmarManifest, ReadsAndConverts) {
  ScratchDir dir;
  pelmar::ResetSwitchesForTest();
  Result<pelmar::Manifest> m =
      pelmar::Parse(dir.Write("pelmar_manifest.yml", testing::PelmarCase::Valid(dir)));
  ASSERT_TRUE(m.ok()) << m.error().Message();
  std::vector<lib::ContainerHost> hosts =
      m->GetPelmarContainerHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[1].SSHUser, "ops");
  EXPECT_EQ(hosts[1].HostWorkingDir, "/home/ops/pelmar");
  EXPECT_EQ(hosts[0].ApiPort, "");
  lib::Vantor want;
  want.Url = "https://vantor.example.com";
  want.ApiPort = "443";
  want.TavrelGUID = "9f8e-7d";
  want.Username = "vadmin";
  EXPECT_EQ(m->GetVantorInfo(), want);
  pelmar::ResetSwitchesForTest();
}

TEST(PelmarManifest, Failures) {
  ExpectFailures<testing::PelmarCase>({
      {"admin with a value", [](const std::string& b) { return Replace(b, "  admin:\n", "  admin: x\n"); },
       "unexpected value: x for key: admin at line 26. Please remove the value"},
      {"engine is no Pelmar key", [](const std::string& b) { return b + "engine: ssh\n"; },
       "failed to parse manifest: "},
      {"host_entries is no Pelmar key",
       [](const std::string& b) {
         // The host_entries block is put just before hosts, inside the pelmar section, so the
         // decoder meets it as a nested key.
         return Replace(b, "  hosts:\n",
                        "  host_entries:\n    - host_name: a\n      ip_address: 1.1.1.1\n  hosts:\n");
       },
       "failed to parse manifest: "},
      {"api_port 0", [](const std::string& b) { return Replace(b, "api_port: 443", "api_port: 0"); },
       "failed to validate api_port: the api_port field contains an invalid value: 0. The port must be a "
       "numeric "
       "value between 1 and 65535"},
      {"api_port empty", [](const std::string& b) { return Replace(b, "api_port: 443", "api_port:"); },
       prefix + "the api_port field must be populated"},
      {"url without scheme",
       [](const std::string& b) { return Replace(b, "url: https://vantor.example.com", "url: vantor"); },
       prefix + "the url field is not in valid URL format"},
      {"admin missing",
       [](const std::string& b) { return Replace(b, "  admin:\n    username: vadmin\n", ""); },
       prefix + "the username field must be populated"},
      {"host port 70000",
       [](const std::string& b) { return Replace(b, "ssh_port: 2222", "ssh_port: 70000"); },
       prefix +
           "the host_info.ssh_port field contains an invalid value: 70000. The port must be a numeric value "
           "between 1 and 65535."},
      {"pelmar section missing",
       [](const std::string& b) { return b.substr(0, b.find("pelmar:")) + b.substr(b.find("vantor:")); },
       "invalid max_size: "},
  });
}

// Every value, hostile ones included, reads back from both templates.
TEST(SarnexPelmarTemplates, RoundTrips) {
  ScratchDir dir;
  // Each value is rendered without and with comments, so it must survive both outputs of each
  // template.
  for (bool comments : {false, true}) {
    for (const std::string& h : testing::HostileValues()) {
      sarnex::Manifest s;
      s.Engine = h;
      s.ShowComments = comments;
      s.Permissions.Network.NoSudo = true;
      sarnex::SarnexInfo& x = s.Sarnex;
      // Every string field of the Sarnex record holds the same hostile value, so a quoting or
      // escaping slip in any template slot shows up as a mismatch below.
      x.ImageName = x.LogLevel = x.RefreshInterval = x.Port = x.PacFile = x.CaptureProxyAuth = x.OptParam =
          x.SshHostKeyCheck = x.PacServiceMonitorAddress = x.PacServiceMonitorPort = x.GlobalHostWorkingDir =
              h;
      // Only the fourth credential field stays empty, here and in the host info below; the
      // expected record is a copy of s, so it must read back empty too.
      x.SshCreds = {h, h, h, ""};
      x.ContainerLogging = {h, h};
      x.HostEntryList = std::vector<sarnex::HostEntry>{{h, h}};
      sarnex::SarnexHost sh;
      sh.Address = sh.HostWorkingDir = h;
      sh.HostInfo = {h, h, h, h, ""};
      x.Hosts = std::vector<sarnex::SarnexHost>{sh};
      s.Vantor = {h, h, h, h, h};
      s.CaCertFiles = h;
      Result<std::string> text = sarnex::RenderSarnexManifest(s);
      ASSERT_TRUE(text.ok());
      sarnex::Manifest back;
      testing::CheckReadsBack(*text, sarnex::SarnexSectionKeys(), back, dir);
      // The expected record is the input with three changes. The template writes the program's
      // version, ShowComments is not part of the file and reads back false, and the two
      // container_logging values are compared after TrimValue. Every other field must come back
      // unchanged, leading and trailing blanks included.
      sarnex::Manifest want = s;
      want.Version = constants::ProgramVersion;
      want.ShowComments = false;
      want.Sarnex.ContainerLogging = {TrimValue(h), TrimValue(h)};
      EXPECT_EQ(back, want) << "value: " << h << "\n" << *text;

      pelmar::Manifest p;
      p.ShowComments = comments;
      pelmar::PelmarContainerInfo& c = p.PelmarContainer;
      c.ImageName = c.OptParam = c.SshHostKeyCheck = c.GlobalHostWorkingDir = h;
      c.SshCreds = {h, h, h, ""};
      c.ContainerLogging = {h, h};
      pelmar::PelmarHost ph;
      ph.Address = ph.HostWorkingDir = h;
      ph.HostInfo = {h, h, h, h, ""};
      c.Hosts = std::vector<pelmar::PelmarHost>{ph};
      p.Vantor = {h, h, h, {h}};
      p.CaCertFiles = h;
      Result<std::string> ptext = pelmar::RenderPelmarManifest(p);
      ASSERT_TRUE(ptext.ok());
      pelmar::Manifest pback;
      testing::CheckReadsBack(*ptext, pelmar::PelmarSectionKeys(), pback, dir);
      pelmar::Manifest pwant = p;
      pwant.Version = constants::ProgramVersion;
      pwant.ShowComments = false;
      pwant.PelmarContainer.ContainerLogging = {TrimValue(h), TrimValue(h)};
      EXPECT_EQ(pback, pwant) << "value: " << h << "\n" << *ptext;
    }
  }
}

// An empty record must still render into a file that passes the pre-check and decodes; empty
// fields come back as the template's defaults.
TEST(SarnexPelmarTemplates, EmptyRecordsGiveTheDefaults) {
  ScratchDir dir;
  Result<std::string> text = sarnex::RenderSarnexManifest(sarnex::Manifest{});
  ASSERT_TRUE(text.ok());
  sarnex::Manifest back;
  testing::CheckReadsBack(*text, sarnex::SarnexSectionKeys(), back, dir);
  // An empty refresh interval is written as a commented-out line with 300, which the decoder does
  // not see.
  EXPECT_NE(text->find("  #refresh_interval: 300\n"), std::string::npos) << *text;
  EXPECT_EQ(back.Sarnex.CaptureProxyAuth, "0");
  EXPECT_EQ(back.Sarnex.GlobalHostWorkingDir, "$HOME");
  // Hosts reads back with one entry although the record had none, so the template writes a host of
  // its own.
  EXPECT_EQ(back.Sarnex.Hosts->size(), 1u);

  Result<std::string> ptext = pelmar::RenderPelmarManifest(pelmar::Manifest{});
  ASSERT_TRUE(ptext.ok());
  pelmar::Manifest pback;
  testing::CheckReadsBack(*ptext, pelmar::PelmarSectionKeys(), pback, dir);
  EXPECT_EQ(pback.PelmarContainer.ContainerLogging, (Logging{"10M", "5"}));
  // The Pelmar template writes no docker_group_user text at all, not even in a comment.
  EXPECT_EQ(ptext->find("docker_group_user"), std::string::npos);
}

// ConvertFromV1 maps the 3.0 records field by field. Engine is dropped, the host_info's fifth
// value becomes DockerGroupUser, and the global working folder the old record lacks stays empty
// rather than taking the template's $HOME.
TEST(SarnexPelmarUpgrade, FieldMappings) {
  sarnex::ManifestV1 so;
  so.Engine = "ansible";
  so.Version = "3.0.0.1";
  so.Sarnex.PacFile = "http://pac/p.pac";
  so.Sarnex.CaptureProxyAuth = "1";
  so.Sarnex.HostEntryList = std::vector<sarnex::HostEntry>{{"a", "1.1.1.1"}};
  sarnex::SarnexHostV1 sh;
  sh.Address = "h";
  sh.HostInfo = {"u", "k", "p", "22", "g"};
  so.Sarnex.Hosts = std::vector<sarnex::SarnexHostV1>{sh};
  so.Vantor = {"api", "tok", "cfg", "grp", "pfx"};
  sarnex::Manifest s = sarnex::ConvertFromV1(so);
  EXPECT_EQ(s.Engine, "");
  EXPECT_EQ(s.Sarnex.PacFile, "http://pac/p.pac");
  EXPECT_EQ(s.Sarnex.CaptureProxyAuth, "1");
  EXPECT_EQ(s.Sarnex.Hosts->at(0).HostInfo.DockerGroupUser, "g");
  EXPECT_EQ(s.Sarnex.HostEntryList->size(), 1u);
  EXPECT_EQ(s.Vantor, so.Vantor);
  EXPECT_EQ(s.Sarnex.GlobalHostWorkingDir, "");

  // Pelmar's credentials and Vantor record carry over unchanged, and its version becomes the
  // program's; the Sarnex version is not checked above.
  pelmar::ManifestV1 po;
  po.Version = "3.0.0.1";
  po.PelmarContainer.ImageName = "img";
  po.PelmarContainer.SshCreds = {"u", "k", "22", "g"};
  po.Vantor = {"https://v", "443", "guid", {"admin"}};
  pelmar::Manifest p = pelmar::ConvertFromV1(po);
  EXPECT_EQ(p.PelmarContainer.SshCreds, po.PelmarContainer.SshCreds);
  EXPECT_EQ(p.Vantor, po.Vantor);
  EXPECT_EQ(p.Version, constants::ProgramVersion);
}

}  // namespace
}  // namespace quarn::manifest

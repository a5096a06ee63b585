// The Dovrel manifest: reading and validation, the host list and Vantor data, and
// the template's round trip.
#include <gtest/gtest.h>

#include "constants/constants.h"
#include "manifest/products/productCases.h"

namespace quarn::manifest::dovrel {
namespace {

using testing::Replace;
using testing::ScratchDir;

// Each test gets its own ScratchDir, because gtest builds a new fixture per test. Manifest text is
// written into that directory and then parsed by path, so every case goes through the same
// file-reading entry point.
class DovrelTest : public ::testing::Test {
 protected:
  // ResetSwitchesForTest runs both before and after each test. Parse records switches, read back
  // below through GlobalDirGiven and CredsGiven, that outlive a single Parse call.
  void SetUp() override { ResetSwitchesForTest(); }
  void TearDown() override { ResetSwitchesForTest(); }
  // Returns the valid Dovrel manifest from productCases.h, with its ssh_key_path pointing at an
  // id_rsa file written into dir_. Each failure case below starts from this text and edits one
  // part of it.
  std::string Base() { return testing::DovrelCase::Valid(dir_); }
  // Writes the text under the product's file name and hands that path to Parse, returning its
  // result unchanged.
  Result<Manifest> ParseText(const std::string& text) {
    return Parse(dir_.Write("dovrel_manifest.yml", text));
  }
  ScratchDir dir_;
};

TEST_F(DovrelTest, ReadsConvertsAndReportsTheManifest) {
  Result<Manifest> m = ParseText(Base());
  ASSERT_TRUE(m.ok()) << m.error().Message();
  // Both switches are true because the base text sets global_base_dir and a complete
  // ssh_login_credentials block.
  EXPECT_TRUE(GlobalDirGiven());
  EXPECT_TRUE(CredsGiven());
  EXPECT_EQ(m->GetOptParam(), "--cap-add=NET_ADMIN");
  EXPECT_EQ(m->DovrelContainer.SshCreds.DockerGroupUser, "docker");

  // The shared user and key path are passed in explicitly. A host without host_info takes them,
  // while a host with its own host_info keeps its own user, password and port.
  std::vector<lib::ContainerHost> hosts =
      m->GetDovrelContainerHosts(m->GetSSHCredsUserName(), m->GetSSHCredsKeyPath());
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].NodeNumber, 1);
  EXPECT_EQ(hosts[0].SSHUser, "admin");
  // The first host has no host_info, so it gets the shared key path, the shared port 22 and the
  // section's ssh_host_key_check value 0.
  EXPECT_EQ(hosts[0].SSHKeyPath, dir_.File("id_rsa"));
  EXPECT_EQ(hosts[0].SSHPort, "22");
  EXPECT_EQ(hosts[0].HostKeyCheck, "0");
  // With no host_base_dir of its own, the first host falls back to global_base_dir.
  EXPECT_EQ(hosts[0].HostWorkingDir, "/opt/base");
  EXPECT_EQ(hosts[1].NodeNumber, 2);
  EXPECT_EQ(hosts[1].SSHUser, "ops");
  EXPECT_EQ(hosts[1].SSHPassword, "s3cret");
  EXPECT_EQ(hosts[1].SSHKeyPath, "");
  EXPECT_EQ(hosts[1].SSHPort, "2222");
  // The second host's ~/dovrel is expanded against its own user ops, giving /home/ops/dovrel
  // rather than a path under the shared user's home.
  EXPECT_EQ(hosts[1].HostWorkingDir, "/home/ops/dovrel");
  // The single api_port of the vantor section (8443) is copied onto every host, and no host gets a
  // server role or a subnet range.
  for (const lib::ContainerHost& h : hosts) {
    EXPECT_EQ(h.ApiPort, "8443");
    EXPECT_EQ(h.ServerRole, "");
    EXPECT_FALSE(h.SubnetRange.has_value());
  }

  lib::Vantor want;
  want.Url = "https://vantor.example.com";
  want.DovrelEndpointAddress = "https://dovrel.example.com";
  want.ApiPort = "8443";
  want.ApiUUID = "5d1c-77";
  want.Username = "vadmin";
  // GetVantorInfo returns the vantor section as one lib::Vantor, with admin.username landing in
  // Username.
  EXPECT_EQ(m->GetVantorInfo(), want);
  // Each host_entries item becomes one HostEntry pair, host name first and IP address second.
  EXPECT_EQ(m->GetHostEntryList(), (std::vector<lib::HostEntry>{{"vantor.example.com", "10.1.1.1"}}));
  // ca_cert_files is one comma-separated string: "a.crt, b.crt" is split at the comma and the
  // blank after it is dropped.
  EXPECT_EQ(m->ProcessCaCertFiles(), (std::vector<std::string>{"a.crt", "b.crt"}));
}

TEST_F(DovrelTest, TheWorkstationNeedsNoCredentials) {
  std::string text = Replace(Base(), "    ssh_user: admin\n", "    ssh_user:\n");
  text = Replace(text, "    ssh_key_path: " + dir_.File("id_rsa") + "\n", "    ssh_key_path:\n");
  text = Replace(text, "    - address: 203.0.113.7\n", "    - address: 127.0.0.1\n");
  text = Replace(text, "    - address: remote-b.example.com\n", "    - address: 127.0.0.1\n");
  Result<Manifest> m = ParseText(text);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  // Empty ssh_user and ssh_key_path lines count as credentials not given.
  EXPECT_FALSE(CredsGiven());
  std::vector<lib::ContainerHost> hosts = m->GetDovrelContainerHosts("", "");
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_TRUE(hosts[0].IsLocalHost);
  EXPECT_FALSE(hosts[0].SSHUser.empty());  // the workstation's user
  // A local host gets no host-key check value, while the remote hosts above take
  // ssh_host_key_check.
  EXPECT_EQ(hosts[0].HostKeyCheck, "");
  EXPECT_EQ(hosts[1].SSHUser, "ops");  // the host's own user, nothing else
  // Once the host is local, its host_info password is not carried into the host record, although
  // its own user is kept.
  EXPECT_EQ(hosts[1].SSHPassword, "");
}

// Each case edits the base text in one place and gives the error Parse must return. The loop
// decides between an exact match and a prefix match.
TEST_F(DovrelTest, Failures) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> change;
    std::string error;
  };
  // Most validation errors begin with this text. The line pre-check, api_port and parser errors in
  // the table carry none of it.
  const std::string prefix = "Incorrect data in manifest: ";
  const std::string portText =
      "the api_port field contains an invalid value: %s. The port must be a numeric value "
      "between 1 and 65535";
  // Builds the whole api_port message for a value: port("0") yields "failed to validate api_port:
  // the api_port field contains an invalid value: 0. The port must be ...".
  auto port = [&](const std::string& v) {
    return "failed to validate api_port: " + Replace(portText, "%s", v);
  };
  // The first two cases fail in the line pre-check, whose messages count lines of the edited text
  // from 1. admin is the 31st line and ssh_password the 20th, and a password value is printed as
  // <REDACTED> rather than its text.
  const Case cases[] = {
      {"section key with a value",
       [](const std::string& b) { return Replace(b, "  admin:\n", "  admin: x\n"); },
       "unexpected value: x for key: admin at line 31. Please remove the value"},
      {"a secret stays out of the pre-check message",
       [](const std::string& b) { return Replace(b, "ssh_password: s3cret", "ssh_password:s3cret"); },
       "missing space before value: <REDACTED> for key: ssh_password at line 20. Please add a space"},
      {"api_port 0", [](const std::string& b) { return Replace(b, "api_port: 8443", "api_port: 0"); },
       port("0")},
      {"api_port 65536", [](const std::string& b) { return Replace(b, "api_port: 8443", "api_port: 65536"); },
       port("65536")},
      {"api_port abc", [](const std::string& b) { return Replace(b, "api_port: 8443", "api_port: abc"); },
       port("abc")},
      {"api_port missing", [](const std::string& b) { return Replace(b, "  api_port: 8443\n", ""); },
       prefix + "the api_port field must be populated"},
      {"dovrel section missing",
       [](const std::string& b) { return b.substr(0, b.find("dovrel:")) + b.substr(b.find("vantor:")); },
       prefix + "the dovrel_container field must be populated"},
      {"vantor section missing", [](const std::string& b) { return b.substr(0, b.find("vantor:")); },
       prefix + "the vantor field must be populated"},
      {"admin missing",
       [](const std::string& b) { return Replace(b, "  admin:\n    username: vadmin\n", ""); },
       prefix + "the username field must be populated"},
      {"endpoint not a URL",
       [](const std::string& b) { return Replace(b, "https://dovrel.example.com", "dovrel.example.com"); },
       prefix + "the dovrel_endpoint_address field is not in valid URL format"},
      {"docker_group_user under host_info",
       [](const std::string& b) {
         // docker_group_user is accepted under ssh_login_credentials but not inside a host's
         // host_info, so this edit fails in the parser itself.
         return Replace(b, "        ssh_port: 2222\n", "        docker_group_user: d\n");
       },
       "failed to parse manifest: "},
      {"an unknown key", [](const std::string& b) { return b + "engine: ansible\n"; },
       "failed to parse manifest: "},
      {"user without key or password",
       [](const std::string& b) { return Replace(b, "        ssh_password: s3cret\n", ""); },
       prefix + "the ssh_password field is required if ssh_key_path is not given in host_info"},
      {"host port 0", [](const std::string& b) { return Replace(b, "ssh_port: 2222", "ssh_port: 0"); },
       prefix + "the host_info.ssh_port field contains an invalid value: 0. The port must be a numeric value "
                "between 1 "
                "and 65535."},
      {"missing shared key file", [](const std::string& b) { return Replace(b, "id_rsa", "nothing-here"); },
       "ssh_key_path: "},
      {"bad host-key check",
       [](const std::string& b) { return Replace(b, "ssh_host_key_check: 0", "ssh_host_key_check: 2"); },
       prefix + "the ssh_host_key_check field is not using a supported option"},
      {"bad host entry",
       [](const std::string& b) { return Replace(b, "ip_address: 10.1.1.1", "ip_address: ten"); },
       prefix + "the ip_address field of value: ten is not in valid IP address format"},
  };
  for (const Case& c : cases) {
    // The switches are cleared before every case so that one case's parse leaves no state for the
    // next.
    ResetSwitchesForTest();
    Result<Manifest> m = ParseText(c.change(Base()));
    ASSERT_FALSE(m.ok()) << c.name;
    // An expected text ending in a blank is only a prefix. rfind(c.error, 0) returns 0 exactly
    // when the message starts with it, which keeps the variable tails of parser and file errors
    // out of the table.
    if (c.error.back() == ' ') {
      EXPECT_EQ(m.error().Message().rfind(c.error, 0), 0u) << c.name << ": " << m.error().Message();
    } else {
      EXPECT_EQ(m.error().Message(), c.error) << c.name;
    }
  }
}

// A remote host without host_info needs the shared credentials. Emptying them must fail here,
// instead of falling back to the workstation's user as the local case above does.
TEST_F(DovrelTest, ARemoteHostWithoutAnyCredentials) {
  std::string text = Replace(Base(), "    ssh_user: admin\n", "    ssh_user:\n");
  text = Replace(text, "    ssh_key_path: " + dir_.File("id_rsa") + "\n", "    ssh_key_path:\n");
  Result<Manifest> m = ParseText(text);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().Message(),
            "Incorrect data in manifest: the host_info field is required if ssh_login_credentials is not "
            "populated");
  // A key path without a user, with shared credentials given: the user is required.
  ResetSwitchesForTest();
  // The inserted host_info belongs to the first host, which had none. The shared user is not used
  // to fill its missing ssh_user.
  text = Replace(Base(), "    - address: 203.0.113.7\n",
                 "    - address: 203.0.113.7\n      host_info:\n        ssh_password: pw\n");
  m = ParseText(text);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().Message(),
            "Incorrect data in manifest: the host_info.ssh_user field must be populated");
}

// For a path that does not exist, the test looks only for the phrase "no such file", not the whole
// message.
TEST_F(DovrelTest, AMissingFile) {
  Result<Manifest> m = Parse(dir_.File("absent.yml"));
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().Message().find("no such file"), std::string::npos) << m.error().Message();
}

Manifest FullRecord() {
  Manifest m;
  m.Version = "3.1.0.5";
  m.Permissions.System.NoSudo = true;
  DovrelContainerInfo& c = m.DovrelContainer;
  c.ImageName = "registry.example.com/dovrel/dovrel:25.03";
  DovrelHost a;
  a.Address = "203.0.113.7";
  a.HostInfo = {"ops", "/keys/ops", "pw", "2222"};
  a.HostWorkingDir = "~/dovrel";
  DovrelHost b;
  b.Address = "b.example.com";
  c.Hosts = std::vector<DovrelHost>{a, b};
  c.SshCreds = {"admin", "/keys/admin", "22", ""};
  c.HostEntryList = std::vector<HostEntry>{{"vantor.example.com", "10.1.1.1"}};
  c.OptParam = "--cap-add=NET_ADMIN -e X=1";
  c.SshHostKeyCheck = "0";
  c.GlobalHostWorkingDir = "/opt/dovrel";
  c.ContainerLogging = {"20M", "3"};
  m.Vantor = {"https://vantor.example.com", "https://dovrel.example.com", "8443", "uuid-1", {"vadmin"}};
  m.CaCertFiles = "a.crt,b.crt";
  return m;
}

// The record as it reads back: the program's version, no template control.
Manifest AsReadBack(Manifest m) {
  m.Version = constants::ProgramVersion;
  m.ShowComments = false;
  return m;
}

// Rendering is checked both with and without explanatory comments in the output. In both modes the
// text must read back into the same record.
TEST_F(DovrelTest, TemplateRoundTrip) {
  for (bool comments : {false, true}) {
    Manifest m = FullRecord();
    m.ShowComments = comments;
    Result<std::string> text = RenderDovrelManifest(m);
    ASSERT_TRUE(text.ok()) << text.error().Message();
    Manifest back;
    testing::CheckReadsBack(*text, DovrelSectionKeys(), back, dir_);
    EXPECT_EQ(back, AsReadBack(m)) << *text;
    // opt_param contains blanks but is still written unquoted on a single line.
    EXPECT_NE(text->find("  opt_param: --cap-add=NET_ADMIN -e X=1\n"), std::string::npos);
    EXPECT_EQ(text->find(" \n"), std::string::npos) << "a line ends in a blank";
  }
}

// Rendering an empty record fills in defaults rather than blanks: one empty host,
// ssh_host_key_check 1, global_base_dir $HOME and container logging of 10M with 5 files.
TEST_F(DovrelTest, AnEmptyRecordGivesTheDefaultsAndOneSkeletonHost) {
  Manifest empty;
  Result<std::string> text = RenderDovrelManifest(empty);
  ASSERT_TRUE(text.ok());
  Manifest back;
  testing::CheckReadsBack(*text, DovrelSectionKeys(), back, dir_);
  Manifest want;
  want.Version = constants::ProgramVersion;
  want.DovrelContainer.Hosts = std::vector<DovrelHost>{DovrelHost{}};
  want.DovrelContainer.SshHostKeyCheck = "1";
  want.DovrelContainer.GlobalHostWorkingDir = "$HOME";
  want.DovrelContainer.ContainerLogging = {"10M", "5"};
  EXPECT_EQ(back, want) << *text;
  // Keys the empty record leaves unset are still written, commented out with #. ca_cert_files
  // (with no value) and no_sudo (false) appear as live keys.
  for (const char* line : {"      #host_info:\n", "        #ssh_password:\n", "      #host_base_dir: $HOME\n",
                           "  #host_entries:\n", "ca_cert_files:\n", "    no_sudo: false\n"})
    EXPECT_NE(text->find(line), std::string::npos) << line << "\n" << *text;
  // opt_param, by contrast, is left out entirely, not even as a commented line.
  EXPECT_EQ(text->find("opt_param"), std::string::npos);
}

// Each value from HostileValues is put into every text field at once and must read back unchanged.
// Only the two container_logging fields come back passed through TrimValue.
TEST_F(DovrelTest, HostileValuesReadBackUnchanged) {
  for (const std::string& h : testing::HostileValues()) {
    Manifest m = FullRecord();
    DovrelContainerInfo& c = m.DovrelContainer;
    c.ImageName = c.OptParam = c.SshHostKeyCheck = c.GlobalHostWorkingDir = h;
    c.SshCreds = {h, h, h, ""};
    c.ContainerLogging = {h, h};
    c.HostEntryList = std::vector<HostEntry>{{h, h}};
    // Hosts is optional and reached through ->. at(0) finds a host because FullRecord stored two.
    c.Hosts->at(0).Address = c.Hosts->at(0).HostWorkingDir = h;
    c.Hosts->at(0).HostInfo = {h, h, h, h};
    m.Vantor = {h, h, h, h, {h}};
    m.CaCertFiles = h;
    Result<std::string> text = RenderDovrelManifest(m);
    ASSERT_TRUE(text.ok());
    Manifest back;
    testing::CheckReadsBack(*text, DovrelSectionKeys(), back, dir_);
    Manifest want = AsReadBack(m);
    // The expected record trims the logging fields the same way reading does, so a value with
    // leading or trailing blanks still compares equal.
    want.DovrelContainer.ContainerLogging = {TrimValue(h), TrimValue(h)};
    EXPECT_EQ(back, want) << "value: " << h << "\n" << *text;
  }
}

}  // namespace
}  // namespace quarn::manifest::dovrel

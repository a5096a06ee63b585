// The conversion of a Ferrow manifest into the library's records.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <sstream>

#include "common/console.h"
#include "manifest/manifest.h"
#include "manifestTestSupport.h"
#include "quarnLib/hostCommands.h"

namespace quarn::manifest {
namespace {

using logging::Level;

// Name of the effective user's account, or empty when the password database has no entry; the
// workstation case without its own user expects this name.
std::string CurrentUser() {
  struct passwd* pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

// HostInfo is given in the order user, key path, password, port, as the credential cases below
// read it.
FerrowHost MakeHost(const std::string& address, const std::string& role, HostInfo info = {}) {
  FerrowHost h;
  h.Address = address;
  h.ServerRole = role;
  h.HostInfo = std::move(info);
  return h;
}

// Every manifest built here has host key checking set to "0". The remote cases expect that value
// back and local hosts come out with an empty one.
Manifest WithHosts(std::vector<FerrowHost> hosts) {
  Manifest m;
  m.FerrowServer.Hosts = std::move(hosts);
  m.FerrowServer.SshHostKeyCheck = "0";
  return m;
}

// NodeNumber is the 1-based position in the list, so roles 2, 0, 1 still give 1, 2, 3. An empty
// list and a manifest with no list both give no hosts.
TEST(GetFerrowHosts, NodeNumbersFollowTheListWhateverTheRoles) {
  Manifest m = WithHosts({MakeHost("a", "2"), MakeHost("b", "0"), MakeHost("c", "1")});
  m.FerrowServer.Hosts->at(2).Label = "fe";
  std::vector<lib::ContainerHost> hosts = m.GetFerrowHosts("u", "/k");
  ASSERT_EQ(hosts.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hosts[i].NodeNumber, i + 1);
  EXPECT_EQ(hosts[0].Address, "a");
  EXPECT_EQ(hosts[0].ServerRole, "2");
  EXPECT_EQ(hosts[2].Label, "fe");
  EXPECT_TRUE(WithHosts({}).GetFerrowHosts("u", "k").empty());
  EXPECT_TRUE(Manifest{}.GetFerrowHosts("u", "k").empty());
}

// The shared user that r1 takes, r2's own user and r3's unset variable are expanded during
// conversion. The variable is removed before any check, so the stored names must already be final,
// and an unset one gives empty text.
TEST(GetFerrowHosts, AUserWrittenAsAVariableIsExpandedOnce) {
  setenv("QUARN_CONVERT_TEST_USER", "deployer", 1);
  Manifest m =
      WithHosts({MakeHost("r1", "0"), MakeHost("r2", "0", {"${QUARN_CONVERT_TEST_USER}", "/k", "", ""}),
                 MakeHost("r3", "0", {"${QUARN_CONVERT_TEST_UNSET}", "/k", "", ""})});
  std::vector<lib::ContainerHost> hosts = m.GetFerrowHosts("${QUARN_CONVERT_TEST_USER}", "/k");
  unsetenv("QUARN_CONVERT_TEST_USER");
  ASSERT_EQ(hosts.size(), 3u);
  // Every later user of the record (login, hand-over, default base folder) sees the name itself.
  EXPECT_EQ(hosts[0].SSHUser, "deployer");
  EXPECT_EQ(hosts[1].SSHUser, "deployer");
  EXPECT_EQ(hosts[2].SSHUser, "");
  // $HOME resolves from the record's user, so deployer gives /home/deployer.
  EXPECT_EQ(lib::ExpandHomeDir("$HOME/base", hosts[0]), "/home/deployer/base");
}

// Traced from the cases: a host with its own user keeps its key, password and port, falling back
// to the shared port. Without one it takes the shared user and key and drops its own password. A
// local host drops key and password, blanks the host key check, and without a user gets the
// current account.
TEST(GetFerrowHosts, CredentialsAndPorts) {
  struct Case {
    const char* name;
    FerrowHost host;
    std::string sharedPort;
    std::string user, key, password, port, hostKeyCheck;
  };
  const Case cases[] = {
      {"own user, no password", MakeHost("r1", "0", {"own", "/own/key", "", ""}), "22", "own", "/own/key", "",
       "22", "0"},
      {"own user and password", MakeHost("r1", "0", {"own", "", "pw", "2222"}), "22", "own", "", "pw", "2222",
       "0"},
      {"shared user although the host has a key and password",
       MakeHost("r1", "0", {"", "/own/key", "pw", ""}), "", "shared", "/shared/key", "", "", "0"},
      {"no host_info", MakeHost("r1", "0"), "2200", "shared", "/shared/key", "", "2200", "0"},
      {"workstation without user", MakeHost("127.0.0.1", "0", {"", "/own/key", "pw", ""}), "", CurrentUser(),
       "", "", "", ""},
      {"workstation with user", MakeHost("127.0.0.1", "0", {"me", "/own/key", "pw", "2022"}), "22", "me", "",
       "", "2022", ""},
  };
  for (const Case& c : cases) {
    FerrowHost host = c.host;
    // IsLocalHost is set by the test from the address; the conversion is only checked to carry it
    // over.
    host.IsLocalHost = c.host.Address == "127.0.0.1";
    Manifest m = WithHosts({host});
    m.FerrowServer.SshCreds.SshPort = c.sharedPort;
    lib::ContainerHost got = m.GetFerrowHosts("shared", "/shared/key").at(0);
    EXPECT_EQ(got.SSHUser, c.user) << c.name;
    EXPECT_EQ(got.SSHKeyPath, c.key) << c.name;
    EXPECT_EQ(got.SSHPassword, c.password) << c.name;
    EXPECT_EQ(got.SSHPort, c.port) << c.name;
    EXPECT_EQ(got.HostKeyCheck, c.hostKeyCheck) << c.name;
    EXPECT_EQ(got.IsLocalHost, host.IsLocalHost) << c.name;
    EXPECT_FALSE(got.SSHQuietMode) << c.name;
  }
}

// Base folder precedence is per-host folder, then global, then the user's home. ~ and $HOME become
// /home/<user>, or /root for root, and an absolute path is kept. With network no_sudo the default
// branch appends a permissions hint to the debug line.
TEST(GetFerrowHosts, WorkingFolders) {
  struct Case {
    const char* name;
    std::string user, hostDir, globalDir;
    bool noSudo;
    std::string folder;
    std::string log;
  };
  const Case cases[] = {
      {"per-host ~", "admin", "~/data", "/g", false, "/home/admin/data",
       "Host r1: using per-host base dir /home/admin/data"},
      {"per-host ~ for root", "root", "~/data", "", false, "/root/data",
       "Host r1: using per-host base dir /root/data"},
      {"global", "admin", "", "$HOME/q", false, "/home/admin/q",
       "Host r1: using global base dir /home/admin/q"},
      {"default", "ops", "", "", false, "/home/ops", "Host r1: using default base dir /home/ops"},
      {"default without sudo", "ops", "", "", true, "/home/ops",
       "Host r1: using default base dir /home/ops. Ensure user 'ops' has appropriate permissions for the "
       "directory "
       "(/home/ops)"},
      {"absolute stays", "ops", "/srv/ferrow", "", false, "/srv/ferrow",
       "Host r1: using per-host base dir /srv/ferrow"},
  };
  for (const Case& c : cases) {
    FerrowHost h = MakeHost("r1", "0", {c.user, "", "pw", ""});
    h.HostWorkingDir = c.hostDir;
    Manifest m = WithHosts({h});
    m.FerrowServer.GlobalHostWorkingDir = c.globalDir;
    m.Permissions.Network.NoSudo = c.noSudo;
    // Captures log records while in scope so Has can look for the debug line under its logger
    // name.
    logging::testing::CaptureScope logs;
    // Empty shared user and key, so the host's own user (admin, root or ops) decides the home
    // folder.
    lib::ContainerHost got = m.GetFerrowHosts("", "").at(0);
    EXPECT_EQ(got.HostWorkingDir, c.folder) << c.name;
    EXPECT_EQ(got.Permissions, m.Permissions) << c.name;
    EXPECT_TRUE(logs.Has("main", Level::Debug, c.log)) << c.name;
  }
}

// A /40 prefix is not a valid IPv4 CIDR. The error goes to the console, that host gets no range,
// and conversion carries on to the third host.
TEST(GetFerrowHosts, SubnetRanges) {
  FerrowHost good = MakeHost("a", "0");
  good.SubnetRange = "192.168.4.0/23";
  FerrowHost bad = MakeHost("b", "2");
  bad.SubnetRange = "192.168.4.0/40";
  std::ostringstream out;
  std::istringstream in;
  // Swaps the console's streams for the string streams while in scope, so the printed error can be
  // read from out.
  console::ScopedStreams streams(&in, &out);
  std::vector<lib::ContainerHost> hosts = WithHosts({good, bad, MakeHost("c", "0")}).GetFerrowHosts("", "");
  ASSERT_TRUE(hosts[0].SubnetRange.has_value());
  EXPECT_EQ(hosts[0].SubnetRange->String(), "192.168.4.0/23");
  EXPECT_FALSE(hosts[1].SubnetRange.has_value());
  EXPECT_FALSE(hosts[2].SubnetRange.has_value());
  EXPECT_EQ(out.str(), "Error while parsing subnetrange:invalid CIDR address: 192.168.4.0/40\n");
}

// Fields not set from the manifest stay empty; concatenating them checks all seven at once.
TEST(GetVantorInfo, CopiesAndNormalisesTheProxy) {
  Manifest m;
  m.Vantor.URL = "https://vantor.example.com";
  m.Vantor.FerrowConfigId = "cfg";
  m.Vantor.GroupID = "grp";
  m.Vantor.Admin.Oauth = {"cid", "sec", "https://auth/token"};
  m.Vantor.Admin.BasicAuth.Username = "admin";
  m.Vantor.OutboundProxy.ProxyUser = "pu";
  lib::Vantor v = m.GetVantorInfo();
  EXPECT_EQ(v.Url, "https://vantor.example.com");
  EXPECT_EQ(v.FerrowConfigId, "cfg");
  EXPECT_EQ(v.GroupId, "grp");
  EXPECT_EQ(v.Oauth, (lib::Oauth{"cid", "sec", "https://auth/token"}));
  EXPECT_EQ(v.BasicAuth, (lib::BasicAuth{"admin", ""}));
  EXPECT_EQ(v.OutboundProxy, (lib::OutboundProxy{"", "", "pu", ""}));
  EXPECT_EQ(
      v.APIKey + v.TavrelGUID + v.Username + v.Password + v.ApiPort + v.DovrelEndpointAddress + v.ApiUUID,
      "");

  struct Case {
    std::string host, port, wantHost, wantPort;
  };
  const Case cases[] = {
      {"proxy.example.com", "", "http://proxy.example.com", "80"},
      {"proxy.example.com:8080", "", "http://proxy.example.com:8080", "80"},
      {"proxy.example.com", "3128", "http://proxy.example.com", "3128"},
      {"http://proxy", "", "http://proxy", "80"},
      {"https://proxy", "", "https://proxy", "443"},
      {"https://proxy", "8443", "https://proxy", "8443"},
      {"HTTPS://proxy", "", "HTTPS://proxy", "443"},
      {"Http://proxy", "", "Http://proxy", "80"},
      {"", "", "", ""},
      {"", "3128", "", "3128"},
  };
  // The same manifest is reused, and both proxy fields are overwritten each round, so no case
  // leaks into the next.
  for (const Case& c : cases) {
    m.Vantor.OutboundProxy.ProxyHost = c.host;
    m.Vantor.OutboundProxy.ProxyPort = c.port;
    lib::Vantor got = m.GetVantorInfo();
    EXPECT_EQ(got.OutboundProxy.ProxyHost, c.wantHost) << c.host;
    EXPECT_EQ(got.OutboundProxy.ProxyPort, c.wantPort) << c.host;
  }
}

TEST(ManifestAccessors, EntriesCertificatesAndTexts) {
  Manifest m;
  EXPECT_TRUE(m.GetHostEntryList().empty());
  m.FerrowServer.HostEntryList =
      std::vector<HostEntry>{{"a.example.com", "10.0.0.1"}, {"b.example.com", "::1"}};
  EXPECT_EQ(m.GetHostEntryList(),
            (std::vector<lib::HostEntry>{{"a.example.com", "10.0.0.1"}, {"b.example.com", "::1"}}));

  // Splitting is on commas, spaces around items are trimmed and empty items are kept, so an empty
  // string gives one empty item rather than none.
  m.CaCertFiles = "a.crt, b.crt,,";
  EXPECT_EQ(m.ProcessCaCertFiles(), (std::vector<std::string>{"a.crt", "b.crt", "", ""}));
  m.CaCertFiles = "";
  EXPECT_EQ(m.ProcessCaCertFiles(), (std::vector<std::string>{""}));

  m.FerrowServer.ImageName = "img";
  m.FerrowServer.SshCreds = {"user", "/key", "2222"};
  m.FerrowServer.PerfTune = "0";
  m.FerrowServer.EnableL3Vpn = "1";
  m.FerrowServer.OptParam = "--x";
  EXPECT_EQ(m.GetFerrowImageName(), "img");
  EXPECT_EQ(m.GetSSHCredsUserName(), "user");
  EXPECT_EQ(m.GetSSHCredsKeyPath(), "/key");
  EXPECT_EQ(m.GetSSHCredsSshPort(), "2222");
  EXPECT_EQ(m.GetPerfTune(), "0");
  EXPECT_EQ(m.GetEnableL3VpnMode(), "1");
  EXPECT_EQ(m.GetOptParam(), "--x");
  // A port alone does not make credentials non-empty; a key path does.
  EXPECT_TRUE((SshCredsInfo{"", "", "22"}.IsEmpty()));
  EXPECT_FALSE((SshCredsInfo{"", "/k", ""}.IsEmpty()));

  m.FerrowServer.Hosts = std::vector<FerrowHost>{MakeHost("a", "0"), MakeHost("b", "1")};
  std::ostringstream out;
  std::istringstream in;
  console::ScopedStreams streams(&in, &out);
  m.PrintHosts();
  // Each host prints its address followed by a dashed separator line.
  EXPECT_EQ(out.str(), "Host Address: a\n------\nHost Address: b\n------\n");
}

}  // namespace
}  // namespace quarn::manifest

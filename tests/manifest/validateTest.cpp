// The declarative validator, the host and administrator rules, the first-failure
// messages and the subnet rule of the Ferrow manifest.
#include <gtest/gtest.h>

#include <functional>

#include "manifest/parse.h"
#include "manifest/validate.h"
#include "manifestTestSupport.h"

namespace quarn::manifest {
namespace {

using testing::ScratchDir;

// Builds a remote host with the given address and role, and puts an SSH user and password in its
// own host_info. That lets the per-host credential rule pass without shared credentials being
// switched on.
FerrowHost Host(const std::string& address, const std::string& role) {
  FerrowHost h;
  h.Address = address;
  h.ServerRole = role;
  h.HostInfo.SshUser = "ops";
  h.HostInfo.SshPassword = "pw";
  return h;
}

// A record that passes validation: two remote hosts with their own credentials.
Manifest ValidRecord() {
  Manifest m;
  m.Version = "4.0.0.1162";
  m.Vantor.URL = "https://vantor.example.com";
  m.Vantor.GroupID = "grp";
  m.Vantor.Admin.Oauth = {"cid", "secret", "https://auth.example.com/token"};
  m.FerrowServer.ImageName = "vpnserver.tar.gz";
  // Host 0 has role "2" and host 1 has role "1". The "subnet on a front end" case sets a range on
  // host 1 and expects the FE message, so role "1" is the front-end role here.
  m.FerrowServer.Hosts =
      std::vector<FerrowHost>{Host(testing::RemoteIP, "2"), Host("remote-b.example.com", "1")};
  // Exactly one host entry is set, so cases that edit index 0 of HostEntryList rely on it being
  // present.
  m.FerrowServer.HostEntryList = std::vector<HostEntry>{{"vantor.example.com", "10.1.1.1"}};
  // "1" is an accepted perf_tune option, while the cases show that "2" and "3" are rejected.
  m.FerrowServer.PerfTune = "1";
  m.FerrowServer.GlobalHostWorkingDir = "/opt/base";
  return m;
}

// Returns a reference into the host list so that cases edit the record in place. It dereferences
// the optional Hosts without a check, so it is only for records whose Hosts is set, as
// ValidRecord's always is.
FerrowHost& H(Manifest& m, size_t i) {
  return (*m.FerrowServer.Hosts)[i];
}

// Tests here read and set process-wide switches through SetCredsGiven and BasicAuthGiven.
// BasicAuthTurnsTheSwitchOn expects the basic-auth switch to be off when it starts, so it relies
// on this base class leaving it off between tests.
class ValidateManifestTest : public testing::SwitchesReset {};

TEST_F(ValidateManifestTest, FirstFailureMessages) {
  // Each case applies one change to a valid record. It names the full message expected after the
  // "Incorrect data in manifest: " prefix, or "" when validation must pass.
  struct Case {
    const char* name;
    std::function<void(Manifest&)> change;
    const char* message;  // behind the prefix; "" = passes
  };
  const Case cases[] = {
      {"valid", [](Manifest&) {}, ""},
      {"version missing", [](Manifest& m) { m.Version = ""; }, "the version field must be populated"},
      {"vantor all empty", [](Manifest& m) { m.Vantor = {}; }, "the vantor field must be populated"},
      {"url missing", [](Manifest& m) { m.Vantor.URL = ""; }, "the url field must be populated"},
      {"url without scheme", [](Manifest& m) { m.Vantor.URL = "vantor.example.com"; },
       "the url field is not in valid URL format"},
      {"group and config id missing", [](Manifest& m) { m.Vantor.GroupID = ""; },
       "the group_id field is required if ferrow_config_id is not populated"},
      {"config id instead of group",
       [](Manifest& m) {
         // With GroupID empty, a populated FerrowConfigId makes the record pass. This is the other
         // half of the required_without rule shown in the previous case.
         m.Vantor.GroupID = "";
         m.Vantor.FerrowConfigId = "cfg";
       },
       ""},
      {"token url malformed", [](Manifest& m) { m.Vantor.Admin.Oauth.TokenServiceUrl = "auth/token"; },
       "the token_service_url field is not in valid URL format"},
      {"no authentication", [](Manifest& m) { m.Vantor.Admin.Oauth = {}; },
       "authentication is not configured under vantor.admin: populate either basic_auth.username, or "
       "oauth.client_id/client_secret/token_service_url"},
      {"client secret missing", [](Manifest& m) { m.Vantor.Admin.Oauth.ClientSecret = ""; },
       "the client_secret field must be populated"},
      {"token url missing", [](Manifest& m) { m.Vantor.Admin.Oauth.TokenServiceUrl = ""; },
       "the token_service_url field must be populated"},
      {"basic auth wins over incomplete oauth",
       [](Manifest& m) {
         // Oauth keeps only a client id. Once BasicAuth.Username is set, the missing client secret
         // and token URL are no longer reported.
         m.Vantor.Admin.Oauth = {"cid", "", ""};
         m.Vantor.Admin.BasicAuth.Username = "admin";
       },
       ""},
      {"proxy port without host", [](Manifest& m) { m.Vantor.OutboundProxy.ProxyPort = "8080"; },
       "the proxy_host field is required if proxy_port or proxy_user is given"},
      {"proxy user without host", [](Manifest& m) { m.Vantor.OutboundProxy.ProxyUser = "pu"; },
       "the proxy_host field is required if proxy_port or proxy_user is given"},
      {"proxy host malformed", [](Manifest& m) { m.Vantor.OutboundProxy.ProxyHost = "proxy host!"; },
       "the proxy_host field seems to have an incorrect value of: proxy host!"},
      {"proxy host forms",
       [](Manifest& m) {
         // A dotted hostname with a numeric port passes the proxy_host check that rejected "proxy
         // host!".
         m.Vantor.OutboundProxy.ProxyHost = "proxy.example.com";
         m.Vantor.OutboundProxy.ProxyPort = "3128";
       },
       ""},
      {"ferrow_server all empty", [](Manifest& m) { m.FerrowServer = {}; },
       "the ferrow_server field must be populated"},
      {"image missing", [](Manifest& m) { m.FerrowServer.ImageName = ""; },
       "the image_name field must be populated"},
      {"hosts absent", [](Manifest& m) { m.FerrowServer.Hosts.reset(); },
       "the hosts field must be populated"},
      {"hosts empty but present", [](Manifest& m) { m.FerrowServer.Hosts->clear(); }, ""},
      {"address missing", [](Manifest& m) { H(m, 1).Address = ""; }, "the address field must be populated"},
      {"address malformed", [](Manifest& m) { H(m, 0).Address = "bad_host!"; },
       "the address field of value: bad_host! is not in valid IP address or hostname format"},
      {"value with a percent sign", [](Manifest& m) { H(m, 0).Address = "a%sb"; },
       "the address field of value: a%sb is not in valid IP address or hostname format"},
      {"role unknown", [](Manifest& m) { H(m, 0).ServerRole = "5"; },
       "the server_role field is not using a supported option"},
      {"role missing", [](Manifest& m) { H(m, 0).ServerRole = ""; },
       "the server_role field must be populated"},
      {"host port zero", [](Manifest& m) { H(m, 0).HostInfo.SshPort = "0"; },
       "the host_info.ssh_port field contains an invalid value: 0. The port must be a numeric value between "
       "1 and "
       "65535."},
      {"host port not a number", [](Manifest& m) { H(m, 0).HostInfo.SshPort = "22a"; },
       "the host_info.ssh_port field contains an invalid value: 22a. The port must be a numeric value "
       "between 1 and "
       "65535."},
      {"subnet on a front end", [](Manifest& m) { H(m, 1).SubnetRange = "not even a cidr"; },
       "the subnet_range field is given for a Ferrow container configured as FE"},
      {"user without key or password", [](Manifest& m) { H(m, 0).HostInfo.SshPassword = ""; },
       "the ssh_password field is required if ssh_key_path is not given in host_info"},
      {"user with a missing key file",
       [](Manifest& m) {
         // The password is cleared, so a key path is accepted in its place only if the file
         // exists. This path does not exist, so the key-file message is reported;
         // ExistingKeyFilePasses covers a real file.
         H(m, 0).HostInfo.SshPassword = "";
         H(m, 0).HostInfo.SshKeyPath = "/nonexistent/id_rsa";
       },
       "the value provided for host_info.ssh_key_path field: /nonexistent/id_rsa is not a valid file path"},
      {"no credentials anywhere", [](Manifest& m) { H(m, 0).HostInfo = {}; },
       "the host_info field is required if ssh_login_credentials is not populated"},
      {"password without user", [](Manifest& m) { H(m, 0).HostInfo.SshUser = ""; },
       "the host_info.ssh_user field must be populated"},
      {"password without user, shared credentials",
       [](Manifest& m) {
         // Shared credentials do not excuse an empty ssh_user while host_info still carries a
         // password of its own.
         SetCredsGiven();
         H(m, 0).HostInfo.SshUser = "";
       },
       "the host_info.ssh_user field must be populated"},
      {"shared credentials only",
       [](Manifest& m) {
         // With shared credentials switched on, a host with an entirely empty host_info passes,
         // unlike the "no credentials anywhere" case.
         SetCredsGiven();
         H(m, 0).HostInfo = {};
       },
       ""},
      {"port only, shared credentials",
       [](Manifest& m) {
         // Only the last aggregate member holds a value, "2222"; with shared credentials on, this
         // host passes.
         SetCredsGiven();
         H(m, 0).HostInfo = {"", "", "", "2222"};
       },
       ""},
      {"workstation host needs no credentials",
       [](Manifest& m) {
         H(m, 0) = FerrowHost{};
         H(m, 0).Address = "127.0.0.1";
         H(m, 0).ServerRole = "0";
       },
       ""},
      {"host entry name malformed", [](Manifest& m) { (*m.FerrowServer.HostEntryList)[0].Hostname = "-bad"; },
       "the hostname field of value: -bad is not in valid hostname format"},
      {"host entry address malformed",
       [](Manifest& m) { (*m.FerrowServer.HostEntryList)[0].IpAddress = "300.1.1.1"; },
       "the ip_address field of value: 300.1.1.1 is not in valid IP address format"},
      {"host entry name missing", [](Manifest& m) { (*m.FerrowServer.HostEntryList)[0].Hostname = ""; },
       "the hostname field must be populated"},
      {"perf_tune missing", [](Manifest& m) { m.FerrowServer.PerfTune = ""; },
       "the perf_tune field must be populated"},
      {"perf_tune unknown", [](Manifest& m) { m.FerrowServer.PerfTune = "2"; },
       "the perf_tune field is not using a supported option"},
      {"host key check unknown", [](Manifest& m) { m.FerrowServer.SshHostKeyCheck = "yes"; },
       "the ssh_host_key_check field is not using a supported option"},
      {"l3 vpn unknown", [](Manifest& m) { m.FerrowServer.EnableL3Vpn = "on"; },
       "the enable_l3_vpn field is not using a supported option"},
      {"first failure in field order wins",
       [](Manifest& m) {
         // The host role fault is set first but sits later in the walk. Only the earlier url
         // failure is reported, so field order decides the message, not the order of edits.
         H(m, 0).ServerRole = "9";
         m.Vantor.URL = "";
       },
       "the url field must be populated"},
  };
  // Switches are reset before each case because several lambdas call SetCredsGiven and validation
  // can turn on the basic-auth switch. Without the reset, a case would inherit the previous case's
  // state.
  for (const Case& c : cases) {
    ResetSwitchesForTest();
    Manifest m = ValidRecord();
    c.change(m);
    Error err = ValidateManifest(m);
    // An empty expected message marks a passing case. On failure the message is printed so the
    // unexpected error shows up.
    if (std::string(c.message).empty()) {
      EXPECT_FALSE(err) << c.name << ": " << (err ? err.Message() : "");
    } else {
      ASSERT_TRUE(err) << c.name;
      // The reported text is exactly the fixed prefix followed by the case's message.
      EXPECT_EQ(err.Message(), std::string("Incorrect data in manifest: ") + c.message) << c.name;
    }
  }
}

// ValidateManifest itself sets the basic-auth switch. A record with only oauth leaves
// BasicAuthGiven false, and adding a username turns it on during a validation that still succeeds.
TEST_F(ValidateManifestTest, BasicAuthTurnsTheSwitchOn) {
  Manifest m = ValidRecord();
  ASSERT_FALSE(ValidateManifest(m));
  EXPECT_FALSE(BasicAuthGiven());
  m.Vantor.Admin.BasicAuth.Username = "admin";
  ASSERT_FALSE(ValidateManifest(m));
  EXPECT_TRUE(BasicAuthGiven());
}

// Counterpart to the missing-key case: a key file written to a scratch directory satisfies the
// rule in place of the password.
TEST_F(ValidateManifestTest, ExistingKeyFilePasses) {
  ScratchDir dir;
  Manifest m = ValidRecord();
  H(m, 0).HostInfo.SshPassword = "";
  H(m, 0).HostInfo.SshKeyPath = dir.Write("id_rsa", "key");
  EXPECT_FALSE(ValidateManifest(m));
}

// Calls the Validator directly so that every failure comes back, not only the first. The expected
// order is: version, the vantor fields, admin auth, proxy, each host's fields, host entries, then
// the remaining server options.
TEST_F(ValidateManifestTest, FailuresAreCollectedInWalkOrder) {
  Manifest m = ValidRecord();
  m.Version = "";
  m.Vantor.URL = "x";
  m.Vantor.GroupID = "";
  m.Vantor.Admin.Oauth.ClientID = "";
  m.Vantor.OutboundProxy.ProxyUser = "u";
  H(m, 0).Address = "";
  H(m, 0).ServerRole = "7";
  H(m, 0).HostInfo.SshPort = "70000";
  H(m, 1).SubnetRange = "10.0.0.0/24";
  (*m.FerrowServer.HostEntryList)[0].IpAddress = "";
  m.FerrowServer.PerfTune = "3";
  m.FerrowServer.SshHostKeyCheck = "3";
  m.FerrowServer.EnableL3Vpn = "3";

  // Only the two record rules are registered here, one run per FerrowHost and one per Admin block.
  // Field tags such as required and oneof come from the walk itself.
  Validator v;
  v.RegisterRecordRule<FerrowHost>(ValidateFerrowHost);
  v.RegisterRecordRule<Admin>(ValidateVantorAdminConfig);
  std::vector<ValidationFailure> got = v.Validate(m);
  std::vector<std::pair<std::string, std::string>> names;
  // Only the field name and tag of each failure are compared; the failing values are not.
  for (const ValidationFailure& f : got) names.emplace_back(f.Field, f.Tag);
  // ProxyHost is listed although only ProxyUser was set, because the rule reports the missing
  // host. Address, ServerRole and HostInfo.SshPort of the same host follow in field order.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Version", "required"},         {"URL", "url"},
      {"GroupID", "required_without"}, {"client_id", "required"},
      {"ProxyHost", "required_with"},  {"Address", "required"},
      {"ServerRole", "oneof"},         {"HostInfo.SshPort", "port"},
      {"SubnetRange", "invalid"},      {"IpAddress", "required"},
      {"PerfTune", "oneof"},           {"SshHostKeyCheck", "oneof"},
      {"EnableL3Vpn", "oneof"},
  };
  EXPECT_EQ(names, want);
}

// A lone "invalid" failure on Label yields no error at all. When an Address failure follows it,
// that one is reported, and the tag "ip" gives the IP-only wording instead of the "ip|hostname"
// wording.
TEST(FirstFailureError, PassesOverInvalidOnOtherFields) {
  const MessagePolicy& policy = FerrowMessagePolicy();
  EXPECT_FALSE(FirstFailureError({{"Label", "invalid", "x"}}, policy));
  Error err = FirstFailureError({{"Label", "invalid", "x"}, {"Address", "ip", "10.0.0.300"}}, policy);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Incorrect data in manifest: the address field of value: 10.0.0.300 is not in valid IP "
            "address format");
  // A tag with no message of its own falls back to the generic "seems to have an incorrect value
  // of" text, with the field name lower-cased.
  err = FirstFailureError({{"Whatever", "max", "9"}}, policy);
  EXPECT_EQ(err.Message(),
            "Incorrect data in manifest: the whatever field seems to have an incorrect value of: 9");
}

// The value in a message shows control, separator and direction characters as
// escapes: a right-to-left override would turn the rest of the line around.
TEST(FirstFailureError, EchoedValuesAreEscaped) {
  // Each case pairs a failure whose value holds such characters with the expected message. In that
  // message each of these characters appears as a backslash escape, while ordinary characters are
  // kept as they are.
  const MessagePolicy& policy = FerrowMessagePolicy();
  const struct {
    ValidationFailure failure;
    std::string want;
  } cases[] = {
      {{"Address", "ip|hostname",
        "a\xe2\x80\xae"
        "b"},
       "the address field of value: a\\u202eb is not in valid IP address or hostname format"},
      {{"Address", "ip", "10.0.0.1\xe2\x80\xa8x\xe2\x80\xa9"},
       "the address field of value: 10.0.0.1\\u2028x\\u2029 is not in valid IP address format"},
      {{"ProxyHost", "url|ip|hostname", "\xe2\x81\xa7h\xe2\x81\xa9\n\x1b[2J"},
       "the proxy_host field seems to have an incorrect value of: \\u2067h\\u2069\\n\\x1b[2J"},
      {{"SshPort", "port",
        "2\xe2\x80\xaa"
        "2\xc2\x85"},
       "the ssh_port field contains an invalid value: 2\\u202a2\\u0085. The port must be a numeric value "
       "between 1 and 65535."},
  };
  for (const auto& c : cases) {
    Error err = FirstFailureError({c.failure}, policy);
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.Message(), "Incorrect data in manifest: " + c.want);
  }
}

// As the cases show, an underscore goes before a capital that follows a lower-case letter or
// digit, so GroupID becomes group_id and EnableL3Vpn becomes enable_l3_vpn. Runs of capitals such
// as URL stay one word, and each part of a dotted path is converted.
TEST(FieldNameInMessages, LowerSnakeCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"FerrowConfigId", "ferrow_config_id"},
      {"URL", "url"},
      {"EnableL3Vpn", "enable_l3_vpn"},
      {"HostInfo.SshKeyPath", "host_info.ssh_key_path"},
      {"GroupID", "group_id"},
      {"client_id", "client_id"},
      {"IpAddress", "ip_address"},
      {"Hostname", "hostname"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(FieldNameInMessages(in), out) << in;
}

// Hostnames must start with a letter and must not end with a hyphen or dot; underscores, spaces
// and non-ASCII letters are rejected, and mixed case is allowed. Addresses accept IPv4 and IPv6,
// including the IPv4-mapped form, but reject short, out-of-range, doubled "::" and CIDR-suffixed
// text.
TEST(ValueChecks, HostnamesAndAddresses) {
  for (const char* ok : {"a", "ab", "a1", "host-1.example.com", "Example.COM", "a.b"})
    EXPECT_TRUE(IsHostnameRFC952(ok)) << ok;
  for (const char* bad : {"", "1host", "-a", "a-", "a_b", "host.", "a b", "hôst"})
    EXPECT_FALSE(IsHostnameRFC952(bad)) << bad;
  for (const char* ok : {"10.0.0.1", "::1", "fd00::1:2", "::ffff:10.0.0.1"})
    EXPECT_TRUE(IsIPAddress(ok)) << ok;
  for (const char* bad : {"", "10.0.0", "10.0.0.256", "fd00::1::2", "host", "10.0.0.1/24"})
    EXPECT_FALSE(IsIPAddress(bad)) << bad;
}

// ---- Subnet rule -----------------------------------------------------------------

Manifest WithRanges(std::vector<std::pair<std::string, std::string>> hosts) {
  // Builds a record holding only hosts, each with role "0" and the given subnet range, where ""
  // means none. emplace makes Hosts present even when the list is empty.
  Manifest m;
  m.FerrowServer.Hosts.emplace();
  for (auto& [address, range] : hosts) {
    FerrowHost h;
    h.Address = address;
    h.ServerRole = "0";
    h.SubnetRange = range;
    m.FerrowServer.Hosts->push_back(h);
  }
  return m;
}

TEST(ValidateCIDRs, AlignmentAndOverlap) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> hosts;
    const char* error;  // "" = passes
  };
  const Case cases[] = {
      {"no ranges", {{"a", ""}, {"b", ""}}, ""},
      {"disjoint", {{"a", "10.0.0.0/24"}, {"b", ""}, {"c", "10.0.1.0/24"}}, ""},
      {"misaligned",
       {{"h1", "192.168.5.0/23"}},
       "the IP address in the subnet_range: 192.168.5.0/23 entered does not align with the subnet mask for "
       "host: h1 "
       ". Please use correct value in manifest. For example: 192.168.4.0/23"},
      {"later host misaligned",
       {{"h1", "10.0.0.0/24"}, {"h2", "10.1.0.5/16"}},
       "the IP address in the subnet_range: 10.1.0.5/16 entered does not align with the subnet mask for "
       "host: h2 . "
       "Please use correct value in manifest. For example: 10.1.0.0/16"},
      {"overlap names the earlier host first",
       {{"h1", "10.0.0.0/16"}, {"h2", "172.16.0.0/24"}, {"h3", "10.0.1.0/24"}},
       "CIDR 10.0.0.0/16 of host: h1 overlaps with CIDR 10.0.1.0/24 of host: h3. Please correct the "
       "subnet_range "
       "values"},
      {"smaller range first",
       {{"h1", "10.0.1.0/24"}, {"h2", "10.0.0.0/16"}},
       "CIDR 10.0.1.0/24 of host: h1 overlaps with CIDR 10.0.0.0/16 of host: h2. Please correct the "
       "subnet_range "
       "values"},
      {"same range",
       {{"h1", "fd00::/64"}, {"h2", "fd00::/64"}},
       "CIDR fd00::/64 of host: h1 overlaps with CIDR fd00::/64 of host: h2. Please correct the subnet_range "
       "values"},
      {"not a network", {{"h1", "10.0.0.0/33"}}, "invalid CIDR address: 10.0.0.0/33"},
  };
  for (const Case& c : cases) {
    // ValidateCIDRs messages are compared whole; unlike ValidateManifest, they carry no "Incorrect
    // data" prefix.
    Error err = ValidateCIDRs(WithRanges(c.hosts));
    if (std::string(c.error).empty()) {
      EXPECT_FALSE(err) << c.name << ": " << (err ? err.Message() : "");
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.Message(), c.error) << c.name;
    }
  }
}

TEST(CheckOverlap, SharedAddresses) {
  // The optional from ParseCIDR is dereferenced without a check, so every text given here must be
  // a valid CIDR.
  auto net = [](const char* text) { return *lib::ParseCIDR(text); };
  // Containment counts in either direction, so the check is symmetric.
  EXPECT_TRUE(CheckOverlap(net("10.0.0.0/8"), net("10.200.0.0/16")));
  EXPECT_TRUE(CheckOverlap(net("10.200.0.0/16"), net("10.0.0.0/8")));
  // The two halves of one /24, .0 to .127 and .128 to .255, share no address.
  EXPECT_FALSE(CheckOverlap(net("10.0.0.0/25"), net("10.0.0.128/25")));
  EXPECT_TRUE(CheckOverlap(net("0.0.0.0/0"), net("192.168.1.0/24")));
  // Networks of different families never overlap, even with ::/0.
  EXPECT_FALSE(CheckOverlap(net("10.0.0.0/8"), net("::/0")));
  EXPECT_TRUE(CheckOverlap(net("fd00::/16"), net("fd00:1::/32")));
}

}  // namespace
}  // namespace quarn::manifest

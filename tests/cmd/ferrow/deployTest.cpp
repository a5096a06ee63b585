// Pieces of the Ferrow deployment without a host: the container start line, the
// probe address of a subnet range and the dry run's probe commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/ferrow/deploySSH.h"
#include "cmd/ferrow/dryRun.h"
#include "cmd/support.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/shellQuote.h"

namespace quarn::cmd {
namespace {

using ::testing::HasSubstr;

// ---- Start line ------------------------------------------------------------------------

StartLineParams baseParams() {
  // Common parameters that each case edits one field at a time.
  StartLineParams p;
  p.dockerCommand = "sudo docker";
  p.sharedFolder = "/srv/fr/var/lib/quarn";
  p.vantorUrl = "https://vantor.example.com";
  p.serverRole = "2";
  p.ferrowConfigId = "cfg-1";
  p.groupId = "grp-1";
  p.imageName = "ferrow:25.03.0.1";
  return p;
}

// Every word in the expected line is followed by a space, including the last one.
const std::string kHead =
    "sudo docker run --restart=always -v /srv/fr/var/lib/quarn:/var/lib/quarn:z -e "
    "SHARED_FOLDER=/var/lib/quarn "
    "-e VANTOR_HOST=https://vantor.example.com -e CASCADE=2 --net=host --cap-add=NET_ADMIN "
    "--cap-add=SYS_ADMIN "
    "--name vpnserver -e DEPLOYED_BY_QUARN=1 ";
const std::string kTail = "-e QUARN_VERSION=4.0.0.1162 -d ferrow:25.03.0.1 ";

// A config id of only blanks falls back to ORG_GROUP. The proxy becomes host:port. The add-host
// lines are spliced as given, which leaves a double space before the optional words. optParam is
// re-split and each word single-quoted, so "X=$HOME" reaches the remote shell unexpanded. A subnet
// without its route yields an empty SUBNET_RANGE. L3 mode places its flag after QUARN_VERSION and
// adds the tun device before -d.
TEST(StartLineTest, WordsInTheirOrderForEachCondition) {
  struct Case {
    std::string name;
    std::function<void(StartLineParams&)> edit;
    std::string want;
  };
  // Dereferenced unchecked, so this literal must parse.
  lib::IPNet net = *lib::ParseCIDR("10.99.0.0/24");
  const std::vector<Case> cases = {
      {"minimal", [](StartLineParams&) {}, kHead + "-e MULTI_FERROW_ID=cfg-1 " + kTail},
      {"group id when the config id is blank", [](StartLineParams& p) { p.ferrowConfigId = "  "; },
       kHead + "-e ORG_GROUP=grp-1 " + kTail},
      {"proxy",
       [](StartLineParams& p) {
         p.proxyHost = "http://proxy.example.com";
         p.proxyPort = "3128";
       },
       kHead + "-e MULTI_FERROW_ID=cfg-1 -e VANTOR_PROXY_FOR_API=http://proxy.example.com:3128 " + kTail},
      {"host entries, opt_param and log limits",
       [](StartLineParams& p) {
         p.addHostLines = lib::GenerateAddHostLines({{"a.example.com", "10.1.1.1"}, {"b", "10.1.1.2"}});
         p.optParam = "-e FERROW_UP_DELAY=3 --memory 1g";
         p.logMaxSize = "10M";
         p.logMaxFiles = "5";
       },
       kHead +
           "-e MULTI_FERROW_ID=cfg-1 --add-host=a.example.com:10.1.1.1 --add-host=b:10.1.1.2  -e "
           "FERROW_UP_DELAY=3 --memory 1g --log-opt max-size=10M --log-opt max-file=5 " +
           kTail},
      {"opt_param words quoted one by one",
       [](StartLineParams& p) { p.optParam = "--memory 2g -e 'A=b c' -e \"X=$HOME\""; },
       kHead + "-e MULTI_FERROW_ID=cfg-1 --memory 2g -e 'A=b c' -e 'X=$HOME' " + kTail},
      {"subnet with its route",
       [net](StartLineParams& p) {
         p.subnetRange = net;
         p.routeAdded = true;
       },
       kHead + "-e MULTI_FERROW_ID=cfg-1 -e SUBNET_RANGE=10.99.0.0/24 " + kTail},
      {"subnet without its route", [net](StartLineParams& p) { p.subnetRange = net; },
       kHead + "-e MULTI_FERROW_ID=cfg-1 -e SUBNET_RANGE= " + kTail},
      {"CA certificates and layer-3 options",
       [](StartLineParams& p) {
         p.caCerts = "QUJD,REVG";
         p.l3VpnOptions = true;
       },
       kHead +
           "-e MULTI_FERROW_ID=cfg-1 -e ADD_CA_CERT=QUJD,REVG -e QUARN_VERSION=4.0.0.1162 -e L3_VPN_MODE=1 "
           "--device=/dev/net/tun:/dev/net/tun:rwm -d ferrow:25.03.0.1 "},
      {"docker without sudo", [](StartLineParams& p) { p.dockerCommand = "docker"; },
       kHead.substr(5) + "-e MULTI_FERROW_ID=cfg-1 " + kTail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartLineParams p = baseParams();
    c.edit(p);
    EXPECT_EQ(BuildContainerStartLine(p), c.want);
  }
}

// Values from the manifest or the Vantor record cannot add words or commands.
TEST(StartLineTest, QuotesEveryOutsideValue) {
  StartLineParams p = baseParams();
  p.sharedFolder = "/srv/my fr/var/lib/quarn";
  p.vantorUrl = "https://v.example.com/$(touch /tmp/x)";
  p.ferrowConfigId = "id'; rm -rf /; '";
  p.proxyHost = "http://p;q";
  p.proxyPort = "80";
  p.logMaxSize = "1M && reboot";
  p.imageName = "repo/img:1 && reboot";
  const std::string line = BuildContainerStartLine(p);
  EXPECT_THAT(line, HasSubstr("-v '/srv/my fr/var/lib/quarn:/var/lib/quarn:z' "));
  EXPECT_THAT(line, HasSubstr("-e 'VANTOR_HOST=https://v.example.com/$(touch /tmp/x)' "));
  // A single quote inside a value closes the quoting, is written as "'" and reopens the quoting,
  // so the whole value stays one shell word.
  EXPECT_THAT(line, HasSubstr("-e 'MULTI_FERROW_ID=id'\"'\"'; rm -rf /; '\"'\"'' "));
  EXPECT_THAT(line, HasSubstr("-e 'VANTOR_PROXY_FOR_API=http://p;q:80' "));
  EXPECT_THAT(line, HasSubstr("--log-opt 'max-size=1M && reboot' "));
  EXPECT_THAT(line, HasSubstr("-d 'repo/img:1 && reboot' "));
}

// The probe address is the network address plus one, as in .0/24 to .1 or .254/31 to .255. A /32
// or /128 has no room above, so its own address is returned.
TEST(FirstAddressOfRangeTest, StaysInsideTheNetwork) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10.99.0.0/24", "10.99.0.1"},   {"192.168.4.0/23", "192.168.4.1"}, {"10.0.0.254/31", "10.0.0.255"},
      {"10.0.0.255/32", "10.0.0.255"}, {"0.0.0.0/0", "0.0.0.1"},          {"fd00::/64", "fd00::1"},
      {"fd00::ff/128", "fd00::ff"},
  };
  for (const auto& [cidr, want] : cases) {
    Result<lib::IPNet> net = lib::ParseCIDR(cidr);
    ASSERT_TRUE(net.ok()) << cidr;
    EXPECT_EQ(FirstAddressOfRange(*net), want) << cidr;
  }
}

// ---- Probe commands of the dry run ---------------------------------------------------------

TEST(ProbeTest, TargetsOfVantorURLs) {
  struct Case {
    std::string url, wantURL, wantHost, wantPort;
  };
  for (const Case& c : std::vector<Case>{
           {"vantor.example.com", "https://vantor.example.com", "vantor.example.com", "443"},
           {"http://vantor.example.com/api", "http://vantor.example.com/api", "vantor.example.com", "80"},
           {"https://vantor.example.com", "https://vantor.example.com", "vantor.example.com", "443"},
           {"https://10.1.2.3:8443/x", "https://10.1.2.3:8443/x", "10.1.2.3", "8443"},
           {"vantor.example.com:9000", "https://vantor.example.com:9000", "vantor.example.com", "9000"},
           {"https://[fd00::5]:8443", "https://[fd00::5]:8443", "fd00::5", "8443"},
       }) {
    SCOPED_TRACE(c.url);
    Result<ProbeTarget> t = VantorProbeTarget(c.url);
    ASSERT_TRUE(t.ok()) << t.error().Message();
    EXPECT_EQ(t->url, c.wantURL);
    EXPECT_EQ(t->host, c.wantHost);
    EXPECT_EQ(t->port, c.wantPort);
  }
  EXPECT_EQ(VantorProbeTarget("").error().Message(), "URL is empty");
  EXPECT_THAT(VantorProbeTarget("https://").error().Message(),
              HasSubstr("no hostname found in URL: https://"));
}

// Host and port reach bash as $0 and $1 instead of being spliced into its script, and the URL is
// single-quoted for curl. DNS falls back from nslookup to host to getent.
TEST(ProbeTest, HostAndPortReachBashAsArguments) {
  EXPECT_EQ(TcpProbeCommand("10.0.0.5", "22"),
            "timeout 5 bash -c ': > \"/dev/tcp/$0/$1\"' 10.0.0.5 22 2>/dev/null");
  ProbeTarget t{"https://v.example.com:8443/a b", "v.example.com", "8443"};
  EXPECT_EQ(URLProbeCommand(t),
            "timeout 5 bash -c ': > \"/dev/tcp/$0/$1\"' v.example.com 8443 2>/dev/null || curl -sS -k --head "
            "--connect-timeout 5 -o /dev/null 'https://v.example.com:8443/a b'");
  EXPECT_EQ(
      DNSProbeCommand("v.example.com"),
      "timeout 5s nslookup v.example.com > /dev/null 2>&1 || timeout 5s host v.example.com > /dev/null 2>&1 "
      "|| timeout 5s getent hosts v.example.com > /dev/null 2>&1");

  for (const char* good : {"v.example.com", "10.0.0.5", "fd00::5", "my_host-1"})
    EXPECT_TRUE(IsProbeHost(good)) << good;
  // Rejected hosts: empty, a leading dash that could read as an option, whitespace, shell
  // metacharacters, quotes and slashes.
  for (const char* bad : {"", "-oProxy", "a b", "a;b", "$(x)", "a'b", "a/b"})
    EXPECT_FALSE(IsProbeHost(bad)) << bad;
  for (const char* good : {"1", "22", "65535"}) EXPECT_TRUE(IsProbePort(good)) << good;
  // A port must be plain decimal digits from 1 to 65535, with no sign, padding or trailing text.
  for (const char* bad : {"", "0", "65536", "22 ", "2a", "-1", "123456"})
    EXPECT_FALSE(IsProbePort(bad)) << bad;
}

}  // namespace
}  // namespace quarn::cmd

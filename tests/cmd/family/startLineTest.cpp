// The container start lines of the four products: every option in its order, the
// optional ones by their condition, outside values quoted as one word, opt_param
// split into quoted words, and no secret on the line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cmd/family/startLine.h"

namespace quarn::cmd {
namespace {

// Expected Pelmar prefix for the folder /w/var/lib/quarn/pelmar: fixed user and groups, six :z
// bind mounts, host network and the name. Only the trailing options and the image vary between
// cases.
const std::string kPelmarHead =
    "sudo docker run --restart unless-stopped --security-opt no-new-privileges:true --user 1050 --group-add "
    "100 --group-add 1050 -v /w/var/lib/quarn/pelmar/logs:/opt/morvane/pelmar/logs:z -v "
    "/w/var/lib/quarn/pelmar/keystore:/opt/morvane/keystore:z -v "
    "/w/var/lib/quarn/pelmar/config:/opt/morvane/pelmar/config:z -v "
    "/w/var/lib/quarn/pelmar/launcher:/opt/morvane/pelmar/launcher:z -v "
    "/w/var/lib/quarn/pelmar/statistics:/opt/morvane/Pelmar-Statistics:z -v "
    "/w/var/lib/quarn/pelmar/tmp:/opt/morvane/pelmar/tmp:z --network host --name pelmar";

// Each case edits the same base params and compares the whole line. An empty want switches to
// substring checks of the quoting.
TEST(ProductStartLineTest, Pelmar) {
  struct Case {
    std::string name;
    std::function<void(PelmarStartLineParams&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"minimal", [](PelmarStartLineParams&) {}, kPelmarHead + " -d reg.example/pelmar:1.0"},
      {"options, log limits, docker without sudo",
       [](PelmarStartLineParams& p) {
         p.dockerCommand = "docker";
         // opt_param is split into words, and the quoted 'A=b c' stays one word and is printed
         // back quoted.
         p.optParam = "--memory 2g -e 'A=b c'";
         p.logMaxSize = "10M";
         p.logMaxFiles = "3";
       },
       "docker" + kPelmarHead.substr(std::string("sudo docker").size()) +
           " --memory 2g -e 'A=b c' --log-opt max-size=10M --log-opt max-file=3 -d reg.example/pelmar:1.0"},
      {"a folder and a tag with shell characters stay one word",
       [](PelmarStartLineParams& p) {
         // A folder with a space and $x must not split or expand once it reaches the shell.
         p.productFolder = "/a b/$x";
         p.imageName = "img;rm -rf /";
       },
       ""},
  };
  for (const Case& c : cases) {
    PelmarStartLineParams p;
    p.productFolder = "/w/var/lib/quarn/pelmar";
    p.imageName = "reg.example/pelmar:1.0";
    c.edit(p);
    const std::string got = BuildPelmarStartLine(p);
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want) << c.name;
    } else {
      // The whole mount argument, the folder plus its suffix, is single-quoted as one word.
      EXPECT_NE(got.find("-v '/a b/$x/logs:/opt/morvane/pelmar/logs:z'"), std::string::npos) << got;
      // The image with ';' and spaces becomes the single-quoted last word.
      EXPECT_TRUE(got.ends_with(" -d 'img;rm -rf /'")) << got;
    }
  }
}

// Dovrel mounts the folder, its logs twice and the secure-creds volume. The published port maps 80
// to 10080 and 443 to 10443, and any other port maps to itself.
TEST(ProductStartLineTest, Dovrel) {
  const std::string head =
      "sudo docker run --restart unless-stopped --user 1370 --group-add 100 --group-add 1370 -v "
      "/w/dovrel:/opt/morvane/dovrel/quarn:z -v /w/dovrel/logs:/opt/morvane/dovrel/logs:z -v "
      "/w/dovrel/logs:/var/log/morvane/dovrel:z -v secure-creds:/home/dovrel-user/secure:z";
  struct Case {
    std::string name;
    std::function<void(DovrelStartLineParams&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"port 80 moves to 10080", [](DovrelStartLineParams&) {}, head + " -p 80:10080 --name dovrel -d dv:2"},
      {"port 443 moves to 10443", [](DovrelStartLineParams& p) { p.apiPort = "443"; },
       head + " -p 443:10443 --name dovrel -d dv:2"},
      {"other ports kept; every optional option in its place",
       [](DovrelStartLineParams& p) {
         p.apiPort = "8443";
         p.optParam = "--cpus 2";
         // Host lines already carry their own quoting. They appear unchanged between opt_param and
         // the log limits.
         p.addHostLines = "--add-host=a.example:10.0.0.1 '--add-host=b c:10.0.0.2' ";
         p.logMaxSize = "5M";
         p.logMaxFiles = "2";
         // The CA list goes in as one ADD_CA_CERT value, with its commas kept as given.
         p.caCerts = "QUJD,REVG";
       },
       head + " -p 8443:8443 --name dovrel --cpus 2 --add-host=a.example:10.0.0.1 '--add-host=b c:10.0.0.2' "
              "--log-opt max-size=5M --log-opt max-file=2 -e ADD_CA_CERT=QUJD,REVG -d dv:2"},
      {"rootless Podman maps the caller's id",
       [](DovrelStartLineParams& p) { p.userOption = DovrelUserOption(true); },
       "sudo docker run --restart unless-stopped --userns=keep-id --group-add 100 --group-add 1370 -v "
       "/w/dovrel:/opt/morvane/dovrel/quarn:z -v /w/dovrel/logs:/opt/morvane/dovrel/logs:z -v "
       "/w/dovrel/logs:/var/log/morvane/dovrel:z -v secure-creds:/home/dovrel-user/secure:z -p 80:10080 "
       "--name dovrel -d dv:2"},
  };
  for (const Case& c : cases) {
    DovrelStartLineParams p;
    p.productFolder = "/w/dovrel";
    p.apiPort = "80";
    p.imageName = "dv:2";
    c.edit(p);
    EXPECT_EQ(BuildDovrelStartLine(p), c.want) << c.name;
  }
}

// The config mount is sharedFolder plus /orvalt-config/, and the port is passed as serverPort.
TEST(ProductStartLineTest, Orvalt) {
  const std::string head =
      "sudo docker run --restart=always -v /w/orvalt-config/:/opt/morvane/orvalt/config -e serverPort=9443 "
      "--net=host --cap-add=NET_ADMIN --cap-add=SYS_ADMIN --name orvalt";
  OrvaltStartLineParams p;
  p.sharedFolder = "/w";
  p.apiPort = "9443";
  p.imageName = "ov:3";
  EXPECT_EQ(BuildOrvaltStartLine(p), head + " -d ov:3");
  // Setting every optional field shows the order: opt_param, Xms, Xmx, log limits, CA certs, and
  // the image last.
  p.optParam = "--memory 1g";
  p.xms = "256m";
  p.xmx = "1g";
  p.logMaxSize = "1M";
  p.logMaxFiles = "4";
  p.caCerts = "QUJD";
  EXPECT_EQ(BuildOrvaltStartLine(p),
            head +
                " --memory 1g -e Xms=256m -e Xmx=1g --log-opt max-size=1M --log-opt max-file=4 -e "
                "ADD_CA_CERT=QUJD -d ov:3");
}

// The expected Sarnex line is built in three parts. The head holds the mounts, API host and env
// file. PAC_LOCATION comes next and varies by case. The mid holds the capture flag, network,
// capabilities and name, followed by the id option and the extras.
TEST(ProductStartLineTest, Sarnex) {
  const std::string head =
      "sudo docker run --restart=always -v /w:/var/lib/quarn:z -e SHARED_FOLDER=/var/lib/quarn -e "
      "API_HOST=api.example --env-file /w/sarnex.env -e API_PFX_LOCATION=/var/lib/quarn/api.p12";
  const std::string mid =
      " -e CONF_LOCATION=/var/lib/quarn/quarn.conf -e CAPTURE_PROXY_AUTH=0 --net=host --cap-add=NET_ADMIN "
      "--cap-add=SYS_ADMIN --name sarnex";
  struct Case {
    std::string name;
    std::function<void(SarnexStartLineParams&)> edit;
    std::string want;  // empty: the blank-ids refusal
  };
  const std::vector<Case> cases = {
      {"a PAC file name is the copy in the shared folder; config id", [](SarnexStartLineParams&) {},
       head + " -e PAC_LOCATION=/var/lib/quarn/proxy.pac" + mid + " -e GATEWAY_UID=gw-1 -d sx:4"},
      {"a PAC URL is passed on; config id wins over group id",
       [](SarnexStartLineParams& p) {
         // A URL is passed on as given, while a bare name such as proxy.pac becomes
         // /var/lib/quarn/proxy.pac. With the config id set, grp-9 never appears.
         p.pacFile = "https://pac.example/proxy.pac";
         p.groupId = "grp-9";
       },
       head + " -e PAC_LOCATION=https://pac.example/proxy.pac" + mid + " -e GATEWAY_UID=gw-1 -d sx:4"},
      {"group id when the config id is blank; every optional option in its place",
       [](SarnexStartLineParams& p) {
         // A whitespace-only config id counts as blank, so ORG_GROUP_ID is used, quoted as one
         // word because of its space.
         p.ferrowConfigId = "  ";
         p.groupId = "grp 9";
         p.logLevel = "4";
         p.refreshInterval = "300";
         p.port = "443";
         p.addHostLines = "--add-host=a:10.0.0.1 ";
         // The monitor options come as a pair. The next case sets only the port, and both are left
         // out.
         p.pacServiceMonitorAddress = "10.1.1.1";
         p.pacServiceMonitorPort = "8080";
         p.optParam = "--memory 1g";
         p.logMaxSize = "1M";
         p.logMaxFiles = "2";
         p.caCerts = "QUJD";
       },
       head + " -e PAC_LOCATION=/var/lib/quarn/proxy.pac" + mid +
           " -e 'ORG_GROUP_ID=grp 9' -e LOG_LEVEL=4 -e REFRESH_INTERVAL=300 -e PAC_PORT=443 "
           "--add-host=a:10.0.0.1 -e PAC_SERVICE_MONITOR_ADDRESS=10.1.1.1 -e PAC_SERVICE_MONITOR_PORT=8080 "
           "--memory 1g --log-opt max-size=1M --log-opt max-file=2 -e ADD_CA_CERT=QUJD -d sx:4"},
      {"a monitor port without its address is left out",
       [](SarnexStartLineParams& p) { p.pacServiceMonitorPort = "8080"; },
       head + " -e PAC_LOCATION=/var/lib/quarn/proxy.pac" + mid + " -e GATEWAY_UID=gw-1 -d sx:4"},
      {"both ids blank",
       [](SarnexStartLineParams& p) {
         // A space-only config id and an empty group id give no line at all, only
         // SarnexBlankIdsMessage.
         p.ferrowConfigId = " ";
         p.groupId = "";
       },
       ""},
  };
  for (const Case& c : cases) {
    SarnexStartLineParams p;
    p.sharedFolder = "/w";
    p.envFile = "/w/sarnex.env";
    p.apiHost = "api.example";
    p.pacFile = "proxy.pac";
    p.captureProxyAuth = "0";
    p.ferrowConfigId = "gw-1";
    p.imageName = "sx:4";
    // edit runs after the defaults, so each case states only its differences.
    c.edit(p);
    Result<std::string> got = BuildSarnexStartLine(p);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message(), SarnexBlankIdsMessage);
    } else {
      ASSERT_TRUE(got.ok()) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

TEST(ProductStartLineTest, SarnexKeyOnlyInTheEnvFile) {
  // The API key appears only in the env file content, as API_KEY=value followed by a newline, and
  // never on the start line.
  EXPECT_EQ(*SarnexEnvFileContent("s3cr3t key"), "API_KEY=s3cr3t key\n");
  Result<std::string> refused = SarnexEnvFileContent("a\nB=c");
  ASSERT_FALSE(refused.ok());
  // A key containing a newline is refused, and the search for "a\nB" checks that the refusal
  // message does not repeat the key.
  EXPECT_EQ(refused.error().Message().find("a\nB"), std::string::npos);
}

}  // namespace
}  // namespace quarn::cmd

// Pieces of the Ferrow deployment without a host: the container start line, the
// image archive reading, the image load command (run by a real POSIX sh), the probe
// address of a subnet range and the dry run's probe commands.
#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmd/ferrow/deploy.h"
#include "cmd/ferrow/deploySSH.h"
#include "cmd/ferrow/dryRun.h"
#include "cmd/kit/imageArchive.h"
#include "cmd/support.h"
#include "constants/constants.h"
#include "quarnLib/containerOperations.h"
#include "quarnLib/shellQuote.h"
#include "support/tar_archive.h"

namespace quarn::cmd {
namespace {

using ::testing::HasSubstr;
using testsupport::TempDir;

// ---- Start line ------------------------------------------------------------------------

StartLineParams baseParams() {
  // Shared parameters. Each case changes only the fields it tests.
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

// The fixed words that open every expected line. kTail closes it with the version and the image.
const std::string kHead =
    "sudo docker run --restart=always -v /srv/fr/var/lib/quarn:/var/lib/quarn:z -e "
    "SHARED_FOLDER=/var/lib/quarn "
    "-e VANTOR_HOST=https://vantor.example.com -e CASCADE=2 --net=host --cap-add=NET_ADMIN "
    "--cap-add=SYS_ADMIN "
    "--name vpnserver -e DEPLOYED_BY_QUARN=1 ";
const std::string kTail = "-e QUARN_VERSION=4.0.0.1162 -d ferrow:25.03.0.1 ";

// The fallback to ORG_GROUP happens when the config id is blank. Optional words are quoted one
// word at a time, so double-quoted "$HOME" becomes single-quoted. Without an added route,
// SUBNET_RANGE is set empty. The tun device and L3_VPN_MODE sit just before -d.
TEST(StartLineTest, WordsInTheirOrderForEachCondition) {
  struct Case {
    std::string name;
    std::function<void(StartLineParams&)> edit;
    std::string want;
  };
  // Must parse, since the result is dereferenced without a check.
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
  // The embedded quote is closed, written as "'" and reopened, so the id stays one shell word.
  EXPECT_THAT(line, HasSubstr("-e 'MULTI_FERROW_ID=id'\"'\"'; rm -rf /; '\"'\"'' "));
  EXPECT_THAT(line, HasSubstr("-e 'VANTOR_PROXY_FOR_API=http://p;q:80' "));
  EXPECT_THAT(line, HasSubstr("--log-opt 'max-size=1M && reboot' "));
  EXPECT_THAT(line, HasSubstr("-d 'repo/img:1 && reboot' "));
}

// The expected address is network plus one. For a single-address /32 or /128 network, the address
// itself is expected.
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

// ---- Image archives ----------------------------------------------------------------------

using Entry = ::quarn::testsupport::ArchiveEntry;

// Writes a tar archive of `entries`, gzip-compressed unless `gzip` is off.
void writeArchive(const std::string& path, const std::vector<Entry>& entries, bool gzip = true) {
  // Fails the test at once if the archive cannot be written.
  ASSERT_EQ(::quarn::testsupport::WriteTarArchive(path, entries, gzip), ARCHIVE_OK);
}

// A manifest with one image entry whose RepoTags is the raw JSON in `tags`.
std::string manifestJSON(const std::string& tags) {
  return R"([{"Config":"abc.json","RepoTags":)" + tags + R"(,"Layers":["l1/layer.tar"]}])";
}

// Only an entry named exactly manifest.json counts. If it appears twice, the later entry decides.
// The name must be the first RepoTags element of the first array element, and must be a string. An
// untagged, empty, non-array or non-JSON manifest gives an error.
TEST(ImageArchiveTest, ReadsTheFirstTagOfTheTopLevelManifest) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string want;  // empty: an inspect error
  };
  const std::vector<Case> cases = {
      {"docker save layout",
       {{"abc.json", "{}"},
        {"l1/layer.tar", "x"},
        {"manifest.json", manifestJSON(R"(["ferrow:25.03.0.1"])")},
        {"repositories", "{}"}},
       "ferrow:25.03.0.1"},
      {"first of several tags", {{"manifest.json", manifestJSON(R"(["a/b:1","c:2"])")}}, "a/b:1"},
      {"the last manifest.json decides",
       {{"manifest.json", manifestJSON(R"(["old:1"])")}, {"manifest.json", manifestJSON(R"(["new:2"])")}},
       "new:2"},
      {"only the top-level name counts",
       {{"manifest.json", manifestJSON(R"(["top:1"])")},
        {"./manifest.json", manifestJSON(R"(["dot:1"])")},
        {"sub/manifest.json", manifestJSON(R"(["sub:1"])")}},
       "top:1"},
      {"no manifest.json at the top", {{"./manifest.json", manifestJSON(R"(["dot:1"])")}}, ""},
      {"no manifest.json at all", {{"repositories", "{}"}}, ""},
      {"empty RepoTags", {{"manifest.json", manifestJSON("[]")}}, ""},
      {"null RepoTags (untagged image)", {{"manifest.json", manifestJSON("null")}}, ""},
      {"empty array", {{"manifest.json", "[]"}}, ""},
      {"not an array", {{"manifest.json", R"({"RepoTags":["x:1"]})"}}, ""},
      {"not JSON", {{"manifest.json", "RepoTags: x"}}, ""},
      {"tag of the wrong type", {{"manifest.json", manifestJSON("[7]")}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same path in the directory.
    const std::string path = dir.Join("img.tar.gz");
    writeArchive(path, c.entries);
    ArchiveImage got = ReadImageNameFromArchive(path);
    // Every archive here is gzip, so no case may report a gzip error.
    EXPECT_FALSE(got.gzipError);
    if (c.want.empty()) {
      EXPECT_TRUE(got.error);
    } else {
      EXPECT_FALSE(got.error) << got.error.Message();
      EXPECT_EQ(got.imageName, c.want);
    }
  }
}

// gzipError is set only when the file is not gzip at all: a plain tar or an empty file. A valid
// gzip stream that holds no tar, or a file that cannot be opened, is a plain error.
TEST(ImageArchiveTest, TellsNonGzipFilesFromOtherFailures) {
  TempDir dir;
  const std::string plainTar = dir.Join("plain.tar.gz");
  writeArchive(plainTar, {{"manifest.json", manifestJSON(R"(["x:1"])")}}, /*gzip=*/false);
  ArchiveImage plain = ReadImageNameFromArchive(plainTar);
  EXPECT_TRUE(plain.error);
  EXPECT_TRUE(plain.gzipError);

  ArchiveImage empty = ReadImageNameFromArchive(dir.Write("empty.tar.gz", ""));
  EXPECT_TRUE(empty.gzipError);

  // A gzip stream that holds no tar.
  const std::string notTar = dir.Join("nottar.tar.gz");
  // The system gzip writes a valid gzip stream of plain text.
  ASSERT_EQ(std::system(("printf 'hello world' | gzip > " + lib::ShellQuote(notTar)).c_str()), 0);
  ArchiveImage garbage = ReadImageNameFromArchive(notTar);
  EXPECT_TRUE(garbage.error);
  EXPECT_FALSE(garbage.gzipError);

  ArchiveImage missing = ReadImageNameFromArchive(dir.Join("missing.tar.gz"));
  EXPECT_TRUE(missing.error);
  EXPECT_FALSE(missing.gzipError);
  // The message of a missing file carries the system's error text.
  EXPECT_THAT(missing.error.Message(), HasSubstr("no such file or directory"));
}

// Relative paths are placed below the install directory's images folder and normalised, so
// "sub/../" collapses. Absolute paths are kept. $VAR, ${VAR} and a leading ~ are expanded from the
// environment.
TEST(ImageArchiveTest, RelativePathsLieBelowTheImagesFolder) {
  TempDir install;
  constants::SetInstallDirForTest(install.path());
  setenv("QUARN_TEST_IMG_DIR", "/data/img", 1);
  EXPECT_EQ(*ResolveImageArchivePath("fr.tar.gz"), install.Join("images/fr.tar.gz"));
  EXPECT_EQ(*ResolveImageArchivePath("sub/../fr.tar.gz"), install.Join("images/fr.tar.gz"));
  EXPECT_EQ(*ResolveImageArchivePath("/abs/fr.tar.gz"), "/abs/fr.tar.gz");
  EXPECT_EQ(*ResolveImageArchivePath("$QUARN_TEST_IMG_DIR/fr.tar.gz"), "/data/img/fr.tar.gz");
  EXPECT_EQ(*ResolveImageArchivePath("${QUARN_TEST_IMG_DIR}/fr.tar.gz"), "/data/img/fr.tar.gz");
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(*ResolveImageArchivePath("~/fr.tar.gz"), std::string(home) + "/fr.tar.gz");
  EXPECT_EQ(*ResolveImageArchivePath("$HOME/fr.tar.gz"), std::string(home) + "/fr.tar.gz");
  // Restores the environment and the install directory for later tests.
  unsetenv("QUARN_TEST_IMG_DIR");
  constants::SetInstallDirForTest("");
}

// The dry run's archive check is the deploy's reader: what the deploy would refuse fails
// here with the deploy's own wording.
TEST(ImageArchiveTest, DryRunCheckRefusesWhatTheDeployRefuses) {
  // CheckImageArchive accepts a name that is not a local archive, such as a registry reference,
  // without reading anything. For each refused archive the reader must fail too.
  TempDir dir;
  writeArchive(dir.Join("good.tar.gz"), {{"manifest.json", manifestJSON(R"(["ferrow:1"])")}});
  writeArchive(dir.Join("untagged.tar.gz"), {{"manifest.json", manifestJSON("null")}});
  writeArchive(dir.Join("plain.tar.gz"), {{"manifest.json", manifestJSON(R"(["ferrow:1"])")}}, false);
  // A gzip header followed by bytes that are no deflate stream.
  dir.Write("corrupt.tar.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage", 18));
  struct Case {
    std::string image;
    std::string wantError;  // empty: accepted
  };
  for (const Case& c : std::vector<Case>{
           {dir.Join("good.tar.gz"), ""},
           {"registry.example.com/ferrow:1", ""},
           {dir.Join("untagged.tar.gz"), "Failed to inspect image: the image in the archive has no tag"},
           {dir.Join("plain.tar.gz"), "Failed to read gzip image"},
           {dir.Join("corrupt.tar.gz"), "Failed to inspect image: cannot read the image archive"},
       }) {
    SCOPED_TRACE(c.image);
    Error err = CheckImageArchive(c.image);
    if (c.wantError.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Message(), HasSubstr(c.wantError));
      EXPECT_TRUE(ReadImageNameFromArchive(c.image).error);
    }
  }
}

// ---- Image load: a real POSIX sh with stand-ins for gunzip and docker ---------------------

TEST(ImageLoadCommandTest, AFailureOnEitherSideOfThePipeFailsTheLoad) {
  // Scripts named gunzip and docker shadow the real tools on PATH. gunzip fails when GZ_FAIL is
  // set, and otherwise prints the file named by its second argument. docker copies stdin to $OUT
  // and exits 125 when LOAD_FAIL is set.
  TempDir dir;
  // gunzip and docker stand-ins that fail on request; docker records what it read.
  dir.Write("gunzip", "#!/bin/sh\n[ -n \"$GZ_FAIL\" ] && { echo 'gzip: broken' >&2; exit 1; }\ncat \"$2\"\n");
  dir.Write("docker",
            "#!/bin/sh\ncat > \"$OUT\"\n[ -n \"$LOAD_FAIL\" ] && { echo 'Error: bad image' >&2; exit 125; }\n"
            "echo 'Loaded image: x:1'\n");
  // Executable bits are set so the shell can run the scripts through PATH.
  chmod(dir.Join("gunzip").c_str(), 0755);
  chmod(dir.Join("docker").c_str(), 0755);
  // The space in the file name checks that the archive path is quoted inside the command.
  const std::string archive = dir.Write("my image.tar.gz", "IMAGE-BYTES");
  lib::ContainerHost host;
  host.Permissions.Docker.NoSudo = true;  // no sudo in a unit test
  const std::string cmd = ImageLoadCommand(host, archive);
  // rfind with position 0 tests whether the string starts with the prefix.
  EXPECT_EQ(cmd.rfind("sh -c ", 0), 0u);

  struct Case {
    std::string env;
    int wantStatus;
  };
  // docker's 125 still yields 1. A gzip failure fails the whole command even though docker, the
  // last stage of the pipe, succeeds.
  for (const Case& c :
       std::vector<Case>{{"", 0}, {"GZ_FAIL=1", 1}, {"LOAD_FAIL=1", 1}, {"GZ_FAIL=1 LOAD_FAIL=1", 1}}) {
    SCOPED_TRACE(c.env);
    const std::string out = dir.Join("read");
    // The tools' directory comes first on PATH. The variable assignments apply to /bin/sh only,
    // and output is discarded.
    const std::string line = "PATH=" + lib::ShellQuote(dir.path()) +
                             ":/usr/bin:/bin OUT=" + lib::ShellQuote(out) + " " + c.env + " /bin/sh -c " +
                             lib::ShellQuote(cmd) + " >/dev/null 2>&1";
    int status = std::system(line.c_str());
    // WEXITSTATUS takes the exit code out of the wait status that std::system returns.
    EXPECT_EQ(WEXITSTATUS(status), c.wantStatus);
    if (c.env.empty()) {
      // On success docker must have read exactly the archive bytes through the pipe.
      EXPECT_EQ(testsupport::ReadFile(out), "IMAGE-BYTES");
    }
  }

  lib::ContainerHost sudoHost;
  // A default host without NoSudo runs the load through sudo.
  EXPECT_EQ(ImageLoadCommand(sudoHost, archive).rfind("sudo sh -c ", 0), 0u);
}

// ---- Probe commands of the dry run ---------------------------------------------------------

TEST(ProbeTest, TargetsOfVantorURLs) {
  // When the scheme is missing, https and port 443 are assumed. http implies port 80, and an
  // explicit port is kept. The brackets of an IPv6 host stay only in the url.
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
  // Empty input and a URL without a host are reported with distinct messages.
  EXPECT_EQ(VantorProbeTarget("").error().Message(), "URL is empty");
  EXPECT_THAT(VantorProbeTarget("https://").error().Message(),
              HasSubstr("no hostname found in URL: https://"));
}

// Host and port are given to bash as positional arguments $0 and $1, never as part of its script.
// The curl fallback gets the URL as one single-quoted word.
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
  // A leading dash, whitespace, shell metacharacters, quotes and slashes are all refused, as is
  // the empty string.
  for (const char* bad : {"", "-oProxy", "a b", "a;b", "$(x)", "a'b", "a/b"})
    EXPECT_FALSE(IsProbeHost(bad)) << bad;
  // Valid ports are unsigned decimal values from 1 to 65535 with no extra characters.
  for (const char* good : {"1", "22", "65535"}) EXPECT_TRUE(IsProbePort(good)) << good;
  for (const char* bad : {"", "0", "65536", "22 ", "2a", "-1", "123456"})
    EXPECT_FALSE(IsProbePort(bad)) << bad;
}

}  // namespace
}  // namespace quarn::cmd

/*
 * Tests the library helpers that build shell commands for container hosts and check manifest
 * input. Shell quoting and remote path patterns are checked both as expected strings and by
 * running the result through a real shell. Command prefixes depend on NoSudo flags for each
 * permission area. The validators cover localhost detection, image and registry paths, ports,
 * timestamps against a fake clock, versions and container log sizes. The manifest pre-check and
 * the file helpers run on temporary files with a fixed umask, with console and log output
 * captured.
 */
#include "common/strings.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/ipAddress.h"
#include "quarnLib/localFiles.h"
#include "quarnLib/manifestCheck.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/url.h"
#include "quarnLib/validators.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "support/file_io.h"
#include "support/run_command.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::lib {
namespace {

namespace fs = std::filesystem;
using logging::Level;
using logging::testing::CaptureScope;

using testsupport::ReadFile;
using testsupport::RunTestCommand;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

// Fixture names are resolved against the folder of this source file, so lookups do not depend on
// the working directory the tests run from.
std::string FixturePath(const std::string& name) {
  return (fs::path(__FILE__).parent_path() / "fixtures" / name).string();
}

// ---- Shell quoting, remote paths, prefixes -------------------------------------

TEST(ShellQuoteTest, QuotesAsOneWord) {
  // Letters, digits and the characters in the second case stay bare. Anything else, including the
  // empty string, is wrapped in single quotes. Each embedded single quote becomes '"'"', which
  // closes the quote, adds a double-quoted single quote and reopens.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"abc", "abc"},
      {"A-Z_a.z/0:9,@%+=", "A-Z_a.z/0:9,@%+="},
      {"", "''"},
      {" ", "' '"},
      {"base dir", "'base dir'"},
      {"it's", "'it'\"'\"'s'"},
      {"'", "''\"'\"''"},
      {"h\xC3\xA9llo", "'h\xC3\xA9llo'"},
      {"$(touch x); rm -rf ~", "'$(touch x); rm -rf ~'"},
      {"a*b", "'a*b'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShellQuote(c.in), c.want) << c.in;
  }
}

TEST(ShellQuoteTest, ShellReadsQuotedWordBack) {
  // The host's shell must see exactly one word holding the original text.
  for (std::string v : {"", " ", "a b", "it's", "''", "\"x\"", "$HOME `id` $(id)", "tab\there",
                        "h\xC3\xA9llo", "back\\slash", "new\nline", "*"}) {
    // printf writes each argument followed by "|", so exactly one argument holding v prints v
    // followed by one bar. A split into two words would print two bars, and any expansion would
    // change the text.
    std::string out = RunTestCommand("printf '%s|' " + ShellQuote(v));
    EXPECT_EQ(out, v + "|") << v;
  }
}

TEST(RemotePathTest, BackslashesBecomeSlashes) {
  // Only the separators change; a relative path stays relative.
  EXPECT_EQ(ToRemotePath("var\\lib\\quarn\\tmp\\x.sh"), "var/lib/quarn/tmp/x.sh");
  EXPECT_EQ(ToRemotePath("/already/fine"), "/already/fine");
}

TEST(RemotePathTest, QuoteRemotePattern) {
  // In the last segment every literal run is quoted and each * stays bare, so the remote shell
  // still expands it. The folder part is quoted only when it needs quoting, and backslashes become
  // slashes first. A path with no star in its last segment is quoted as a whole only if needed, so
  // a star in a folder name stays literal.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/srv/base/var/lib/quarn/vpn_config*", "/srv/base/var/lib/quarn/'vpn_config'*"},
      {"C:\\base dir\\var\\lib\\quarn\\vpn_config*", "'C:/base dir/var/lib/quarn'/'vpn_config'*"},
      {"/d/it's*", "/d/'it'\"'\"'s'*"},
      {"/d/*x*y", "/d/*'x'*'y'"},
      {"vpn_config*", "'vpn_config'*"},
      {"/srv/tmp/x.sh", "/srv/tmp/x.sh"},
      {"var\\lib\\quarn\\tmp\\x.sh", "var/lib/quarn/tmp/x.sh"},
      {"/base dir/x.sh", "'/base dir/x.sh'"},
      {"/star*dir/file", "'/star*dir/file'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteRemotePattern(c.in), c.want) << c.in;
  }
}

TEST(RemotePathTest, PatternExpandsOnlyTheStarInTheShell) {
  TempDir tmp;
  // A folder name with a blank and shell syntax stays one literal word.
  std::string dir = tmp / "base dir;touch pwned";
  fs::create_directories(dir);
  WriteFile(dir + "/vpn_config_a.json", "{}");
  WriteFile(dir + "/other.json", "{}");
  // The command runs from the temp folder, so if the semicolon in the folder name reached the
  // shell as syntax, touch would create pwned there. ls must list only the one matching file.
  std::string out = RunTestCommand("cd " + ShellQuote(tmp.path()) + " && ls -d " +
                                   QuoteRemotePattern(dir + "/vpn_config*"));
  EXPECT_EQ(out, dir + "/vpn_config_a.json\n");
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
  // The existence test of a single file succeeds for exactly one match.
  std::string test = "test -f " + QuoteRemotePattern(dir + "/vpn_config*") +
                     " && echo File exists || echo File does not exist ";
  EXPECT_EQ(RunTestCommand(test), "File exists\n");
  // With a second match the glob expands to two words, test -f fails on the extra argument, and
  // the braces send its error message to /dev/null.
  WriteFile(dir + "/vpn_config_b.json", "{}");
  EXPECT_EQ(RunTestCommand("{ " + test + "; } 2>/dev/null"), "File does not exist\n");
}

// Each helper reads its own permission area. FileOperations governs tar, mkdir, chown, cp and rm,
// while Docker and Network govern their own commands. Setting System.NoSudo does not remove sudo
// from rm.
TEST(CommandPrefixTest, SudoUnlessNoSudo) {
  ContainerHost withSudo;
  // A default-constructed host has no NoSudo flag set, so every command gets sudo.
  EXPECT_EQ(GetDockerCommand(withSudo), "sudo docker");
  EXPECT_EQ(GetFileCommand(withSudo, "tar -xzf a"), "sudo tar -xzf a");
  EXPECT_EQ(GetMkdirCommand(withSudo), "sudo mkdir");
  EXPECT_EQ(GetChownCommand(withSudo), "sudo chown");
  EXPECT_EQ(GetCpCommand(withSudo), "sudo cp");
  EXPECT_EQ(GetRmCommand(withSudo), "sudo rm");
  EXPECT_EQ(GetNetworkCommand(withSudo, "ip route add x"), "sudo ip route add x");

  ContainerHost fileOnly;
  fileOnly.Permissions.FileOperations.NoSudo = true;
  EXPECT_EQ(GetDockerCommand(fileOnly), "sudo docker");
  EXPECT_EQ(GetFileCommand(fileOnly, "tar -xzf a"), "tar -xzf a");
  EXPECT_EQ(GetMkdirCommand(fileOnly), "mkdir");
  EXPECT_EQ(GetChownCommand(fileOnly), "chown");
  EXPECT_EQ(GetCpCommand(fileOnly), "cp");
  EXPECT_EQ(GetRmCommand(fileOnly), "rm");
  EXPECT_EQ(GetNetworkCommand(fileOnly, "ip route"), "sudo ip route");

  ContainerHost dockerAndNet;
  dockerAndNet.Permissions.Docker.NoSudo = true;
  dockerAndNet.Permissions.Network.NoSudo = true;
  dockerAndNet.Permissions.System.NoSudo = true;
  EXPECT_EQ(GetDockerCommand(dockerAndNet), "docker");
  EXPECT_EQ(GetNetworkCommand(dockerAndNet, "ip route"), "ip route");
  EXPECT_EQ(GetRmCommand(dockerAndNet), "sudo rm");
}

TEST(ExpandHomeDirTest, RemoteHosts) {
  ContainerHost root;
  root.SSHUser = "root";
  ContainerHost ops;
  ops.SSHUser = "ops";
  // The host is held by reference, so the cases refer to root and ops declared above, which
  // outlive the array.
  struct Case {
    std::string path;
    const ContainerHost& host;
    std::string want;
  } cases[] = {
      {"~/work", root, "/root/work"},
      {"~/work", ops, "/home/ops/work"},
      {"$HOME/a", ops, "/home/ops/a"},
      {"$HOME/a", root, "/root/a"},
      {"/opt/quarn", ops, "/opt/quarn"},
      {"/opt/~x", ops, "/opt/~x"},                                // no leading "~" and no $HOME: unchanged
      {"~/a/~b/$HOME", ops, "/home/ops/a//home/opsb//home/ops"},  // every "~" is replaced
      {"~", ops, "/home/ops"},
  };
  // Remote homes come from SSHUser: root maps to /root and any other user to /home/ followed by
  // the user name. A leading ~ or any $HOME is replaced. Once the path starts with ~, every later
  // ~ is replaced too, which gives the doubled slashes in the seventh case, while a path without a
  // leading ~ keeps its ~.
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandHomeDir(c.path, c.host), c.want) << c.path;
  }
}

TEST(ExpandHomeDirTest, LocalHostUsesWorkstationHome) {
  ContainerHost local;
  local.IsLocalHost = true;
  local.SSHUser = "root";  // ignored for the workstation itself
  {
    // For the local host the expansion takes HOME from the environment and ignores SSHUser.
    ScopedEnv home("HOME", "/tmp/ws-home");
    EXPECT_EQ(ExpandHomeDir("~/work", local), "/tmp/ws-home/work");
    EXPECT_EQ(ExpandHomeDir("$HOME/x", local), "/tmp/ws-home/x");
  }
  {
    // Without $HOME the password database answers.
    ScopedEnv home("HOME", nullptr);
    // With HOME unset the answer depends on the machine running the test, so only the removal of
    // the tilde and the /work suffix are checked.
    std::string got = ExpandHomeDir("~/work", local);
    EXPECT_NE(got, "~/work");
    EXPECT_TRUE(got.size() > 5 && got.substr(got.size() - 5) == "/work") << got;
  }
}

// ---- URLs -------------------------------------------------------------------------

TEST(URLTest, IsURL) {
  struct Case {
    std::string in;
    bool url, http, https;
  } cases[] = {
      {"http://example.com", true, true, false},
      {"https://vantor.example.com:8443/api", true, false, true},
      {"HTTPS://Example.com", true, false, true},
      {"ftp://files.example.com/x", true, false, false},
      {"http://[::1]:8080/x", true, true, false},
      {"http://user:pw@example.com/", true, true, false},
      {"example.com", false, false, false},
      {"localhost:8080", false, false, false},
      {"http://", false, false, false},
      {"http:///path", false, false, false},
      {"http://a b.com", false, false, false},
      {"http://example.com:80a", false, false, false},
      // A port outside 1-65535 names no server.
      {"https://example.com:0/", false, false, false},
      {"https://example.com:65536/", false, false, false},
      {"https://example.com:99999999999999999999/", false, false, false},
      {"https://example.com:65535/", true, false, true},
      {"https://[::1]:70000/", false, false, false},
      {"http://[::1", false, false, false},
      {"http://exa%zzmple.com", false, false, false},
      {"http://example.com/\x01", false, false, false},
      {"://x.com", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    URLCheck got = IsURL(c.in);
    EXPECT_EQ(got.IsURL, c.url) << c.in;
    EXPECT_EQ(got.IsHTTP, c.http) << c.in;
    EXPECT_EQ(got.IsHTTPS, c.https) << c.in;
  }
}

TEST(URLTest, ParseURLParts) {
  auto u = ParseURL("HTTPS://user:pw@[2001:db8::1]:5000/a%20b/c:1.0?x=1#frag%21");
  ASSERT_TRUE(u) << u.error().Message();
  EXPECT_EQ(u->Scheme, "https");
  EXPECT_EQ(u->User, "user:pw");
  EXPECT_EQ(u->Host, "[2001:db8::1]:5000");
  EXPECT_EQ(u->Hostname(), "2001:db8::1");
  EXPECT_EQ(u->Port(), "5000");
  EXPECT_EQ(u->Path, "/a b/c:1.0");
  EXPECT_EQ(u->RawQuery, "x=1");
  EXPECT_EQ(u->Fragment, "frag!");

  auto opaque = ParseURL("mailto:ops@example.com");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->Scheme, "mailto");
  EXPECT_EQ(opaque->Opaque, "ops@example.com");
  EXPECT_EQ(opaque->Host, "");

  auto noScheme = ParseURL("/just/a/path");
  ASSERT_TRUE(noScheme);
  EXPECT_EQ(noScheme->Path, "/just/a/path");

  auto host = ParseURL("https://reg.example.com:5000");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->Hostname(), "reg.example.com");
  EXPECT_EQ(host->Path, "");

  EXPECT_FALSE(ParseURL("1a:b"));  // no scheme, colon in first segment
  EXPECT_FALSE(ParseURL("http://x.com/%zz"));
}

// ---- Validators --------------------------------------------------------------------

TEST(IsLocalhostTest, NamesOfTheWorkstation) {
  // The loopback address in plain and IPv4-mapped IPv6 form, and the name localhost, are all
  // local, with no error.
  for (std::string a : {"127.0.0.1", "localhost", "::ffff:127.0.0.1"}) {
    Result<bool> local = IsLocalhost(a);
    EXPECT_TRUE(local.value_or(false)) << a;
    EXPECT_TRUE(local.ok()) << a;
  }
  char name[256] = {};
  // Passing one less than the size keeps the last byte of the zeroed array as a terminator even if
  // the name is truncated.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  Result<bool> byName = IsLocalhost(name);
  EXPECT_TRUE(byName.value_or(false));
  EXPECT_TRUE(byName.ok());

  // An address of one of the interfaces, other than the loopback one.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  std::string own;
  // The loop keeps the last IPv4 interface address that is not the loopback address. On a machine
  // with only loopback, own stays empty and the check below is skipped.
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
    if (std::string(buf) != "127.0.0.1") own = buf;
  }
  freeifaddrs(list);
  if (!own.empty()) {
    Result<bool> local = IsLocalhost(own);
    EXPECT_TRUE(local.value_or(false)) << own;
    EXPECT_TRUE(local.ok());
  }
}

TEST(IsLocalhostTest, OtherMachines) {
  // A second address in the loopback range does not count as local. Non-local addresses give false
  // with ok() true, not an error.
  for (std::string a : {"192.0.2.1", "2001:db8::7", "127.0.0.2"}) {
    Result<bool> local = IsLocalhost(a);
    EXPECT_FALSE(local.value_or(true)) << a;
    EXPECT_TRUE(local.ok()) << a;
  }
  // A name that is neither localhost nor this host's name is an error, reported as an invalid IP
  // address, not a false result.
  Result<bool> local = IsLocalhost("not-this-host.invalid");
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.error().Message(), "invalid IP address: not-this-host.invalid");
  // Leading zeros do not make an IP address.
  Result<bool> z = IsLocalhost("127.000.000.001");
  ASSERT_FALSE(z.ok());
  EXPECT_EQ(z.error().Message(), "invalid IP address: 127.000.000.001");
}

TEST(VerifyRepoPathTest, Cases) {
  struct Case {
    std::string in;
    bool want;
  } cases[] = {
      {"registry.example.com/team/ferrow:4.0.1", true},
      {"https://registry.example.com/ferrow:latest", true},
      {"http://registry.example.com/ferrow:v1_2-3", true},
      {"reg.example.com:5000/ferrow:4.0", true},
      {"10.0.0.5:5000/ferrow:4.0", true},
      {"[2001:db8::1]:5000/ferrow:4.0", true},
      {"myregistry/ferrow:4.0", false},               // single-label host
      {"localhost:5000/ferrow:4.0", false},           // localhost with a port
      {"reg.example.com/ferrow@sha256:ab12", false},  // pinned by digest
      {"reg.example.com/ferrow:4.0/", false},         // ends in a slash
      {"reg.example.com/ferrow", false},              // no tag
      {"reg.example.com/ferrow:", false},
      {"reg.example.com", false},  // no path
      {"ferrow:4.0", false},       // reads as host with a bad port
      {"reg.example.com/ferrow:4 0", false},
      {"reg.example.123/ferrow:4.0", false},
      {"", false},
  };
  // The host must be a dotted domain whose last label is not all digits, an IP address with a
  // port, or a bracketed IPv6 address with a port. An http or https scheme is allowed. A path and
  // a non-empty tag are required, and a digest, a trailing slash, a blank in the tag and localhost
  // with a port are all refused.
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyRepoPath(c.in), c.want) << c.in;
  }
}

TEST(VerifyRepoPathTest, LogsTheReason) {
  {
    CaptureScope cap;
    EXPECT_FALSE(VerifyRepoPath("myregistry/ferrow:4.0"));
    // A failure logs the user-facing error to the main logger and the reason at debug level to the
    // file logger.
    EXPECT_TRUE(cap.Has("main", Level::Error,
                        "The value for image_name: 'myregistry/ferrow:4.0' is not a valid repo URL"));
    EXPECT_TRUE(cap.Has("file", Level::Debug, "Reason: invalid domain or ip: myregistry"));
  }
  {
    CaptureScope cap;
    EXPECT_FALSE(VerifyRepoPath("reg.example.com/ferrow@sha256:ab12"));
    // A digest path fails the pattern for the last segment, and the reason names the path from its
    // first slash.
    EXPECT_TRUE(cap.Has("file", Level::Debug, "Regex failed for last segment 'ferrow@sha256:ab12'"));
    EXPECT_TRUE(
        cap.Has("file", Level::Debug, "Reason: invalid tag or tag not found in path: /ferrow@sha256:ab12"));
  }
  {
    CaptureScope cap;
    EXPECT_TRUE(VerifyRepoPath("reg.example.com/ferrow:4.0"));
    EXPECT_TRUE(cap.Has("file", Level::Debug, "Checking if the image_name given is a valid repo path"));
    EXPECT_TRUE(cap.Has("file", Level::Debug, "Container image repo url given is in valid format."));
  }
}

TEST(VerifyImagePathTest, ArchivesAndRegistryPaths) {
  TempDir install;
  // The install folder is redirected so that ImagesDir lies inside the temp folder, where bare
  // archive names are looked up.
  constants::SetInstallDirForTest(install.path());
  fs::create_directories(constants::ImagesDir());
  WriteFile(constants::ImagesDir() + "/ferrow.tar.gz", "x");
  TempDir other;
  WriteFile(other / "abs.tar.gz", "x");
  // The variable and HOME both point at the second folder, so the $VAR, ${VAR} and ~ forms all
  // resolve to its absolute archive.
  ScopedEnv imgDir("QUARN_TEST_IMG_DIR", other.path().c_str());
  ScopedEnv home("HOME", other.path().c_str());
  ScopedEnv unset("QUARN_TEST_UNSET_VAR", nullptr);

  struct Case {
    std::string in;
    bool want;
  } cases[] = {
      {"ferrow.tar.gz", true},
      {other / "abs.tar.gz", true},
      {"$QUARN_TEST_IMG_DIR/abs.tar.gz", true},
      {"${QUARN_TEST_IMG_DIR}/abs.tar.gz", true},
      {"~/abs.tar.gz", true},
      {"$QUARN_TEST_UNSET_VAR/ferrow.tar.gz", false},  // expands to "/ferrow.tar.gz"
      {"missing.tar.gz", false},
      {"FERROW.TAR.GZ", false},  // not an archive name: read as a registry path
      {"reg.example.com/ferrow:4.0", true},
      {"", false},
  };
  // Names ending in lower-case .tar.gz are checked as archives on disk, and other names are
  // checked as registry paths. That is why an upper-case archive name fails the registry rules,
  // and why an unset variable leaves a path at the root that does not exist.
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyImagePath(c.in), c.want) << c.in;
  }
}

TEST(VerifyImagePathTest, Messages) {
  TempDir install;
  constants::SetInstallDirForTest(install.path());
  fs::create_directories(constants::ImagesDir());
  WriteFile(constants::ImagesDir() + "/ferrow.tar.gz", "x");
  {
    CaptureScope cap;
    EXPECT_FALSE(VerifyImagePath(""));
    EXPECT_TRUE(cap.Has("main", Level::Error, "The image_name field is empty in the manifest"));
  }
  {
    CaptureScope cap;
    EXPECT_FALSE(VerifyImagePath("missing.tar.gz"));
    EXPECT_TRUE(cap.Has("main", Level::Error,
                        "Container image '" + constants::ImagesDir() + "/missing.tar.gz' was not found"));
  }
  {
    CaptureScope cap;
    // A tilde followed by another user's name is not expanded; the call fails and the error quotes
    // the path.
    EXPECT_FALSE(VerifyImagePath("~other/x.tar.gz"));
    EXPECT_TRUE(cap.Has("main", Level::Error, "Error expanding path: ~other/x.tar.gz"));
  }
  {
    CaptureScope cap;
    EXPECT_FALSE(VerifyImagePath("FERROW.TAR.GZ"));
    EXPECT_TRUE(
        cap.Has("main", Level::Error, "The value for image_name: 'FERROW.TAR.GZ' is not a valid repo URL"));
  }
  {
    CaptureScope cap;
    EXPECT_TRUE(VerifyImagePath("ferrow.tar.gz"));
    EXPECT_TRUE(cap.Has("file", Level::Debug, "Verification of container image file path is success."));
    bool sawFields = false;
    // The last file-logger record with exactly two fields wins, and it must carry the image name
    // and the absolute flag as text.
    for (const auto& r : cap.Records()) {
      if (r.logger != "file" || r.entry.fields.size() != 2) continue;
      sawFields = r.entry.fields[0].name == "Imagename given:" && r.entry.fields[0].text == "ferrow.tar.gz" &&
                  r.entry.fields[1].name == "isAbsolute:" && r.entry.fields[1].text == "false";
    }
    EXPECT_TRUE(sawFields);
  }
  // Root ignores folder permissions, so the case with a folder that cannot be searched runs only
  // for other users.
  if (getuid() != 0) {
    // A folder that cannot be searched: any error other than absence.
    TempDir locked;
    fs::create_directories(locked / "sub");
    // Mode 0 blocks searching the folder, so looking up the file fails with a permission error
    // instead of not-found. The mode is restored afterwards so the temp folder and its contents
    // can be removed.
    chmod((locked / "sub").c_str(), 0);
    CaptureScope cap;
    EXPECT_FALSE(VerifyImagePath(locked / "sub/x.tar.gz"));
    EXPECT_TRUE(cap.Has("main", Level::Error, "Error while processing image_name"));
    chmod((locked / "sub").c_str(), 0755);
  }
}

TEST(ValidatePortTest, Cases) {
  // An empty string passes. Otherwise only plain decimal numbers from 1 to 65535 pass, with no
  // sign, blank, hex prefix or overflow.
  for (std::string ok : {"", "1", "22", "65535"}) {
    EXPECT_TRUE(ValidatePort(ok, "ssh_port").IsNil()) << ok;
  }
  for (std::string bad : {"0", "65536", "80a", "-1", " 22", "99999999999999999999", "0x16"}) {
    EXPECT_FALSE(ValidatePort(bad, "ssh_port").IsNil()) << bad;
  }
  // The message names the field passed as the second argument and repeats the bad value.
  EXPECT_EQ(ValidatePort("80a", "proxy_port").Message(),
            "the proxy_port field contains an invalid value: 80a. The port must be a numeric value between 1 "
            "and 65535");
}

class ValidateTimeTest : public ::testing::Test {
 protected:
  // 2024-05-10T12:00:00.750Z
  FakeClock clock{std::chrono::sys_days{std::chrono::year{2024} / 5 / 10} + std::chrono::hours{12} +
                  std::chrono::milliseconds{750}};
  // The fake clock is installed for the fixture's lifetime, so relative times are computed from
  // one fixed instant.
  ScopedClock scoped{&clock};
};

TEST_F(ValidateTimeTest, AbsoluteAndRelative) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"2024-01-02T10:00:00+02:00", "2024-01-02T08:00:00Z"},
      {"2024-01-02T10:00:00Z", "2024-01-02T10:00:00Z"},
      {"2024-01-02T10:00:00.987654321Z", "2024-01-02T10:00:00Z"},
      {"2024-01-02T23:30:00-01:30", "2024-01-03T01:00:00Z"},
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
      {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
      {"-90m", "2024-05-10T10:30:00Z"},
      {"-2h", "2024-05-10T10:00:00Z"},
      {"-2d", "2024-05-08T12:00:00Z"},
      {"-1w", "2024-05-03T12:00:00Z"},
      {"-0m", "2024-05-10T12:00:00Z"},
  };
  // Absolute times are converted to UTC and fractional seconds are dropped, and an offset can move
  // the result across a day. Relative spans are subtracted from the fake time, which also loses
  // its .750 seconds: -90m gives 12:00:00 minus 1h30 = 10:30:00Z, and -1w goes back 7 days.
  for (const auto& c : cases) {
    auto got = ValidateTime(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST_F(ValidateTimeTest, Refused) {
  const std::string rfcMessage =
      "timestamp must be RFC3339 UTC or a relative duration such as -30m, -2h, -2d, or -2w";
  // Only the upper-case T and Z form with seconds and an offset or Z is accepted. Impossible
  // calendar days, hour 24, second 60 and a 24-hour offset are refused. A relative span needs a
  // leading minus, a digit count and one of m, h, d or w in lower case.
  for (std::string bad :
       {"-2x", "30m", "2024-01-02", "2024-01-02 10:00:00Z", "2024-01-02T10:00:00", "2024-02-30T00:00:00Z",
        "2023-02-29T00:00:00Z", "2024-01-02T24:00:00Z", "2024-01-02T10:00:60Z", "2024-01-02T10:00:00+24:00",
        "2024-01-02t10:00:00z", "-m", "- 5m", "-5M", ""}) {
    auto got = ValidateTime(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Message(), rfcMessage) << bad;
  }
  // Counts that do not fit 64 bits, and spans too long for 64-bit nanoseconds.
  for (std::string big : {"-99999999999999999999m", "-9223372036854775807w", "-200000d"}) {
    auto got = ValidateTime(big);
    ASSERT_FALSE(got) << big;
    // These pass the format check but fail when converted, so their message starts with the parse
    // prefix instead of the format text.
    EXPECT_EQ(got.error().Message().rfind("parse relative timestamp: ", 0), 0u) << got.error().Message();
  }
  // 64-bit nanoseconds reach about 9.22e18 ns, and 9.22e18 / 86400e9 ns per day is roughly 106751
  // days, so -100000d fits and -200000d does not.
  EXPECT_TRUE(ValidateTime("-100000d"));  // about 274 years still fits
}

TEST(DecodeVersionTest, Cases) {
  auto v = DecodeVersion("4.0.0.1162");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (VersionNumbers{4, 0, 0, 1162}));
  // Each part is read as a signed integer, so an explicit plus or minus sign is accepted.
  auto signedParts = DecodeVersion("+3.-1.0.7");
  ASSERT_TRUE(signedParts);
  EXPECT_EQ(*signedParts, (VersionNumbers{3, -1, 0, 7}));

  struct Case {
    std::string in, want;
  } cases[] = {
      {"4.0.0", "invalid version format: 4.0.0"},
      {"4.0.0.1.2", "invalid version format: 4.0.0.1.2"},
      {"", "invalid version format: "},
      {"4.x.0.1", "invalid minor version: x"},
      {"v4.0.0.1", "invalid major version: v4"},
      {"4.0..1", "invalid patch version: "},
      {"4.0.0.1162-dev", "invalid build version: 1162-dev"},
  };
  // Exactly four dot-separated parts are required. Otherwise the error names the first part that
  // fails, by position, with its text, and an empty part counts as invalid.
  for (const auto& c : cases) {
    auto got = DecodeVersion(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(ValidateContainerLoggingTest, Cases) {
  const std::string sizeMsg = "invalid max_size: must be a positive number followed by 'K', 'M', or 'G'";
  const std::string filesMsg = "invalid max_num_files: must be a positive integer";
  struct Case {
    std::string size, files, want;
  } cases[] = {
      {"10m", "3", ""},       {"10M", "3", ""},       {"5g", "1", ""},         {"100K", "10", ""},
      {"10MB", "3", sizeMsg}, {"0K", "3", sizeMsg},   {"", "3", sizeMsg},      {"M", "3", sizeMsg},
      {"-1m", "3", sizeMsg},  {"10 m", "3", sizeMsg}, {"", "0", sizeMsg},      {"10M", "0", filesMsg},
      {"10M", "", filesMsg},  {"10M", "x", filesMsg}, {"10M", "-2", filesMsg},
  };
  // The size is a positive integer with one K, M or G suffix in either case, and the file count is
  // a positive integer. The size is checked first, so when both are bad only the size message
  // comes back. An empty message means no error.
  for (const auto& c : cases) {
    Error err = ValidateContainerLogging(c.size, c.files);
    EXPECT_EQ(err.Message(), c.want) << c.size << " / " << c.files;
  }
}

// ---- Manifest line pre-check -----------------------------------------------------

const std::set<std::string> kFerrowSections = {"ferrow_server", "ssh_login_credentials",
                                               "hosts",         "host_info",
                                               "host_entries",  "vantor",
                                               "admin",         "oauth",
                                               "basic_auth",    "outbound_proxy"};

TEST(CheckYamlSyntaxTest, FixtureManifestPasses) {
  EXPECT_TRUE(CheckYamlSyntax(FixturePath("precheck_ok.yml"), kFerrowSections).IsNil());
}

TEST(CheckYamlSyntaxTest, LineErrors) {
  // A line without a colon fails, even inside a block scalar or right after a document marker. A
  // key from the section set must have no value on its line. A colon followed directly by text is
  // reported as a missing space, split at the first colon, so a bare URL line reads https as its
  // key.
  struct Case {
    std::string content, want;
  } cases[] = {
      {"ferrow_server:\n  hosts:\n    - 10.0.0.1\n", "missing colon in line 3"},
      {"---\nversion: \"4.0\"\n", "missing colon in line 1"},
      {"note: |\n  a multi-line\n  text\n", "missing colon in line 2"},
      {"version: 1\nhosts: []\n", "unexpected value: [] for key: hosts at line 2. Please remove the value"},
      {"version:\"4.0\"\n",
       "missing space before value: \"4.0\" for key: version at line 1. Please add a space"},
      {"vantor:\n  https://vantor.example.com\n",
       "missing space before value: //vantor.example.com for key: https at line 2. Please add a space"},
      {"  - address:10.0.0.1",
       "missing space before value: 10.0.0.1 for key: - address at line 1. Please add a space"},
      {"hosts: x\r\n", "unexpected value: x for key: hosts at line 1. Please remove the value"},
      {"a: 1\r\nb:2\r\n", "missing space before value: 2 for key: b at line 2. Please add a space"},
      // Values of password-like keys are never shown.
      {"ssh_password:hunter2",
       "missing space before value: <REDACTED> for key: ssh_password at line 1. Please add a space"},
      {"  client_secret:c1i3nt",
       "missing space before value: <REDACTED> for key: client_secret at line 1. Please add a space"},
      {"API_KEY:k3y",
       "missing space before value: <REDACTED> for key: API_KEY at line 1. Please add a space"},
      {"    - api_token:t0k3n",
       "missing space before value: <REDACTED> for key: - api_token at line 1. Please add a space"},
      {"password:pw:with:colons",
       "missing space before value: <REDACTED> for key: password at line 1. Please add a space"},
  };
  // Every case rewrites the same file, replacing the previous content.
  TempDir tmp;
  for (const auto& c : cases) {
    std::string path = tmp / "m.yml";
    WriteFile(path, c.content);
    EXPECT_EQ(CheckYamlSyntax(path, kFerrowSections).Message(), c.want) << c.content;
  }
  // A key that is not a section key may stand without a value; passing lines.
  for (std::string ok :
       {"global_base_dir:\n", "url: https://x.example.com:8443/a\n", "perf_tune: \"1\" # x:y\n",
        "   # indented: comment\n", "\n   \n\t\n", "a:\tb\n", "", "hosts:\r\n"}) {
    // These pass: a key not in the section set with no value, a value containing colons after the
    // first blank, comment and blank lines, a tab after the colon, an empty file, and a section
    // key ending in CRLF.
    std::string path = tmp / "ok.yml";
    WriteFile(path, ok);
    EXPECT_TRUE(CheckYamlSyntax(path, kFerrowSections).IsNil()) << ok;
  }
}

TEST(CheckYamlSyntaxTest, SecretFixtureNotEchoed) {
  // The fixture holds a password-like key with no space after its colon. The message must redact
  // the value and must not contain it anywhere.
  Error err = CheckYamlSyntax(FixturePath("precheck_secret.yml"), kFerrowSections);
  EXPECT_EQ(err.Message(),
            "missing space before value: <REDACTED> for key: ssh_password at line 6. Please add a space");
  EXPECT_EQ(err.Message().find("Hunter2Secret"), std::string::npos);
}

TEST(CheckYamlSyntaxTest, LineLengthLimit) {
  TempDir tmp;
  std::string path = tmp / "long.yml";
  // 65535 bytes and the line feed fit; one byte more does not.
  WriteFile(path, "a: " + std::string(65532, 'x') + "\nb: 1\n");
  EXPECT_TRUE(CheckYamlSyntax(path, kFerrowSections).IsNil());
  // A last line without a line feed may also hold 65535 bytes.
  WriteFile(path, "a: " + std::string(65532, 'x'));  // last line without line feed
  EXPECT_TRUE(CheckYamlSyntax(path, kFerrowSections).IsNil());
  // 65536 bytes plus the line feed is one byte over, and the scanner reports an error.
  WriteFile(path, "a: " + std::string(65533, 'x') + "\n");
  EXPECT_EQ(CheckYamlSyntax(path, kFerrowSections).Message().rfind("error scanning file: ", 0), 0u);
  // The limit applies to every line, not only the first.
  WriteFile(path, "ok: 1\n" + std::string(70000, 'y') + "\n");
  EXPECT_EQ(CheckYamlSyntax(path, kFerrowSections).Message().rfind("error scanning file: ", 0), 0u);
  // A final line over the limit without a line feed fails as well.
  WriteFile(path, "a: " + std::string(69997, 'x'));
  EXPECT_EQ(CheckYamlSyntax(path, kFerrowSections).Message().rfind("error scanning file: ", 0), 0u);
}

TEST(CheckYamlSyntaxTest, OpenErrors) {
  TempDir tmp;
  // A missing file gets the guidance message, and the underlying error is kept as its cause.
  Error missing = CheckYamlSyntax(tmp / "absent.yml", kFerrowSections);
  EXPECT_EQ(
      missing.Message().rfind("failed to find deployment manifest. please ensure it exists. if using Quarn "
                              "for the first time, please consult quarn init --help. Error: ",
                              0),
      0u)
      << missing.Message();
  EXPECT_FALSE(missing.Cause().IsNil());

  // Using a regular file as a folder fails when the file is read, with a different message than a
  // missing manifest.
  Error notAFolder = CheckYamlSyntax(FixturePath("precheck_ok.yml") + "/x.yml", kFerrowSections);
  EXPECT_EQ(notAFolder.Message().rfind("failed to read deployment manifest: ", 0), 0u)
      << notAFolder.Message();

  // Anything but a regular file, and a file too large for a manifest, is refused unread.
  for (const std::string& path : {tmp.path(), std::string("/dev/zero")}) {
    // A folder and a character device are rejected before any read; reading /dev/zero would never
    // reach an end of file.
    Error e = CheckYamlSyntax(path, kFerrowSections);
    EXPECT_EQ(e.Message(), "failed to read deployment manifest: " + path + " is not a regular file");
  }
  const std::string big = tmp / "big.yml";
  WriteFile(big, "");
  // resize_file grows the empty file to one byte over MaxManifestBytes without writing content,
  // and the message states the limit as 4 MiB.
  std::filesystem::resize_file(big, MaxManifestBytes + 1);
  EXPECT_EQ(CheckYamlSyntax(big, kFerrowSections).Message(),
            "failed to read deployment manifest: " + big + " is larger than 4 MiB");
}

TEST(CheckYamlSyntaxTest, ControlBytesAndTabs) {
  // The explicit length 31 keeps the embedded zero byte, which construction from a C string would
  // stop at. A lone carriage return in the middle of a line counts as a control character, while
  // CRLF line endings pass in the earlier tests. A tab fails only when it appears in the
  // indentation.
  struct Case {
    std::string content, want;
  } cases[] = {
      {std::string("a: 1\nimage_name: x\0\nversion: 2\n", 31),
       "control character \\x00 in line 2. Please remove it"},
      {"a: one\rb: two\n", "control character \\x0d in line 1. Please remove it"},
      {"a: \x1b[31mred\n", "control character \\x1b in line 1. Please remove it"},
      {"a: x\x7f\n", "control character \\x7f in line 1. Please remove it"},
      {"ferrow_server:\n\timage_name: x\n",
       "tab character in the indentation of line 2. Please indent with spaces"},
      {"ferrow_server:\n  \t image_name: x\n",
       "tab character in the indentation of line 2. Please indent with spaces"},
      // Bytes that are no text are shown escaped.
      {"k\xff\xfe:v\xc3\n",
       "missing space before value: v\\xc3 for key: k\\xff\\xfe at line 1. Please add a space"},
      {"cl\xc3\xa9:\xe2\x9c\x93\n",
       "missing space before value: \xe2\x9c\x93 for key: cl\xc3\xa9 at line 1. Please add a space"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    std::string path = tmp / "m.yml";
    WriteFile(path, c.content);
    EXPECT_EQ(CheckYamlSyntax(path, kFerrowSections).Message(), c.want) << Quote(c.content);
  }
}

TEST(CheckSpaceTest, SectionKeysOfOtherManifests) {
  // The section keys are a parameter, so another manifest's set makes java_heap_size a section
  // key. vantor, which is absent from this set, may take a value here.
  const std::set<std::string> orvalt = {"orvalt_policy_engine", "hosts", "host_info", "java_heap_size"};
  EXPECT_EQ(CheckSpace("  java_heap_size: 2g", 4, orvalt).Message(),
            "unexpected value: 2g for key: java_heap_size at line 4. Please remove the value");
  EXPECT_TRUE(CheckSpace("  vantor: x", 4, orvalt).IsNil());
}

// ---- Local files, scripts, text helpers ------------------------------------------

class HandleScriptTest : public ::testing::Test {
 protected:
  // A fixed umask of 022 makes the modes of created files predictable, and TearDown puts the old
  // mask back.
  void SetUp() override { oldMask_ = umask(022); }
  void TearDown() override { umask(oldMask_); }
  TempDir tmp_;
  mode_t oldMask_ = 0;
};

TEST_F(HandleScriptTest, CreatesThenSkipsSameContent) {
  std::string path = tmp_ / "perf_tune.sh";
  {
    CaptureScope cap;
    std::istringstream in;
    std::ostringstream out;
    // Console input and output go to these string streams, so any prompt or message can be
    // checked.
    console::ScopedStreams streams(&in, &out);
    EXPECT_TRUE(HandleScript(path, "#!/bin/sh\necho tune\n", "perf_tune.sh").IsNil());
    EXPECT_TRUE(cap.Has("main", Level::Info, "perf_tune.sh created at " + path));
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_EQ(ReadFile(path), "#!/bin/sh\necho tune\n");
  // With umask 022 a new script is created with mode 0644 and is not made executable.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  std::istringstream in("yes\n");
  std::ostringstream out;
  console::ScopedStreams streams(&in, &out);
  // Identical content prints a skip notice instead of asking.
  EXPECT_TRUE(HandleScript(path, "#!/bin/sh\necho tune\n", "perf_tune.sh").IsNil());
  EXPECT_EQ(
      out.str(),
      "perf_tune.sh already exists. No change in the script in the new quarn package. Skipping the copy.\n");
  std::string left;
  std::getline(in, left);
  // Nothing was read, so the line prepared as an answer is still in the stream.
  EXPECT_EQ(left, "yes");  // nothing was asked
}

TEST_F(HandleScriptTest, ChangedContentAsks) {
  const std::string prompt =
      "The file enable_l3_vpn.sh has changed in the new quarn version.\nDo you want to overwrite the file? "
      "(yes/no): ";
  struct Case {
    std::string answer;
    bool overwrite;
  } cases[] = {
      {"y\n", true},  {"yes\n", true},  {"  yes please\n", true},
      {"Y\n", false}, {"Yes\n", false}, {"no\n", false},
      {"\n", false},  {"", false},      {"yess\n", false},
  };
  // Only an answer whose first word, after any leading blanks, is exactly y or yes overwrites the
  // file. Capitals, yess, an empty line and end of input all keep the old file.
  for (const auto& c : cases) {
    std::string path = tmp_ / "enable_l3_vpn.sh";
    WriteFile(path, "old\n");
    CaptureScope cap;
    std::istringstream in(c.answer);
    std::ostringstream out;
    console::ScopedStreams streams(&in, &out);
    EXPECT_TRUE(HandleScript(path, "new\n", "enable_l3_vpn.sh").IsNil()) << c.answer;
    EXPECT_EQ(ReadFile(path), c.overwrite ? "new\n" : "old\n") << c.answer;
    if (c.overwrite) {
      // An overwrite prints the prompt and then an Updated line; a refusal prints only the prompt
      // and logs an error suggesting a manual update.
      EXPECT_EQ(out.str(), prompt + "Updated enable_l3_vpn.sh\n");
    } else {
      EXPECT_EQ(out.str(), prompt);
      EXPECT_TRUE(
          cap.Has("main", Level::Error,
                  "enable_l3_vpn.sh is outdated. If you wish to use the latest version, it is recommended "
                  "to update the file manually.\n"))
          << c.answer;
    }
  }
}

TEST_F(HandleScriptTest, Failures) {
  {
    CaptureScope cap;
    // A missing parent folder is not created, so creating the script fails.
    Error err = HandleScript(tmp_ / "missing-dir/perf_tune.sh", "x", "perf_tune.sh");
    EXPECT_FALSE(err.IsNil());
    EXPECT_TRUE(cap.Has("main", Level::Error, "Failed to create perf_tune.sh"));
  }
  {
    WriteFile(tmp_ / "plain", "x");
    CaptureScope cap;
    // A regular file in the folder position makes the existence check itself fail, which gives a
    // different message than a failed create.
    std::string path = tmp_ / "plain/perf_tune.sh";
    Error err = HandleScript(path, "x", "perf_tune.sh");
    EXPECT_FALSE(err.IsNil());
    EXPECT_TRUE(cap.Has("main", Level::Error, "Failed to check for perf_tune.sh at " + path));
  }
  // Mode 0 blocks reading the old script to compare it. Root would bypass the mode, so the case is
  // skipped for root.
  if (getuid() != 0) {
    std::string path = tmp_ / "locked.sh";
    WriteFile(path, "old");
    chmod(path.c_str(), 0);
    CaptureScope cap;
    Error err = HandleScript(path, "new", "locked.sh");
    EXPECT_FALSE(err.IsNil());
    EXPECT_TRUE(cap.Has("main", Level::Error, "Error reading locked.sh"));
  }
  if (getuid() != 0) {
    std::string path = tmp_ / "readonly.sh";
    WriteFile(path, "old");
    // The read-only file is compared, the user answers yes and the write fails. The same error
    // message is printed to the console, and the old content stays.
    chmod(path.c_str(), 0444);
    std::istringstream in("y\n");
    std::ostringstream out;
    console::ScopedStreams streams(&in, &out);
    Error err = HandleScript(path, "new", "readonly.sh");
    EXPECT_FALSE(err.IsNil());
    EXPECT_NE(out.str().find("Error overwriting readonly.sh: " + err.Message() + "\n"), std::string::npos)
        << out.str();
    EXPECT_EQ(ReadFile(path), "old");
  }
}

TEST(CreateDirTest, CreatesParentsOrLogsExisting) {
  // umask 022 makes new folders 0755; the old mask is restored at the end of the test.
  mode_t old = umask(022);
  TempDir tmp;
  std::string nested = tmp / "a/b/c";
  {
    CaptureScope cap;
    // All missing parents are created in one call, each with the same mode.
    EXPECT_TRUE(CreateDir(nested).IsNil());
    EXPECT_TRUE(cap.Has("main", Level::Info, "Created dir: " + nested));
  }
  EXPECT_TRUE(fs::is_directory(nested));
  for (std::string p : {tmp / "a", tmp / "a/b", nested}) {
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec)
        << p;
  }
  {
    CaptureScope cap;
    // A second call for the same folder succeeds and only logs that it exists.
    EXPECT_TRUE(CreateDir(nested).IsNil());
    EXPECT_TRUE(cap.Has("main", Level::Info, "Directory: " + nested + " already exists"));
  }
  WriteFile(tmp / "file", "x");
  // Any path below a regular file fails, whether one level or several below it.
  EXPECT_FALSE(CreateDir(tmp / "file/sub").IsNil());
  EXPECT_FALSE(CreateDir(tmp / "file/sub/deeper").IsNil());
  umask(old);
}

TEST(ProcessCommaSeparatedValuesTest, Cases) {
  using V = std::vector<std::string>;
  // Items are split on commas and trimmed of surrounding whitespace, while inner blanks stay.
  // Empty items are kept, and an empty input gives one empty item, not an empty list.
  EXPECT_EQ(ProcessCommaSeparatedValues("a.pem , b.pem"), (V{"a.pem", "b.pem"}));
  EXPECT_EQ(ProcessCommaSeparatedValues(""), (V{""}));
  EXPECT_EQ(ProcessCommaSeparatedValues("a,,b"), (V{"a", "", "b"}));
  EXPECT_EQ(ProcessCommaSeparatedValues("a.pem,"), (V{"a.pem", ""}));
  EXPECT_EQ(ProcessCommaSeparatedValues("\t/etc/ca x.pem\n"), (V{"/etc/ca x.pem"}));
}

TEST(ExtractJSONFromStringTest, Cases) {
  // The result runs from the first { to the last }, so the text between two objects is kept, as
  // the second case shows. A password prompt and warnings outside the braces are dropped.
  auto one = ExtractJSONFromString("[sudo] password for ops:\n{\n  \"status\": \"ok\"\n}\nWARNING: x\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, "{\n  \"status\": \"ok\"\n}");
  auto two = ExtractJSONFromString("pre {\"a\":1} mid {\"b\":{\"c\":2}} post");
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, "{\"a\":1} mid {\"b\":{\"c\":2}}");
  // No brace at all, a } that only comes before a {, or a { with no later } all give the same
  // error.
  for (std::string none : {"no braces here", "", "} before {", "{ only open"}) {
    auto got = ExtractJSONFromString(none);
    ASSERT_FALSE(got) << none;
    EXPECT_EQ(got.error().Message(), "no JSON data found in the command output");
  }
}

}  // namespace
}  // namespace quarn::lib

namespace quarn::lib {
namespace {

TEST(SplitOptionWordsTest, OptionsSplitLikeAShellWithoutExpansion) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V words;
  } cases[] = {
      {"", {}},
      {"  --memory 2g  -e 'A=b c' ", {"--memory", "2g", "-e", "A=b c"}},
      {"-e \"A=b \\\"c\\\" $HOME\" -e B=x\\ y", {"-e", "A=b \"c\" $HOME", "-e", "B=x y"}},
      {"-e ''", {"-e", ""}},
      {"--env=A=1\t--cpus 2", {"--env=A=1", "--cpus", "2"}},
  };
  // Words split on blanks and tabs. Single quotes keep text literal, and double quotes allow
  // backslash escapes but leave $HOME unexpanded. Outside quotes a backslash escapes a blank, and
  // '' yields an empty word.
  for (const auto& c : cases) {
    Result<V> got = SplitOptionWords(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.words) << c.text;
  }
  // Shell syntax inside single quotes is kept as plain text.
  EXPECT_EQ(*SplitOptionWords("-e 'A=$(not run);|&'"), (V{"-e", "A=$(not run);|&"}));
  // Unquoted ;, |, &, > and < are refused, as are a line break, command substitution of either
  // kind outside single quotes, backslash-newline, parentheses, unclosed quotes and a trailing
  // backslash. Each gives an error instead of words.
  for (const char* hostile : {"--memory 2g; touch /tmp/x", "-e A=$(id)", "-e \"A=$(id)\"", "-e A=`id`",
                              "-e \"A=`id`\"", "a | b", "a && b", "a & b", "a > /etc/x", "a < x", "a\nrm x",
                              "a\\\nb", "(a)", "-e 'unclosed", "-e \"unclosed", "x\\"}) {
    Result<V> got = SplitOptionWords(hostile);
    EXPECT_FALSE(got.ok()) << hostile;
  }
  // Control characters anywhere, quoted or not, and a backslash and line break
  // that a shell would drop to join "$" and "(id)".
  const std::pair<std::string, std::string> controls[] = {
      {"-e \"A=$\\\n(id)\"", "a line break"},
      {"-e 'a\nb'", "a line break"},
      {"-e \"a\rb\"", "a line break"},
      {std::string("-e 'A=\0'", 8), "a control character"},
      {"-e A=\x1b[2J", "a control character"},
      {"-e \"A=\x07\"", "a control character"},
      {"-e 'A=\xc2\x9b'", "a control character"},
  };
  // Each of these fails with a message naming the kind of character, and a carriage return is
  // reported as a line break.
  for (const auto& [text, what] : controls) {
    Result<V> got = SplitOptionWords(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().Message(), what + " is not allowed in an option string: it may only hold options");
  }
}

TEST(HasControlCharacterTest, ControlsOfEverySetButTab) {
  // Bytes below 0x20 other than tab, DEL, two-byte C1 sequences and lone bytes from 0x80 to 0x9f
  // all count, as does a truncated multi-byte sequence.
  for (const std::string& text : {std::string("a\0b", 3), std::string("\n"), std::string("\x1b"),
                                  std::string("\x7f"), std::string("\xc2\x85"), std::string("\xc2\x9b"),
                                  std::string("\x85"), std::string("x\x9b"), std::string("\xe2\x82")})
    EXPECT_TRUE(HasControlCharacter(text)) << ::testing::PrintToString(text);
  // Tab and complete multi-byte characters outside the control ranges pass, and so do lone high
  // bytes above 0x9f, as in the last case.
  for (const std::string& text :
       {std::string(""), std::string("a\tb"), std::string("café ✓ €"), std::string("\xc2\xa0"),
        std::string("\xe2\x80\xa8"), std::string("\xf0\x9f\x98\x80"), std::string("\xe9t\xe9")})
    EXPECT_FALSE(HasControlCharacter(text)) << ::testing::PrintToString(text);
}

}  // namespace
}  // namespace quarn::lib

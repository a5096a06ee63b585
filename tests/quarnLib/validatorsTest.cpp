/*
 * Tests for the manifest validators: loopback and own-address detection, registry and archive
 * image paths, ports, timestamps, version strings and container log limits. Most tests walk a
 * table of inputs with expected results and print the input on failure. Log output is checked
 * through a CaptureScope that collects records from the "main" logger (user-facing errors) and the
 * "file" logger (debug detail). Tests that need files first redirect the install directory with
 * SetInstallDirForTest, so ImagesDir() points into a temporary folder. Tests that need the time
 * use a fixture whose fake clock is installed for the whole test.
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
#include "support/fileIo.h"
#include "support/runCommand.h"
#include "support/scopedEnv.h"
#include "support/tempDir.h"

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

// ---- Validators --------------------------------------------------------------------

TEST(IsLocalhostTest, NamesOfTheWorkstation) {
  // Both the value and ok() are checked, so an error result whose value_or default happens to
  // match still fails the test.
  for (std::string a : {"127.0.0.1", "localhost", "::ffff:127.0.0.1"}) {
    Result<bool> local = IsLocalhost(a);
    EXPECT_TRUE(local.value_or(false)) << a;
    EXPECT_TRUE(local.ok()) << a;
  }
  char name[256] = {};
  // The buffer is zero-filled and one byte is held back, so the name stays terminated even if
  // gethostname truncates it.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  Result<bool> byName = IsLocalhost(name);
  EXPECT_TRUE(byName.value_or(false));
  EXPECT_TRUE(byName.ok());

  // An address of one of the interfaces, other than the loopback one.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  std::string own;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
    if (std::string(buf) != "127.0.0.1") own = buf;
  }
  freeifaddrs(list);
  // On a machine with only the loopback interface, `own` stays empty and this check is skipped.
  if (!own.empty()) {
    Result<bool> local = IsLocalhost(own);
    EXPECT_TRUE(local.value_or(false)) << own;
    EXPECT_TRUE(local.ok());
  }
}

TEST(IsLocalhostTest, OtherMachines) {
  for (std::string a : {"192.0.2.1", "2001:db8::7", "127.0.0.2"}) {
    Result<bool> local = IsLocalhost(a);
    EXPECT_FALSE(local.value_or(true)) << a;
    EXPECT_TRUE(local.ok()) << a;
  }
  // A name that is neither an IP address nor this host's name is an error, not false, so a caller
  // can tell "not local" from "unreadable".
  Result<bool> local = IsLocalhost("not-this-host.invalid");
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.error().Message(), "invalid IP address: not-this-host.invalid");
  // Leading zeros do not make an IP address.
  Result<bool> z = IsLocalhost("127.000.000.001");
  ASSERT_FALSE(z.ok());
  EXPECT_EQ(z.error().Message(), "invalid IP address: 127.000.000.001");
}

// Accepted forms include an http or https prefix, a host with a port, and IPv4 or bracketed IPv6
// hosts; the comments on refused rows name the rule each one breaks.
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
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyRepoPath(c.in), c.want) << c.in;
  }
}

TEST(VerifyRepoPathTest, LogsTheReason) {
  {
    CaptureScope cap;
    EXPECT_FALSE(VerifyRepoPath("myregistry/ferrow:4.0"));
    EXPECT_TRUE(cap.Has("main", Level::Error,
                        "The value for image_name: 'myregistry/ferrow:4.0' is not a valid repo URL"));
    EXPECT_TRUE(cap.Has("file", Level::Debug, "Reason: invalid domain or ip: myregistry"));
  }
  {
    CaptureScope cap;
    EXPECT_FALSE(VerifyRepoPath("reg.example.com/ferrow@sha256:ab12"));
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
  // This must come before ImagesDir() is used, so the archive lands in the temporary install
  // folder.
  constants::SetInstallDirForTest(install.path());
  fs::create_directories(constants::ImagesDir());
  WriteFile(constants::ImagesDir() + "/ferrow.tar.gz", "x");
  TempDir other;
  WriteFile(other / "abs.tar.gz", "x");
  ScopedEnv imgDir("QUARN_TEST_IMG_DIR", other.path().c_str());
  // HOME is pointed at the same folder, so "~/abs.tar.gz" resolves to the file written above.
  ScopedEnv home("HOME", other.path().c_str());
  // A null value leaves the variable unset, so it expands to an empty string.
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
  // Relative archive names are looked up under ImagesDir(); $VAR, ${VAR} and a leading ~ are
  // expanded first. A name that does not look like an archive falls through to the registry-path
  // check.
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
    // The ~user form is not expanded and gives an expansion error rather than a not-found error.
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
    // Each "file" record with exactly two fields overwrites sawFields, so the last such record
    // must hold the name and isAbsolute pair.
    for (const auto& r : cap.Records()) {
      if (r.logger != "file" || r.entry.fields.size() != 2) continue;
      sawFields = r.entry.fields[0].name == "Imagename given:" && r.entry.fields[0].text == "ferrow.tar.gz" &&
                  r.entry.fields[1].name == "isAbsolute:" && r.entry.fields[1].text == "false";
    }
    EXPECT_TRUE(sawFields);
  }
  // Root ignores directory permissions, so the unsearchable-folder case only holds for other
  // users.
  if (getuid() != 0) {
    // A folder that cannot be searched: any error other than absence.
    TempDir locked;
    fs::create_directories(locked / "sub");
    // With mode 0 the folder cannot be searched, so looking up the file fails with a permission
    // error instead of "not found".
    chmod((locked / "sub").c_str(), 0);
    CaptureScope cap;
    EXPECT_FALSE(VerifyImagePath(locked / "sub/x.tar.gz"));
    EXPECT_TRUE(cap.Has("main", Level::Error, "Error while processing image_name"));
    // Restoring the mode lets TempDir remove the folder afterwards.
    chmod((locked / "sub").c_str(), 0755);
  }
}

TEST(ValidatePortTest, Cases) {
  // An empty value is accepted: the port field may be left out.
  for (std::string ok : {"", "1", "22", "65535"}) {
    EXPECT_TRUE(ValidatePort(ok, "ssh_port").IsNil()) << ok;
  }
  // Leading spaces, signs, hex prefixes and counts beyond any integer width are all refused, not
  // trimmed or wrapped.
  for (std::string bad : {"0", "65536", "80a", "-1", " 22", "99999999999999999999", "0x16"}) {
    EXPECT_FALSE(ValidatePort(bad, "ssh_port").IsNil()) << bad;
  }
  EXPECT_EQ(ValidatePort("80a", "proxy_port").Message(),
            "the proxy_port field contains an invalid value: 80a. The port must be a numeric value between 1 "
            "and 65535");
  // A value is echoed with its control, separator and direction characters escaped.
  EXPECT_EQ(ValidatePort("8\xe2\x80\xae"
                         "0\x1b\xe2\x80\xa8",
                         "api_port")
                .Message(),
            "the api_port field contains an invalid value: 8\\u202e0\\x1b\\u2028. The port must be a numeric "
            "value between 1 and 65535");
}

class ValidateTimeTest : public ::testing::Test {
 protected:
  // 2024-05-10T12:00:00.750Z
  FakeClock clock{std::chrono::sys_days{std::chrono::year{2024} / 5 / 10} + std::chrono::hours{12} +
                  std::chrono::milliseconds{750}};
  // Declared after `clock`, so it is destroyed first and the clock it installs outlives it.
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
  // Offsets are folded into UTC and fractions are dropped. For example, 23:30 at -01:30 becomes
  // 01:00 on the next day, and 00:30 on 1 March at +01:00 becomes 29 February in the leap year
  // 2024. Relative spans count back from 12:00:00.750, so -90m gives 10:30:00.750, printed as
  // 10:30:00Z.
  for (const auto& c : cases) {
    auto got = ValidateTime(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST_F(ValidateTimeTest, Refused) {
  const std::string rfcMessage =
      "timestamp must be RFC3339 UTC or a relative duration such as -30m, -2h, -2d, or -2w";
  // Refused inputs include a missing zone, a lowercase t or z, impossible dates (30 February, 29
  // February 2023), hour 24, second 60, a +24:00 offset, an uppercase unit, a missing minus sign
  // and the empty string.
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
    EXPECT_EQ(got.error().Message().rfind("parse relative timestamp: ", 0), 0u) << got.error().Message();
  }
  // 100000 days is 8.64e18 ns, just under that limit.
  EXPECT_TRUE(ValidateTime("-100000d"));  // about 274 years still fits
}

TEST(DecodeVersionTest, Cases) {
  auto v = DecodeVersion("4.0.0.1162");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (VersionNumbers{4, 0, 0, 1162}));
  // Each part is read as a signed integer, so explicit + and - signs are accepted.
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
      {"4.0.0.1\xe2\x81\xa6", "invalid build version: 1\\u2066"},
      {"4.0\xe2\x80\xa9.0", "invalid version format: 4.0\\u2029.0"},
      {"v4.0.0.1", "invalid major version: v4"},
      {"4.0..1", "invalid patch version: "},
      {"4.0.0.1162-dev", "invalid build version: 1162-dev"},
  };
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
  for (const auto& c : cases) {
    Error err = ValidateContainerLogging(c.size, c.files);
    EXPECT_EQ(err.Message(), c.want) << c.size << " / " << c.files;
  }
}

}  // namespace
}  // namespace quarn::lib

/*
 * Tests the line-by-line manifest pre-check CheckYamlSyntax and its helper CheckSpace, using
 * fixture files and generated temporary files. Every failing case expects one message naming the
 * first bad line (counted from 1), the problem and the fix. The set of section keys passed in
 * decides which keys must have no value on their line. The cases also cover the line-length limit,
 * open and read failures, file type and size refusal, control bytes, tabs in indentation and
 * escaping of non-text bytes.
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

// Fixtures are found next to this source file through __FILE__, so the lookup depends on the path
// the file was compiled from.
std::string FixturePath(const std::string& name) {
  return (fs::path(__FILE__).parent_path() / "fixtures" / name).string();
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
  // A line is split at its first colon, so a URL's scheme becomes the key. A document marker and
  // block-scalar text lines also count as lines missing a colon. A trailing \r is dropped from
  // values. Secret-looking keys are matched without regard to case, a leading "- " is kept in the
  // key, and colons after the first stay inside the hidden value.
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
  TempDir tmp;
  for (const auto& c : cases) {
    std::string path = tmp / "m.yml";
    WriteFile(path, c.content);
    // Only the message of the first error found is compared.
    EXPECT_EQ(CheckYamlSyntax(path, kFerrowSections).Message(), c.want) << c.content;
  }
  // A key that is not a section key may stand without a value; passing lines.
  for (std::string ok :
       {"global_base_dir:\n", "url: https://x.example.com:8443/a\n", "perf_tune: \"1\" # x:y\n",
        "   # indented: comment\n", "\n   \n\t\n", "a:\tb\n", "", "hosts:\r\n"}) {
    // These lines pass: a non-section key with no value, extra colons inside a value, a comment
    // after a value, comment-only and blank lines, a tab after the colon, an empty file and a
    // section key ending in CRLF.
    std::string path = tmp / "ok.yml";
    WriteFile(path, ok);
    EXPECT_TRUE(CheckYamlSyntax(path, kFerrowSections).IsNil()) << ok;
  }
}

TEST(CheckYamlSyntaxTest, SecretFixtureNotEchoed) {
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
  WriteFile(path, "a: " + std::string(65532, 'x'));  // last line without line feed
  EXPECT_TRUE(CheckYamlSyntax(path, kFerrowSections).IsNil());
  WriteFile(path, "a: " + std::string(65533, 'x') + "\n");
  EXPECT_EQ(CheckYamlSyntax(path, kFerrowSections).Message().rfind("error scanning file: ", 0), 0u);
  // An overlong line fails even after a valid line, and so does one with no final line feed.
  WriteFile(path, "ok: 1\n" + std::string(70000, 'y') + "\n");
  EXPECT_EQ(CheckYamlSyntax(path, kFerrowSections).Message().rfind("error scanning file: ", 0), 0u);
  WriteFile(path, "a: " + std::string(69997, 'x'));
  EXPECT_EQ(CheckYamlSyntax(path, kFerrowSections).Message().rfind("error scanning file: ", 0), 0u);
}

TEST(CheckYamlSyntaxTest, OpenErrors) {
  TempDir tmp;
  Error missing = CheckYamlSyntax(tmp / "absent.yml", kFerrowSections);
  EXPECT_EQ(
      missing.Message().rfind("failed to find deployment manifest. please ensure it exists. if using Quarn "
                              "for the first time, please consult quarn init --help. Error: ",
                              0),
      0u)
      << missing.Message();
  // The missing-file error keeps the underlying cause alongside the guidance text.
  EXPECT_FALSE(missing.Cause().IsNil());

  // A path that runs through a regular file fails while reading, not with the missing-file
  // guidance.
  Error notAFolder = CheckYamlSyntax(FixturePath("precheck_ok.yml") + "/x.yml", kFerrowSections);
  EXPECT_EQ(notAFolder.Message().rfind("failed to read deployment manifest: ", 0), 0u)
      << notAFolder.Message();

  // Anything but a regular file, and a file too large for a manifest, is refused unread.
  for (const std::string& path : {tmp.path(), std::string("/dev/zero")}) {
    Error e = CheckYamlSyntax(path, kFerrowSections);
    EXPECT_EQ(e.Message(), "failed to read deployment manifest: " + path + " is not a regular file");
  }
  const std::string big = tmp / "big.yml";
  WriteFile(big, "");
  // resize_file makes the file one byte over MaxManifestBytes without writing any data, which is
  // enough to trip the size check.
  std::filesystem::resize_file(big, MaxManifestBytes + 1);
  EXPECT_EQ(CheckYamlSyntax(big, kFerrowSections).Message(),
            "failed to read deployment manifest: " + big + " is larger than 4 MiB");
}

TEST(CheckYamlSyntaxTest, ControlBytesAndTabs) {
  // The NUL case gives an explicit length of 31, because building the string from a C literal
  // would stop at the NUL. A bare \r in the middle of a line counts as a control byte, unlike a
  // trailing \r in CRLF. A tab anywhere in the leading whitespace is refused. Valid multi-byte
  // text passes through unchanged, while invalid bytes appear as \xNN.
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
      // So are separators and direction controls, and C1 controls.
      {"k\xe2\x80\xae"
       "y:a\xe2\x80\xa8"
       "b\xe2\x81\xa6\xc2\x9b\n",
       "missing space before value: a\\u2028b\\u2066\\u009b for key: k\\u202ey at line 1. Please add a "
       "space"},
      {"hosts: x\xe2\x80\xa9\n",
       "unexpected value: x\\u2029 for key: hosts at line 1. Please remove the value"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    std::string path = tmp / "m.yml";
    WriteFile(path, c.content);
    // Quote makes the control bytes readable when a case fails.
    EXPECT_EQ(CheckYamlSyntax(path, kFerrowSections).Message(), c.want) << Quote(c.content);
  }
}

TEST(CheckSpaceTest, SectionKeysOfOtherManifests) {
  // This set makes java_heap_size a section key and leaves vantor out, so the same kind of line is
  // judged by whichever set is passed. The line number given is reported as it stands.
  const std::set<std::string> orvalt = {"orvalt_policy_engine", "hosts", "host_info", "java_heap_size"};
  EXPECT_EQ(CheckSpace("  java_heap_size: 2g", 4, orvalt).Message(),
            "unexpected value: 2g for key: java_heap_size at line 4. Please remove the value");
  EXPECT_TRUE(CheckSpace("  vantor: x", 4, orvalt).IsNil());
}

}  // namespace
}  // namespace quarn::lib

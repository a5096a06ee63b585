/*
 * Tests the URL helpers. IsURL classifies a string as a URL and separately as http or https, and
 * ParseURL splits a URL into scheme, user, host, path, query and fragment, decoding percent
 * escapes in the path and fragment. The cases pin down case folding of the scheme, bracketed IPv6
 * hosts, the port range and the inputs that must be refused.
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

// ---- URLs -------------------------------------------------------------------------

TEST(URLTest, IsURL) {
  // Each case gives the expected value of all three flags. IsHTTP and IsHTTPS are true only in
  // cases where IsURL is also true.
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
  // A scheme other than http or https still counts as a URL, and the scheme is matched in any
  // case. A host is required, so an empty authority or a path right after the slashes fails. A
  // non-numeric or out-of-range port, an unclosed bracket, a bad percent escape, a control byte
  // and a missing scheme also fail.
  for (const auto& c : cases) {
    URLCheck got = IsURL(c.in);
    EXPECT_EQ(got.IsURL, c.url) << c.in;
    EXPECT_EQ(got.IsHTTP, c.http) << c.in;
    EXPECT_EQ(got.IsHTTPS, c.https) << c.in;
  }
}

TEST(URLTest, ParseURLParts) {
  // The scheme comes back in lower case, and the user part keeps its inner colon. Host keeps the
  // brackets and the port, while Hostname drops both. The %20 and %21 escapes are decoded in the
  // path and the fragment, but the query stays raw.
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

  // A scheme not followed by slashes yields an opaque part and no host.
  auto opaque = ParseURL("mailto:ops@example.com");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->Scheme, "mailto");
  EXPECT_EQ(opaque->Opaque, "ops@example.com");
  EXPECT_EQ(opaque->Host, "");

  // Text with no scheme parses as a path alone.
  auto noScheme = ParseURL("/just/a/path");
  ASSERT_TRUE(noScheme);
  EXPECT_EQ(noScheme->Path, "/just/a/path");

  // A URL that ends at the port has an empty path, not "/".
  auto host = ParseURL("https://reg.example.com:5000");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->Hostname(), "reg.example.com");
  EXPECT_EQ(host->Path, "");

  EXPECT_FALSE(ParseURL("1a:b"));  // no scheme, colon in first segment
  // A malformed percent escape in the path makes parsing fail instead of passing the bytes
  // through.
  EXPECT_FALSE(ParseURL("http://x.com/%zz"));
}

}  // namespace
}  // namespace quarn::lib

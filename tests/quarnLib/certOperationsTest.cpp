/*
 * Tests the certificate helpers. They check and base64-encode CA certificate files under the certs
 * folder, turn `openssl x509 -text` output into CertInfo, parse and format dates, and give an
 * expiry status against a fake clock. ExecShowCertOnHost runs openssl inside a container through a
 * scripted fake client and prints one status block per certificate. The fixture makes real
 * certificates once per suite with the openssl command line and points the install folder at a
 * fresh temporary folder for each test. Small helpers decode base64 and split comma lists so
 * encoded output can be compared with the original PEM text.
 */
#include "quarnLib/certOperations.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"
#include "support/fileIo.h"
#include "support/runCommand.h"
#include "support/scopedEnv.h"
#include "support/tempDir.h"

namespace quarn::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using logging::Level;
using logging::testing::CaptureScope;

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

// The buffer allows 3 bytes per 4 characters plus slack. EVP_DecodeBlock counts "=" padding as
// zero bytes, so one byte is dropped per trailing "=": "QQ==" decodes to 3 bytes and is cut to 1.
// Bad input returns a marker string so a failed EXPECT_EQ shows it.
std::string decodeBase64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "<invalid base64>";
  size_t len = static_cast<size_t>(n);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --len;  // padding decodes as zero bytes
  out.resize(len);
  return out;
}

// Keeps empty pieces: "" gives one empty string, and "a," gives "a" and "".
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// Real certificates made once with the openssl command line: a CA and an end-entity
// certificate valid for 10 days.
class CertFixtures : public ::testing::Test {
 protected:
  // Runs once per suite. It builds a self-signed EC P-256 CA valid for 3650 days and a self-signed
  // end-entity certificate valid for 10 days with basicConstraints CA:FALSE. Both keys are
  // unencrypted because of -nodes.
  static void SetUpTestSuite() {
    // The suite owns this raw pointer; TearDownTestSuite deletes it and resets it to null.
    dir_ = new TempDir();
    std::string d = dir_->path();
    std::string base = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    int rc = std::system((base + "-keyout '" + d + "/ca.key' -out '" + d +
                          "/ca.pem' -days 3650 -subj '/O=Quarn Test/CN=Quarn Test CA' >/dev/null 2>&1")
                             .c_str());
    ASSERT_EQ(rc, 0);
    rc = std::system(
        (base + "-keyout '" + d + "/leaf.key' -out '" + d +
         "/leaf.pem' -days 10 -subj '/CN=leaf.quarn.test' -addext basicConstraints=critical,CA:FALSE "
         ">/dev/null 2>&1")
            .c_str());
    ASSERT_EQ(rc, 0);
    // The PEM texts are kept so that decoded output can be compared with them byte for byte.
    caPem_ = ReadFile(d + "/ca.pem");
    leafPem_ = ReadFile(d + "/leaf.pem");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Each test gets its own install folder, so CertsDir starts empty. SetInstallDirForTest must run
  // before CertsDir is read.
  void SetUp() override {
    install_ = std::make_unique<TempDir>();
    constants::SetInstallDirForTest(install_->path());
    fs::create_directories(constants::CertsDir());
  }

  // Writes a file into CertsDir and returns its full path.
  std::string certsFile(const std::string& name, const std::string& content) {
    std::string path = constants::CertsDir() + "/" + name;
    WriteFile(path, content);
    return path;
  }

  // Reads from the suite's certificate folder, not from the per-test certs folder.
  static std::string openSSLText(const std::string& file) {
    std::string cmd = "openssl x509 -text -noout -in '" + dir_->path() + "/" + file + "'";
    return testsupport::RunTestCommand(cmd);
  }

  static TempDir* dir_;
  static std::string caPem_;
  static std::string leafPem_;
  std::unique_ptr<TempDir> install_;
};
TempDir* CertFixtures::dir_ = nullptr;
std::string CertFixtures::caPem_;
std::string CertFixtures::leafPem_;

// ---- CA certificate files -------------------------------------------------------------

TEST_F(CertFixtures, TwoCertificatesWithACommentBetween) {
  // Windows line ends and indented lines: the blocks are sent in normalised form.
  std::string messy = caPem_;
  // Replaces each LF with CRLF. pos advances by 2 to step past the inserted pair, so the same LF
  // is not found again.
  for (size_t pos = 0; (pos = messy.find('\n', pos)) != std::string::npos; pos += 2)
    messy.replace(pos, 1, "\r\n");
  // Leading spaces before the first BEGIN line must be tolerated.
  messy.insert(0, "  ");
  // A comment line sits between the two blocks and must not end up in either certificate.
  std::string content = messy + "# the gateway's own CA\n" + leafPem_;
  certsFile("bundle.pem", content);

  CaptureScope cap;
  EXPECT_FALSE(ValidateCACertFile({"bundle.pem"}));
  EXPECT_TRUE(cap.Has("main", Level::Info, "\nValidating CA certificate files provided in manifest"));
  EXPECT_TRUE(cap.Has("main", Level::Info, "All CA certificate files validated successfully"));

  // The per-certificate encoder yields one base64 item per block, comma-separated, and each
  // decodes to the original PEM without CRs or indentation. The blob below encodes the file bytes
  // unchanged, CRs and comment included.
  Result<std::string> each = EncodeCertsFromMultipleFiles({"bundle.pem"});
  ASSERT_TRUE(each.ok()) << each.error().Message();
  std::vector<std::string> parts = split(*each, ',');
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(decodeBase64(parts[0]), caPem_);
  EXPECT_EQ(decodeBase64(parts[1]), leafPem_);

  Result<std::string> blob = EncodeCertsAsBlob({"bundle.pem"});
  ASSERT_TRUE(blob.ok()) << blob.error().Message();
  EXPECT_EQ(decodeBase64(*blob), content);
}

TEST_F(CertFixtures, BlobPutsOneLineFeedBetweenFiles) {
  // a.pem lacks its final line feed. The blob adds exactly one after it, adds none after b.pem and
  // c.pem because they already end in one, and the empty file contributes nothing.
  std::string noFinalLf = caPem_.substr(0, caPem_.size() - 1);
  certsFile("a.pem", noFinalLf);
  certsFile("b.pem", leafPem_);
  certsFile("c.pem", caPem_);
  certsFile("empty.pem", "");

  Result<std::string> blob = EncodeCertsAsBlob({"a.pem", "b.pem", "empty.pem", "c.pem"});
  ASSERT_TRUE(blob.ok()) << blob.error().Message();
  EXPECT_EQ(decodeBase64(*blob), noFinalLf + "\n" + leafPem_ + caPem_);

  // Names may be relative to CertsDir or full paths. The block from a.pem still decodes to caPem_
  // with its final line feed.
  Result<std::string> both = EncodeCertsFromMultipleFiles({"a.pem", constants::CertsDir() + "/b.pem"});
  ASSERT_TRUE(both.ok()) << both.error().Message();
  std::vector<std::string> parts = split(*both, ',');
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(decodeBase64(parts[0]), caPem_);
  EXPECT_EQ(decodeBase64(parts[1]), leafPem_);

  // A list of empty files is an error, not an empty blob.
  Result<std::string> none = EncodeCertsAsBlob({"empty.pem", "empty.pem"});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "no certificate content found in provided files");
}

// On an empty list the two encoders differ: the per-certificate one returns "", while the blob
// reports that no content was found. Validation only logs a debug skip.
TEST_F(CertFixtures, EmptyList) {
  CaptureScope cap;
  EXPECT_FALSE(ValidateCACertFile({}));
  EXPECT_TRUE(cap.Has("main", Level::Debug, "No ca_cert_file provided in manifest, skipping validation"));

  Result<std::string> each = EncodeCertsFromMultipleFiles({});
  ASSERT_TRUE(each.ok());
  EXPECT_EQ(*each, "");

  Result<std::string> blob = EncodeCertsAsBlob({});
  ASSERT_FALSE(blob.ok());
  EXPECT_EQ(blob.error().Message(), "no certificate content found in provided files");
}

TEST_F(CertFixtures, BadFiles) {
  const std::string certs = constants::CertsDir();
  // Dropping the BEGIN line makes an END marker come before any BEGIN.
  std::string body = leafPem_.substr(leafPem_.find('\n') + 1);  // without the BEGIN line
  certsFile("end-first.pem", body + leafPem_);
  certsFile("no-markers.pem", "just text\n");
  std::string lowerBegin = leafPem_;
  // 27 is the length of the upper-case BEGIN marker line. The lower-case marker replacing it is
  // not recognised, so the END that follows is unmatched.
  lowerBegin.replace(0, 27, "-----begin certificate-----");
  certsFile("lower.pem", lowerBegin);
  // A 65537-character line fails with "line too long" while 65536 passes, so the reader's line
  // limit lies between the two.
  certsFile("long-line.pem", leafPem_ + std::string(65537, 'x') + "\n");
  certsFile("long-ok.pem", leafPem_ + std::string(65536, 'x') + "\n");

  struct Case {
    std::string name;
    std::string want;  // "" = passes
  } cases[] = {
      {"end-first.pem", "validation failed for certificate file " + certs +
                            "/end-first.pem: found END CERTIFICATE without a matching BEGIN CERTIFICATE"},
      {"no-markers.pem", "validation failed for certificate file " + certs +
                             "/no-markers.pem: no valid PEM certificates found in file"},
      {"lower.pem", "validation failed for certificate file " + certs +
                        "/lower.pem: found END CERTIFICATE without a matching BEGIN CERTIFICATE"},
      {"long-line.pem", "validation failed for certificate file " + certs +
                            "/long-line.pem: error reading file: line too long"},
      {"long-ok.pem", ""},
      {"gw-ca.pem", "certificate file does not exist: " + certs + "/gw-ca.pem"},
      // An empty name (a trailing comma) is the certs folder itself: not a file to read.
      {"", "validation failed for certificate file " + certs + ": unable to open file: " + certs +
               " is not a regular file"},
      {"~other/ca.pem", "error expanding path ~other/ca.pem: cannot expand user-specific home dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case validates long-ok.pem first and then the case's file. A pass means both passed,
    // and an error names the failing file by its full path under CertsDir.
    Error err = ValidateCACertFile({"long-ok.pem", c.name});
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), c.want);
    }
  }

  // The per-certificate encoder prefixes its errors with "error processing file". For the folder
  // name, only the prefix of the blob error is pinned down, not the rest of the text.
  Result<std::string> each = EncodeCertsFromMultipleFiles({"end-first.pem"});
  ASSERT_FALSE(each.ok());
  EXPECT_EQ(each.error().Message(),
            "error processing file " + certs +
                "/end-first.pem: found END CERTIFICATE without a matching BEGIN CERTIFICATE");
  Result<std::string> blob = EncodeCertsAsBlob({"gw-ca.pem"});
  ASSERT_FALSE(blob.ok());
  EXPECT_EQ(blob.error().Message(), "certificate file does not exist: " + certs + "/gw-ca.pem");
  blob = EncodeCertsAsBlob({""});
  ASSERT_FALSE(blob.ok());
  EXPECT_EQ(blob.error().Message().rfind("error reading file " + certs + ": ", 0), 0u)
      << blob.error().Message();
}

TEST_F(CertFixtures, HomeFolderNames) {
  TempDir home;
  ScopedEnv env("HOME", home.path());
  // TempDir's operator/ joins a name onto its path.
  WriteFile(home / "mine.pem", caPem_);
  // Both "~/" and "~\" are expanded against HOME, so the test sets HOME to a temporary folder.
  for (const std::string name : {"~/mine.pem", "~\\mine.pem"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ValidateCACertFile({name}));
    Result<std::string> each = EncodeCertsFromMultipleFiles({name});
    ASSERT_TRUE(each.ok()) << each.error().Message();
    EXPECT_EQ(decodeBase64(*each), caPem_);
  }
  // A bare "~" expands to the home folder itself, which is not a regular file.
  Error err = ValidateCACertFile({"~"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "validation failed for certificate file " + home.path() +
                               ": unable to open file: " + home.path() + " is not a regular file");
}

TEST(ValidatePemCertFile, MissingFile) {
  // The missing-file text carries the open error. EncodeCertsFromPemFile reports exactly the same
  // message.
  Error err = ValidatePemCertFile("/nonexistent/quarn/ca.pem");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unable to open file: open /nonexistent/quarn/ca.pem: no such file or directory");
  Result<std::vector<std::string>> blocks = EncodeCertsFromPemFile("/nonexistent/quarn/ca.pem");
  ASSERT_FALSE(blocks.ok());
  EXPECT_EQ(blocks.error().Message(), err.Message());
}

// ---- openssl output --------------------------------------------------------------------------

TEST_F(CertFixtures, ParsesRealOpenSSLOutput) {
  // NotBefore is stamped when openssl runs in SetUpTestSuite. It must fall within two minutes
  // either side of now, floored to whole seconds, which leaves room for slow setup and
  // second-resolution dates.
  auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 120s;
  // The name and file are passed through unchanged. Purpose depends on the file name: ca.pem here,
  // other.crt with an empty purpose below, and vpn.crt in the next test.
  CertInfo ca = ParseOpenSSLOutput(openSSLText("ca.pem"), "Device CA Certificate (ca.pem)", "ca.pem");
  EXPECT_EQ(ca.Name, "Device CA Certificate (ca.pem)");
  EXPECT_EQ(ca.File, "ca.pem");
  EXPECT_EQ(ca.Type, "Certificate Authority");
  EXPECT_EQ(ca.Purpose, "Verify device client certificates");
  EXPECT_EQ(ca.SubjectCN, "Quarn Test CA");
  EXPECT_EQ(ca.IssuerCN, "Quarn Test CA");
  ASSERT_TRUE(ca.NotBefore && ca.NotAfter);
  EXPECT_GE(*ca.NotBefore, before);
  EXPECT_LE(*ca.NotBefore, before + 240s);
  // The validity span is exactly the -days argument given to openssl.
  EXPECT_EQ(*ca.NotAfter - *ca.NotBefore, std::chrono::days(3650));

  CertInfo leaf = ParseOpenSSLOutput(openSSLText("leaf.pem"), "x (other.crt)", "other.crt");
  EXPECT_EQ(leaf.Type, "End-Entity Certificate");
  EXPECT_EQ(leaf.Purpose, "");
  EXPECT_EQ(leaf.SubjectCN, "leaf.quarn.test");
  ASSERT_TRUE(leaf.NotBefore && leaf.NotAfter);
  EXPECT_EQ(*leaf.NotAfter - *leaf.NotBefore, std::chrono::days(10));
}

TEST(ParseOpenSSLOutput, UnreadableAndRepeatedFields) {
  CaptureScope cap;
  // Later lines overwrite earlier ones: the second Subject wins, and "Not After : soon" clears the
  // readable date before it. Both "Not After:" and "Not After :" are recognised, and the Issuer
  // has no CN, so IssuerCN stays empty.
  CertInfo info = ParseOpenSSLOutput(
      "  Issuer: O = A\n  Not Before: yesterday\n  Not After: Mar  5 14:03:09 2026 GMT\n"
      "  Not After : soon\n  Subject: O=x, CN = first\n  Subject: CN = second, O = y\n",
      "n", "vpn.crt");
  EXPECT_EQ(info.IssuerCN, "");
  EXPECT_EQ(info.SubjectCN, "second");
  EXPECT_FALSE(info.NotBefore);
  EXPECT_FALSE(info.NotAfter);  // the later, unreadable line wins
  EXPECT_EQ(info.Purpose, "Server certificate of ferrow gateway");
  int warnings = 0;
  for (const auto& r : cap.Records()) {
    if (r.logger == "file" && r.entry.level == Level::Warn && r.entry.message == "failed to parse date")
      ++warnings;
  }
  // One warning each for "yesterday" and "soon".
  EXPECT_EQ(warnings, 2);
}

// The CN key is matched regardless of case, entries may be separated by "," or "/", and the value
// is trimmed of surrounding spaces.
TEST(ParseSubjectCN, Forms) {
  struct Case {
    std::string line, want;
  } cases[] = {
      {"Subject: C = US, O = Morvane, CN = vpn.example.com", "vpn.example.com"},
      {"Issuer: CN=Root CA/O=Example", "Root CA"},
      {"Subject: cn =  spaced name  , O = x", "spaced name"},
      {"Subject: O = No Common Name", ""},
      {"Subject:", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSubjectCN(c.line), c.want) << c.line;
}

// Accepts the openssl form with a one- or two-space day, tolerates outer spaces, and also accepts
// RFC 3339 with Z. It rejects impossible dates, hour 24, missing seconds, an unknown month, a zone
// other than GMT, a three-digit day, and empty text. FormatDate always pads the day to two digits.
TEST(ParseOpenSSLDate, FormsAndFormatting) {
  using std::chrono::sys_days;
  using namespace std::chrono;
  CertTime mar5 = CertTime{sys_days{2026y / March / 5}} + 14h + 3min + 9s;
  struct Case {
    std::string text;
    std::optional<CertTime> want;
  } cases[] = {
      {"Mar  5 14:03:09 2026 GMT", mar5},
      {"  Mar 05 14:03:09 2026 GMT ", mar5},
      {"Mar 5 14:03:09 2026 GMT", mar5},
      {"2026-03-05T14:03:09Z", mar5},
      {"Dec 31 23:59:59 9999 GMT", CertTime{sys_days{9999y / December / 31}} + 23h + 59min + 59s},
      {"Feb 29 00:00:00 2024 GMT", CertTime{sys_days{2024y / February / 29}}},
      {"Feb 29 00:00:00 2025 GMT", std::nullopt},
      {"Mar  5 24:03:09 2026 GMT", std::nullopt},
      {"Mar  5 14:03 2026 GMT", std::nullopt},
      {"Foo  5 14:03:09 2026 GMT", std::nullopt},
      {"Mar  5 14:03:09 2026 UTC", std::nullopt},
      {"Mar 123 14:03:09 2026 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<CertTime> t = ParseOpenSSLDate(c.text);
    ASSERT_EQ(t.ok(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(*t, *c.want);
    }
  }
  EXPECT_EQ(FormatDate(mar5), "Mar 05 14:03:09 2026 GMT");
  EXPECT_EQ(FormatDate(CertTime{sys_days{1999y / November / 30}}), "Nov 30 00:00:00 1999 GMT");
  EXPECT_EQ(FormatDate(std::nullopt), "Unknown");
}

// Remaining days are floored. Under 30 days, or less than a day past expiry, shows "Expiring
// Soon"; more than a day past shows EXPIRED with floored days. Anything above 7000 days shows
// "7000+".
TEST(FormatCertStatus, Boundaries) {
  // "now" has a fraction of a second, as a real clock has.
  auto now = std::chrono::system_clock::time_point{std::chrono::sys_days{std::chrono::year{2026} / 3 / 5}} +
             10h + 250ms;
  FakeClock clock(now);
  ScopedClock scoped(&clock);
  auto at = [&](std::chrono::system_clock::duration fromNow) {
    // Certificate times are whole seconds, so at() floors. at(-5h), for instance, lies 5 hours and
    // 250 ms before now.
    return std::optional<CertTime>(std::chrono::floor<std::chrono::seconds>(now + fromNow));
  };
  struct Case {
    std::string name;
    std::optional<CertTime> notAfter;
    std::string want;
  } cases[] = {
      {"expired five hours ago", at(-5h), "Expiring Soon (0 days remaining)"},
      {"expired 30 hours ago", at(-30h), "EXPIRED (1 days ago)"},
      {"expired a year ago", at(-24h * 365), "EXPIRED (365 days ago)"},
      {"29.9 days left", at(std::chrono::duration_cast<std::chrono::seconds>(24h * 29.9)),
       "Expiring Soon (29 days remaining)"},
      {"30 days left", at(24h * 30 + 1s), "Valid (30 days remaining)"},
      {"exactly 7000 days",
       std::optional<CertTime>(
           CertTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + std::chrono::days{7000}} + 10h),
       "Valid (6999 days remaining)"},
      {"7000 days and a second", at(24h * 7000 + 1s), "Valid (7000 days remaining)"},
      {"7001 days", at(24h * 7001 + 1s), "Valid (7000+ days remaining)"},
      {"twenty years", at(24h * 365 * 20), "Valid (7000+ days remaining)"},
      {"year 9999", CertTime{std::chrono::sys_days{std::chrono::year{9999} / 12 / 31}},
       "Valid (7000+ days remaining)"},
      {"unknown", std::nullopt, "Unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatCertStatus(c.notAfter), c.want) << c.name;

  // On a clock without a fraction, exactly 7000 days is still "7000 days".
  FakeClock whole(std::chrono::floor<std::chrono::seconds>(now));
  ScopedClock scopedWhole(&whole);
  // Here the clock has no fraction, so exactly 7000 days remain and the floor gives 7000, not
  // 6999.
  EXPECT_EQ(FormatCertStatus(at(24h * 7000)), "Valid (7000 days remaining)");
}

// ---- show cert ---------------------------------------------------------------------------

const char* kVpnCertText =
    "Certificate:\n"
    "    Data:\n"
    "        Issuer: C = US, O = Morvane, CN = Morvane Device CA\n"
    "        Validity\n"
    "            Not Before: Mar  5 14:03:09 2026 GMT\n"
    "            Not After : Mar 15 14:03:09 2026 GMT\n"
    "        Subject: CN = vpn.quarn.test\n"
    "        X509v3 extensions:\n"
    "            X509v3 Basic Constraints: critical\n"
    "                CA:FALSE\n";

// Only the address and role are set; the fake client needs no credentials.
ContainerHost certHost(const std::string& role) {
  ContainerHost h;
  h.Address = "10.0.0.5";
  h.ServerRole = role;
  return h;
}

// Builds the expected command: the docker prefix, which is sudo docker by default, runs openssl
// inside the container on a file in the fixed certificate folder.
std::string certCmd(const std::string& file, const std::string& prefix = "sudo docker") {
  return prefix + " exec -i vpnserver openssl x509 -text -noout -in /opt/morvane/ferrow/vpnd/" + file;
}

TEST(ExecShowCertOnHost, ListsEachCertificate) {
  // Now is 10 Mar 2026. vpn.crt ends on 15 Mar at 14:03:09, which leaves 5 days and 14 hours,
  // shown as 5 days. ca.pem ends on 10 Mar 2036, which is 3650 days plus the leap days of 2028,
  // 2032 and 2036, giving 3653.
  FakeClock clock(std::chrono::sys_days{std::chrono::year{2026} / 3 / 10});
  ScopedClock scoped(&clock);
  auto script = std::make_shared<FakeClientScript>();
  script->On("vpn.crt", kVpnCertText);
  script->On("ca.pem", "Subject: CN = CA\nCA:TRUE\nNot After : Mar 10 00:00:00 2036 GMT\n");
  // A failing run whose output says the file cannot be opened is shown as "Not found in
  // container". A failure with other output is shown as "Error fetching certificate", and the
  // listing continues either way.
  script->On("kessit.crt",
             "Could not open file or uri for loading certificate from /opt/morvane/ferrow/vpnd/kessit.crt\n"
             "error:80000002:system library::No such file or directory\n",
             NewError("exit status 1"));
  script->On("cascade.crt", "garbage", NewError("exit status 1"));
  ScopedClientFactory factory(FakeClientFactory(script));
  std::ostringstream out;
  console::ScopedStreams streams(nullptr, &out);

  // This call queries four files in a fixed order over one connection. That connection is opened
  // in quiet SSH mode and closed again before returning.
  EXPECT_FALSE(ExecShowCertOnHost("vpnserver", true, certHost("2")));

  EXPECT_EQ(out.str(),
            "\n=== VPN Server Certificates Status ===\n"
            "  Server SSL Cert (vpn.crt):\n"
            "     Type: End-Entity Certificate\n"
            "     Purpose: Server certificate of ferrow gateway\n"
            "     Subject CN: vpn.quarn.test\n"
            "     Issuer CN: Morvane Device CA\n"
            "     Valid: Mar 05 14:03:09 2026 GMT → Mar 15 14:03:09 2026 GMT\n"
            "     Status: Expiring Soon (5 days remaining)\n"
            "\n"
            "  Device CA Certificate (ca.pem):\n"
            "     Type: Certificate Authority\n"
            "     Purpose: Verify device client certificates\n"
            "     Subject CN: CA\n"
            "     Issuer CN: \n"
            "     Valid: Unknown → Mar 10 00:00:00 2036 GMT\n"
            "     Status: Valid (3653 days remaining)\n"
            "\n"
            "  API/Kessit Cert (kessit.crt): Not found in container\n"
            "\n"
            "  Zovidez Cert (cascade.crt): Error fetching certificate\n"
            "\n");
  EXPECT_EQ(script->Commands(), (std::vector<std::string>{certCmd("vpn.crt"), certCmd("ca.pem"),
                                                          certCmd("kessit.crt"), certCmd("cascade.crt")}));
  ASSERT_EQ(script->ConnectedHosts().size(), 1u);
  EXPECT_TRUE(script->ConnectedHosts()[0].SSHQuietMode);
  EXPECT_EQ(script->OpenClients(), 0);
}

TEST(ExecShowCertOnHost, ContainerMissingEndsTheListing) {
  // Each of these outputs, including empty output, counts as the container being absent. One line
  // is printed, and no further file is queried after the first command.
  for (const std::string output : {"Error: No such container: vpnserver\n", "",
                                   "Error response from daemon: container abc is not running\n"}) {
    SCOPED_TRACE(output);
    auto script = std::make_shared<FakeClientScript>();
    script->On("openssl", output, NewError("exit status 1"));
    ScopedClientFactory factory(FakeClientFactory(script));
    std::ostringstream out;
    console::ScopedStreams streams(nullptr, &out);

    EXPECT_FALSE(ExecShowCertOnHost("vpnserver", false, certHost("2")));

    EXPECT_EQ(out.str(),
              "\n=== VPN Server Certificates Status ===\n"
              "  Ferrow container is not deployed or not running on 10.0.0.5\n");
    EXPECT_EQ(script->Commands().size(), 1u);
  }
}

// Docker daemon failures are not fatal. Each queried file logs the hint as an error and an openssl
// warning to the file logger, and the listing moves on.
TEST(ExecShowCertOnHost, DockerDaemonProblemsAreLoggedAndTheListingGoesOn) {
  struct Case {
    std::string output;
    std::string message;
  } cases[] = {
      {"Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?",
       "Check if docker is installed and running on the remote host"},
      {"permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock",
       "Please ensure the Linux user is added to the docker group or has sufficient permissions to access "
       "the "
       "Docker daemon socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    auto script = std::make_shared<FakeClientScript>();
    script->On("openssl", c.output, NewError("exit status 1"));
    ScopedClientFactory factory(FakeClientFactory(script));
    std::ostringstream out;
    console::ScopedStreams streams(nullptr, &out);
    CaptureScope cap;
    ContainerHost host = certHost("1");
    // With NoSudo set, the commands start with plain docker instead of sudo docker.
    host.Permissions.Docker.NoSudo = true;

    EXPECT_FALSE(ExecShowCertOnHost("vpnserver", false, host));

    // Nothing is printed for a failed file except the blank line that follows each entry.
    EXPECT_EQ(out.str(), "\n=== VPN Server Certificates Status ===\n\n\n\n");
    EXPECT_EQ(script->Commands(),
              (std::vector<std::string>{certCmd("vpn.crt", "docker"), certCmd("ca.pem", "docker"),
                                        certCmd("kessit.crt", "docker")}));
    int errors = 0, warnings = 0;
    for (const auto& r : cap.Records()) {
      if (r.logger == "main" && r.entry.level == Level::Error && r.entry.message == c.message) ++errors;
      if (r.logger == "file" && r.entry.level == Level::Warn && r.entry.message == "openssl command failed")
        ++warnings;
    }
    EXPECT_EQ(errors, 3);
    EXPECT_EQ(warnings, 3);
  }
}

// A failed connection returns the dial error itself and prints a single line before any header.
TEST(ExecShowCertOnHost, ConnectionFailure) {
  auto script = std::make_shared<FakeClientScript>();
  Error refused = NewError("dial tcp 10.0.0.5:22: connect: connection refused");
  script->FailConnect("10.0.0.5", refused);
  ScopedClientFactory factory(FakeClientFactory(script));
  std::ostringstream out;
  console::ScopedStreams streams(nullptr, &out);

  EXPECT_EQ(ExecShowCertOnHost("vpnserver", false, certHost("0")), refused);
  EXPECT_EQ(out.str(), "Error while connecting to 10.0.0.5\n");
}

// A container name and file name containing spaces are single-quoted in the command, and a parsed
// certificate returns CertShown.
TEST(FetchAndPrintCert, QuotesTheContainerAndPath) {
  auto script = std::make_shared<FakeClientScript>();
  script->On("openssl", kVpnCertText);
  FakeClient client(certHost("0"), script);
  std::ostringstream out;
  console::ScopedStreams streams(nullptr, &out);

  EXPECT_EQ(FetchAndPrintCert(client, "docker", "odd name", "Label", "a b.crt"), CertShown);
  EXPECT_EQ(script->Commands(),
            std::vector<std::string>{"docker exec -i 'odd name' openssl x509 -text -noout -in "
                                     "'/opt/morvane/ferrow/vpnd/a b.crt'"});
  // rfind from position 0 checks only that the output starts with this text.
  EXPECT_EQ(out.str().rfind("  Label (a b.crt):\n     Type: End-Entity Certificate\n     Purpose: \n", 0),
            0u);
}

TEST(PrintCertInfo, UnreadableDatesShowUnknown) {
  std::ostringstream out;
  console::ScopedStreams streams(nullptr, &out);
  // Neither date is readable, so the validity line shows Unknown twice and the status is Unknown.
  PrintCertInfo(ParseOpenSSLOutput("Not Before: never\nNot After : later\n", "L (f)", "f"));
  EXPECT_EQ(
      out.str(),
      "  L (f):\n     Type: End-Entity Certificate\n     Purpose: \n     Subject CN: \n     Issuer CN: \n"
      "     Valid: Unknown → Unknown\n     Status: Unknown\n");
}

}  // namespace
}  // namespace quarn::lib

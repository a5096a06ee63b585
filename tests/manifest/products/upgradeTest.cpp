// The read-time version gate and init --update of the product manifests, run for
// every product: version cases, backups, the upgrade header, failed writes and,
// where a product has one, the conversion of the 3.0 layout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "common/clock.h"
#include "common/timefmt.h"
#include "constants/constants.h"
#include "manifest/products/productCases.h"
#include "support/scopedTz.h"

namespace quarn::manifest {
namespace {

using logging::Level;
using testing::LogHas;
using testing::Replace;
using testing::ScratchDir;

// Typed fixture run once per product case. Each test gets fresh product state, a scratch folder, a
// UTC zone and a fixed clock, so backup names built from the current time are the same on every
// run and every host.
template <class P>
class ProductVersions : public ::testing::Test {
 protected:
  void SetUp() override { P::Reset(); }
  void TearDown() override { P::Reset(); }
  testsupport::ScopedTZ utc_{"UTC"};  // the fixed second is 2026-12-14 13:05:09 UTC
  std::string WithVersion(const std::string& version) {
    // Swaps the valid text's quoted current-version line for the given one, written as is. Pass
    // the quotes inside the string to get a quoted value, as the cases do for "4.0.0.1162"; every
    // product's valid text must hold that exact line.
    return Replace(P::Valid(dir_), "version: \"4.0.0.1162\"", "version: " + version);
  }
  std::string ManifestPath() const { return dir_.File(P::FileName); }
  ScratchDir dir_;
  // clock_ is declared before scopedClock_, so it is built first and destroyed last, and the
  // scoped override never points at a destroyed clock.
  FakeClock clock_{std::chrono::system_clock::from_time_t(1797253509)};  // a fixed second
  ScopedClock scopedClock_{&clock_};
};

using Products =
    ::testing::Types<testing::DovrelCase, testing::OrvaltCase, testing::SarnexCase, testing::PelmarCase>;
// Every TYPED_TEST of ProductVersions runs once for each of the four product cases.
TYPED_TEST_SUITE(ProductVersions, Products);

// The products that convert a 3.0 layout.
template <class P>
class ProductLayouts : public ProductVersions<P> {};
using ProductsWith30 = ::testing::Types<testing::OrvaltCase, testing::SarnexCase, testing::PelmarCase>;
// Dovrel is not in this list; the tests below still guard on P::Has30 with if constexpr.
TYPED_TEST_SUITE(ProductLayouts, ProductsWith30);

// The backup of each product's manifest at the fixed second, written out.
std::string LiteralBackupName(const std::string& fileName) {
  // The stamps are written out literally instead of being built with the formatting code, so a
  // change in the stamp format or in the time-zone handling shows up as a failure. at throws
  // std::out_of_range for a file name not listed.
  static const std::map<std::string, std::string> names = {
      {"dovrel_manifest.yml", "dovrel_manifest.yml.bak_2026-12-14_13-05-09"},
      {"orvalt_manifest.yml", "orvalt_manifest.yml.bak_2026-12-14_13-05-09"},
      {"sx_manifest.yml", "sx_manifest.yml.bak_2026-12-14_13-05-09"},
      {"pelmar_manifest.yml", "pelmar_manifest.yml.bak_2026-12-14_13-05-09"},
  };
  return names.at(fileName);
}

// A name without a .yml ending gains one before the .bak_ stamp (site.yaml gives
// site.yaml.yml.bak_...), while a doubled .yml ending keeps only one (a.yml.yml gives
// a.yml.bak_...).
TEST(BackupNames, EveryYmlLeavesTheNameBeforeTheSuffix) {
  EXPECT_EQ(family::BackupFileName("site.yaml", "2026-12-14_13-05-09"),
            "site.yaml.yml.bak_2026-12-14_13-05-09");
  EXPECT_EQ(family::BackupFileName("a.yml.yml", "2026-12-14_13-05-09"), "a.yml.bak_2026-12-14_13-05-09");
}

TYPED_TEST(ProductVersions, ReadTimeVersionCases) {
  using P = TypeParam;
  // Notice says which of three log messages, if any, a version should trigger. The three checks
  // below compare each flag both ways, so the expected message appears and the others do not.
  enum Notice { None, Outdated, Recent, NonRelease };
  struct Case {
    const char* version;
    bool outdated;
    Notice notice;
  };
  const Case cases[] = {
      {"\"4.0.0.1162\"", false, None}, {"3.0.0.50", P::Has30, P::Has30 ? Outdated : None},
      {"3.1.0.5", false, Recent},      {"4.0.1.2", false, Recent},
      {"4.10.0.1", false, None},       {"2.2.0.1", false, None},
      {"0.0.0.7", false, NonRelease},  {"4.0", false, NonRelease},
      {"3.0", false, NonRelease},      {"n.devel", false, NonRelease},
  };
  const std::string key = P::Key;
  for (const Case& c : cases) {
    logging::testing::CaptureScope logs;
    // IsUpgradeNeeded works on the document text, not a path, so a one-line document is enough.
    Result<bool> outdated = P::IsUpgradeNeeded(std::string("version: ") + c.version + "\n");
    ASSERT_TRUE(outdated.ok()) << c.version;
    EXPECT_EQ(*outdated, c.outdated) << c.version;
    const bool outdatedNotice =
        LogHas(logs, "main", Level::Info,
               " is outdated. Current Quarn version is 4.0.0.1162\nPlease update the manifest with the "
               "command: `quarn "
               "init -u` or `quarn " +
                   key + " init -u` . Refer to `quarn init -h` or `quarn " + key + " init -h` for details");
    const bool recentNotice =
        LogHas(logs, "main", Level::Info,
               " detected. Current Quarn version is 4.0.0.1162\nPlease run the command: `quarn init -u` or "
               "`quarn " +
                   key + " init -u` to update the manifest version") &&
        logs.Has("main", Level::Info, "Resuming command execution with the current manifest version");
    const bool nonRelease =
        logs.Has("main", Level::Debug,
                 "Non release manifest version detected. Please update the manifest if you see "
                 "any issues during command execution with: `quarn init -u` command ");
    EXPECT_EQ(outdatedNotice, c.notice == Outdated) << c.version;
    EXPECT_EQ(recentNotice, c.notice == Recent) << c.version;
    EXPECT_EQ(nonRelease, c.notice == NonRelease) << c.version;
  }
  // A document with no version key and one with an empty value fail with the same message.
  for (const char* missing : {"image_name: x\n", "version:\n"}) {
    Error err = P::IsUpgradeNeeded(missing).error();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "Manifest version empty or missing");
  }
}

TYPED_TEST(ProductVersions, ParseRefusesOnlyAnOutdatedManifest) {
  using P = TypeParam;
  for (const char* version : {"3.0.0.50", "3.1.0.5", "4.0", "2.5.0.0"}) {
    Result<typename P::Manifest> m = P::Parse(this->dir_.Write(P::FileName, this->WithVersion(version)));
    if (P::Has30 && std::string(version) == "3.0.0.50") {
      ASSERT_FALSE(m.ok());
      EXPECT_EQ(m.error().Message(), "Manifest version is not same as current version. Upgrade needed");
    } else {
      EXPECT_TRUE(m.ok()) << version << ": " << m.error().Message();
    }
  }
  // Through Parse, the missing-version message arrives behind a "failed to check for upgrade: "
  // prefix.
  Result<typename P::Manifest> none = P::Parse(this->dir_.Write(P::FileName, "image_name: x\n"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "failed to check for upgrade: Manifest version empty or missing");
}

// CheckForUpgrade(bytes, path, removeComments) rewrites the file to the program version behind a
// backup, refuses a non-release version, or leaves the file alone.
TYPED_TEST(ProductVersions, UpdateVersionCases) {
  using P = TypeParam;
  enum Effect { Rewritten, Refused, Untouched };
  struct Case {
    const char* version;  // as written in the file
    // The version the header is expected to name, without quotes; empty where nothing is
    // rewritten.
    const char* oldVersion;
    Effect effect;
  };
  const Case cases[] = {
      {"\"4.0.0.1162\"", "4.0.0.1162", Rewritten},
      {"3.1.0.5", "3.1.0.5", Rewritten},
      {"4.0.7.1", "4.0.7.1", Rewritten},
      {"n.devel-42", "n.devel-42", Rewritten},
      {"0.0.0.1", "", Refused},
      {"abc", "", Refused},
      {"4.0", "", Refused},
      {"2.5.0.0", "", Untouched},
      {"5.0.0.0", "", Untouched},
      {"4.10.0.1", "", Untouched},
  };
  const std::string backupName = LiteralBackupName(P::FileName);
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir.File(P::FileName);
    // WithVersion writes its key file into the fixture's folder, so this case's folder holds only
    // the manifest and, after a rewrite, its backup.
    const std::string original = this->WithVersion(c.version);
    dir.Write(P::FileName, original);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);  // a mode of the user's, kept by the rewrite
    Result<typename P::Manifest> r = P::CheckForUpgrade(original, path, false);
    switch (c.effect) {
      case Rewritten: {
        ASSERT_TRUE(r.ok()) << c.version << ": " << r.error().Message();
        EXPECT_EQ(r->Version, constants::ProgramVersion);
        EXPECT_EQ(testing::FilesIn(dir.path()), (std::vector<std::string>{P::FileName, backupName}))
            << c.version;
        EXPECT_EQ(testing::ReadFile(dir.File(backupName)), original);
        // The backup gets mode 0600 whatever the manifest's mode, while the rewritten manifest
        // keeps the 0640 set above.
        EXPECT_EQ(testing::ModeOf(dir.File(backupName)), 0600u);
        EXPECT_EQ(testing::ModeOf(path), 0640u);
        const std::string text = testing::ReadFile(path);
        EXPECT_EQ(
            text.rfind(std::string("# Automatically upgraded manifest file from version ") + c.oldVersion +
                           " to version 4.0.0.1162\n# Backup stored at: " + dir.File(backupName) + "\n",
                       0),
            0u)
            << text;
        EXPECT_NE(text.find("\nversion: \"4.0.0.1162\"\n"), std::string::npos);
        // State is reset before the rewritten file is read back, so the parse sees it as a fresh
        // run would.
        P::Reset();
        Result<typename P::Manifest> back = P::Parse(path);
        EXPECT_TRUE(back.ok()) << c.version << ": " << back.error().Message() << "\n" << text;
        break;
      }
      case Refused:
        ASSERT_FALSE(r.ok()) << c.version;
        EXPECT_EQ(r.error().Message(), "non-release manifest version detected. Upgrade is not supported");
        // A refused version falls through to the untouched checks: no backup and the original
        // bytes. r.ok() is false there, so the Version check applies only to untouched cases,
        // which return an empty record.
        [[fallthrough]];
      case Untouched:
        if (r.ok()) {
          EXPECT_EQ(r->Version, "") << c.version;
        }
        EXPECT_EQ(testing::FilesIn(dir.path()), (std::vector<std::string>{P::FileName})) << c.version;
        EXPECT_EQ(testing::ReadFile(path), original);
        break;
    }
  }
}

// Even at the current version, CheckForUpgrade rewrites the file, keeping or dropping the
// template's comments as asked and logging which it did; "# SSH" stands for the template comments.
TYPED_TEST(ProductVersions, CommentsAreRewrittenOrRemoved) {
  using P = TypeParam;
  const std::string path = this->ManifestPath();
  for (bool remove : {false, true}) {
    logging::testing::CaptureScope logs;
    this->dir_.Write(P::FileName, this->WithVersion("\"4.0.0.1162\""));
    const std::string bytes = testing::ReadFile(path);
    ASSERT_TRUE(P::CheckForUpgrade(bytes, path, remove).ok());
    EXPECT_TRUE(LogHas(
        logs, "main", Level::Info,
        remove ? "Removing comments from the manifest file" : "Updating comments in the manifest file"));
    const std::string text = testing::ReadFile(path);
    // Without comments only the header, the version comment and placeholders start with "#".
    EXPECT_EQ(text.find("# SSH") == std::string::npos, remove) << text;
  }
}

// Two rewrites in the same fixed second would want the same backup name. The second backup gets a
// .1 suffix instead, and the first keeps the original document.
TYPED_TEST(ProductVersions, BackupsAreNeverOverwritten) {
  using P = TypeParam;
  const std::string path = this->ManifestPath();
  const std::string first = this->WithVersion("3.1.0.5");
  this->dir_.Write(P::FileName, first);
  ASSERT_TRUE(P::CheckForUpgrade(first, path, true).ok());
  const std::string second = testing::ReadFile(path);
  ASSERT_TRUE(P::CheckForUpgrade(second, path, true).ok());  // the same second
  const std::string backup = this->dir_.File(LiteralBackupName(P::FileName));
  EXPECT_EQ(testing::ReadFile(backup), first);
  EXPECT_EQ(testing::ReadFile(backup + ".1"), second);
  EXPECT_EQ(testing::ModeOf(backup + ".1"), 0600u);
}

// The writer seam makes the final write fail with EACCES. The message shows the chain of wrappers,
// and the manifest must keep its bytes.
TYPED_TEST(ProductVersions, AFailedWriteLeavesTheManifestInPlace) {
  using P = TypeParam;
  const std::string path = this->ManifestPath();
  const std::string original = this->WithVersion("3.1.0.5");
  this->dir_.Write(P::FileName, original);
  {
    testing::WriterSeam seam(
        [](const std::string& p, const std::string&) { return PathError("open", p, EACCES); });
    Result<typename P::Manifest> r = P::CheckForUpgrade(original, path, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(),
              "failed to update manifest version: failed to write updated manifest to file: open " + path +
                  ": permission denied");
  }
  EXPECT_EQ(testing::ReadFile(path), original);
  // The backup is already written when the write fails, so it remains beside the manifest and the
  // key file that WithVersion wrote.
  EXPECT_EQ(testing::FilesIn(this->dir_.path()).size(), 3u);  // manifest, key and backup

  if (geteuid() != 0) {  // a read-only manifest, for an unprivileged user
    ::chmod(path.c_str(), 0400);
    // With the seam's scope ended, the real writer is back and must fail on the 0400 mode; root
    // would write regardless, hence the geteuid check.
    Result<typename P::Manifest> r = P::CheckForUpgrade(original, path, false);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Message().find("failed to write updated manifest to file: "), std::string::npos);
    EXPECT_EQ(testing::ReadFile(path), original);
  }
}

// Without a version key, the error is returned bare, unlike Parse's wrapped form. A version that
// is a YAML sequence fails to decode and gets its own prefix.
TYPED_TEST(ProductVersions, UnreadableVersion) {
  using P = TypeParam;
  Result<typename P::Manifest> r = P::CheckForUpgrade("image_name: x\n", this->ManifestPath(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "Manifest version empty or missing");
  r = P::CheckForUpgrade("version: [1]\n", this->ManifestPath(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("failed to parse manifest version: ", 0), 0u);
}

// Drives the console prompt of a 3.0 upgrade through PromptAnswer. y and yes convert, n is a
// decline, any other word is invalid input, and no input at all ends in EOF; only the decline is
// marked with family::ErrUpgradeDeclined.
TYPED_TEST(ProductLayouts, ConversionAnswers) {
  using P = TypeParam;
  if constexpr (!P::Has30) {
    GTEST_SKIP() << "no 3.0 layout";
  } else {
    struct Case {
      const char* input;
      const char* error;  // "" converts
      bool declined;
    };
    const Case cases[] = {
        {"y\n", "", false},
        {"yes\n", "", false},
        {"n\n", "Please update the manifest to the latest version manually", true},
        {"maybe\n", "invalid input", false},
        {"", "EOF", false},
    };
    for (const Case& c : cases) {
      ScratchDir dir;
      // KEYPATH is replaced by a key file written into this case's folder, which is why a
      // converted folder holds three files and a refused one two.
      const std::string old = Replace(P::Old30(), "KEYPATH", dir.Write("id_rsa", "key"));
      const std::string path = dir.Write(P::FileName, old);
      logging::testing::CaptureScope logs;
      testing::PromptAnswer answer(c.input);
      Result<typename P::Manifest> r = P::CheckForUpgrade(old, path, false);
      EXPECT_NE(
          answer.Printed().find("Do you want to upgrade the manifest to the latest quarn version ? (y/n) : "),
          std::string::npos);
      EXPECT_TRUE(LogHas(logs, "main", Level::Info, "Warning: Manifest version 3.0.0.50 is outdated."));
      if (std::string(c.error).empty()) {
        ASSERT_TRUE(r.ok()) << c.input << r.error().Message();
        EXPECT_EQ(r->Version, constants::ProgramVersion);
        EXPECT_EQ(testing::FilesIn(dir.path()).size(), 3u);
        const std::string text = testing::ReadFile(path);
        EXPECT_EQ(
            text.rfind("# Automatically upgraded manifest file from version 3.0.0.50 to version 4.0.0.1162\n",
                       0),
            0u);
        // Default lines the converted file is expected to hold: the global and per-host working
        // folders, the container logging limits and no_sudo.
        for (const char* line :
             {"  global_base_dir: $HOME\n", "    max_size: \"10M\"\n", "    max_num_files: \"5\"\n",
              "      #host_base_dir: $HOME\n", "    no_sudo: false\n"})
          EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        // The 3.0 engine key is dropped, and no opt_param is written for the document Old30 gives.
        EXPECT_EQ(text.find("\nengine:"), std::string::npos) << text;
        EXPECT_EQ(text.find("opt_param"), std::string::npos) << text;
        EXPECT_TRUE(LogHas(logs, "main", Level::Info,
                           "Upgrading manifest from version 3.0.0.50 to version 4.0.0.1162"));
        P::Reset();
        Result<typename P::Manifest> back = P::Parse(path);
        EXPECT_TRUE(back.ok()) << back.error().Message() << "\n" << text;
      } else {
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error().Message(), c.error);
        EXPECT_EQ(r.error().Is(family::ErrUpgradeDeclined), c.declined);
        EXPECT_EQ(testing::FilesIn(dir.path()).size(), 2u) << "nothing written, no backup";
        EXPECT_EQ(testing::ReadFile(path), old);
      }
    }
  }
}

// Keys unknown to the 3.0 layout are reported, logged as errors and left out of the converted
// file. The third argument true also drops the template comments.
TYPED_TEST(ProductLayouts, UnknownKeysAreDroppedWithAWarning) {
  using P = TypeParam;
  if constexpr (!P::Has30) {
    GTEST_SKIP() << "no 3.0 layout";
  } else {
    const std::string old =
        Replace(P::Old30(), "KEYPATH", this->dir_.Write("id_rsa", "key")) + "legacy_key: 1\n";
    const std::string path = this->dir_.Write(P::FileName, old);
    logging::testing::CaptureScope logs;
    testing::PromptAnswer answer("y\n");
    Result<typename P::Manifest> r = P::CheckForUpgrade(old, path, true);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_TRUE(LogHas(logs, "main", Level::Info, "Warning: Unknown fields were found in the old manifest."));
    EXPECT_TRUE(logs.Has("main", Level::Error, "errors found:"));
    EXPECT_EQ(testing::ReadFile(path).find("legacy_key"), std::string::npos);
    // An old document that cannot be read even leniently writes nothing.
    ScratchDir other;
    // A port given as a sequence cannot be read even leniently. KEYPATH stays unreplaced here, and
    // the folder must end up holding only the manifest, so neither a backup nor a rewritten file
    // appears.
    const std::string broken = Replace(P::Old30(), "    ssh_port: 22\n", "    ssh_port: [22]\n");
    const std::string brokenPath = other.Write(P::FileName, broken);
    testing::PromptAnswer again("y\n");
    r = P::CheckForUpgrade(broken, brokenPath, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message().rfind("failed to parse older manifest: ", 0), 0u) << r.error().Message();
    EXPECT_EQ(testing::FilesIn(other.path()), (std::vector<std::string>{P::FileName}));
  }
}

// The header stays two comment lines whatever the old version holds.
TEST(UpgradeHeader, StaysTwoCommentLines) {
  EXPECT_EQ(family::UpgradeHeader("3.1.0.0", "4.0.0.1162", "/m/x.yml.bak_1"),
            "# Automatically upgraded manifest file from version 3.1.0.0 to version 4.0.0.1162\n"
            "# Backup stored at: /m/x.yml.bak_1\n");
  // Bytes in either argument that would end or break a line are written as \x and two hex digits,
  // the version's newline as \x0a and the carriage return as \x0d. The non-ASCII bytes are shown
  // the same way.
  EXPECT_EQ(family::UpgradeHeader("3.1.0.0\nengine: ansible #", "4.0.0.1162", "/m/b\r\xc3\xa9"),
            "# Automatically upgraded manifest file from version 3.1.0.0\\x0aengine: ansible # to version "
            "4.0.0.1162\n# Backup stored at: /m/b\\x0d\\xc3\\xa9\n");
}

// A 3.0 document of each product with every key its layout has, and the record
// its conversion must give, field by field.
template <class P>
struct Conversion;

// Orvalt's expected record: the hosts keep their API ports, the second host keeps its own user and
// password, and the java heap values carry over.
template <>
struct Conversion<testing::OrvaltCase> {
  static std::string Old() { return testing::OrvaltCase::Old30(); }
  static orvalt::Manifest Want(const std::string& key) {
    orvalt::Manifest m;
    m.Version = "4.0.0.1162";
    orvalt::OrvaltContainerInfo& c = m.OrvaltContainer;
    c.ImageName = "orvalt-3.tar.gz";
    c.SshCreds.SshUser = "admin";
    c.SshCreds.SshKeyPath = key;
    c.SshCreds.SshPort = "22";
    c.SshHostKeyCheck = "0";
    c.JavaHeap = {"256m", "1g"};
    orvalt::OrvaltHost a, b;
    a.Address = "203.0.113.7";
    a.ApiPort = "9099";
    b.Address = "remote-b.example.com";
    b.ApiPort = "9100";
    b.HostInfo.SshUser = "ops";
    b.HostInfo.SshPassword = "s3cret";
    c.Hosts = std::vector<orvalt::OrvaltHost>{a, b};
    return m;
  }
  // What the written file reads back as: the template's defaults filled in.
  static void Defaults(orvalt::Manifest& m) {
    m.OrvaltContainer.GlobalHostWorkingDir = "$HOME";
    m.OrvaltContainer.ContainerLogging = {"10M", "5"};
  }
};

// Sarnex's case writes its 3.0 document inline with every key that layout has, engine included;
// the test replaces KEYPATH with the path of a real key file.
template <>
struct Conversion<testing::SarnexCase> {
  static std::string Old() {
    return R"(version: 3.0.0.50
engine: ansible
sarnex:
  image_name: sarnex-3.tar.gz
  log_level: 2
  refresh_interval: 900
  pac_file: /srv/pac/proxy.pac
  port: 8081
  capture_proxy_auth: 1
  opt_param: --dns=10.0.0.2
  pac_service_monitor_address: 192.168.1.20
  pac_service_monitor_port: 514
  hosts:
    - address: 203.0.113.7
      host_info:
        ssh_user: ops
        ssh_password: s3cret
        ssh_port: 2222
  ssh_login_credentials:
    ssh_user: admin
    ssh_key_path: KEYPATH
    ssh_port: 22
  host_entries:
    - host_name: vantor.example.com
      ip_address: 10.1.1.1
  ssh_host_key_check: 0
vantor:
  api_host: vantor.example.com
  api_token: tok
  ferrow_config_id: cfg-1
  group_id: grp-2
  pfx_file: /certs/api.pfx
)";
  }
  // Every scalar, numbers included, is expected back as a string, e.g. log_level: 2 as "2". Engine
  // is left unset, and Vantor takes api_host, api_token, ferrow_config_id, group_id and pfx_file
  // in that order.
  static sarnex::Manifest Want(const std::string& key) {
    sarnex::Manifest m;
    m.Version = "4.0.0.1162";
    sarnex::SarnexInfo& s = m.Sarnex;
    s.ImageName = "sarnex-3.tar.gz";
    s.LogLevel = "2";
    s.RefreshInterval = "900";
    s.PacFile = "/srv/pac/proxy.pac";
    s.Port = "8081";
    s.CaptureProxyAuth = "1";
    s.OptParam = "--dns=10.0.0.2";
    s.PacServiceMonitorAddress = "192.168.1.20";
    s.PacServiceMonitorPort = "514";
    sarnex::SarnexHost h;
    h.Address = "203.0.113.7";
    h.HostInfo.SshUser = "ops";
    h.HostInfo.SshPassword = "s3cret";
    h.HostInfo.SshPort = "2222";
    s.Hosts = std::vector<sarnex::SarnexHost>{h};
    s.SshCreds.SshUser = "admin";
    s.SshCreds.SshKeyPath = key;
    s.SshCreds.SshPort = "22";
    s.HostEntryList = std::vector<HostEntry>{{"vantor.example.com", "10.1.1.1"}};
    s.SshHostKeyCheck = "0";
    m.Vantor = {"vantor.example.com", "tok", "cfg-1", "grp-2", "/certs/api.pfx"};
    return m;
  }
  static void Defaults(sarnex::Manifest& m) {
    m.Sarnex.GlobalHostWorkingDir = "$HOME";
    m.Sarnex.ContainerLogging = {"10M", "5"};
  }
};

template <>
struct Conversion<testing::PelmarCase> {
  static std::string Old() { return testing::PelmarCase::Old30(); }
  // The first host has only an address, so its host_info stays empty; the Vantor fields match the
  // 3.0 document Old30 gives.
  static pelmar::Manifest Want(const std::string& key) {
    pelmar::Manifest m;
    m.Version = "4.0.0.1162";
    pelmar::PelmarContainerInfo& c = m.PelmarContainer;
    c.ImageName = "pelmar-3.tar.gz";
    c.SshCreds.SshUser = "admin";
    c.SshCreds.SshKeyPath = key;
    c.SshCreds.SshPort = "22";
    c.SshHostKeyCheck = "0";
    pelmar::PelmarHost a, b;
    a.Address = "203.0.113.7";
    b.Address = "remote-b.example.com";
    b.HostInfo.SshUser = "ops";
    b.HostInfo.SshPassword = "s3cret";
    c.Hosts = std::vector<pelmar::PelmarHost>{a, b};
    m.Vantor.URL = "https://vantor.example.com";
    m.Vantor.ApiPort = "443";
    m.Vantor.TavrelGUID = "9f8e-7d";
    m.Vantor.Admin.Username = "vadmin";
    return m;
  }
  static void Defaults(pelmar::Manifest& m) {
    m.PelmarContainer.GlobalHostWorkingDir = "$HOME";
    m.PelmarContainer.ContainerLogging = {"10M", "5"};
  }
};

// Checks the conversion twice. The record CheckForUpgrade returns must equal Want exactly, and
// reading the written file back must give Want plus the template defaults from Defaults, which the
// returned record does not carry.
TYPED_TEST(ProductLayouts, ConversionKeepsEveryField) {
  using P = TypeParam;
  if constexpr (P::Has30) {
    using C = Conversion<P>;
    const std::string key = this->dir_.Write("id_rsa", "key");
    const std::string old = Replace(C::Old(), "KEYPATH", key);
    const std::string path = this->dir_.Write(P::FileName, old);
    testing::PromptAnswer answer("y\n");
    Result<typename P::Manifest> r = P::CheckForUpgrade(old, path, false);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    typename P::Manifest want = C::Want(key);
    want.ShowComments = true;  // comments kept
    // Comparing with == inside EXPECT_TRUE makes a mismatch print the written file rather than the
    // records.
    EXPECT_TRUE(*r == want) << testing::ReadFile(path);
    EXPECT_EQ(testing::ReadFile(this->dir_.File(LiteralBackupName(P::FileName))), old);

    P::Reset();
    Result<typename P::Manifest> back = P::Parse(path);
    ASSERT_TRUE(back.ok()) << back.error().Message() << "\n" << testing::ReadFile(path);
    typename P::Manifest written = C::Want(key);
    C::Defaults(written);
    EXPECT_TRUE(*back == written) << testing::ReadFile(path);
  }
}

}  // namespace
}  // namespace quarn::manifest

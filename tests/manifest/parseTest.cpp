// The reading pipeline of the Ferrow manifest: version gate and Parse.
#include <gtest/gtest.h>

#include "manifest/parse.h"
#include "manifestTestSupport.h"

namespace quarn::manifest {
namespace {

using logging::Level;
using testing::LogHas;
using testing::Replace;
using testing::ScratchDir;

// IsUpgradeNeeded both returns whether the manifest is outdated and logs at most one of three
// notices, and this table pins both for each version.
TEST(IsUpgradeNeeded, VersionCases) {
  // This is the notice a version must produce; None means that none of the three is logged.
  enum Notice { None, Outdated, Read, NonRelease };
  struct Case {
    const char* yaml;
    bool outdated;
    Notice notice;
  };
  // Going by the rows: the current release gives no notice, while 3.0 and 2.2 to 2.9 are outdated.
  // 3.1 and 4.0 with another build are read with a notice. A higher major or minor, and 2.1, pass
  // silently. A zero major, non-numeric fields or fewer than four parts count as non-release.
  const Case cases[] = {
      {"version: \"4.0.0.1162\"\n", false, None}, {"version: 3.0.0.100\n", true, Outdated},
      {"version: 2.2.0.1\n", true, Outdated},     {"version: 2.3.9.9\n", true, Outdated},
      {"version: 3.1.0.5\n", false, Read},        {"version: 4.0.1.2\n", false, Read},
      {"version: 4.10.0.1\n", false, None},       {"version: 10.0.0.1\n", false, None},
      {"version: 2.1.0.0\n", false, None},        {"version: 0.0.0.7\n", false, NonRelease},
      {"version: n.devel\n", false, NonRelease},  {"version: 4.0\n", false, NonRelease},
      {"version: 3.10\n", false, NonRelease},     {"version: 4.x.0.1\n", false, NonRelease},
  };
  for (const Case& c : cases) {
    // A fresh capture per row keeps one version's notices from satisfying the checks of the next
    // row.
    logging::testing::CaptureScope logs;
    Result<bool> outdated = IsUpgradeNeeded(c.yaml, "/ignored");
    // Every row, including the non-release ones, must give a value rather than an error. Errors
    // are reserved for a missing or non-text version, which the tests below cover.
    ASSERT_TRUE(outdated.ok()) << c.yaml;
    EXPECT_EQ(*outdated, c.outdated) << c.yaml;
    // Each notice is recognised by a fixed part of its text, so the version printed in front of it
    // is not part of the match.
    const bool outdatedNotice = LogHas(logs, "main", Level::Info,
                                       "is outdated. Current Quarn version is 4.0.0.1162\n"
                                       "Please update the manifest with the command: "
                                       "`quarn edit` or `quarn ferrow edit`. Refer to "
                                       "`quarn edit -h` or `quarn ferrow edit -h` for details");
    // The read notice counts only when the resuming message was also logged.
    const bool readNotice =
        LogHas(logs, "main", Level::Info,
               "detected. Current Quarn version is 4.0.0.1162\nPlease run the command: `quarn edit` or "
               "`quarn ferrow "
               "edit` to update the manifest version") &&
        logs.Has("main", Level::Info, "Resuming command execution with the current manifest version");
    const bool nonRelease =
        logs.Has("main", Level::Debug,
                 "Non release manifest version detected. Please update the manifest if you see any "
                 "issues during command execution with: `quarn edit` command");
    // Each of the three flags must equal its row's expectation, so a version that logs two notices
    // fails.
    EXPECT_EQ(outdatedNotice, c.notice == Outdated) << c.yaml;
    EXPECT_EQ(readNotice, c.notice == Read) << c.yaml;
    EXPECT_EQ(nonRelease, c.notice == NonRelease) << c.yaml;
  }
}

TEST(IsUpgradeNeeded, LogsTheDecodedVersion) {
  logging::testing::CaptureScope logs;
  IsUpgradeNeeded("version: 3.1.0.5\n", "");
  EXPECT_TRUE(logs.Has("file", Level::Debug, "Manifest version: 3.1.0.5, major: 3, minor: 1"));
  // Clear drops the first call's records, so the second check sees only what the current-version
  // call logged.
  logs.Clear();
  IsUpgradeNeeded("version: 4.0.0.1162\n", "");
  EXPECT_TRUE(logs.Has("file", Level::Debug, "Manifest version same as current version. No upgrade needed."));
}

TEST(IsUpgradeNeeded, MissingOrUnreadableVersion) {
  // An absent key, a key with no value and an empty quoted string all give the same error and the
  // same debug entry.
  for (const char* yaml : {"vantor:\n  url: x\n", "version:\n", "version: ''\n"}) {
    logging::testing::CaptureScope logs;
    Error err = IsUpgradeNeeded(yaml, "").error();
    ASSERT_TRUE(err) << yaml;
    EXPECT_EQ(err.Message(), "Manifest version empty or missing");
    EXPECT_TRUE(logs.Has("file", Level::Debug, "Manifest version not found."));
  }
  // A list where text is expected is a decode error that names the line, not the empty-version
  // error.
  Error err = IsUpgradeNeeded("version: [4]\n", "").error();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            R"(failed to parse manifest version: line 1: the value of "version" must be text, not a list)");
}

// The base class resets the package switches around each test, so flags such as GlobalDirGiven set
// by one Parse do not carry over.
class ParseTest : public testing::SwitchesReset {
 protected:
  // The base manifest with the shared key path pointing at an existing file.
  std::string Base() { return Replace(testing::BaseManifest, "KEYPATH", dir_.Write("id_rsa", "key")); }
  // Every call writes the same file name, replacing the text written before.
  Result<Manifest> ParseText(const std::string& text) { return Parse(dir_.Write("fr_manifest.yml", text)); }
  ScratchDir dir_;
};

TEST_F(ParseTest, ReadsAValidManifest) {
  Result<Manifest> m = ParseText(Base());
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m->Version, "4.0.0.1162");
  // ASSERT here keeps the indexing below from running on a short list.
  ASSERT_EQ(m->FerrowServer.Hosts->size(), 2u);
  // The first host's address is not local, so IsLocalHost stays false.
  EXPECT_FALSE((*m->FerrowServer.Hosts)[0].IsLocalHost);
  EXPECT_EQ((*m->FerrowServer.Hosts)[0].SubnetRange, "192.168.4.0/23");
  // Parse records which optional parts were given: the global base dir and the shared SSH
  // credentials are present, basic_auth is not.
  EXPECT_TRUE(GlobalDirGiven());
  EXPECT_TRUE(CredsGiven());
  EXPECT_FALSE(BasicAuthGiven());
}

TEST_F(ParseTest, OlderAndDevelopmentVersionsAreRead) {
  // Versions that IsUpgradeNeeded reads with a notice or treats as non-release still parse, and
  // Version keeps the text as written, without the quotes of the base.
  for (const char* version : {"3.1.0.5", "4.0.0.900", "n.devel"}) {
    logging::testing::CaptureScope logs;
    Result<Manifest> m = ParseText(Replace(Base(), "\"4.0.0.1162\"", version));
    ASSERT_TRUE(m.ok()) << version << ": " << m.error().Message();
    EXPECT_EQ(m->Version, version);
  }
}

TEST_F(ParseTest, MarksTheWorkstationAndNeedsNoCredentialsForIt) {
  // Both shared credentials are emptied and the two remote hosts are replaced by one loopback host
  // with role 0. Parse must accept the missing credentials and mark the host local.
  std::string text = Replace(Base(), "    ssh_user: admin\n", "    ssh_user:\n");
  // The key path line is matched by the scratch path that Base() wrote, because KEYPATH has
  // already been replaced.
  text = Replace(text, "    ssh_key_path: " + dir_.File("id_rsa") + "\n", "    ssh_key_path:\n");
  text = Replace(text,
                 "    - address: 203.0.113.7\n      server_role: 2\n      subnet_range: 192.168.4.0/23\n"
                 "    - address: remote-b.example.com\n      server_role: 1\n",
                 "    - address: 127.0.0.1\n      server_role: 0\n");
  Result<Manifest> m = ParseText(text);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_TRUE((*m->FerrowServer.Hosts)[0].IsLocalHost);
  EXPECT_FALSE(CredsGiven());
}

TEST_F(ParseTest, BasicAuthenticationIsNoted) {
  // A basic_auth block is added beside oauth, and its presence alone makes BasicAuthGiven true.
  std::string text = Replace(Base(), "    oauth:\n      client_id: cid\n",
                             "    basic_auth:\n      username: admin\n    oauth:\n      client_id: cid\n");
  ASSERT_TRUE(ParseText(text).ok());
  EXPECT_TRUE(BasicAuthGiven());
}

TEST_F(ParseTest, Failures) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> change;
    std::string error;  // the whole text
  };
  // Only some failures carry this prefix: the pre-check, version, key-file and shared-port
  // messages come bare. Each row therefore states its full text.
  const std::string prefix = "Incorrect data in manifest: ";
  const Case cases[] = {
      {"pre-check: section key with a value",
       [](const std::string& b) { return Replace(b, "  host_entries:\n", "  host_entries: []\n"); },
       "unexpected value: [] for key: host_entries at line 30. Please remove the value"},
      {"outdated version",
       [](const std::string& b) { return Replace(b, "version: \"4.0.0.1162\"", "version: 3.0.0.100"); },
       "Manifest version is not same as current version. Upgrade needed"},
      {"version missing", [](const std::string& b) { return Replace(b, "version: \"4.0.0.1162\"\n", ""); },
       "failed to check for upgrade: Manifest version empty or missing"},
      {"template control as a key",
       [](const std::string& b) {
         // A key the manifest does not define is refused together with its line.
         return Replace(b, "ca_cert_files:", "ShowComments: true\nca_cert_files:");
       },
       R"(failed to parse manifest: line 33: unknown key "ShowComments")"},
      {"repeated key",
       [](const std::string& b) {
         // A repeated key is reported with both its line and the line where it was first given.
         return Replace(b, "  perf_tune: 1\n", "  perf_tune: 1\n  perf_tune: 0\n");
       },
       R"(failed to parse manifest: line 29: key "ferrow_server.perf_tune" is repeated (first given at line 28))"},
      {"shared key file missing",
       [](const std::string& b) {
         // A second ssh_key_path is inserted, and the trailing # turns the original key path line
         // into a comment, so only the missing path is given.
         return Replace(b, "  ssh_login_credentials:\n    ssh_user: admin\n",
                        "  ssh_login_credentials:\n    ssh_user: admin\n    ssh_key_path: ~/no-such-key\n#");
       },
       "ssh_key_path: ~/no-such-key given in ssh_login_credentials does not exist"},
      {"shared port zero",
       [](const std::string& b) { return Replace(b, "    ssh_port: 22\n", "    ssh_port: 0\n"); },
       "the ssh_port field contains an invalid value: 0. The port must be a numeric value between 1 and "
       "65535"},
      {"host port zero",
       [](const std::string& b) {
         // A host's own port goes through the same range check. Its message, however, names
         // host_info.ssh_port, carries the prefix and ends with a period.
         return Replace(b, "      server_role: 1\n",
                        "      server_role: 1\n      host_info:\n        ssh_port: 0\n");
       },
       prefix + "the host_info.ssh_port field contains an invalid value: 0. The port must be a numeric value "
                "between "
                "1 and 65535."},
      {"proxy port without host",
       [](const std::string& b) {
         // By its indent the inserted outbound_proxy block nests in the vantor section, and
         // proxy_port without proxy_host is refused.
         return Replace(b, "ferrow_server:\n", "  outbound_proxy:\n    proxy_port: 3128\nferrow_server:\n");
       },
       prefix + "the proxy_host field is required if proxy_port or proxy_user is given"},
      {"proxy port zero",
       [](const std::string& b) {
         return Replace(
             b, "ferrow_server:\n",
             "  outbound_proxy:\n    proxy_host: proxy.example.com\n    proxy_port: 0\nferrow_server:\n");
       },
       "the proxy_port field contains an invalid value: 0. The port must be a numeric value between 1 and "
       "65535"},
      {"hosts without value",
       [](const std::string& b) {
         // Both host entries are removed, leaving the hosts key with no value.
         return Replace(b,
                        "  hosts:\n    - address: 203.0.113.7\n      server_role: 2\n      subnet_range: "
                        "192.168.4.0/23\n"
                        "    - address: remote-b.example.com\n      server_role: 1\n",
                        "  hosts:\n");
       },
       prefix + "the hosts field must be populated"},
      {"front end with a subnet",
       [](const std::string& b) {
         // A subnet_range on the role-1 host is refused; in the base, only the role-2 host carries
         // one.
         return Replace(b, "      server_role: 1\n",
                        "      server_role: 1\n      subnet_range: 10.9.0.0/16\n");
       },
       prefix + "the subnet_range field is given for a Ferrow container configured as FE"},
      {"misaligned subnet",
       [](const std::string& b) { return Replace(b, "192.168.4.0/23", "192.168.5.0/23"); },
       "the IP address in the subnet_range: 192.168.5.0/23 entered does not align with the subnet mask for "
       "host: "
       "203.0.113.7 . Please use correct value in manifest. For example: 192.168.4.0/23"},
      {"container logging missing",
       [](const std::string& b) {
         // Without container_logging, the Ferrow Parse refuses the empty max_size.
         return Replace(b, "  container_logging:\n    max_size: \"10M\"\n    max_num_files: \"5\"\n", "");
       },
       "invalid max_size: must be a positive number followed by 'K', 'M', or 'G'"},
      {"two failures: the first in field order",
       [](const std::string& b) {
         // With an empty url and an invalid server_role both present, only the url error is
         // reported, because the fields are checked in order and the first failure ends Parse.
         return Replace(Replace(b, "  url: https://vantor.example.com\n", "  url:\n"), "server_role: 2",
                        "server_role: 7");
       },
       prefix + "the url field must be populated"},
  };
  for (const Case& c : cases) {
    // The fixture resets switches once per test, so each row resets them itself.
    ResetSwitchesForTest();
    Result<Manifest> m = ParseText(c.change(Base()));
    ASSERT_FALSE(m.ok()) << c.name;
    EXPECT_EQ(m.error().Message(), c.error) << c.name;
  }
}

TEST_F(ParseTest, MissingFile) {
  // No file is written, so Parse fails. Only the start of the message is fixed, because the
  // system's error text follows "Error: ".
  Result<Manifest> m = Parse(dir_.File("absent.yml"));
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(
      m.error().Message().rfind("failed to find deployment manifest. please ensure it exists. if using Quarn "
                                "for the first time, please consult quarn init --help. Error: ",
                                0),
      0u)
      << m.error().Message();
}

TEST_F(ParseTest, RelativePathIsMadeAbsolute) {
  const std::string file = dir_.Write("fr_manifest.yml", Base());
  std::error_code ec;
  // The working directory belongs to the whole process. It is saved so it can be restored before
  // the scratch folder is removed.
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  Result<Manifest> m = Parse("fr_manifest.yml");
  // The error_code overload does not throw, so a failed restore cannot skip the check below.
  std::filesystem::current_path(old, ec);
  EXPECT_TRUE(m.ok()) << m.error().Message();
}

}  // namespace
}  // namespace quarn::manifest

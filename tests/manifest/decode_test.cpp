// The strict and lenient YAML decoder over the manifest field tables.
#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "manifest/preferences.h"
#include "manifest/yamlDecode.h"

namespace quarn::manifest {
namespace {

// A refused input paired with the exact message the decoder must produce; name only labels
// failures.
struct RefusedCase {
  const char* name;
  const char* yaml;
  const char* error;  // the whole error text
};

// Each message gives the key's line and dotted path, with lists indexed as [n], and a repeat names
// where the key first appeared. A syntax error from the parser also carries a column. Field names
// of the record are not accepted as keys, and yes or "true" in quotes are text rather than
// switches.
TEST(StrictDecode, RefusesUnknownRepeatedAndWrongKinds) {
  const RefusedCase cases[] = {
      {"template control", "version: x\nShowComments: true\n", R"(line 2: unknown key "ShowComments")"},
      {"nested unknown key", "ferrow_server:\n  hosts:\n    - address: a\n      sshport: 22\n",
       R"(line 4: unknown key "ferrow_server.hosts[0].sshport")"},
      {"field without key", "vantor:\n  url: u\nferrow_server:\n  hosts:\n    - IsLocalHost: true\n",
       R"(line 5: unknown key "ferrow_server.hosts[0].IsLocalHost")"},
      {"repeated top-level key", "version: a\nengine: ssh\nversion: b\n",
       R"(line 3: key "version" is repeated (first given at line 1))"},
      {"repeated key in a list item",
       "ferrow_server:\n  hosts:\n    - address: a\n      server_role: 0\n      address: b\n",
       R"(line 5: key "ferrow_server.hosts[0].address" is repeated (first given at line 3))"},
      {"repeated section", "vantor:\n  url: a\nvantor:\n  url: b\n",
       R"(line 3: key "vantor" is repeated (first given at line 1))"},
      {"mapping for text", "version:\n  major: 4\n",
       R"(line 1: the value of "version" must be text, not a mapping)"},
      {"list for text", "ca_cert_files:\n  - a.crt\n",
       R"(line 1: the value of "ca_cert_files" must be text, not a list)"},
      {"text for a switch", "permissions:\n  docker:\n    no_sudo: yes\n",
       R"(line 3: the value of "permissions.docker.no_sudo" must be true or false, not text)"},
      {"quoted switch", "permissions:\n  docker:\n    no_sudo: \"true\"\n",
       R"(line 3: the value of "permissions.docker.no_sudo" must be true or false, not text)"},
      {"text for a section", "vantor: https://vantor.example.com\n",
       R"(line 1: the value of "vantor" must be a mapping, not text)"},
      {"list for a section", "ferrow_server:\n  - image_name: x\n",
       R"(line 1: the value of "ferrow_server" must be a mapping, not a list)"},
      {"text for a list", "ferrow_server:\n  hosts: 10.0.0.1\n",
       R"(line 2: the value of "ferrow_server.hosts" must be a list, not text)"},
      {"text item in a list", "ferrow_server:\n  hosts:\n    - 10.0.0.1\n",
       R"(line 3: the value of "ferrow_server.hosts[0]" must be a mapping, not text)"},
      {"document is a list", "- version: x\n", "line 1: the document must be a mapping of keys"},
      {"syntax error", "vantor:\n  url: [a\n", "line 3, column 1: end of sequence flow not found"},
  };
  for (const RefusedCase& c : cases) {
    Manifest m;
    Error err = DecodeStrict(c.yaml, m);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.error) << c.name;
  }
}

// None of the messages may quote the offending value, which stands for a secret here, even when a
// broken escape makes the parser fail.
TEST(StrictDecode, ErrorsNeverShowValues) {
  const char* cases[] = {
      "ferrow_server:\n  hosts:\n    - address: a\n      host_info:\n        ssh_password:\n          - "
      "hunter2x\n",
      "ferrow_server:\n  hosts:\n    - address: a\n      host_info:\n        ssh_password: \"hunter2x\\q\"\n",
      "vantor:\n  admin:\n    oauth:\n      client_secret: {hunter2x: 1}\n",
      "permissions:\n  docker:\n    no_sudo: hunter2x\n",
  };
  for (const char* yaml : cases) {
    Manifest m;
    Error err = DecodeStrict(yaml, m);
    ASSERT_TRUE(err) << yaml;
    EXPECT_EQ(err.Message().find("hunter2x"), std::string::npos) << err.Message();
    EXPECT_EQ(err.Message().find("\\q"), std::string::npos) << err.Message();
    EXPECT_EQ(err.Message().find(": q"), std::string::npos) << err.Message();
  }
}

// Scalars keep their written form: no numeric rewriting of 3.10 or 022, ~ and null read as empty,
// and a quoted 'null' stays the word. The comma list is stored unsplit.
TEST(StrictDecode, ScalarsReachTextFieldsAsWritten) {
  Manifest m;
  ASSERT_FALSE(DecodeStrict(R"(version: 3.10
engine: ~
ferrow_server:
  perf_tune: 1
  opt_param: --cap-add=SYS_RESOURCE -e MAX_RESPAWN=1
  ssh_login_credentials:
    ssh_port: 022
  hosts:
    - address: 10.0.0.1
      server_role: 0
      label: null
      host_base_dir: 'null'
      host_info:
        ssh_password: "p: w #1"
        ssh_user: root
    - address:
ca_cert_files: a.crt,  b.crt ,
)",
                            m));
  EXPECT_EQ(m.Version, "3.10");
  EXPECT_EQ(m.Engine, "");
  EXPECT_EQ(m.FerrowServer.PerfTune, "1");
  EXPECT_EQ(m.FerrowServer.OptParam, "--cap-add=SYS_RESOURCE -e MAX_RESPAWN=1");
  EXPECT_EQ(m.FerrowServer.SshCreds.SshPort, "022");
  ASSERT_TRUE(m.FerrowServer.Hosts.has_value());
  ASSERT_EQ(m.FerrowServer.Hosts->size(), 2u);
  const FerrowHost& h = (*m.FerrowServer.Hosts)[0];
  EXPECT_EQ(h.ServerRole, "0");
  EXPECT_EQ(h.Label, "");
  EXPECT_EQ(h.HostWorkingDir, "null");
  EXPECT_EQ(h.HostInfo.SshPassword, "p: w #1");
  // A list item with only an empty address is indistinguishable from a default host.
  EXPECT_EQ((*m.FerrowServer.Hosts)[1], FerrowHost{});
  EXPECT_EQ(m.CaCertFiles, "a.crt,  b.crt ,");
}

// A missing value and ~ both leave the hosts optional unset; [] is what makes it present but
// empty.
TEST(StrictDecode, AbsentListStaysDistinctFromEmptyList) {
  struct Case {
    const char* yaml;
    bool present;
  };
  const Case cases[] = {
      {"ferrow_server:\n  image_name: x\n", false},
      {"ferrow_server:\n  hosts:\n", false},
      {"ferrow_server:\n  hosts: ~\n", false},
      {"ferrow_server:\n  hosts: []\n", true},
  };
  for (const Case& c : cases) {
    Manifest m;
    // ASSERT_FALSE here means decoding succeeded, since a set Error tests true.
    ASSERT_FALSE(DecodeStrict(c.yaml, m)) << c.yaml;
    EXPECT_EQ(m.FerrowServer.Hosts.has_value(), c.present) << c.yaml;
    if (c.present) {
      EXPECT_TRUE(m.FerrowServer.Hosts->empty());
    }
  }
}

// Switches take YAML booleans, including capitalised True; an empty value leaves the switch false.
TEST(StrictDecode, Switches) {
  Manifest m;
  ASSERT_FALSE(
      DecodeStrict("permissions:\n  docker:\n    no_sudo: True\n  system:\n    no_sudo: false\n"
                   "  network:\n    no_sudo:\n",
                   m));
  EXPECT_TRUE(m.Permissions.Docker.NoSudo);
  EXPECT_FALSE(m.Permissions.System.NoSudo);
  EXPECT_FALSE(m.Permissions.Network.NoSudo);
}

// Documents with nothing but comments or blank lines are not errors and change no field.
TEST(StrictDecode, EmptyAndCommentOnlyDocumentsGiveEmptyRecords) {
  for (const char* yaml : {"", "# only a comment\n", "\n\n"}) {
    Manifest m;
    EXPECT_FALSE(DecodeStrict(yaml, m)) << yaml;
    EXPECT_EQ(m, Manifest{});
  }
}

// The lenient decoder ignores keys outside its record, lists included, yet still rejects a
// repeated key and a non-boolean switch.
TEST(LenientDecode, IgnoresUndeclaredKeysButNotRepeatsOrWrongKinds) {
  ManifestVersion v;
  EXPECT_FALSE(DecodeLenient("anything:\n  - goes: [1, 2]\nversion: 4.0.0.1162\nShowComments: x\n", v));
  EXPECT_EQ(v.Version, "4.0.0.1162");

  ManifestVersion repeated;
  Error err = DecodeLenient("version: 1\nversion: 2\n", repeated);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), R"(line 2: key "version" is repeated (first given at line 1))");

  Preferences prefs;
  err = DecodeLenient("show_comments: maybe\n", prefs);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), R"(line 1: the value of "show_comments" must be true or false, not text)");
}

}  // namespace
}  // namespace quarn::manifest

// The strict and lenient YAML decoder over the manifest field tables.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "manifest/manifest.h"
#include "manifest/preferences.h"
#include "manifest/yamlDecode.h"

namespace quarn::manifest {
namespace {

// One refused input: a label for failure output, the YAML text, and the full error message
// expected.
struct RefusedCase {
  const char* name;
  const char* yaml;
  const char* error;  // the whole error text
};

// Errors name the line of the offending key and its dotted path, with [n] for list items, and
// repeats cite the first line. Record field names such as IsLocalHost are not keys. yes and a
// quoted "true" count as text, not switches. Parser syntax errors also give a column.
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
  // A fresh record per case; an Error tests true when it holds a failure.
  for (const RefusedCase& c : cases) {
    Manifest m;
    Error err = DecodeStrict(c.yaml, m);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.error) << c.name;
  }
}

// Values that may be secrets must not leak into messages. That holds whether the fault is the
// value's kind, a bad escape such as \q inside a quoted string, or a key inside the value.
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

// Plain scalars stay text as typed: 3.10 does not become 3.1 and 022 keeps its zero. ~, null and
// an empty value give empty text, while a quoted 'null' stays the word. A host whose only key is
// empty equals a default host, and ca_cert_files keeps its spaces and trailing comma.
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
  EXPECT_EQ((*m.FerrowServer.Hosts)[1], FerrowHost{});
  EXPECT_EQ(m.CaCertFiles, "a.crt,  b.crt ,");
}

// A hosts key with no value or ~ leaves the optional list unset; an explicit [] makes it present
// and empty.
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
    ASSERT_FALSE(DecodeStrict(c.yaml, m)) << c.yaml;
    EXPECT_EQ(m.FerrowServer.Hosts.has_value(), c.present) << c.yaml;
    if (c.present) {
      EXPECT_TRUE(m.FerrowServer.Hosts->empty());
    }
  }
}

// True in capitals is accepted, and a switch with no value reads as false.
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

// Empty, comment-only and blank-line documents decode without error and leave the record equal to
// a default one.
TEST(StrictDecode, EmptyAndCommentOnlyDocumentsGiveEmptyRecords) {
  for (const char* yaml : {"", "# only a comment\n", "\n\n"}) {
    Manifest m;
    EXPECT_FALSE(DecodeStrict(yaml, m)) << yaml;
    EXPECT_EQ(m, Manifest{});
  }
}

// The lenient decoder skips keys its record does not declare, even ones holding lists, but still
// refuses repeated keys and values of the wrong kind.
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

// Runs `body` and ends the whole test program when it takes longer than 20 s:
// a read that never returns fails instead of holding the run.
template <class F>
void WithinSeconds(const char* what, F body) {
  // Flag shared with the watchdog thread; atomic because one thread writes it while the other
  // polls it.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    // 2000 polls of 10 ms make the 20 s limit. Polling lets the watchdog stop soon after the body
    // finishes instead of sleeping the full time.
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      std::fprintf(stderr, "%s did not finish within 20 s\n", what);
      // _Exit ends the process at once, skipping destructors and exit handlers, since a body stuck
      // in a read could never be joined.
      std::_Exit(1);
    }
  });
  body();
  // done must be set before join, or the watchdog would wait the whole 20 s and then end the run.
  done = true;
  watchdog.join();
}

// A stray comma (and other text after the document) gives one line with its
// position from every reader, at once, instead of an endless read.
TEST(LoadYaml, OneCharacterSlipsAreOneLineErrors) {
  const RefusedCase cases[] = {
      {"comma before a key", ", a: b\n", "line 1, column 1: a comma outside of any [ ] or { } list"},
      {"comma after a mapping", "{a: 1},\n", "line 1, column 7: a comma outside of any [ ] or { } list"},
      {"comma after a list", "- a\n,\n", "line 2, column 1: a comma outside of any [ ] or { } list"},
      {"comma alone", ",", "line 1, column 1: a comma outside of any [ ] or { } list"},
      {"comma after a list, then more", "- a\n- b\n,\n- c\n",
       "line 3, column 1: a comma outside of any [ ] or { } list"},
      {"second document", "version: a\n---\nversion: b\n",
       "line 2: the file holds more than one YAML document"},
      {"empty second document", "version: a\n---\n", "line 2: the file holds more than one YAML document"},
      {"text after the end marker", "version: a\n...\nmore\n",
       "line 3, column 1: unexpected text after the end of the document"},
  };
  // SCOPED_TRACE labels failures raised inside the lambda, where an ASSERT only leaves the lambda.
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    WithinSeconds(c.name, [&] {
      // The same slips must be refused with the same message by the loader and by both decoders.
      Result<YAML::Node> loaded = LoadYaml(c.yaml);
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error().Message(), c.error);
      Manifest m;
      Error strict = DecodeStrict(c.yaml, m);
      ASSERT_TRUE(strict);
      EXPECT_EQ(strict.Message(), c.error);
      Preferences prefs;
      Error lenient = DecodeLenient(c.yaml, prefs);
      ASSERT_TRUE(lenient);
      EXPECT_EQ(lenient.Message(), c.error);
    });
  }
  // A closing ... marker, a leading --- marker and a comma inside plain text such as a, are all
  // accepted.
  for (const char* fine : {"", "# c\n", "version: a\n...\n", "---\nversion: a\n", "version: a,\n"})
    EXPECT_TRUE(LoadYaml(fine).ok()) << fine;
}

// A huge flow list and a mapping whose keys all repeat one alias must both be refused within the
// watchdog's limit, with a message that names no position.
TEST(LoadYaml, ADocumentOfTooManyValuesIsRefused) {
  std::string list = "ca_cert_files: [";
  // 100001 "a," pieces plus the closing a give 100002 list items.
  for (int i = 0; i < 100001; ++i) list += "a,";
  list += "a]\n";
  std::string aliases = "version: &v x\nvantor:\n";
  for (int i = 0; i < 100001; ++i) aliases += "  k" + std::to_string(i) + ": *v\n";
  for (const std::string& text : {list, aliases}) {
    WithinSeconds("a big document", [&] {
      Result<YAML::Node> loaded = LoadYaml(text);
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error().Message(), "the document holds too many values");
    });
  }
}

// A control character written as an escape never reaches a record: the error
// names the line and the key, never the character.
TEST(StrictDecode, ControlCharactersInValuesAndKeysAreRefused) {
  // Tab is the one control character allowed in values. Newlines from \n escapes or a | block are
  // refused, as are carriage return, escape, DEL, and the later cases' Unicode escapes and raw
  // multi-byte characters. A bad key is reported by its section, never by its text.
  struct Case {
    std::string yaml;
    std::string error;
  } cases[] = {
      {"version: \"4.0\\0\"\n",
       R"(line 1: the value of "version" holds a control character; only a tab is allowed)"},
      {"vantor:\n  url: \"a\\nengine: ansible\"\n",
       R"(line 2: the value of "vantor.url" holds a control character; only a tab is allowed)"},
      {"ferrow_server:\n  opt_param: \"-e A=\\x1b[31m\"\n",
       R"(line 2: the value of "ferrow_server.opt_param" holds a control character; only a tab is allowed)"},
      {"ferrow_server:\n  hosts:\n    - address: \"h\\r\"\n",
       R"(line 3: the value of "ferrow_server.hosts[0].address" holds a control character; only a tab is allowed)"},
      {"engine: \"\\x7f\"\n",
       R"(line 1: the value of "engine" holds a control character; only a tab is allowed)"},
      {"engine: \"\\u009b31m\"\n",
       R"(line 1: the value of "engine" holds a control character; only a tab is allowed)"},
      {"engine: \"\\N\"\n",
       R"(line 1: the value of "engine" holds a control character; only a tab is allowed)"},
      {"engine: |\n  two\n  lines\n",
       R"(line 1: the value of "engine" holds a control character; only a tab is allowed)"},
      {"vantor:\n  \"u\\x1brl\": x\n", R"(line 2: a key in "vantor" holds a control character)"},
      {"version: \"4.0.0.1\\u202e\"\n",
       R"(line 1: the value of "version" holds a control character; only a tab is allowed)"},
      {"version: 4.0\xe2\x80\xa8.0.1\n",
       R"(line 1: the value of "version" holds a control character; only a tab is allowed)"},
      {"vantor:\n  u\xe2\x81\xa9rl: x\n", R"(line 2: a key in "vantor" holds a control character)"},
  };
  for (const Case& c : cases) {
    Manifest m;
    Error err = DecodeStrict(c.yaml, m);
    ASSERT_TRUE(err) << c.yaml;
    EXPECT_EQ(err.Message(), c.error) << c.yaml;
    // Inputs starting with version: also go to the lenient decoder, whose ManifestVersion declares
    // that key, so the check applies there as well.
    if (c.yaml.rfind("version:", 0) == 0) {
      ManifestVersion v;
      EXPECT_TRUE(DecodeLenient(c.yaml, v)) << c.yaml;
    }
  }
  Manifest m;
  // An escaped tab and printable non-ASCII text pass through unchanged.
  ASSERT_FALSE(DecodeStrict("engine: \"a\\tb\"\nvantor:\n  url: \"caf\\u00e9 ✓\"\n", m));
  EXPECT_EQ(m.Engine, "a\tb");
  EXPECT_EQ(m.Vantor.URL, "café ✓");
}

}  // namespace
}  // namespace quarn::manifest

// Command lines a user may mistype, and manifests that are no manifests, through
// the real program: each ends at once with one clear line and its status, and
// nothing runs that the line did not name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/quarnBinary.h"

namespace quarn::cmd {
namespace {

using testsupport::QuarnInstall;
using testsupport::RunOutcome;
using Words = std::vector<std::string>;

// Three hosts and the Ansible engine: a command that got past its checks ends
// with its failure line before any host is contacted.
const char* kManifest = R"(version: "4.0.0.1162"
engine: ansible
vantor:
  url: https://vantor.example.com
  ferrow_config_id: cfg-1
  group_id: grp-1
  admin:
    oauth:
      client_id: cid
      client_secret: s3cret
      token_service_url: https://auth.example.com/token
ferrow_server:
  image_name: 10.77.7.1:5000/ferrow:25.03.0.1
  ssh_login_credentials:
    ssh_user: admin
    ssh_key_path: KEYPATH
    ssh_port: 22
  container_logging:
    max_size: "10M"
    max_num_files: "5"
  hosts:
    - address: 203.0.113.7
      server_role: 2
    - address: 203.0.113.8
      server_role: 1
    - address: 203.0.113.9
      server_role: 0
  perf_tune: 0
  global_base_dir: /opt/base
)";

const std::string kRootHelp = "CLI to deploy and manage containers based on the manifest file\n";

class CommandLineBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!install.Setup()) GTEST_SKIP() << "set QUARN_BIN to the quarn program";
    std::string text = kManifest;
    text.replace(text.find("KEYPATH"), 7, install.Dir().Write("key", "not a key"));
    manifest = install.Dir().Write("fr.yml", text);
  }
  QuarnInstall install;
  std::string manifest;
};

std::string firstLine(const std::string& s) {
  return s.substr(0, s.find('\n'));
}

TEST_F(CommandLineBinaryTest, WordsThatNameNothingRunNothing) {
  const std::string pel = install.Dir().Write("pel.yml", "pelmar:\n  image_name: x\n");
  struct Case {
    Words line;
    int status;
    std::string firstOut;  // first line of standard output ("" for none)
    std::string firstErr;  // first line of standard error ("" for none)
  };
  const std::vector<Case> cases = {
      // Meant as "-n 2": a stray word, refused before any host is looked at.
      {{"ferrow", "destroy", "-y", "2", "-m", manifest},
       1,
       "",
       "Error: unknown command \"2\" for \"quarn ferrow destroy\""},
      {{"ferrow", "deploy", "dry-run", "-m", manifest},
       1,
       "",
       "Error: unknown command \"dry-run\" for \"quarn ferrow deploy\""},
      {{"ferrow", "destory", "-y", "-m", manifest},
       1,
       "",
       "Error: unknown command \"destory\" for \"quarn ferrow\""},
      {{"ferrow", "-m", manifest}, 0, "CLI to deploy and manage Ferrow containers", ""},
      {{"ferrow", "deploy", "help", "-m", manifest}, 0, firstLine(kRootHelp), ""},
      // The manifest never reroutes a command to another product.
      {{"pelmar", "deploy", "-m", manifest},
       1,
       "",
       "The manifest file " + manifest + " is a ferrow manifest, but the command is for pelmar"},
      {{"ferrow", "stop", "-y", "-m", pel},
       1,
       "",
       "The manifest file " + pel + " is a pelmar manifest, but the command is for ferrow"},
      // Root help before any manifest is looked for (there is none beside the program).
      {{"-h"}, 0, firstLine(kRootHelp), ""},
      {{"--help"}, 0, firstLine(kRootHelp), ""},
      {{"ferrow", "deploy", "-m"}, 1, "", "flag needs an argument: 'm' in -m"},
      {{"destroy", "-ym"}, 1, "", "flag needs an argument: 'm' in -ym"},
      {{"ferrow", "deploy", "--manifest-file"}, 1, "", "flag needs an argument: --manifest-file"},
      // Ranges: bounded by the host count, reversed ones dropped.
      {{"ferrow", "destroy", "-n", "1-2000000000", "-m", manifest},
       1,
       "",
       "Manifest file does not have a node for the input index: 4-2000000000, Hence ignoring"},
      {{"ferrow", "destroy", "-n", "3-1", "-m", manifest}, 1, "", "Invalid node range \"3-1\", skipping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    install.ClearLogs();
    RunOutcome o = install.Run(c.line);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(firstLine(o.out), c.firstOut) << o.out;
    EXPECT_EQ(firstLine(o.err), c.firstErr) << o.err;
    // No host was touched: no per-host outcome reached the audit log.
    EXPECT_EQ(install.AuditLog().find("203.0.113."), std::string::npos) << install.AuditLog();
  }
  // The whole range is one warning; the prompt lists the three hosts.
  RunOutcome o = install.Run({"ferrow", "destroy", "-n", "1-2000000000", "-m", manifest});
  EXPECT_NE(o.out.find("ip : 203.0.113.9 node-number : 3 \nPlease confirm (y/n): "), std::string::npos)
      << o.out;
}

TEST_F(CommandLineBinaryTest, BadManifestsAreOneLine) {
  const testsupport::TempDir& dir = install.Dir();
  std::filesystem::create_directory(dir.Join("folder"));
  const std::string head = "version: \"4.0.0.1162\"\nferrow_server:\n";
  std::string binary;
  for (int k = 0; k < 1024; ++k) binary += static_cast<char>(k % 256);
  struct Case {
    std::string path;
    std::string error;  // part of the one line on standard error
  };
  const std::vector<Case> cases = {
      {dir.Join("folder"), "is a directory"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {dir.Write("tab.yml", head + "\timage_name: x\n"), "tab character in the indentation of line 3"},
      {dir.Write("long.yml", head + "  image_name: " + std::string(70000, 'x') + "\n"),
       "token too long: line 3 is longer than 65536 bytes"},
      {dir.Write("binary.yml", binary), "control character \\\\x00 in line 1"},
      // A NUL in a value that looked harmless.
      {dir.Write("nul.yml", head + "  image_name: x\n  opt_param: " + std::string("a\0b", 3) + "\n"),
       "control character \\\\x00 in line 4"},
      {dir.Write("two.yml", head + "  image_name: x\n---\nother: 1\n"), "missing colon in line 4"},
      {dir.Write("key.yml", "ferrow_server:\n  ima\xffge:x\n"), "for key: ima\\\\xffge at line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunOutcome o = install.Run({"ferrow", "deploy", "-m", c.path});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("yaml-cpp"), std::string::npos) << o.err;
    for (char ch : o.err) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << o.err;
  }
}

}  // namespace
}  // namespace quarn::cmd

// The product groups through the real program: help of each group, the
// confirmation of `restart` and the console level. The manifests name the
// Ansible engine where the product reads it, so a confirmed run ends before any
// host is contacted; Pelmar and Dovrel runs are declined.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/dovrel/dovrel.h"
#include "cmd/orvalt/orvalt.h"
#include "cmd/pelmar/pelmar.h"
#include "cmd/productManifests.h"
#include "cmd/quarnBinary.h"
#include "cmd/sarnex/sarnex.h"
#include "support/text.h"

namespace quarn::cmd {
namespace {

using testsupport::QuarnInstall;
using testsupport::RunOutcome;

using ::testsupport::Contains;

class ProductBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!install.Setup()) GTEST_SKIP() << "set QUARN_BIN to the quarn program";
    manifestCase.keyPath = install.Dir().Write("key", "not a key");
    manifestCase.addresses = {"203.0.113.7", "203.0.113.8"};
    manifestCase.engine = "ansible";
  }
  std::string manifest(const product::Product& p) {
    return install.Dir().Write(std::string(p.key) + ".yml",
                               testsupport::ProductManifestText(p, manifestCase));
  }
  RunOutcome run(const product::Product& p, std::vector<std::string> words, const std::string& input = "") {
    std::vector<std::string> args = {p.key};
    args.insert(args.end(), words.begin(), words.end());
    args.insert(args.end(), {"-m", manifest(p)});
    install.ClearLogs();
    return install.Run(args, input);
  }

  QuarnInstall install;
  testsupport::ProductManifestCase manifestCase;
};

TEST_F(ProductBinaryTest, GroupHelp) {
  for (const product::Product* p : product::AllProducts()) {
    SCOPED_TRACE(p->key);
    RunOutcome r = install.Run({p->key, "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(std::string(p->groupText) + "\n", 0), 0u) << r.out;
    for (const char* command : {"exec-shell", "restart", "show", "status"})
      EXPECT_TRUE(Contains(r.out, std::string("\n  ") + command + " ")) << command << "\n" << r.out;
    EXPECT_FALSE(Contains(r.out, "completion"));
    EXPECT_TRUE(Contains(r.out, "-v, --verbose   Show verbose logs"));

    RunOutcome show = run(*p, {"show", "--help"});
    EXPECT_EQ(show.status, 0) << show.err;
    for (const char* sub : {"process", "disk", "network", "docker", "dns"})
      EXPECT_TRUE(Contains(show.out, std::string("\n  ") + sub + " ")) << sub << "\n" << show.out;
    EXPECT_TRUE(Contains(show.out, "--node-number stringArray")) << show.out;

    RunOutcome docker = run(*p, {"show", "docker", "--help"});
    EXPECT_TRUE(Contains(docker.out, std::string("--inspect: docker inspect ") + p->containerName))
        << docker.out;
    EXPECT_TRUE(
        Contains(docker.out, std::string("Run docker inspect on the ") + p->containerName + " container"));

    RunOutcome status = run(*p, {"status", "--help"});
    EXPECT_EQ(Contains(status.out, "-j, --json"), p->singular) << status.out;
    EXPECT_EQ(Contains(status.out, "--node-number"), !p->singular) << status.out;
  }
}

TEST_F(ProductBinaryTest, RestartConfirmation) {
  // -y skips the question and is recorded; the Ansible engine then fails the pass.
  RunOutcome r = run(orvalt::Record(), {"restart", "-y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      Contains(install.MainLog(), "Restart command execution auto-accepted by user provided parameter"));
  EXPECT_TRUE(Contains(r.err, "Restarting Orvalt containers has failed")) << r.err;

  // --yes alone still asks.
  r = run(sarnex::Record(), {"restart", "--yes"}, "n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      Contains(r.out, "deployed in host given in the manifest? \nip : 203.0.113.7\nip : 203.0.113.8 \n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "Multiple Sarnex containers are configured")) << r.out;
  EXPECT_TRUE(Contains(install.AuditLog(), "Restart command not executed. Reason: User declined"));

  // "--y" also turns on auto-accept, but the command line layer has no such flag.
  r = run(dovrel::Record(), {"restart", "--y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "unknown flag: --y")) << r.err;

  // With -v the Debug entries reach the console.
  r = run(pelmar::Record(), {"restart", "-n", "2", "-v"}, "no\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.err + r.out, "Using Manifest: ")) << r.err;
  EXPECT_TRUE(Contains(r.out, "in the following hosts? \nip : 203.0.113.8 node-number : 2 \n")) << r.out;
  r = run(pelmar::Record(), {"restart", "-n", "2"}, "no\n");
  EXPECT_FALSE(Contains(r.err + r.out, "Using Manifest: "));
  EXPECT_TRUE(Contains(install.MainLog(), "Using Manifest: "));

  // No host matches: audit entry and status 1.
  r = run(pelmar::Record(), {"restart", "-n", "7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(install.AuditLog(),
                       "Restart command not executed. No Pelmar container hosts match the search criteria"));
}

TEST_F(ProductBinaryTest, ShowAndStatusEndEarly) {
  // --ps with --inspect is refused before any host is visited (a missing manifest is
  // refused even earlier, by the dispatch that reads the product from it).
  RunOutcome r = run(pelmar::Record(), {"show", "docker", "--ps", "--inspect"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "--ps and --inspect are mutually exclusive")) << r.err;

  // Nothing selected: no header, status 0.
  r = run(dovrel::Record(), {"status", "-n", "7"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Contains(r.out, "Status of Dovrel"));

  // The Ansible engine: "getting status failed".
  r = run(sarnex::Record(), {"status", "-j"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "Ansible engine is yet to be supported")) << r.err;
  EXPECT_TRUE(Contains(r.err, "getting status failed")) << r.err;
}

// The dry run names what the deploy would refuse of the manifest before it looks
// at any host (the addresses are never contacted), and ends with status 1.
TEST_F(ProductBinaryTest, DryRunNamesTheValuesTheDeployRefuses) {
  manifestCase.image = "registry.example.com/quarn/product:1.0";
  std::filesystem::create_directories(install.Dir().Join("orvalt-config"));
  install.Dir().Write("orvalt-config/policies.json", "{}");
  // The console shows the error as a quoted field.
  const std::string sizeRefused = "error=\"invalid max_size \\\"10XB\\\"";
  const std::string valuesCheck =
      "Problems were found during the deployment values check. Please verify before deployment";
  struct Case {
    const product::Product& p;
    std::string from, to;
    std::vector<std::string> want;
  };
  const std::string logs = "max_size: \"20M\"";
  const std::string badLogs = "max_size: \"10XB\"";
  // Pelmar, Orvalt and Sarnex refuse the size when they read the manifest.
  const std::string readRefused = "Manifest verification failed";
  const std::vector<Case> cases = {
      {pelmar::Record(), logs, badLogs, {readRefused, "invalid max_size: "}},
      {dovrel::Record(), logs, badLogs, {"✗ Deployment values validation failed", sizeRefused, valuesCheck}},
      {orvalt::Record(), logs, badLogs, {readRefused, "invalid max_size: "}},
      {sarnex::Record(), logs, badLogs, {readRefused, "invalid max_size: "}},
      {dovrel::Record(),
       "max_num_files: \"3\"",
       "max_num_files: \"0\"",
       {"invalid max_num_files \\\"0\\\": must be a positive integer", valuesCheck}},
      {dovrel::Record(),
       "global_base_dir:",
       "opt_param: -e A=1;id\n  global_base_dir:",
       {readRefused, "the opt_param field is refused: "}},
      {sarnex::Record(),
       "ferrow_config_id: cfg-1\n  group_id: grp-1",
       "ferrow_config_id: \" \"\n  group_id: \" \"",
       {"Please provide either ferrow_config_id or group_id in the manifest. Deployment cancelled.",
        valuesCheck}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.p.key) + ": " + c.to);
    std::string text = testsupport::ProductManifestText(c.p, manifestCase);
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    install.ClearLogs();
    RunOutcome r = install.Run({c.p.key, "deploy", "-d", "-m", install.Dir().Write("m.yml", text)});
    EXPECT_EQ(r.status, 1);
    for (const std::string& w : c.want) EXPECT_TRUE(Contains(r.err, w)) << w << "\n" << r.err;
    EXPECT_FALSE(Contains(r.err, "Checking ssh connectivity")) << r.err;
    EXPECT_FALSE(Contains(r.err, "All checks have passed")) << r.err;
  }
}

}  // namespace
}  // namespace quarn::cmd

// The run prologue of `ferrow destroy`, `stop` and `restart` through the real
// program. The manifest names the Ansible engine, so a confirmed run ends with
// the command's failure line before any host is contacted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/quarnBinary.h"

namespace quarn::cmd {
namespace {

using testsupport::QuarnInstall;
using testsupport::RunOutcome;

// Manifest template: writeManifest swaps ENGINE and KEYPATH before writing it. It lists three
// hosts, and only the first and third carry the label east, which the label selections below rely
// on.
const char* kManifest = R"(version: "4.0.0.1162"
engine: ENGINE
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
      label: east
    - address: 203.0.113.8
      server_role: 1
    - address: 203.0.113.9
      server_role: 0
      label: east
  perf_tune: 0
  global_base_dir: /opt/base
)";

// The prompt's listing of every manifest host, in manifest order with node numbers counted from 1.
// It has no trailing newline because the prompt text appends " \nPlease confirm".
const char* kAllHosts =
    "ip : 203.0.113.7 node-number : 1\nip : 203.0.113.8 node-number : 2\nip : 203.0.113.9 node-number : 3";

// Every test runs the installed program as a child process against a manifest written into the
// install's directory.
class TeardownBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a usable program the whole fixture is skipped rather than failed.
    if (!install.Setup()) GTEST_SKIP() << "set QUARN_BIN to the quarn program";
    // Written after Setup because the manifest and key file go into install.Dir(), which exists
    // only once the install is set up.
    writeManifest("ansible");
  }
  // Replaces the first occurrence of each placeholder; 6 and 7 are the lengths of "ENGINE" and
  // "KEYPATH". The key file is written first so that its returned path can be substituted.
  void writeManifest(const std::string& engine) {
    std::string text = kManifest;
    text.replace(text.find("ENGINE"), 6, engine);
    text.replace(text.find("KEYPATH"), 7, install.Dir().Write("key", "not a key"));
    // Keeps the written path; run passes it after -m.
    manifest = install.Dir().Write("fr.yml", text);
  }
  // Builds "ferrow <command> -m <manifest>" followed by the extra flags. It clears the logs first
  // so that AuditLog and MainLog reflect only this run, and it feeds input as standard input.
  RunOutcome run(const std::string& command, std::vector<std::string> extra, const std::string& input) {
    std::vector<std::string> args = {"ferrow", command, "-m", manifest};
    args.insert(args.end(), extra.begin(), extra.end());
    install.ClearLogs();
    return install.Run(args, input);
  }

  QuarnInstall install;
  std::string manifest;
};

TEST_F(TeardownBinaryTest, Answers) {
  struct Case {
    const char* command;
    const char* input;
    int status;
    const char* audit;    // in the audit log
    const char* console;  // on standard error ("" for none)
  };
  // Answers "y" and " Yes " (padded, mixed case) both accept, so the run goes on and fails with
  // status 1. Answers N, no and n decline with status 0. Anything else, including a bare newline
  // and no input at all, is an unreadable answer with status 1.
  const std::vector<Case> cases = {
      {"destroy", "y\n", 1, nullptr, "Destroying Ferrow containers has failed"},
      {"destroy", " Yes \n", 1, nullptr, "Destroying Ferrow containers has failed"},
      {"destroy", "N\n", 0, "Destroy command not executed. Reason: User declined", ""},
      {"destroy", "maybe\n", 1, "Destroy command not executed. Reason: User response could not be read",
       "Exiting destroy command. Reason: User response could not be read"},
      {"destroy", "\n", 1, "Destroy command not executed. Reason: User response could not be read",
       "Exiting destroy command. Reason: User response could not be read"},
      {"destroy", "", 1, "Destroy command not executed. Reason: User response could not be read",
       "Exiting destroy command. Reason: User response could not be read"},
      {"stop", "yes\n", 1, nullptr, "Stopping Ferrow containers has failed"},
      {"stop", "no\n", 0, "Stop command not executed. Reason: User declined", ""},
      {"stop", "", 1, "Stop command not executed. Reason: User response could not be read",
       "Exiting stop command. Reason: User response could not be read"},
      {"restart", "y\n", 1, nullptr, "Restarting Ferrow containers has failed"},
      {"restart", "n\n", 0, "Restart command not executed. Reason: User declined", ""},
      {"restart", "later\n", 1, "Restart command not executed. Reason: User response could not be read",
       "Exiting restart command. Reason: User response could not be read"},
  };
  for (const Case& c : cases) {
    // The loop runs every case, so the trace names the command and quoted input of the case that
    // failed.
    SCOPED_TRACE(std::string(c.command) + " answered " + testing::PrintToString(c.input));
    RunOutcome r = run(c.command, {}, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Standard output is exactly the prompt whatever the answer, and it ends without a newline
    // after "(y/n): ".
    EXPECT_EQ(r.out, std::string("\nAre you sure you want to ") + c.command +
                         " the Ferrow containers deployed in all the hosts given in the manifest? \n" +
                         kAllHosts + " \nPlease confirm (y/n): ");
    const std::string audit = install.AuditLog();
    // Every run, accepted or not, writes a "command : " audit entry.
    EXPECT_NE(audit.find(std::string("command : ")), std::string::npos) << audit;
    // Accepted runs have no audit line to check, only the failure on standard error.
    if (c.audit) {
      EXPECT_NE(audit.find(c.audit), std::string::npos) << audit;
    }
    // An empty console string means standard error must be entirely empty, not just missing a
    // phrase.
    if (*c.console) {
      EXPECT_NE(r.err.find(c.console), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    // A decline leaves standard error empty but still records its exit reason in the main log.
    if (c.status == 0) {
      EXPECT_NE(
          install.MainLog().find(std::string("Exiting ") + c.command + " command. Reason: User declined"),
          std::string::npos);
    }
  }
}

TEST_F(TeardownBinaryTest, PromptsAndSelection) {
  // Labels alone ask with the unfiltered prompt, listing only the labelled hosts.
  RunOutcome byLabel = run("stop", {"-l", "east"}, "n\n");
  EXPECT_EQ(byLabel.status, 0);
  EXPECT_EQ(byLabel.out,
            "\nAre you sure you want to stop the Ferrow containers deployed in all the hosts given in the "
            "manifest? \n"
            "ip : 203.0.113.7 node-number : 1\nip : 203.0.113.9 node-number : 3 \nPlease confirm (y/n): ");

  // Node numbers or addresses ask with the filtered prompt; the union keeps label matches first.
  RunOutcome filtered = run("destroy", {"-n", "2", "-l", "east", "-p", "203.0.113.7"}, "n\n");
  EXPECT_EQ(filtered.status, 0);
  // Node 2 is added by -n after the two east-labelled hosts, node 1 and node 3. The -p address is
  // already present as node 1, so it appears only once.
  EXPECT_EQ(
      filtered.out,
      "\nAre you sure you want to destroy the Ferrow containers deployed in the following hosts? \n"
      "ip : 203.0.113.7 node-number : 1\nip : 203.0.113.9 node-number : 3\nip : 203.0.113.8 node-number : 2 "
      "\nPlease confirm (y/n): ");

  // A given selector that names nothing selects nothing.
  for (std::vector<std::string> flags :
       {std::vector<std::string>{"-p", ""}, {"-l", ""}, {"-n", "9"}, {"--label", "west"}}) {
    SCOPED_TRACE(testing::PrintToString(flags));
    // Even with "y" on input, an empty selection exits with status 1 before any prompt, so
    // standard output stays empty.
    RunOutcome none = run("restart", flags, "y\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("No Ferrow containers match the search criteria. Exiting"), std::string::npos);
    // The audit log records the refusal as well as the console.
    EXPECT_NE(install.AuditLog().find(
                  "Restart command not executed: No Ferrow containers match the search criteria."),
              std::string::npos);
  }
}

TEST_F(TeardownBinaryTest, AutoAcceptAndRefusals) {
  // "-y" skips the confirmation; "--yes" does not.
  RunOutcome y = run("destroy", {"-y"}, "");
  EXPECT_EQ(y.status, 1);
  EXPECT_EQ(y.out, "");
  // No prompt is printed; the run goes straight to the engine check, which reports the Ansible
  // refusal on standard error.
  EXPECT_NE(y.err.find("Ansible engine is yet to be supported for destroy"), std::string::npos);
  EXPECT_NE(install.MainLog().find("Destroy command execution auto-accepted by user provided parameter"),
            std::string::npos);
  // Answering "n" gives status 0, which shows that the prompt was shown and answered even with
  // --yes given.
  RunOutcome yes = run("destroy", {"--yes"}, "n\n");
  EXPECT_EQ(yes.status, 0);
  EXPECT_NE(yes.out.find("Please confirm (y/n): "), std::string::npos);

  // A negative stop timeout is refused before the confirmation.
  RunOutcome negative = run("destroy", {"-t", "-1"}, "y\n");
  EXPECT_EQ(negative.status, 1);
  EXPECT_EQ(negative.out, "");
  // The timeout is checked before the prompt, so nothing is written to standard output.
  EXPECT_NE(negative.err.find("invalid stop timeout -1: value must be >= 0"), std::string::npos);

  // A manifest that does not parse.
  install.Dir().Write("fr.yml", "version: \"4.0.0.1162\"\nferrow_server:\n  image_name: x:1\n  bogus: 1\n");
  // The Write above overwrote the same fr.yml path with an unknown key, so this run reads the
  // broken manifest.
  RunOutcome broken = run("stop", {}, "y\n");
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  // Verification fails before the prompt, and only the audit log names the reason.
  EXPECT_NE(install.AuditLog().find("Stop command not executed: Manifest verification failed"),
            std::string::npos);
}

}  // namespace
}  // namespace quarn::cmd

/*
 * Checks the product group helpers that run before any host is contacted. These are host selection
 * from `-n`/`-p` values, the confirmation and failure texts, start lines and manifest loading for
 * each product. The prologue shared by restart, destroy and stop is also run through a one-command
 * tree. That tree takes flags from `AddHostFlags`, runs `ChangePrologue` and records the hosts it
 * returns. Exits are caught as `ExitCalled`, so each case can check the exit code, the printed
 * question and the captured logs.
 */
#include "cmd/dovrel/dovrel.h"
#include "cmd/family/group.h"
#include "cmd/orvalt/orvalt.h"
#include "cmd/pelmar/pelmar.h"
#include "cmd/sarnex/sarnex.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/cli/entry.h"
#include "cmd/productManifests.h"
#include "cmd/support.h"
#include "common/console.h"
#include "logging/logging.h"
#include "quarnLib/model.h"

namespace quarn::cmd {
namespace {

using product::Change;
using testsupport::ExitCalled;
using Level = logging::Level;

// Reduces hosts to their addresses, in order, so selections compare as plain string lists.
std::vector<std::string> addresses(const std::vector<lib::ContainerHost>& hosts) {
  std::vector<std::string> out;
  for (const auto& h : hosts) out.push_back(h.Address);
  return out;
}

std::vector<lib::ContainerHost> fiveHosts() {
  std::vector<lib::ContainerHost> hosts;
  for (int i = 1; i <= 5; ++i) {
    lib::ContainerHost h;
    h.Address = "10.0.0." + std::to_string(i);
    h.NodeNumber = i;
    hosts.push_back(h);
  }
  return hosts;
}

TEST(ProductSelection, NothingWiderThanAskedIsSelected) {
  struct Case {
    const char* name;
    const product::Product& p;
    bool show;
    std::vector<std::string> nodes, ips, want;
  };
  const std::vector<Case> cases = {
      {"nothing given: every host",
       pelmar::Record(),
       false,
       {},
       {},
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}},
      {"range, list and a duplicate address",
       pelmar::Record(),
       false,
       {"2-3,5"},
       {"10.0.0.3"},
       {"10.0.0.2", "10.0.0.3", "10.0.0.5"}},
      {"node outside the manifest", dovrel::Record(), false, {"7"}, {}, {}},
      {"unknown address", orvalt::Record(), false, {}, {"10.9.9.9"}, {}},
      {"empty node value", pelmar::Record(), false, {""}, {}, {}},
      {"empty address value", dovrel::Record(), false, {}, {""}, {}},
      {"only commas", orvalt::Record(), true, {","}, {}, {}},
      {"sarnex empty address", sarnex::Record(), false, {}, {""}, {}},
      {"sarnex show empty node", sarnex::Record(), true, {""}, {}, {}},
      {"comma-separated addresses",
       pelmar::Record(),
       true,
       {},
       {"10.0.0.1,10.0.0.4"},
       {"10.0.0.1", "10.0.0.4"}},
      {"sarnex compares an address whole", sarnex::Record(), false, {}, {"10.0.0.1,10.0.0.4"}, {}},
      {"sarnex ignores nodes outside show",
       sarnex::Record(),
       false,
       {"2"},
       {},
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}},
      {"sarnex show: node wins over address", sarnex::Record(), true, {"1"}, {"10.0.0.2"}, {"10.0.0.1"}},
      {"sarnex show: no range", sarnex::Record(), true, {"1-2"}, {}, {}},
      {"sarnex show: address", sarnex::Record(), true, {}, {"10.0.0.4"}, {"10.0.0.4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `show` goes through `SelectShowHosts`. For Sarnex it alone honours `-n`, accepts a single
    // node only (no range) and prefers the node over an address.
    auto got = c.show ? product::SelectShowHosts(c.p, fiveHosts(), c.nodes, c.ips)
                      : product::SelectHosts(c.p, fiveHosts(), c.nodes, c.ips);
    EXPECT_EQ(addresses(got), c.want);
  }
}

TEST(ProductTexts, QuestionsAndFailureTexts) {
  const std::string list = "ip : 10.0.0.1 node-number : 1";
  // The wording varies by change and by whether hosts were picked. A selection says "in the
  // following hosts", and none says "all the hosts given in the manifest". Sarnex uses the
  // singular "container" and its own phrasing per change.
  EXPECT_EQ(product::ConfirmationQuestion(pelmar::Record(), Change::Restart, true, list),
            "\nAre you sure you want to restart the Pelmar containers deployed in the following hosts? \n" +
                list + " \nPlease confirm (y/n): ");
  EXPECT_EQ(product::ConfirmationQuestion(orvalt::Record(), Change::Stop, false, list),
            "\nAre you sure you want to stop the Orvalt containers deployed in all the hosts given in the "
            "manifest? \n" +
                list + " \nPlease confirm (y/n): ");
  EXPECT_EQ(
      product::ConfirmationQuestion(sarnex::Record(), Change::Destroy, false, "ip : a"),
      "\nAre you sure you want to destroy the Sarnex container deployed on a host given in the manifest? "
      "\nip : a \nPlease confirm (y/n): ");
  EXPECT_EQ(product::ConfirmationQuestion(sarnex::Record(), Change::Restart, true, "ip : a"),
            "\nAre you sure you want to restart the Sarnex container deployed in the host? \nip : a \nPlease "
            "confirm (y/n): ");
  EXPECT_EQ(
      product::ConfirmationQuestion(sarnex::Record(), Change::Stop, false, "ip : a"),
      "\nAre you sure you want to stop the Sarnex container deployed in host given in the manifest? \nip : "
      "a \nPlease confirm (y/n): ");

  EXPECT_EQ(product::TextsOf(dovrel::Record(), Change::Destroy).noHostAudit,
            "Destroy command not executed: No Dovrel container hosts match the search criteria.");
  EXPECT_EQ(product::TextsOf(pelmar::Record(), Change::Stop).noHostAudit,
            "Stop command not executed: No Pelmar containers match the search criteria.");
  EXPECT_EQ(product::TextsOf(orvalt::Record(), Change::Restart).passFailed,
            "Restarting Orvalt containers has failed");
  EXPECT_EQ(product::TextsOf(sarnex::Record(), Change::Stop).passFailed,
            "Stopping Sarnex container has failed");
  EXPECT_EQ(product::TextsOf(sarnex::Record(), Change::Restart).noHostAudit,
            "Restart command not executed. No Sarnex container matches the search criteria");

  // Capitalisation differs by command. Restart uses "Dovrel:", `show` uses "dovrel:", and Orvalt's
  // exec-shell has its own "Interactive shell" line.
  EXPECT_EQ(product::StartLine(dovrel::Record(), "restart"), "Dovrel: restart command start");
  EXPECT_EQ(product::StartLine(dovrel::Record(), "show dns"), "dovrel: show dns command start");
  EXPECT_EQ(product::StartLine(orvalt::Record(), "exec-shell"), "Orvalt: Interactive shell start");
  EXPECT_EQ(product::StartLine(sarnex::Record(), "exec-shell"), "sarnex: exec-shell command start");
  // `Text` rewrites the Pelmar wording for the product it is called on.
  EXPECT_EQ(orvalt::Record().Text("Run docker inspect on the pelmar container"),
            "Run docker inspect on the orvalt container");
}

// The engine is read as "ansible" only for products that set `readsEngine`; the others get SSH
// whatever the manifest says. A missing manifest file fails to load.
TEST(ProductManifest, LoadsEveryProduct) {
  testsupport::TempDir dir;
  testsupport::ProductManifestCase manifestCase;
  manifestCase.keyPath = dir.Write("id_rsa", "key");
  manifestCase.addresses = {"10.0.0.1", "10.0.0.2"};
  manifestCase.engine = "ansible";
  for (const product::Product* p : product::AllProducts()) {
    SCOPED_TRACE(p->key);
    Result<product::LoadedManifest> m = product::LoadManifest(
        *p, dir.Write(std::string(p->key) + ".yml", testsupport::ProductManifestText(*p, manifestCase)));
    ASSERT_TRUE(m.ok()) << m.error().Message();
    ASSERT_EQ(m->hosts.size(), 2u);
    EXPECT_EQ(m->hosts[1].NodeNumber, 2);
    EXPECT_EQ(m->hosts[0].SSHUser, "admin");
    EXPECT_EQ(m->engine, p->readsEngine ? lib::DeployEngine::Ansible : lib::DeployEngine::SSH);
  }
  EXPECT_FALSE(product::LoadManifest(pelmar::Record(), dir.Join("missing.yml")).ok());
}

// The prologue of restart/destroy/stop run through a small command tree.
class ChangePrologueTest : public ::testing::Test {
 protected:
  // Same reset and key file as the command tests, with three default hosts.
  void SetUp() override {
    lib::ResetAutoAcceptPromptsForTest();
    manifestCase.keyPath = dir.Write("id_rsa", "key");
    manifestCase.addresses = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  }
  void TearDown() override { lib::ResetAutoAcceptPromptsForTest(); }

  struct Outcome {
    // `hosts` and `out` are filled whether the prologue returned or exited.
    int exit = -1;  // -1: the prologue returned
    std::vector<std::string> hosts;
    std::string out;
  };

  // Builds a fresh root with one "change" command whose flags include `-y`.
  // `EnableAutoAcceptFromLine` reads the whole line with the program name, while `RunCommandLine`
  // gets the words without it. `answer` is fed to the console, and an exit raised through
  // `ExitHooks` is caught to record its code.
  Outcome run(const product::Product& p, Change c, std::vector<std::string> flags,
              const std::string& answer) {
    const std::string manifest = dir.Write("m.yml", testsupport::ProductManifestText(p, manifestCase));
    Command root("quarn", "root");
    Outcome o;
    Command& cmd = AddCommand(
        root, "change", "change", "", [&p](Command& cc) { product::AddHostFlags(cc, p, {.yes = true}); },
        [&](Command& cc, const std::vector<std::string>&) {
          product::ChangeRun r = product::ChangePrologue(cc, p, c);
          o.hosts = addresses(r.hosts);
        });
    (void)cmd;
    std::vector<std::string> words = {"change", "-m", manifest};
    words.insert(words.end(), flags.begin(), flags.end());
    std::vector<std::string> line = {"quarn"};
    line.insert(line.end(), words.begin(), words.end());
    // Cleared before every run so a `-y` from an earlier call in the same test cannot skip this
    // run's question.
    lib::ResetAutoAcceptPromptsForTest();
    EnableAutoAcceptFromLine(line);
    std::istringstream in(answer);
    std::ostringstream out, err;
    console::ScopedStreams streams{&in, &out};
    testsupport::ExitHooks hooks;
    // Logs are cleared per run so the checks see only this run's entries.
    logs.Clear();
    try {
      Error e = RunCommandLine(root, words, err);
      EXPECT_TRUE(e.IsNil()) << e.Message() << err.str();
    } catch (const ExitCalled& x) {
      o.exit = x.code;
    }
    o.out = out.str();
    return o;
  }

  testsupport::TempDir dir;
  testsupport::ProductManifestCase manifestCase;
  logging::testing::CaptureScope logs;
};

TEST_F(ChangePrologueTest, Answers) {
  struct Case {
    std::string answer;
    int exit;  // -1 goes on
  };
  // Case and surrounding spaces are ignored, so "y", " Yes " and "YES" go on, while "n" and "No"
  // exit 0. Anything else exits 1, including "yep", an empty line and no input at all.
  const std::vector<Case> cases = {{"y\n", -1}, {" Yes \n", -1}, {"YES\n", -1}, {"n\n", 0},
                                   {"No\n", 0}, {"yep\n", 1},    {"\n", 1},     {"", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Outcome o = run(pelmar::Record(), Change::Restart, {}, c.answer);
    EXPECT_EQ(o.exit, c.exit);
    EXPECT_NE(
        o.out.find("in all the hosts given in the manifest? \nip : 10.0.0.1 node-number : 1\nip : 10.0.0.2 "
                   "node-number : 2\nip : 10.0.0.3 node-number : 3 \nPlease confirm (y/n): "),
        std::string::npos)
        << o.out;
    if (c.exit == 0) {
      EXPECT_TRUE(logs.Has("audit", Level::Info, "Restart command not executed. Reason: User declined"));
      EXPECT_TRUE(logs.Has("file", Level::Info, "Exiting restart command. Reason: User declined"));
    }
    if (c.exit == 1) {
      EXPECT_TRUE(logs.Has("audit", Level::Info,
                           "Restart command not executed. Reason: User response could not be read"));
      EXPECT_TRUE(
          logs.Has("main", Level::Fatal, "Exiting restart command. Reason: User response could not be read"));
    }
    if (c.exit == -1) {
      EXPECT_EQ(o.hosts.size(), 3u);
    }
  }
}

// Only the short `-y` skips the question. With `--yes`, the question is printed and the missing
// answer exits 1.
TEST_F(ChangePrologueTest, OnlyDashYSkipsTheQuestion) {
  Outcome o = run(dovrel::Record(), Change::Destroy, {"-y"}, "");
  EXPECT_EQ(o.exit, -1);
  EXPECT_EQ(o.out.find("Please confirm"), std::string::npos);
  EXPECT_TRUE(
      logs.Has("file", Level::Info, "Destroy command execution auto-accepted by user provided parameter"));

  o = run(dovrel::Record(), Change::Destroy, {"--yes"}, "");
  EXPECT_EQ(o.exit, 1);
  EXPECT_NE(o.out.find("Please confirm"), std::string::npos);
}

TEST_F(ChangePrologueTest, SelectionAndWording) {
  manifestCase.addresses = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
  Outcome o = run(pelmar::Record(), Change::Restart, {"-n", "2-3,5", "-p", "10.0.0.3"}, "y\n");
  EXPECT_EQ(o.hosts, (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.5"}));
  EXPECT_NE(o.out.find("in the following hosts? \nip : 10.0.0.2 node-number : 2\nip : 10.0.0.3 node-number : "
                       "3\nip : 10.0.0.5 node-number : 5 \n"),
            std::string::npos)
      << o.out;

  // Node 7 does not exist, so nothing is selected. The audit and fatal logs both record it and the
  // exit is 1.
  o = run(orvalt::Record(), Change::Stop, {"-n", "7"}, "y\n");
  EXPECT_EQ(o.exit, 1);
  EXPECT_TRUE(o.hosts.empty());
  EXPECT_TRUE(logs.Has("audit", Level::Info,
                       "Stop command not executed: No Orvalt containers match the search criteria."));
  EXPECT_TRUE(logs.Has("main", Level::Fatal, "No Orvalt container hosts match the search criteria. Exiting"));

  // Sarnex: the comma is part of the address, and the warning is printed for stop but not destroy.
  o = run(sarnex::Record(), Change::Restart, {"-p", "10.0.0.1,10.0.0.2"}, "y\n");
  EXPECT_EQ(o.exit, 1);
  EXPECT_TRUE(logs.Has("main", Level::Fatal, "No Sarnex container matches the search criteria. Exiting"));
  o = run(sarnex::Record(), Change::Stop, {"-p", "10.0.0.2"}, "y\n");
  EXPECT_EQ(o.hosts, std::vector<std::string>{"10.0.0.2"});
  EXPECT_NE(o.out.find("Multiple Sarnex containers are configured"), std::string::npos);
  EXPECT_NE(o.out.find("deployed in the host? \nip : 10.0.0.2 \n"), std::string::npos) << o.out;
  // Sarnex destroy with `-y` and no filters returns all five hosts and prints no
  // multiple-containers warning.
  o = run(sarnex::Record(), Change::Destroy, {"-y"}, "");
  EXPECT_EQ(o.hosts.size(), 5u);
  EXPECT_EQ(o.out.find("Multiple Sarnex containers"), std::string::npos);
}

TEST_F(ChangePrologueTest, UnreadableManifest) {
  // An empty key path and no addresses make the manifest fail verification, so the prologue exits
  // 1 before any question.
  manifestCase.keyPath = "";
  manifestCase.addresses = {};
  Outcome o = run(pelmar::Record(), Change::Stop, {}, "y\n");
  EXPECT_EQ(o.exit, 1);
  EXPECT_TRUE(logs.Has("audit", Level::Error, "Stop command not executed: Manifest verification failed"));
}

}  // namespace
}  // namespace quarn::cmd

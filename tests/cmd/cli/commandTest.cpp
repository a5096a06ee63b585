/*
 * Runs the command tree from NewQuarnCommand through RunCommandLine, with console input and output
 * pointed at string streams so each test can read exactly what one line printed. The fixture adds
 * a "probe" leaf that has one flag of each kind and a "diag" command with a "disk" leaf below it.
 * Both leaves share one action that copies what it read into a Seen record, so a test can tell
 * whether a command ran and with which values. Run clears that record and the streams before each
 * line. The CommandLayerTest cases build small trees of their own with AddCommand, outside the
 * Quarn root.
 */
#include <gtest/gtest.h>

#include <regex>

#include <functional>
#include <sstream>

#include "cmd/cli/group.h"
#include "cmd/cli/root.h"
#include "cmd/ferrow/command.h"
#include "cmd/ferrow/ferrow.h"
#include "cmd/groups.h"
#include "cmd/support.h"
#include "common/console.h"
#include "constants/constants.h"
#include "logging/logging.h"

namespace quarn::cmd {
namespace {

using testsupport::ExitCalled;
using testsupport::ExitHooks;
using Words = std::vector<std::string>;

// What a test leaf saw when it ran.
struct Seen {
  // Only the recording action sets this, so it stays false whenever parsing, an args check or a
  // help request stops the line first.
  bool ran = false;
  std::string command;
  std::string manifest;
  std::string password;
  bool yes = false;
  bool quiet = false;
  bool verbose = false;
  std::vector<std::string> ips;
  Words args;
  // The console logger's level at the moment the action ran, not after it. NoLevel means the
  // action never got this far.
  logging::Level consoleLevel = logging::Level::NoLevel;
};

// The real Quarn tree, with two extra commands hung under the ferrow group for the tests.
class CommandTreeTest : public ::testing::Test {
 protected:
  // Each test starts at Info so that the verbose cases can see the level change.
  void SetUp() override {
    logging::SetConsoleLevel(logging::Level::Info);
    // One action for both leaves. It reads each flag by its long name from the command that
    // actually ran, plus the console level and the positional words.
    auto record = [this](Command& c, const Words& args) {
      seen.ran = true;
      seen.command = c.CommandPath();
      seen.manifest = c.GetString("manifest-file");
      seen.password = c.GetString("vantor-password");
      seen.yes = c.GetBool("yes");
      seen.quiet = c.GetBool("quiet");
      seen.verbose = c.GetBool("verbose");
      seen.ips = c.GetStringArray("ip");
      seen.args = args;
      seen.consoleLevel = logging::ConsoleLevel();
    };
    // The callback gets the ferrow group, so the test commands appear as "quarn ferrow probe" and
    // "quarn ferrow diag disk".
    root = NewQuarnCommand([record](Command& group) {
      AddFerrowCommand(
          group, "probe", "Probe the command line", "",
          [](Command& c) {
            // The unusual default "def.yml" lets a case tell the default apart from a value that
            // was typed.
            c.Flags().String("manifest-file", 'm', "def.yml", "Custom manifest file path");
            c.Flags().Bool("yes", 'y', false, "Auto accept all prompts");
            c.Flags().Bool("quiet", 'q', false, "Quiet mode");
            c.Flags().String("vantor-password", 'u', "", "Password of the management server");
            c.Flags().StringArray("ip", 'p', {}, "Hostname or IP");
            // Positional words reach the action. Without this, a stray word is refused as an
            // unknown command, as the "show disk" cases below expect.
            c.argsCheck = ArbitraryArgs();
          },
          record);
      // With no setup and no action, diag acts as a group: run on its own it prints its help, and
      // it refuses unknown flags.
      Command& diag = AddFerrowCommand(group, "diag", "Show diagnostics", "", nullptr, nullptr);
      AddFerrowCommand(diag, "disk", "Show disk usage", "", nullptr, record);
    });
  }
  // The console level is shared by the whole process, so the verbose test must not leave Debug
  // behind for later tests.
  void TearDown() override { logging::SetConsoleLevel(logging::Level::Info); }

  // Clearing seen and both output streams first means every check reads only what this call did.
  // ScopedStreams covers only this call, and errors and usage go to err, which is passed in on its
  // own.
  Error Run(const Words& words) {
    seen = Seen{};
    out.str("");
    err.str("");
    console::ScopedStreams streams(&in, &out);
    return RunCommandLine(*root, words, err);
  }

  std::unique_ptr<Command> root;
  Seen seen;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(CommandTreeTest, LeafReadsEverySpellingOfItsFlags) {
  struct Case {
    Words words;
    std::string manifest;
    std::string password;
    bool yes;
    std::vector<std::string> ips;
    Words args;
  };
  // In the -p case, "b" is positional because each -p takes exactly one value. In the last case,
  // "--" ends flag reading, so "-y" and "--nosuch" become plain words.
  const std::vector<Case> cases = {
      {{"ferrow", "probe"}, "def.yml", "", false, {}, {}},
      {{"ferrow", "probe", "-m", "x.yml"}, "x.yml", "", false, {}, {}},
      {{"ferrow", "probe", "-m=x.yml"}, "x.yml", "", false, {}, {}},
      {{"ferrow", "probe", "-mx.yml"}, "x.yml", "", false, {}, {}},
      {{"ferrow", "probe", "--manifest-file", "x.yml"}, "x.yml", "", false, {}, {}},
      {{"ferrow", "probe", "--manifest-file=x.yml"}, "x.yml", "", false, {}, {}},
      {{"ferrow", "probe", "--manifest-file=a=b.yml"}, "a=b.yml", "", false, {}, {}},
      {{"ferrow", "probe", "-m", ""}, "", "", false, {}, {}},
      {{"ferrow", "probe", "--manifest-file="}, "", "", false, {}, {}},
      // A repeated single-valued flag keeps its last value, whatever the spelling.
      {{"ferrow", "probe", "-m", "a.yml", "--manifest-file=b.yml", "-mc.yml"}, "c.yml", "", false, {}, {}},
      // Flags typed before the sub-command belong to it as well.
      {{"ferrow", "-m", "x.yml", "probe"}, "x.yml", "", false, {}, {}},
      {{"ferrow", "probe", "-yu", "s"}, "def.yml", "s", true, {}, {}},
      {{"ferrow", "probe", "-yus"}, "def.yml", "s", true, {}, {}},
      {{"ferrow", "probe", "-yu=s"}, "def.yml", "s", true, {}, {}},
      {{"ferrow", "probe", "-u=s"}, "def.yml", "s", false, {}, {}},
      {{"ferrow", "probe", "-u", "-s"}, "def.yml", "-s", false, {}, {}},
      {{"ferrow", "probe", "--vantor-password", "s"}, "def.yml", "s", false, {}, {}},
      {{"ferrow", "probe", "--yes=false", "-y"}, "def.yml", "", true, {}, {}},
      {{"ferrow", "probe", "-y", "--yes=false"}, "def.yml", "", false, {}, {}},
      // A list flag takes one value per occurrence; other words are positional.
      {{"ferrow", "probe", "-p", "a", "b", "--ip=c", "-pd"}, "def.yml", "", false, {"a", "c", "d"}, {"b"}},
      {{"ferrow", "probe", "one", "--", "-y", "--nosuch"},
       "def.yml",
       "",
       false,
       {},
       {"one", "-y", "--nosuch"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // An Error converts to true when it holds a failure, so ASSERT_FALSE here means the line was
    // accepted.
    ASSERT_FALSE(Run(c.words)) << err.str();
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.command, "quarn ferrow probe");
    EXPECT_EQ(seen.manifest, c.manifest);
    EXPECT_EQ(seen.password, c.password);
    EXPECT_EQ(seen.yes, c.yes);
    EXPECT_EQ(seen.ips, c.ips);
    EXPECT_EQ(seen.args, c.args);
  }
}

// Values and the changed mark from one run must not carry into the next run on the same tree.
TEST_F(CommandTreeTest, FlagsStartFromTheirDefaultsOnEveryRun) {
  ASSERT_FALSE(Run({"ferrow", "probe", "-yq", "-m", "x.yml", "-p", "a"}));
  EXPECT_TRUE(seen.yes);
  // Changed is true only for a flag given on the line just run; the second run shows the mark is
  // cleared.
  EXPECT_TRUE(root->FindCommand("ferrow")->FindCommand("probe")->Changed("manifest-file"));
  ASSERT_FALSE(Run({"ferrow", "probe"}));
  EXPECT_FALSE(seen.yes);
  EXPECT_FALSE(seen.quiet);
  EXPECT_EQ(seen.manifest, "def.yml");
  EXPECT_TRUE(seen.ips.empty());
  EXPECT_FALSE(root->FindCommand("ferrow")->FindCommand("probe")->Changed("manifest-file"));
}

// A leaf rejects a flag it doesn't define. The message names only the flag, never a value attached
// to it or following it.
TEST_F(CommandTreeTest, LeafRefusesUnknownFlagsWithoutEchoingValues) {
  struct Case {
    Words words;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"ferrow", "probe", "--nosuch"}, "Error: unknown flag: --nosuch\n"},
      {{"ferrow", "probe", "--nosuch=s3cr3t"}, "Error: unknown flag: --nosuch\n"},
      {{"ferrow", "probe", "-x"}, "Error: unknown shorthand flag: 'x'\n"},
      {{"ferrow", "probe", "-yxs3cr3t"}, "Error: unknown shorthand flag: 'x'\n"},
      {{"ferrow", "--nosuch", "probe"}, "Error: unknown flag: --nosuch\n"},
      {{"ferrow", "diag", "disk", "-m", "x"}, "Error: unknown shorthand flag: 'm'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Error e = Run(c.words);
    ASSERT_TRUE(e);
    EXPECT_FALSE(seen.ran);
    // rfind with position 0 works as a prefix test: the error line must come first on err.
    EXPECT_EQ(err.str().rfind(c.message, 0), 0u) << err.str();
    EXPECT_NE(err.str().find("Usage:\n  quarn ferrow "), std::string::npos) << err.str();
    // The value after an unknown flag, attached with "=" or packed after the letter, must never be
    // echoed.
    EXPECT_EQ(err.str().find("s3cr3t"), std::string::npos);
    EXPECT_EQ(out.str(), "");
  }
  // The usage printed for a refused leaf flag shows the leaf's own flag table, defaults included.
  Run({"ferrow", "probe", "--nosuch"});
  EXPECT_NE(err.str().find("  quarn ferrow probe [flags]\n"), std::string::npos);
  EXPECT_NE(err.str().find("Custom manifest file path (default \"def.yml\")"), std::string::npos);
}

// Unlike leaves, the root and product groups skip flags they don't know and print their help to
// out with success.
TEST_F(CommandTreeTest, RootAndGroupsIgnoreUnknownFlagsAndPrintTheirHelp) {
  const std::vector<Words> lines = {
      {"ferrow"},
      {"ferrow", "-m", "/x/fr_manifest.yml"},
      {"ferrow", "--nosuch", "-zq"},
      {"ferrow", "--nosuch", "word"},
      {"ferrow", "-v", "--manifest-file", "/x/fr_manifest.yml"},
      {"ferrow", "help"},
  };
  for (const Words& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    ASSERT_FALSE(Run(line)) << err.str();
    EXPECT_FALSE(seen.ran);
    EXPECT_EQ(out.str().rfind(
                  "CLI to deploy and manage Ferrow containers\n\nUsage:\n  quarn ferrow [command]\n", 0),
              0u)
        << out.str();
    // Command names are padded to a column, so the regex allows any run of spaces before the short
    // text.
    EXPECT_TRUE(std::regex_search(out.str(), std::regex("\n  probe +Probe the command line\n"))) << out.str();
    EXPECT_EQ(err.str(), "");
  }
  // The root also accepts an unknown flag and prints exactly its own help.
  ASSERT_FALSE(Run({"--whatever"}));
  EXPECT_EQ(out.str(), root->HelpText());
  // A command without an action below a group prints its help, but refuses unknown flags.
  ASSERT_FALSE(Run({"ferrow", "diag", "-v"}));
  EXPECT_EQ(out.str().rfind("Show diagnostics\n\nUsage:\n  quarn ferrow diag [command]\n", 0), 0u)
      << out.str();
  // diag is below a group, not a group itself: an unknown flag there is an error.
  EXPECT_TRUE(Run({"ferrow", "diag", "--zz"}));
}

TEST_F(CommandTreeTest, WordsThatNameNothingNeverRunACommand) {
  struct Case {
    Words words;
    std::string message;
  };
  // "show" and its "disk" leaf come from the real ferrow tree, not from the fixture. A word that
  // matches no sub-command is refused wherever it stands, even after flags.
  const std::vector<Case> cases = {
      // Under a group: no such sub-command.
      {{"ferrow", "nosuch", "-m", "x"}, "Error: unknown command \"nosuch\" for \"quarn ferrow\"\n"},
      {{"ferrow", "nosuch", "probe"}, "Error: unknown command \"nosuch\" for \"quarn ferrow\"\n"},
      {{"ferrow", "-m", "x", "nosuch"}, "Error: unknown command \"nosuch\" for \"quarn ferrow\"\n"},
      {{"ferrow", "--nosuch", "-zq", "word"}, "Error: unknown command \"word\" for \"quarn ferrow\"\n"},
      {{"ferrow", "show", "nosuch"}, "Error: unknown command \"nosuch\" for \"quarn ferrow show\"\n"},
      {{"nosuch"}, "Error: unknown command \"nosuch\" for \"quarn\"\n"},
      // A leaf that reads no positional words refuses a stray one.
      {{"ferrow", "show", "disk", "2"}, "Error: unknown command \"2\" for \"quarn ferrow show disk\"\n"},
      {{"ferrow", "show", "-v", "disk", "x", "help"},
       "Error: unknown command \"x\" for \"quarn ferrow show disk\"\n"},
      // A value flag at the end of the line has no value.
      {{"ferrow", "probe", "-m"}, "Error: flag needs an argument: 'm' in -m\n"},
      {{"ferrow", "probe", "-ym"}, "Error: flag needs an argument: 'm' in -ym\n"},
      {{"ferrow", "probe", "--manifest-file"}, "Error: flag needs an argument: --manifest-file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ASSERT_TRUE(Run(c.words));
    EXPECT_FALSE(seen.ran);
    // The error line is followed straight away by the usage block, with nothing in between.
    EXPECT_EQ(err.str().rfind(c.message + "Usage:\n", 0), 0u) << err.str();
    EXPECT_EQ(out.str(), "");
  }
}

// "-h" prints help and returns, while the word "help" calls exit, so the two are checked
// differently.
TEST_F(CommandTreeTest, HelpSwitchAndHelpWord) {
  // The hooks turn the process exit into an ExitCalled exception so the test can go on after it.
  ExitHooks hooks;
  ASSERT_FALSE(Run({"ferrow", "probe", "-h"}));
  EXPECT_FALSE(seen.ran);
  EXPECT_EQ(out.str().rfind("Probe the command line\n\nUsage:\n  quarn ferrow probe [flags]\n", 0), 0u)
      << out.str();

  // A help switch typed before the sub-command still belongs to it, so probe's help is shown.
  ASSERT_FALSE(Run({"ferrow", "-yh", "probe"}));
  EXPECT_FALSE(seen.ran);
  EXPECT_EQ(out.str().rfind("Probe the command line\n", 0), 0u);

  // The first positional word "help" prints the root's help and ends with status 0.
  for (const Words& line : {Words{"ferrow", "probe", "help"}, Words{"ferrow", "probe", "-y", "help", "x"},
                            Words{"ferrow", "diag", "disk", "help"}}) {
    SCOPED_TRACE(::testing::PrintToString(line));
    // These lines must end through exit with status 0; a normal return is a failure.
    try {
      Run(line);
      ADD_FAILURE() << "no exit";
    } catch (const ExitCalled& e) {
      EXPECT_EQ(e.code, 0);
    }
    EXPECT_FALSE(seen.ran);
    EXPECT_EQ(out.str(), root->HelpText());
  }
  // "help" in another place is an ordinary word.
  ASSERT_FALSE(Run({"ferrow", "probe", "x", "help"}));
  EXPECT_TRUE(seen.ran);
}

// "-v" must lower the console level to Debug before the action runs, wherever it appears on the
// line.
TEST_F(CommandTreeTest, VerboseSetsTheConsoleLevelBeforeTheAction) {
  struct Case {
    Words words;
    logging::Level level;
  };
  const std::vector<Case> cases = {
      {{"ferrow", "probe"}, logging::Level::Info},
      {{"ferrow", "-v", "probe"}, logging::Level::Debug},
      {{"ferrow", "probe", "-v"}, logging::Level::Debug},
      {{"ferrow", "probe", "--verbose"}, logging::Level::Debug},
      {{"ferrow", "probe", "-yv"}, logging::Level::Debug},
      {{"ferrow", "probe", "-v", "--verbose=false"}, logging::Level::Info},
      {{"ferrow", "diag", "-v", "disk"}, logging::Level::Debug},
      {{"ferrow", "diag", "disk"}, logging::Level::Info},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // The opposite level is set first, so each case must set the level itself rather than find it
    // already there.
    logging::SetConsoleLevel(c.level == logging::Level::Info ? logging::Level::Debug : logging::Level::Info);
    ASSERT_FALSE(Run(c.words)) << err.str();
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.consoleLevel, c.level);
    // The verbose flag and the level must agree: true exactly when the level is Debug.
    EXPECT_EQ(seen.verbose, c.level == logging::Level::Debug);
  }
}

// Pre-order walk that puts the root first and then each sub-tree in turn.
void collect(Command& cmd, std::vector<Command*>& all) {
  all.push_back(&cmd);
  for (Command* c : cmd.Commands()) collect(*c, all);
}

// The root help lists its commands in name order and leaves hidden ones out. Only -h appears under
// Flags.
TEST_F(CommandTreeTest, HelpTexts) {
  const std::string help = root->HelpText();
  EXPECT_EQ(help,
            "CLI to deploy and manage containers based on the manifest file\n"
            "\n"
            "Usage:\n"
            "  quarn [command]\n"
            "\n"
            "Available Commands:\n"
            "  about     Get legal and privacy information about Quarn\n"
            "  dovrel    CLI to deploy and manage Dovrel containers\n"
            "  ferrow    CLI to deploy and manage Ferrow containers\n"
            "  orvalt    CLI to deploy and manage Orvalt containers\n"
            "  pelmar    CLI to deploy and manage Pelmar containers\n"
            "  sarnex    CLI to deploy and manage Sarnex container\n"
            "  version   Get the version of quarn\n"
            "\n"
            "Flags:\n"
            "  -h, --help   Print help information\n"
            "\n"
            "Use \"quarn [command] --help\" for more information about a command.\n");

  std::vector<Command*> all;
  collect(*root, all);
  // Every command in the tree, hidden ones included, offers the help flag.
  for (Command* c : all) {
    SCOPED_TRACE(c->CommandPath());
    EXPECT_NE(c->HelpText().find("-h, --help"), std::string::npos);
    EXPECT_NE(c->HelpText().find("Print help information"), std::string::npos);
  }

  Command* probe = root->FindCommand("ferrow")->FindCommand("probe");
  // Flags are sorted by long name and padded to the widest entry. Inherited flags appear under
  // "Global Flags".
  EXPECT_EQ(probe->HelpText(),
            "Probe the command line\n"
            "\n"
            "Usage:\n"
            "  quarn ferrow probe [flags]\n"
            "\n"
            "Flags:\n"
            "  -p, --ip stringArray           Hostname or IP\n"
            "  -m, --manifest-file string     Custom manifest file path (default \"def.yml\")\n"
            "  -q, --quiet                    Quiet mode\n"
            "  -u, --vantor-password string   Password of the management server\n"
            "  -y, --yes                      Auto accept all prompts\n"
            "\n"
            "Global Flags:\n"
            "  -h, --help      Print help information\n"
            "  -v, --verbose   Show verbose logs\n");
}

// Each product group besides ferrow has a hidden completion command that its own customisation
// reached.
TEST_F(CommandTreeTest, ProductGroupsHaveTheirShellsAndHiddenCompletion) {
  struct Case {
    std::string key;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{"pelmar", "CLI to deploy and manage Pelmar containers"},
                                         {"dovrel", "CLI to deploy and manage Dovrel containers"},
                                         {"orvalt", "CLI to deploy and manage Orvalt containers"},
                                         {"sarnex", "CLI to deploy and manage Sarnex container"}}) {
    SCOPED_TRACE(c.key);
    // The group ignores "--anything", and "-m" with its value, and prints its help with success.
    ASSERT_FALSE(Run({c.key, "--anything", "-m", "x"}));
    EXPECT_EQ(out.str().rfind(c.text + "\n\nUsage:\n", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("-v, --verbose   Show verbose logs"), std::string::npos);
    // Completion is hidden, so the word appears nowhere in the group's help.
    EXPECT_EQ(out.str().find("completion"), std::string::npos);

    Command* group = root->FindCommand(c.key);
    Command* completion = group->FindCommand("completion");
    ASSERT_NE(completion, nullptr);
    EXPECT_TRUE(completion->hidden);
    EXPECT_TRUE(completion->preRun);  // reached by the group's customisation
    // A hidden command can still be run by name.
    ASSERT_FALSE(Run({c.key, "completion"}));
    EXPECT_EQ(out.str().rfind("Generate the autocompletion script for the specified shell\n", 0), 0u);
  }
  EXPECT_TRUE(root->FindCommand("completion")->hidden);
}

TEST_F(CommandTreeTest, VersionAndAbout) {
  ASSERT_FALSE(Run({"version"}));
  // The version command prints a title line and then the version from the constants.
  EXPECT_EQ(out.str(), "Morvane CLI - quarn\n4.0.0.1162\n");
  ASSERT_FALSE(Run({"about"}));
  EXPECT_EQ(out.str(), AboutNotice());
  // "about" is a leaf, so an unknown flag is refused with its usage.
  EXPECT_TRUE(Run({"about", "--nosuch"}));
  EXPECT_EQ(err.str().rfind("Error: unknown flag: --nosuch\nUsage:\n  quarn about [flags]\n", 0), 0u)
      << err.str();
}

// A plain Command tree with no Quarn root and no global flags, to test the argsCheck hook alone.
TEST(CommandLayerTest, ArgsCheckRefusesTheLineWithUsage) {
  Command root("tool", "A tool");
  bool ran = false;
  Command& leaf = AddCommand(root, "one [path]", "Takes one word", "", nullptr,
                             [&ran](Command&, const Words&) { ran = true; });
  // This check replaces the default one. Its error message is printed as given, followed by the
  // leaf's usage.
  leaf.argsCheck = [](Command&, const Words& args) {
    return args.size() > 1 ? Error("accepts at most 1 arg(s), received 2") : Error();
  };
  std::ostringstream out, err;
  console::ScopedStreams streams(nullptr, &out);
  EXPECT_TRUE(RunCommandLine(root, {"one", "a", "b"}, err));
  EXPECT_FALSE(ran);
  // The usage line comes from the use string "one [path]" with " [flags]" added.
  EXPECT_EQ(err.str(), "Error: accepts at most 1 arg(s), received 2\nUsage:\n  tool one [path] [flags]\n");
  // err is not cleared, so only the returned Error and the action flag are checked here.
  EXPECT_FALSE(RunCommandLine(root, {"one", "a"}, err));
  EXPECT_TRUE(ran);
}

// When a leaf defines its own -h, that letter goes to the leaf's flag, and help can then be
// reached only by its long name.
TEST(CommandLayerTest, NearerFlagOwnsASharedShortForm) {
  auto group = NewGroupCommand(
      "grp", "A group",
      [](Command& g) {
        AddCommand(
            g, "dns", "Resolve", "", [](Command& c) { c.Flags().String("host", 'h', "", "Host to resolve"); },
            [](Command&, const Words&) {});
      },
      false);
  std::ostringstream out, err;
  console::ScopedStreams streams(nullptr, &out);
  Command& dns = *group->FindCommand("dns");
  // "-h example.org" sets host and prints no help.
  ASSERT_FALSE(RunCommandLine(*group, {"dns", "-h", "example.org"}, err));
  EXPECT_EQ(dns.GetString("host"), "example.org");
  EXPECT_EQ(out.str(), "");
  ASSERT_FALSE(RunCommandLine(*group, {"dns", "--help"}, err));
  // With the short form taken, the help line is indented as if it had no letter.
  EXPECT_NE(out.str().find("      --help      Print help information\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("  -h, --host string   Host to resolve\n"), std::string::npos) << out.str();
}

// If a command already has its own preRun hook, the customisation pass logs a panic on the main
// logger and exits rather than replace the hook.
TEST(CommandLayerTest, CustomisationStopsOnAnExistingPreRun) {
  // ExitHooks turns the panic's exit into an exception that the catch below expects.
  ExitHooks hooks;
  logging::testing::CaptureScope capture;
  try {
    NewFerrowCommand([](Command& group) {
      Command& c =
          AddFerrowCommand(group, "clash", "Has its own hook", "", nullptr, [](Command&, const Words&) {});
      c.preRun = [](Command&, const Words&) {};
    });
    ADD_FAILURE() << "no panic";
  } catch (const ExitCalled&) {
  }
  // The panic names the command and the conflicting hook.
  EXPECT_TRUE(
      capture.Has("main", logging::Level::Panic, "clash PreRun is not nil, check in code to see conflict"));
}

// The customisation pass visits the root first, then the children in name order. Each child's
// sub-tree is finished before its next sibling is visited.
TEST(CommandLayerTest, CustomisationVisitsCommandsDepthFirstInNameOrder) {
  Command root("r", "");
  Command& b = AddCommand(root, "b", "", "", nullptr, nullptr);
  // The children are added as b before a, and d before c, so a visit in insertion order would fail
  // the check.
  AddCommand(root, "a", "", "", nullptr, nullptr);
  AddCommand(b, "d", "", "", nullptr, nullptr);
  AddCommand(b, "c", "", "", nullptr, nullptr);
  std::vector<std::string> order;
  ApplyCmdCustomization(root, [&order](Command& c) { order.push_back(c.Name()); });
  EXPECT_EQ(order, (std::vector<std::string>{"r", "a", "b", "c", "d"}));
}

}  // namespace
}  // namespace quarn::cmd

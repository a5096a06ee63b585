/*
 * Tests the steps that work on the raw command line before the command tree parses it. These are:
 * hiding password values for logs, finding the manifest flag, naming the product from a manifest's
 * sections, rewriting the line with DispatchLine, logging and auditing, spotting help requests,
 * and turning on auto-accept. A ShortFlagRules value tells the scanners which short letters are
 * switches, which take a value and which carry passwords. ShortFlagRulesFor builds one from the
 * command a line would run. DispatchTest points the install folder at a temporary directory, so
 * the default manifests are files the test writes, and menu answers come from a string stream.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cmd/cli/entry.h"
#include "cmd/cli/root.h"
#include "cmd/ferrow/command.h"
#include "cmd/ferrow/ferrow.h"
#include "cmd/groups.h"
#include "cmd/support.h"
#include "common/console.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/model.h"

namespace quarn::cmd {
namespace {

using testsupport::TempDir;

// Letters as a leaf with -y -q -v -h switches and -m -p -n values reads them.
const ShortFlagRules leafRules{"yqvh", "mpn", ""};
// Letters as a group reads them (only its own switches are known).
const ShortFlagRules groupRules{"vh", "", ""};

// Text that replaces a password value. Any prefix such as "-u", "-u=" or packed switches before
// the letter stays in place.
const char* const R = "<REDACTED>";

// leafRules names no password letters, yet -u, -o and long flags whose names hold "password" in
// any case are still hidden. An empty value is replaced too. After -u, the next word is taken as
// the value even when it reads "list".
TEST(RedactTest, ReplacesPasswordValuesInEverySpelling) {
  struct Case {
    Words line;
    Words want;
  };
  const std::vector<Case> cases = {
      {{"q", "ferrow", "deploy", "-u", "s3"}, {"q", "ferrow", "deploy", "-u", R}},
      {{"q", "ferrow", "deploy", "-us3"}, {"q", "ferrow", "deploy", std::string("-u") + R}},
      {{"q", "ferrow", "deploy", "-u=s3"}, {"q", "ferrow", "deploy", std::string("-u=") + R}},
      {{"q", "ferrow", "deploy", "-u="}, {"q", "ferrow", "deploy", std::string("-u=") + R}},
      {{"q", "ferrow", "deploy", "-u", ""}, {"q", "ferrow", "deploy", "-u", R}},
      {{"q", "ferrow", "deploy", "-yu", "s3"}, {"q", "ferrow", "deploy", "-yu", R}},
      {{"q", "ferrow", "deploy", "-qyus3"}, {"q", "ferrow", "deploy", std::string("-qyu") + R}},
      {{"q", "ferrow", "deploy", "-yu=s3"}, {"q", "ferrow", "deploy", std::string("-yu=") + R}},
      {{"q", "ferrow", "deploy", "-o", "s3", "-u", "s4"}, {"q", "ferrow", "deploy", "-o", R, "-u", R}},
      {{"q", "ferrow", "deploy", "--vantor-password=s3", "next"},
       {"q", "ferrow", "deploy", std::string("--vantor-password=") + R, "next"}},
      {{"q", "ferrow", "deploy", "--vantor-password", "s3"},
       {"q", "ferrow", "deploy", "--vantor-password", R}},
      {{"q", "sarnex", "deploy", "--PFX-Password", "s3"}, {"q", "sarnex", "deploy", "--PFX-Password", R}},
      {{"q", "ferrow", "deploy", "--u=s3"}, {"q", "ferrow", "deploy", std::string("--u=") + R}},
      // Words that are no flags, and flags whose value merely looks like a password, stay.
      {{"/opt/password/quarn", "ferrow", "status", "-m", "/cfg/password.yml"},
       {"/opt/password/quarn", "ferrow", "status", "-m", "/cfg/password.yml"}},
      {{"q", "ferrow", "status", "-m=/cfg/password.yml"}, {"q", "ferrow", "status", "-m=/cfg/password.yml"}},
      {{"q", "ferrow", "status", "-m/cfg/output.yml"}, {"q", "ferrow", "status", "-m/cfg/output.yml"}},
      {{"q", "ferrow", "status", "-pout.example", "-n", "-1"},
       {"q", "ferrow", "status", "-pout.example", "-n", "-1"}},
      {{"q", "ferrow", "status", "-q=yes"}, {"q", "ferrow", "status", "-q=yes"}},
      {{"q", "ferrow", "status", "-y", "u", "o"}, {"q", "ferrow", "status", "-y", "u", "o"}},
      // The scan stops at "init" and "list".
      {{"q", "ferrow", "list", "-u", "alice"}, {"q", "ferrow", "list", "-u", "alice"}},
      {{"q", "pelmar", "init", "-u"}, {"q", "pelmar", "init", "-u"}},
      {{"q", "ferrow", "-u", "s3", "list", "-u"}, {"q", "ferrow", "-u", R, "list", "-u"}},
      // A password value is consumed before the stop words are looked for.
      {{"q", "ferrow", "deploy", "-u", "list", "-o", "s3"}, {"q", "ferrow", "deploy", "-u", R, "-o", R}},
  };
  // Only the first word is the program; the cases check that path words are never treated as
  // flags.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    // Result<Words> holds either the rewritten line or an Error, which ok() tells apart.
    Result<Words> got = RedactSensitiveArgs(c.line, leafRules);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(RedactTest, UnknownLettersAreReadLikeSwitches) {
  // A group ignores unknown flags, so "-zu x" there still names a password.
  Result<Words> got = RedactSensitiveArgs({"q", "ferrow", "-zyu", "s3", "-kus4"}, groupRules);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (Words{"q", "ferrow", "-zyu", R, std::string("-ku") + R}));
  // A letter that takes a value ends the reading: its value is no password.
  got = RedactSensitiveArgs({"q", "ferrow", "deploy", "-mu.yml", "-pu"}, leafRules);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (Words{"q", "ferrow", "deploy", "-mu.yml", "-pu"}));
  // A letter of the command whose long name holds "password" is one.
  got = RedactSensitiveArgs({"q", "x", "-zs3"}, ShortFlagRules{"", "", "z"});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (Words{"q", "x", std::string("-z") + R}));
}

TEST(RedactTest, PasswordFlagWithoutValueIsAnError) {
  struct Case {
    Words line;
    std::string word;
  };
  // A password flag at the end of the line, or followed by a word starting with '-', has no value.
  // The error repeats the whole word as typed, such as "-yu".
  const std::vector<Case> cases = {
      {{"q", "ferrow", "deploy", "-u"}, "-u"},
      {{"q", "ferrow", "deploy", "-u", "-m", "x.yml"}, "-u"},
      {{"q", "ferrow", "deploy", "-yu"}, "-yu"},
      {{"q", "ferrow", "deploy", "-o", "--yes"}, "-o"},
      {{"q", "ferrow", "deploy", "--vantor-password"}, "--vantor-password"},
      {{"q", "ferrow", "deploy", "--outbound-proxy-password", "-y"}, "--outbound-proxy-password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    Result<Words> got = RedactSensitiveArgs(c.line, leafRules);
    ASSERT_FALSE(got.ok());
    // The error message holds only the flag word and never the rest of the line.
    EXPECT_EQ(got.error().Message(), "Invalid or missing value for argument: " + c.word);
  }
}

TEST(ManifestFlagTest, FindsTheFirstManifestFlagWithAValue) {
  struct Case {
    Words line;
    std::optional<std::string> value;
  };
  // Unlike the parser, this keeps the first manifest flag. In "-pm", p takes a value, so m is p's
  // value and not a flag. "--manifest" is not accepted as a short form of --manifest-file. In
  // "-q=m", "=" gives everything after it to q.
  const std::vector<Case> cases = {
      {{"q", "deploy", "-m", "a.yml"}, "a.yml"},
      {{"q", "deploy", "--manifest-file", "a.yml"}, "a.yml"},
      {{"q", "deploy", "-m=a.yml"}, "a.yml"},
      {{"q", "deploy", "--manifest-file=a=b.yml"}, "a=b.yml"},
      {{"q", "deploy", "-ma.yml"}, "a.yml"},
      {{"q", "deploy", "-qm", "a.yml"}, "a.yml"},
      {{"q", "deploy", "-qma.yml"}, "a.yml"},
      {{"q", "deploy", "-m="}, ""},
      {{"q", "deploy", "-m", "a.yml", "-m", "b.yml"}, "a.yml"},
      {{"q", "deploy", "-m"}, std::nullopt},
      {{"q", "deploy", "--manifest-file"}, std::nullopt},
      {{"q", "deploy", "-pm", "a.yml"}, std::nullopt},
      {{"q", "deploy", "--manifest", "a.yml"}, std::nullopt},
      {{"-m"}, std::nullopt},
      {{"q", "deploy", "-q=m", "a.yml"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    // A flag with no value yields nullopt; "-m=" yields an empty string.
    std::optional<ManifestFlag> got = FindManifestFlag(c.line, leafRules);
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_EQ(got->value, *c.value);
    }
  }
}

// Only the top-level key matters, never its value: a map, a list, a number or nothing all count.
TEST(ManifestProductTest, FirstProductSectionNamesTheProduct) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string key;
  };
  // When several sections appear, the fixed order Ferrow, Orvalt, Sarnex, Pelmar, Dovrel picks the
  // product, whatever their order in the file.
  const std::vector<Case> cases = {
      {"version: 1\nferrow_server:\n  image_name: x\n", "ferrow"},
      {"orvalt_policy_engine: {}\n", "orvalt"},
      {"sarnex:\n", "sarnex"},
      {"pelmar: []\n", "pelmar"},
      {"dovrel: 1\n", "dovrel"},
      // Sections are tested in the order Ferrow, Orvalt, Sarnex, Pelmar, Dovrel.
      {"dovrel: {}\nsarnex: {}\norvalt_policy_engine: {}\n", "orvalt"},
      {"pelmar: {}\nsarnex: {}\n", "sarnex"},
      {"dovrel: {}\nferrow_server: {}\n", "ferrow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::string path = dir.Write("m.yml", c.content);
    Result<std::string> got = GetContainerNameFromManifest(path);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.key);
  }
}

TEST(ManifestProductTest, Errors) {
  TempDir dir;
  struct Case {
    std::string content;  // "" with `missing`: no file
    bool missing;
    std::string prefix;
  };
  // Each failure message starts with one of these prefixes followed by the manifest path.
  const std::string none = "unable to determine container name from manifest file: ";
  const std::string parse = "failed to parse manifest file: ";
  // An empty file and a file with no product key both give the "unable" error. A bare "ferrow"
  // key, or a section nested under another key, does not count. Broken flow syntax, a top-level
  // list or a plain scalar is a parse error.
  const std::vector<Case> cases = {
      {"", true, "failed to open manifest file: "},
      {"", false, none},
      {"vantor:\n  url: x\nferrow: {}\n", false, none},
      {"key: [unclosed\n", false, parse},
      {"- a\n- b\n", false, parse},
      {"just text\n", false, parse},
      {"outer:\n  ferrow_server: {}\n", false, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::string path = dir.Join("m.yml");
    // Removing the file first means the missing case really has no file.
    std::filesystem::remove(path);
    if (!c.missing) dir.Write("m.yml", c.content);
    Result<std::string> got = GetContainerNameFromManifest(path);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message().rfind(c.prefix + path, 0), 0u) << got.error().Message();
  }
  // A directory as the path is reported as a parse failure, not as a missing file.
  Result<std::string> got = GetContainerNameFromManifest(dir.path());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message().rfind(parse, 0), 0u) << got.error().Message();
}

// An install folder with default manifests, and the real command tree with a
// `deploy` leaf carrying the flags that the real one has.
class DispatchTest : public ::testing::Test {
 protected:
  // Points the install folder at the temporary directory, so FerrowManifestPath and the default
  // manifest search look only at files the test writes.
  void SetUp() override {
    constants::SetInstallDirForTest(dir.path());
    // A deploy leaf with the real flag letters: d and y are switches, and u and o are passwords.
    root = NewQuarnCommand([](Command& group) {
      AddFerrowCommand(
          group, "deploy", "Deploy Ferrow containers", "",
          [](Command& c) {
            c.Flags().String("manifest-file", 'm', constants::FerrowManifestPath(),
                             "Custom manifest file path");
            c.Flags().Bool("yes", 'y', false, "Auto accept all prompts");
            c.Flags().Bool("dry-run", 'd', false, "Dry run");
            c.Flags().String("vantor-password", 'u', "", "Password");
            c.Flags().String("outbound-proxy-password", 'o', "", "Password");
          },
          [](Command&, const Words&) {});
    });
  }
  std::string fr() const { return dir.Join("fr_manifest.yml"); }
  std::string sx() const { return dir.Join("sx_manifest.yml"); }
  // The section name decides the product that the file stands for.
  void writeDefault(const std::string& name, const std::string& section) const {
    dir.Write(name, section + ":\n  image_name: x\n");
  }

  // The input is replaced and the stream's end-of-file state cleared, so each menu reads only this
  // call's answers. The output is cleared so a check can see whether a menu was printed.
  Result<Dispatch> dispatch(const Words& line, const std::string& input = "") {
    in.str(input);
    in.clear();
    out.str("");
    console::ScopedStreams streams(&in, &out);
    return DispatchLine(line, *root);
  }

  TempDir dir;
  std::unique_ptr<Command> root;
  std::istringstream in;
  std::ostringstream out;
};

TEST_F(DispatchTest, RewritesLines) {
  writeDefault("fr_manifest.yml", "ferrow_server");
  const std::string pel = dir.Write("pel.yml", "pelmar: {}\n");
  const std::string other = dir.Write("x.yml", "ferrow_server: {}\n");
  struct Case {
    Words line;
    Words want;
    bool helpCut;
  };
  // A missing product is filled in from the -m manifest, or from the one default manifest that
  // exists. A missing -m is added at the end, but never for init. When the product is named, a
  // help request cuts the line to the command path plus "--help" and sets helpCut. When the
  // product is left out, the product is inserted but helpCut stays false.
  const std::vector<Case> cases = {
      {{"q"}, {"q", "ferrow", "-m", fr()}, false},
      {{"q", "ferrow"}, {"q", "ferrow", "-m", fr()}, false},
      {{"q", "ferrow", "deploy"}, {"q", "ferrow", "deploy", "-m", fr()}, false},
      {{"q", "deploy", "-y"}, {"q", "ferrow", "deploy", "-y", "-m", fr()}, false},
      {{"q", "nosuch"}, {"q", "ferrow", "nosuch", "-m", fr()}, false},
      {{"q", "deploy", "-m", pel}, {"q", "pelmar", "deploy", "-m", pel}, false},
      {{"q", "deploy", "--manifest-file", pel}, {"q", "pelmar", "deploy", "--manifest-file", pel}, false},
      {{"q", "deploy", "--manifest-file=" + pel}, {"q", "pelmar", "deploy", "--manifest-file=" + pel}, false},
      {{"q", "deploy", "-m=" + pel}, {"q", "pelmar", "deploy", "-m=" + pel}, false},
      {{"q", "deploy", "-ym" + pel}, {"q", "pelmar", "deploy", "-ym" + pel}, false},
      {{"q", "ferrow", "deploy", "-m" + other}, {"q", "ferrow", "deploy", "-m" + other}, false},
      {{"q", "ferrow", "deploy", "-dm", other}, {"q", "ferrow", "deploy", "-dm", other}, false},
      // Help requests.
      {{"q", "ferrow", "-h", "-m", "zz"}, {"q", "ferrow", "--help"}, true},
      {{"q", "ferrow", "deploy", "--help"}, {"q", "ferrow", "deploy", "--help"}, true},
      {{"q", "ferrow", "deploy", "-h", "-y"}, {"q", "ferrow", "deploy", "--help"}, true},
      {{"q", "ferrow", "deploy", "-m", other, "-h"}, {"q", "ferrow", "deploy", "-m", other, "-h"}, false},
      {{"q", "deploy", "-h"}, {"q", "ferrow", "deploy", "--help"}, false},
      {{"q", "deploy", "-m", pel, "-y", "--help"}, {"q", "pelmar", "deploy", "--help"}, false},
      {{"q", "-h"}, {"q", "ferrow", "-h", "--help"}, false},
      // Init requests.
      {{"q", "pelmar", "init", "-n"}, {"q", "pelmar", "init", "-n"}, false},
      {{"q", "ferrow", "init", "/work"}, {"q", "ferrow", "init", "/work"}, false},
      {{"q", "init", "-m", other, "/work"}, {"q", "ferrow", "init", "-m", other, "/work"}, false},
      {{"q", "init", "--manifest-file=" + other}, {"q", "ferrow", "init", "--manifest-file=" + other}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    Result<Dispatch> got = dispatch(c.line);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->line, c.want);
    EXPECT_EQ(got->helpCut, c.helpCut);
    // No case here needs a menu, so nothing is printed.
    EXPECT_EQ(out.str(), "");
  }
}

TEST_F(DispatchTest, Failures) {
  writeDefault("sx_manifest.yml", "sarnex");
  const std::string pel = dir.Write("pel.yml", "pelmar: {}\n");
  const std::string plain = dir.Write("plain.yml", "vantor: {}\n");
  struct Case {
    Words line;
    std::string message;
    std::string cause;  // "" for none
  };
  // The message is the top-level error and the cause is the wrapped one. For a missing file, the
  // cause carries the open error text.
  const std::vector<Case> cases = {
      {{"q", "ferrow", "deploy"},
       "Default manifest file not found for container 'ferrow': " + fr(),
       "stat " + fr() + ": no such file or directory"},
      {{"q", "nosuch", "init"}, "Invalid container name: nosuch", ""},
      {{"q", "-y", "init"}, "Invalid container name: -y", ""},
      {{"q", "init", "-m", pel}, "Invalid command option for container in manifest file: pelmar", ""},
      {{"q", "init", "-m", plain},
       "failed to determine container name",
       "unable to determine container name from manifest file: " + plain},
      {{"q", "deploy", "-m", plain},
       "failed to determine container name",
       "unable to determine container name from manifest file: " + plain},
      {{"q", "deploy", "-m", dir.Join("gone.yml")},
       "failed to determine container name",
       "failed to open manifest file: " + dir.Join("gone.yml") + ", error: open " + dir.Join("gone.yml") +
           ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    Result<Dispatch> got = dispatch(c.line);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.message);
    EXPECT_EQ(got.error().Cause().IsNil() ? "" : got.error().Cause().Message(), c.cause);
  }
  // With the last default manifest removed and no -m given, there is nothing to choose.
  std::filesystem::remove(sx());
  Result<Dispatch> got = dispatch({"q", "status"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "No manifest file found in " + constants::InstallDir());
}

TEST_F(DispatchTest, InitMenu) {
  logging::testing::CaptureScope capture;
  // The answers 0, 6 and 12 are out of range and the blank line is invalid, giving four refusals.
  // "  3 " is trimmed and picks Sarnex. Only the product is inserted; -g and the path stay where
  // they were.
  Result<Dispatch> got = dispatch({"q", "init", "/work", "-g"}, "0\n6\n12\n\n  3 \n");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->line, (Words{"q", "sarnex", "init", "/work", "-g"}));
  const std::string prompt = "Enter the number of the container type: ";
  const std::string invalid = "Invalid selection. Please enter 1, 2, or 3, 4 or 5.\n";
  EXPECT_EQ(
      out.str(),
      "Select a container type to initialize:\n1. Ferrow\n2. Orvalt\n3. Sarnex\n4. Pelmar\n5. Dovrel\n" +
          prompt + invalid + prompt + invalid + prompt + invalid + prompt + invalid + prompt);
  // The raw number is logged before it is checked, so refused answers appear in the log as well.
  EXPECT_TRUE(capture.Has("file", logging::Level::Info, "User selected container type: 12"));
  EXPECT_TRUE(capture.Has("file", logging::Level::Info, "User selected container type: 3"));

  // A trailing "\r\n" is accepted like "\n".
  for (const auto& [answer, key] : std::vector<std::pair<std::string, std::string>>{
           {"1", "ferrow"}, {"2", "orvalt"}, {"4", "pelmar"}, {"5\r\n", "dovrel"}}) {
    got = dispatch({"q", "init"}, answer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->line, (Words{"q", key, "init"}));
  }

  // The end of input ends the menu instead of asking forever.
  for (const std::string& input : {std::string(""), std::string("9\n"), std::string("x\n\n")}) {
    got = dispatch({"q", "init"}, input);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), "No container type selected: end of input");
  }
}

// Three default manifests exist, so a line with no product and no -m asks which to use. The menu
// shows them in Ferrow, Sarnex, Dovrel order with their paths.
TEST_F(DispatchTest, ManifestMenu) {
  writeDefault("fr_manifest.yml", "ferrow_server");
  writeDefault("sx_manifest.yml", "sarnex");
  writeDefault("dovrel_manifest.yml", "dovrel");
  logging::testing::CaptureScope capture;
  // "abc", 0 and 4 are refused. " 2 " picks the second entry in the list, Sarnex, not the second
  // product overall. The chosen path is added as -m after the words already given.
  Result<Dispatch> got = dispatch({"q", "status", "-v"}, "abc\n0\n4\n 2 \n");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->line, (Words{"q", "sarnex", "status", "-v", "-m", sx()}));
  const std::string prompt = "\nEnter the number of the container: ";
  const std::string invalid = "Invalid choice. Please try again.\n";
  EXPECT_EQ(out.str(), "Multiple manifests found. Please select a container type:\n1. Ferrow (" + fr() +
                           ")\n2. Sarnex (" + sx() + ")\n3. Dovrel (" + dir.Join("dovrel_manifest.yml") +
                           ")\n" + prompt + invalid + prompt + invalid + prompt + invalid + prompt);
  EXPECT_TRUE(capture.Has("file", logging::Level::Info, "User selected container number: 4"));
  EXPECT_TRUE(capture.Has("file", logging::Level::Info, "User selected container number: 2"));

  // An answer without a final newline is still accepted.
  got = dispatch({"q"}, "3");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->line, (Words{"q", "dovrel", "-m", dir.Join("dovrel_manifest.yml")}));

  // Both an empty input and an out-of-range answer followed by end of input end with the same
  // error.
  for (const std::string& input : {std::string(""), std::string("7\n")}) {
    got = dispatch({"q", "status"}, input);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), "No manifest selected: end of input");
  }
}

TEST_F(DispatchTest, LogsTheRedactedLineAndAuditsStateChanges) {
  logging::testing::CaptureScope capture;
  // Gathers the "command" field of file-logger records that have no message, which is how the
  // redacted line is logged.
  auto commandField = [&capture]() {
    std::vector<std::string> values;
    for (const auto& r : capture.Records())
      for (const auto& f : r.entry.fields)
        if (r.logger == "file" && f.name == "command" && !r.entry.hasMessage) values.push_back(f.text);
    return values;
  };
  Words line = {"q", "ferrow", "deploy", "-du", "s3", "--outbound-proxy-password=s4", "-m", "x.yml"};
  // The rules come from the deploy leaf, so d in "-du" is a switch and the u that follows is a
  // password.
  ASSERT_FALSE(LogCommand(line, ShortFlagRulesFor(*root, line)));
  const std::string want = "q ferrow deploy -du <REDACTED> --outbound-proxy-password=<REDACTED> -m x.yml";
  EXPECT_EQ(commandField(), (std::vector<std::string>{want}));
  // A deploy with the product named writes a start banner and the redacted line to the audit log.
  EXPECT_EQ(capture.Messages("audit"),
            (std::vector<std::string>{"---quarn ver 4.0.0.1162 started---", "command : " + want}));

  // destroy, restart and stop are audited too, with the same two messages.
  for (const std::string sub : {"destroy", "restart", "stop"}) {
    capture.Clear();
    ASSERT_FALSE(LogCommand({"q", "pelmar", sub, "-y"}, leafRules));
    EXPECT_EQ(capture.Messages("audit").size(), 2u) << sub;
  }
  // status, a deploy with no product named, and a bare program word leave the audit log empty.
  for (const Words& quiet : {Words{"q", "ferrow", "status"}, Words{"q", "deploy"}, Words{"q"}}) {
    capture.Clear();
    ASSERT_FALSE(LogCommand(quiet, leafRules));
    EXPECT_TRUE(capture.Messages("audit").empty());
  }

  capture.Clear();
  // When redaction fails, LogCommand returns the error and writes no record to any logger.
  Error err = LogCommand({"q", "ferrow", "deploy", "-u"}, leafRules);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Invalid or missing value for argument: -u");
  EXPECT_TRUE(capture.Records().empty());
}

// Help switches are found by reading the line as the command that would run reads it. Value flags
// swallow the next word, "--" ends flags, and an unknown flag on a leaf does not hide a later -h.
TEST_F(DispatchTest, HelpRequestsAreReadAsTheCommandReadsTheLine) {
  using Kind = HelpRequest::Kind;
  struct Case {
    Words line;
    Kind kind;
    Words cut;  // for Kind::Command
  };
  // A Command request gives the cut line. The ferrow group knows no -m, so a -h after it is still
  // help. When no product is named, the result is ProductLeftOut, and the entry reads only its own
  // manifest and password flags as taking values.
  const std::vector<Case> cases = {
      {{"q", "ferrow", "-h"}, Kind::Command, {"q", "ferrow", "--help"}},
      {{"q", "ferrow", "-v", "deploy", "-m", "x.yml", "--help"},
       Kind::Command,
       {"q", "ferrow", "deploy", "--help"}},
      {{"q", "ferrow", "deploy", "-y", "-u", "s3", "-h"}, Kind::Command, {"q", "ferrow", "deploy", "--help"}},
      {{"q", "ferrow", "deploy", "-dh"}, Kind::Command, {"q", "ferrow", "deploy", "--help"}},
      {{"q", "ferrow", "deploy", "--nosuch", "-h"}, Kind::Command, {"q", "ferrow", "deploy", "--help"}},
      {{"q", "ferrow", "-m", "-h"}, Kind::Command, {"q", "ferrow", "--help"}},  // the group knows no -m
      {{"q", "version", "--help"}, Kind::Command, {"q", "version", "--help"}},
      // Read as a value, after "--", or given a value: no help request.
      {{"q", "ferrow", "deploy", "-m", "-h"}, Kind::None, {}},
      {{"q", "ferrow", "deploy", "-u", "--help"}, Kind::None, {}},
      {{"q", "ferrow", "deploy", "-mh"}, Kind::None, {}},
      {{"q", "ferrow", "deploy", "-yu=h"}, Kind::None, {}},
      {{"q", "ferrow", "deploy", "--", "-h"}, Kind::None, {}},
      {{"q", "ferrow", "deploy", "--help=false"}, Kind::None, {}},
      {{"q", "ferrow", "deploy", "-yu", "-h"}, Kind::None, {}},
      {{"q", "ferrow", "deploy"}, Kind::None, {}},
      // No command named: the entry's own reading of manifest and password flags.
      {{"q", "-h"}, Kind::ProductLeftOut, {}},
      {{"q", "deploy", "-h"}, Kind::ProductLeftOut, {}},
      {{"q", "-v", "deploy", "--help"}, Kind::ProductLeftOut, {}},
      {{"q", "deploy", "-m", "-h"}, Kind::None, {}},
      {{"q", "deploy", "--manifest-file", "-h"}, Kind::None, {}},
      {{"q", "deploy", "-o", "-h"}, Kind::None, {}},
      {{"q", "deploy", "--", "-h"}, Kind::None, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    HelpRequest got = FindHelpRequest(*root, c.line);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.line, c.cut);
  }
}

// The rules come from the leaf the line reaches, including inherited flags such as v. A positional
// word after the leaf doesn't change the result.
TEST_F(DispatchTest, RulesComeFromTheCommandTheLineRuns) {
  ShortFlagRules leaf = ShortFlagRulesFor(*root, {"q", "ferrow", "-v", "deploy", "x"});
  EXPECT_EQ(leaf.switches.find('y') != std::string::npos, true);
  EXPECT_EQ(leaf.switches.find('d') != std::string::npos, true);
  EXPECT_EQ(leaf.switches.find('v') != std::string::npos, true);
  EXPECT_NE(leaf.values.find('m'), std::string::npos);
  // Password letters are listed in the order the leaf defines them.
  EXPECT_EQ(leaf.passwords, "uo");
  // An unknown word stops the walk at the group, so the leaf's y is not among the switches.
  ShortFlagRules group = ShortFlagRulesFor(*root, {"q", "ferrow", "nosuch", "deploy"});
  EXPECT_EQ(group.switches.find('y'), std::string::npos);
}

TEST(AutoAcceptTest, OnlyTheExactWordsTurnItOn) {
  // Auto-accept is state shared by the whole process, so it is reset before each line and again at
  // the end.
  lib::ResetAutoAcceptPromptsForTest();
  // None of these words counts: the "-y" sits where the program name goes, and "-yq", "--yes" and
  // "y" are not an exact match.
  EnableAutoAcceptFromLine({"-y", "ferrow", "destroy", "-yq", "--yes", "y"});
  EXPECT_FALSE(lib::AcceptAllPrompts());
  // Both "-y" and "--y" turn it on when they come after the first word.
  for (const Words& line : {Words{"q", "ferrow", "destroy", "-y"}, Words{"q", "--y"}}) {
    lib::ResetAutoAcceptPromptsForTest();
    EnableAutoAcceptFromLine(line);
    EXPECT_TRUE(lib::AcceptAllPrompts());
  }
  lib::ResetAutoAcceptPromptsForTest();
}

}  // namespace
}  // namespace quarn::cmd

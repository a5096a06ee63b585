// The Ferrow manifest template, its view model and the YAML-safe writer:
// record -> template -> line pre-check -> strict decoding -> the same record.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <sstream>

#include "constants/constants.h"
#include "manifest/parse.h"
#include "manifest/template.h"
#include "manifest/yamlDecode.h"
#include "manifestTestSupport.h"
#include "quarnLib/manifestCheck.h"

namespace quarn::manifest {
namespace {

using testing::ScratchDir;

TEST(YamlValue, PlainWhenItReadsBackElseQuoted) {
  const char* plain[] = {"https://vantor.example.com",
                         "--cap-add=SYS_RESOURCE -e MAX_RESPAWN=1",
                         "$HOME",
                         "~/data",
                         "3.10",
                         "0",
                         "10.0.0.0/24",
                         "a:b",
                         "p#w",
                         "C:\\keys\\id",
                         "pässwörd",
                         "-x",
                         "foo bar",
                         "back\\slash\"q",
                         "=",
                         "a-b_c.d",
                         "it's"};
  // Streaming the input into the failure message names the value that was quoted when it should
  // have stayed plain.
  for (const char* v : plain) EXPECT_EQ(YamlValue(v), v) << v;
  // Empty input stays empty rather than becoming a pair of quotes, so an unset field renders as
  // "key: " before the trailing blank is trimmed.
  EXPECT_EQ(YamlValue(""), "");

  // Each pair holds an input and its exact double-quoted output. The inputs cover a leading YAML
  // indicator character, null or boolean words in any letter case, a lone tilde, a leading or
  // trailing space, ": " or " #" inside the value, a trailing colon, and "- ", "? " or ": " at the
  // start.
  const std::pair<const char*, const char*> quoted[] = {
      {"a: b", R"("a: b")"},
      {"x #y", R"("x #y")"},
      {"'q", R"("'q")"},
      {"\"q", R"("\"q")"},
      {"[x", R"("[x")"},
      {"{x", R"("{x")"},
      {"&a", R"("&a")"},
      {"*a", R"("*a")"},
      {"!t", R"("!t")"},
      {"%p", R"("%p")"},
      {"@p", R"("@p")"},
      {"|p", R"("|p")"},
      {">p", R"(">p")"},
      {"#c", R"("#c")"},
      {"`t", R"("`t")"},
      {",c", R"(",c")"},
      {"null", R"("null")"},
      {"Null", R"("Null")"},
      {"~", R"("~")"},
      {"true", R"("true")"},
      {"FALSE", R"("FALSE")"},
      {" lead", R"(" lead")"},
      {"trail ", R"("trail ")"},
      {"line1\nline2", R"("line1\nline2")"},
      {"tab\tx", R"("tab\tx")"},
      {"- x", R"("- x")"},
      {"-", R"("-")"},
      {"? x", R"("? x")"},
      {": x", R"(": x")"},
      {"x:", R"("x:")"},
      {"bell\x07", R"("bell\x07")"},
      {"cr\rx", R"("cr\rx")"},
  };
  // Control characters are expected as backslash escapes inside the quotes, such as \n, \t, \r and
  // \x07, so each value stays on one line.
  for (const auto& [v, want] : quoted) EXPECT_EQ(YamlValue(v), want) << v;
}

// DefaultValue substitutes only for the empty string, so a single space counts as a value.
// TrimValue strips spaces, tabs and newlines at both ends. YamlQuote always quotes, escaping both
// backslash and double quote.
TEST(TemplateFunctions, DefaultTrimQuote) {
  EXPECT_EQ(DefaultValue("", "10M"), "10M");
  EXPECT_EQ(DefaultValue(" ", "10M"), " ");
  EXPECT_EQ(DefaultValue("5", "10M"), "5");
  EXPECT_EQ(TrimValue(" \t20M \n"), "20M");
  EXPECT_EQ(YamlQuote("fe"), "\"fe\"");
  EXPECT_EQ(YamlQuote("a\\b\"c"), R"("a\\b\"c")");
}

TEST(RenderTemplate, ErrorsAndTrailingBlanks) {
  TemplateData view;
  view.set("v", "");
  // The empty variable leaves "a: ", and the line also ends in two blanks after "x". The expected
  // output shows that trailing blanks are removed on every rendered line.
  Result<std::string> out = RenderTemplate("a: {{v}}\nb: x  \n", view);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "a:\nb: x\n");
  Result<std::string> bad = RenderTemplate("{{#open}}never closed", view);
  ASSERT_FALSE(bad.ok());
  // rfind at position 0 is a starts-with test: the parser's own detail may follow the fixed
  // prefix.
  EXPECT_EQ(bad.error().Message().rfind("failed to parse template: ", 0), 0u) << bad.error().Message();
}

// Renders `m`, runs the line pre-check on the written file and decodes it strictly.
class TemplateRoundTrip : public testing::SwitchesReset {
 protected:
  // Returns an empty string when rendering fails, after recording a non-fatal failure, so the
  // caller's later checks still run and report.
  std::string Render(const Manifest& m) {
    Result<std::string> text = RenderFerrowManifest(m);
    EXPECT_TRUE(text.ok()) << text.error().Message();
    return text.ok() ? *text : "";
  }
  // The rendered text is written to a file only for the line pre-check, which takes a path. Strict
  // decoding then reads the text itself. The decoded record is returned even when either step
  // failed, so the test's equality check also reports.
  Manifest RoundTrip(const Manifest& m, std::string* rendered = nullptr) {
    std::string text = Render(m);
    if (rendered != nullptr) *rendered = text;
    // Every call writes the same file name, so each round trip overwrites the previous file in the
    // scratch directory.
    const std::string file = dir_.Write("fr_manifest.yml", text);
    // An Error tests true when it holds a failure, so EXPECT_FALSE means the pre-check found
    // nothing to object to.
    Error pre = lib::CheckYamlSyntax(file, FerrowSectionKeys());
    EXPECT_FALSE(pre) << pre.Message() << "\n" << text;
    Manifest back;
    Error err = DecodeStrict(text, back);
    EXPECT_FALSE(err) << err.Message() << "\n" << text;
    return back;
  }
  ScratchDir dir_;
};

// The record as it reads back: no template controls, the program's version.
Manifest AsReadBack(Manifest m) {
  Manifest out;
  out.Engine = m.Engine;
  out.Version = constants::ProgramVersion;
  out.Permissions = m.Permissions;
  out.Vantor = m.Vantor;
  out.FerrowServer = m.FerrowServer;
  out.CaCertFiles = m.CaCertFiles;
  return out;
}

FerrowHost FullHost() {
  // Every per-host field is set so that the host_info, subnet_range, host_base_dir and label lines
  // all have values to show.
  FerrowHost h;
  h.Address = "203.0.113.7";
  h.ServerRole = "2";
  h.Label = "be";
  // Positional fields: the third one, "s3cret", is what FullRecordWithAndWithoutComments finds as
  // ssh_password.
  h.HostInfo = {"ops", "/keys/ops", "s3cret", "2222"};
  h.SubnetRange = "192.168.4.0/23";
  h.HostWorkingDir = "~/ferrow";
  return h;
}

Manifest FullRecord() {
  // Sets ShowAllFields so that every section is rendered regardless of the individual controls.
  // ControlsDecideWhatIsWritten turns it off again.
  Manifest m;
  m.Engine = "ansible";
  m.Version = "3.1.0.5";
  m.Permissions.Docker.NoSudo = true;
  m.Permissions.Network.NoSudo = true;
  m.Vantor.URL = "https://vantor.example.com";
  m.Vantor.FerrowConfigId = "cfg-1";
  m.Vantor.GroupID = "grp-1";
  m.Vantor.Admin.Oauth = {"cid", "csecret", "https://auth.example.com/token"};
  m.Vantor.Admin.BasicAuth.Username = "admin";
  m.Vantor.OutboundProxy = {"https://proxy.example.com", "8443", "puser"};
  FerrowServerInfo& fs = m.FerrowServer;
  fs.ImageName = "registry.example.com/ferrow/vpnserver:25.03";
  FerrowHost second;
  second.Address = "fe.example.com";
  second.ServerRole = "1";
  // The second host carries only an address and a role, which exercises the commented
  // placeholders. HostileValuesReadBackUnchanged relies on there being two items.
  fs.Hosts = std::vector<FerrowHost>{FullHost(), second};
  fs.SshCreds = {"admin", "/keys/admin", "22"};
  fs.HostEntryList =
      std::vector<HostEntry>{{"vantor.example.com", "10.1.1.1"}, {"auth.example.com", "fd00::5"}};
  fs.PerfTune = "0";
  fs.OptParam = "--cap-add=SYS_RESOURCE -e MAX_RESPAWN=1";
  fs.SshHostKeyCheck = "0";
  fs.GlobalHostWorkingDir = "/opt/quarn";
  fs.ContainerLogging = {"20M", "3"};
  fs.EnableL3Vpn = "1";
  m.CaCertFiles = "a.crt,b.crt";
  m.ShowAllFields = true;
  return m;
}

TEST_F(TemplateRoundTrip, EmptyRecordWithAllFieldsShown) {
  Manifest empty;
  empty.ShowAllFields = true;
  std::string text;
  Manifest back = RoundTrip(empty, &text);

  Manifest want;
  want.Version = constants::ProgramVersion;
  // An empty record rendered with all fields shown still writes one skeleton host item, which
  // decodes as one default FerrowHost. The remaining expected values are defaults that the
  // template writes into the text.
  want.FerrowServer.Hosts = std::vector<FerrowHost>{FerrowHost{}};  // the skeleton item
  want.FerrowServer.SshHostKeyCheck = "1";
  want.FerrowServer.EnableL3Vpn = "0";
  want.FerrowServer.ContainerLogging = {"10M", "5"};
  want.FerrowServer.PerfTune = "1";
  want.FerrowServer.GlobalHostWorkingDir = "$HOME";
  EXPECT_EQ(back, want) << text;

  // Lines starting with # are commented-out placeholders that must still appear. The quoted
  // version literal has to match constants::ProgramVersion, because the decoded Version is
  // compared with it above.
  for (const char* line : {"version: \"4.0.0.1162\"\n",
                           "  outbound_proxy:\n",
                           "    #proxy_user:\n",
                           "    #basic_auth:\n",
                           "  ssh_login_credentials:\n",
                           "  enable_l3_vpn: 0\n",
                           "    max_size: \"10M\"\n",
                           "    max_num_files: \"5\"\n",
                           "    - address:\n",
                           "      server_role:\n",
                           "      #host_info:\n",
                           "        #ssh_password:\n",
                           "      #subnet_range:\n",
                           "      #host_base_dir: $HOME\n",
                           "  perf_tune: 1\n",
                           "  global_base_dir: $HOME\n",
                           "  host_entries:\n",
                           "ca_cert_files:\n",
                           "permissions:\n",
                           "    no_sudo: false\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
  }
  // Unlike the other keys, engine and opt_param are omitted entirely when empty.
  EXPECT_EQ(text.find("engine"), std::string::npos);
  EXPECT_EQ(text.find("opt_param"), std::string::npos);

  // Read back through Parse it fails on the first required field met: the all-empty vantor.
  Result<Manifest> parsed = Parse(dir_.Write("fr_manifest.yml", text));
  // The skeleton is valid YAML and passes strict decoding, yet it is not a usable manifest: Parse
  // rejects it at the empty vantor section.
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().Message(), "Incorrect data in manifest: the vantor field must be populated");
}

TEST_F(TemplateRoundTrip, FullRecordWithAndWithoutComments) {
  // ShowComments only adds explanatory text, so both modes must decode to the same record.
  for (bool comments : {false, true}) {
    Manifest full = FullRecord();
    full.ShowComments = comments;
    std::string text;
    EXPECT_EQ(RoundTrip(full, &text), AsReadBack(full)) << text;
    EXPECT_NE(text.find("engine: ansible\n"), std::string::npos);
    // label is written quoted even when plain text would read back, while opt_param is written
    // plain.
    EXPECT_NE(text.find("      label: \"be\"\n"), std::string::npos);
    EXPECT_NE(text.find("  opt_param: --cap-add=SYS_RESOURCE -e MAX_RESPAWN=1\n"), std::string::npos);
    EXPECT_NE(text.find("        ssh_password: s3cret\n"), std::string::npos);
    // Trimming must hold for the full record too, including value lines inside nested sections.
    EXPECT_EQ(text.find(" \n"), std::string::npos) << "a line ends in a blank";
    // The marker text appears exactly when comments are on.
    EXPECT_EQ(text.find("THE FOLLOWING SECTION") != std::string::npos, comments);
  }
}

TEST_F(TemplateRoundTrip, HostileValuesReadBackUnchanged) {
  // Each value would change meaning if written plain. The list also includes the YAML document
  // markers "---" and "...", and mustache braces that must come out literally rather than be
  // expanded by the template.
  const std::string hostile[] = {"a: b", "x #y",  "'q",     "\"q\"",        "[x]",      "{x: 1}",
                                 "&a",   "*a",    "!t",     "%p",           "@p",       "|p",
                                 ">p",   "#c",    "`t",     ",c",           "null",     "~",
                                 "true", "FALSE", " lead",  "trail ",       "- x",      "-",
                                 "? x",  ": x",   "x:",     "---",          "...",      "a\"b'c\\d",
                                 "=",    "<>&",   "tab\tx", "{{mustache}}", "pässwörd", "p@ss: w0rd #1"};
  for (bool comments : {false, true}) {
    for (const std::string& h : hostile) {
      Manifest m = FullRecord();
      m.ShowComments = comments;
      m.Engine = h;
      // Positional aggregate: every string field of Vantor, including admin oauth, basic auth and
      // proxy, gets the same value.
      m.Vantor = {h, h, h, {{h, h, h}, {h}}, {h, h, h}};
      FerrowServerInfo& fs = m.FerrowServer;
      fs.ImageName = fs.PerfTune = fs.OptParam = fs.SshHostKeyCheck = fs.GlobalHostWorkingDir =
          fs.EnableL3Vpn = h;
      fs.SshCreds = {h, h, h};
      fs.ContainerLogging = {h, h};
      fs.HostEntryList = std::vector<HostEntry>{{h, h}};
      // Hosts is reached through ->, and FullRecord guarantees two items, so at(0) and at(1)
      // exist.
      FerrowHost& host = fs.Hosts->at(0);
      host.Address = host.ServerRole = host.Label = host.SubnetRange = host.HostWorkingDir = h;
      host.HostInfo = {h, h, h, h};
      fs.Hosts->at(1).Address = h;
      m.CaCertFiles = h;

      Manifest want = AsReadBack(m);
      // Container logging values come back trimmed, so " lead" is expected as "lead" and "trail "
      // as "trail". Every other field must read back exactly.
      want.FerrowServer.ContainerLogging = {TrimValue(h), TrimValue(h)};
      std::string text;
      EXPECT_EQ(RoundTrip(m, &text), want) << "value: " << h << "\n" << text;
    }
  }
}

// A control character is written escaped on its value's own line, and that line
// is refused when the manifest is read: it never reaches a record.
TEST_F(TemplateRoundTrip, ControlCharactersAreWrittenEscapedAndRefusedOnReading) {
  // The NUL case is built with an explicit length of 5, so the zero byte and the "x" after it stay
  // in the string.
  for (const std::string& h : {std::string("l1\nl2"), std::string("cr\rx"), std::string("bel\x07"),
                               std::string("nul\0x", 5), std::string("esc\x1b[31m")}) {
    Manifest m = FullRecord();
    m.FerrowServer.OptParam = h;
    const std::string text = Render(m);
    const std::string file = dir_.Write("fr_manifest.yml", text);
    // The pre-check passes because the escaped value stays on one line. The refusal comes from
    // strict decoding.
    EXPECT_FALSE(lib::CheckYamlSyntax(file, FerrowSectionKeys())) << text;
    Manifest back;
    Error err = DecodeStrict(text, back);
    // ASSERT ends the test at the first control character that decodes without error.
    ASSERT_TRUE(err) << text;
    EXPECT_NE(err.Message().find("the value of \"ferrow_server.opt_param\" holds a control character"),
              std::string::npos)
        << err.Message();
  }
}

TEST_F(TemplateRoundTrip, ControlsDecideWhatIsWritten) {
  // controls changes the record's switches, while present and absent list substrings that the
  // rendered text must or must not contain.
  struct Case {
    const char* name;
    std::function<void(Manifest&)> controls;
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {"shared credentials only",
       [](Manifest& m) { m.SshGlobalCreds = true; },
       {"  ssh_login_credentials:\n"},
       {"host_info", "outbound_proxy", "enable_l3_vpn", "subnet_range", "permissions"}},
      {"per-host credentials",
       [](Manifest&) {},
       {"      host_info:\n        ssh_user: ops\n", "      host_base_dir: ~/ferrow\n",
        "      #host_info:\n"},
       {"ssh_login_credentials"}},
      {"global base folder drops per-host folders",
       [](Manifest& m) { m.GlobalBaseDirForHosts = true; },
       {"  global_base_dir: /opt/quarn\n"},
       {"host_base_dir"}},
      {"unique IP, proxy, layer 3 and permissions",
       [](Manifest& m) {
         // Chained assignment turns on all four switches at once.
         m.UniqueIPEnabled = m.OutboundProxyEnabled = m.L3VpnEnabled = m.EnableNonSudoOperations = true;
       },
       {"      subnet_range: 192.168.4.0/23\n", "      #subnet_range:\n",
        "    proxy_host: https://proxy.example.com\n", "    proxy_user: puser\n", "  enable_l3_vpn: 1\n",
        "  docker:\n    no_sudo: true\n", "  system:\n    no_sudo: false\n"},
       {}},
      {"editor: basic authentication chosen",
       [](Manifest& m) {
         m.GUIAuthConditional = true;
         m.GUIAuthMethod = "basic";
       },
       {"    basic_auth:\n      username: admin\n"},
       {"oauth", "client_id"}},
      {"editor: oauth chosen",
       [](Manifest& m) {
         m.GUIAuthConditional = true;
         m.GUIAuthMethod = "oauth";
       },
       {"    oauth:\n      client_id: cid\n"},
       {"basic_auth", "username"}},
      {"labels enabled",
       [](Manifest& m) { m.LabelEnabled = true; },
       {"      label: \"be\"\n", "      label:\n"},
       {}},
  };
  for (const Case& c : cases) {
    Manifest m = FullRecord();
    // Turning ShowAllFields off lets each case's switches alone decide which sections are written.
    m.ShowAllFields = false;
    c.controls(m);
    std::string text = Render(m);
    for (const std::string& p : c.present)
      EXPECT_NE(text.find(p), std::string::npos) << c.name << ": " << p << "\n" << text;
    for (const std::string& a : c.absent)
      EXPECT_EQ(text.find(a), std::string::npos) << c.name << ": " << a << "\n" << text;
  }
}

TEST_F(TemplateRoundTrip, WithoutCommentsOnlyTheVersionLineAndPlaceholdersAreComments) {
  Manifest empty;
  empty.ShowAllFields = true;
  std::istringstream lines(Render(empty));
  std::string line;
  int number = 0;
  // Matches optional indent, '#', an optional dash, an optional space, then a lowercase key and a
  // colon, as in "    #proxy_user:".
  static const RE2 placeholder(R"(^\s*#-? ?[a-z_]+:)");
  while (std::getline(lines, line)) {
    ++number;
    if (line.find('#') == std::string::npos || number == 1) continue;
    EXPECT_TRUE(RE2::PartialMatch(line, placeholder)) << "line " << number << ": " << line;
  }
}

TEST(FerrowTemplateText, CommentsStandDirectlyAboveTheirKeysOnceActionsAreRemoved) {
  std::string text = FerrowManifestTemplate();
  ASSERT_FALSE(text.empty()) << "the template is not embedded in this build";
  // Removes every {{...}} action, and the remaining text must still load as YAML.
  RE2::GlobalReplace(&text, R"(\{\{[^}]*\}\})", "");
  ASSERT_TRUE(LoadYaml(text).ok()) << LoadYaml(text).error().Message();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  const char* keys[] = {"version:",       "url:",           "ferrow_config_id:",   "group_id:",
                        "client_id:",     "client_secret:", "token_service_url:",  "username:",
                        "proxy_host:",    "proxy_port:",    "image_name:",         "ssh_user:",
                        "ssh_key_path:",  "ssh_port:",      "ssh_host_key_check:", "opt_param:",
                        "enable_l3_vpn:", "max_size:",      "max_num_files:",      "server_role:",
                        "subnet_range:",  "host_base_dir:", "perf_tune:",          "global_base_dir:",
                        "ca_cert_files:"};
  for (const char* key : keys) {
    bool found = false;
    // Starting at 1 keeps lines[i - 1] valid. Only the first line starting with each key is
    // checked.
    for (size_t i = 1; i < lines.size(); ++i) {
      std::string trimmed = TrimValue(lines[i]);
      if (trimmed.rfind(key, 0) != 0) continue;
      found = true;
      std::string above = TrimValue(lines[i - 1]);
      // The comment must be on the immediately preceding line; a blank line in between fails.
      EXPECT_EQ(above.rfind("#", 0), 0u) << key << " has no comment directly above it";
      break;
    }
    EXPECT_TRUE(found) << key;
  }
}

}  // namespace
}  // namespace quarn::manifest

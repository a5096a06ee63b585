/*
 * Runs each of the four registered product handlers through shared round-trip, layout, validation
 * and write tests. The Products table pairs each type with its edit fixture, its default output
 * filename, the engine and opt_param its fixture must keep, a strict decoder for its manifest
 * record, and a setter that writes one value into every text its manifest carries. FormSession
 * from formSession.h drives a handler as the editor does. Load reads a manifest into a FormData,
 * Start builds the vantor, container and hosts forms and host slots from a record, and Prepared
 * gathers the forms and slots back into the FormData passed to GenerateManifest. The remaining
 * tests check fixed handler answers, dropdown normalisation, dry-run warnings, command-level
 * checks and a failing write.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "constants/constants.h"
#include "gui/formSession.h"
#include "gui/tuiDovrel.h"
#include "gui/tuiOrvalt.h"
#include "gui/tuiPelmar.h"
#include "gui/tuiRegistry.h"
#include "gui/tuiSarnex.h"
#include "gui/tuiUtils.h"
#include "manifest/dovrel/parse.h"
#include "manifest/orvalt/parse.h"
#include "manifest/pelmar/parse.h"
#include "manifest/sarnex/parse.h"
#include "support/fileIo.h"
#include "support/tempDir.h"

namespace quarn::gui {
namespace {

using formtest::Fixture;
using formtest::FormSession;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using K = Key::Kind;

// One product of the family, with what its tests need to know of it.
struct Product {
  // The registry key given to GetHandler and FormSession, and the ContainerType a load must
  // report.
  std::string type;
  std::string fixture;
  // The filename GenerateManifest must use when it is given a folder rather than a file path.
  std::string defaultFile;
  std::string engine;    // the fixture's engine, kept; empty for manifests without the key
  std::string optParam;  // the fixture's opt_param, kept though no form shows it
  // Strict decoding of a written manifest into the product's record: no unknown keys.
  std::function<Error(const std::string&)> strict;
  // Puts `v` into every text the product's manifest carries as written (fields the
  // template defaults, trims or normalises are left alone).
  std::function<void(FormData&, const std::string&)> setAll;
};

// Decodes into a fresh M; a false Error means the text decoded with no unknown keys.
template <class M>
Error Strict(const std::string& text) {
  M m;
  return manifest::DecodeStrict(text, m);
}

// Sets the fields every product writes. Hosts are only overwritten, never added, so the value
// reaches as many hosts as the loaded fixture holds, which the round-trip test requires to be at
// least one.
void SetShared(FormData& d, const std::string& v) {
  ContainerFormData& c = d.Container;
  c.ImageName = v;
  c.SSHCreds = {v, v, v};
  c.GlobalBaseDir = v;
  d.Hidden.OptParam = v;
  d.CaCertFiles = v;
  for (HostFormData& h : c.Hosts) {
    h.Address = v;
    h.HostBaseDir = v;
    h.HostInfo = {v, v, v, v};
  }
}

const std::vector<Product>& Products() {
  // A function-local static, built once, so references returned to the tests stay valid for the
  // whole run. Dovrel and pelmar fixtures have no engine key, so their engine column is empty.
  // Each setter adds the product's own texts after the shared ones: sarnex sets its engine, vantor
  // block, container extras and host entries; dovrel and pelmar set the vantor URL, admin user and
  // their own vantor block; orvalt sets its engine and each host's API port.
  static const std::vector<Product> products = {
      {"sarnex", "sx_manifest_edit.yml", "sx_manifest.yml", "ansible", "--cap-add=NET_ADMIN -e 'X=a b'",
       Strict<manifest::sarnex::Manifest>,
       [](FormData& d, const std::string& v) {
         SetShared(d, v);
         d.Hidden.Engine = v;
         d.Vantor.Sarnex = {v, v, v, v, v};
         SarnexContainerExtras& s = d.Container.Sarnex;
         s.LogLevel = s.RefreshInterval = s.Port = s.PacFile = s.CaptureProxyAuth = v;
         s.PacServiceMonitorAddress = s.PacServiceMonitorPort = v;
         for (HostEntryFormData& e : d.Container.HostEntries) e = {v, v};
       }},
      {"dovrel", "dovrel_manifest_edit.yml", "dovrel_manifest.yml", "", "-e MODE=\"fast\"",
       Strict<manifest::dovrel::Manifest>,
       [](FormData& d, const std::string& v) {
         SetShared(d, v);
         d.Vantor.URL = d.Vantor.Admin.Username = v;
         d.Vantor.Dovrel = {v, v, v};
         for (HostEntryFormData& e : d.Container.HostEntries) e = {v, v};
       }},
      {"orvalt", "orvalt_manifest_edit.yml", "orvalt_manifest.yml", "ansible", "--memory=4g -e 'A=1'",
       Strict<manifest::orvalt::Manifest>,
       [](FormData& d, const std::string& v) {
         SetShared(d, v);
         d.Hidden.Engine = v;
         for (HostFormData& h : d.Container.Hosts) h.APIPort = v;
       }},
      {"pelmar", "pelmar_manifest_edit.yml", "pelmar_manifest.yml", "", "-e TZ=Europe/Berlin",
       Strict<manifest::pelmar::Manifest>,
       [](FormData& d, const std::string& v) {
         SetShared(d, v);
         d.Vantor.URL = d.Vantor.Admin.Username = v;
         d.Vantor.Pelmar = {v, v};
       }},
  };
  return products;
}

// Looks up the product's handler and records a non-fatal failure naming the type when the registry
// has none.
const ContainerHandler& HandlerOf(const Product& p) {
  const ContainerHandler* h = GetHandler(p.type);
  EXPECT_NE(h, nullptr) << p.type;
  return *h;
}

// Loads each product's edit fixture and checks what the load stamps and keeps, then writes it
// twice, once without comments and once with them, and reads each file back. Both reads must
// serialise exactly like the first load.
TEST(ProductHandlersTest, EditedManifestRoundTripsThroughTheForms) {
  for (const Product& p : Products()) {
    SCOPED_TRACE(p.type);
    FormSession s(HandlerOf(p), p.type);
    Result<FormData> loaded = s.Load(Fixture(p.fixture));
    ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
    EXPECT_EQ(loaded->ContainerType, p.type);
    EXPECT_EQ(loaded->Version, constants::ProgramVersion);
    EXPECT_EQ(loaded->Hidden.Engine, p.engine);
    EXPECT_EQ(loaded->Hidden.OptParam, p.optParam);
    EXPECT_GE(loaded->Container.Hosts.size(), 1u);
    EXPECT_TRUE(loaded->Permissions.Docker.NoSudo || loaded->Permissions.FileOperations.NoSudo ||
                loaded->Permissions.Network.NoSudo);

    // EnableNonSudoOperations is set, yet "docker_group_user" must never appear in the output. The
    // "# Log rotation" comment must appear exactly when ShowComments is on.
    for (bool comments : {false, true}) {
      FormData live = *loaded;
      live.ShowComments = comments;
      live.EnableNonSudoOperations = true;
      s.Start(live);
      // Passing the session folder makes the handler choose the product's default filename, and
      // the file must be created with mode 0600.
      Result<std::string> written = s.handler_.GenerateManifest(s.Prepared(), s.dir_.path(), {});
      ASSERT_TRUE(written.ok()) << written.error().Message();
      EXPECT_EQ(*written, s.dir_ / p.defaultFile);
      struct stat st {};
      ASSERT_EQ(::stat(written->c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      const std::string text = ReadFile(*written);
      EXPECT_EQ(text.find("docker_group_user"), std::string::npos) << text;
      EXPECT_EQ(text.find("# Log rotation") != std::string::npos, comments);
      Error strict = p.strict(text);
      EXPECT_FALSE(strict) << strict.Message() << "\n" << text;
      Result<FormData> again = s.Load(*written);
      ASSERT_TRUE(again.ok()) << again.error().Message() << "\n" << text;
      // Comparing serialised records covers fields no form shows, such as engine and opt_param, so
      // they must survive the forms and the write unchanged.
      EXPECT_EQ(SerializeFormData(*again), SerializeFormData(*loaded)) << text;
    }
    // The second save replaced the first file: it was backed up, owner-only.
    std::string backup = ConsumeLastManifestBackupPath();
    ASSERT_FALSE(backup.empty());
    struct stat st {};
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Each value is text YAML would read as something else if written bare: mapping and comment
// markers, booleans, nulls, sequence, flow, anchor, alias, tag and block indicators, number forms
// in several bases, edge spaces, quotes, non-ASCII text, a tab and a backslash. Each one is put
// into every written text with setAll and generated to h.yml straight from the record, without the
// forms. The read-back must serialise like the record that was written.
TEST(ProductHandlersTest, ValuesYamlWouldMisreadReadBackUnchanged) {
  const std::vector<std::string> hostile = {
      "a: b", "#x",  "true", "No",   " lead", "trail ", "it's \"q\"", "ünï ✓",     "[x]",         "{y}",
      "null", "~",   "-",    "- z",  "@at",   "%p",     "*a",         "&b",        "!c",          "|",
      ">",    "`t`", "?",    "x, y", "1e3",   "0x1F",   "010",        "tab\there", "back\\slash", "key:"};
  for (const Product& p : Products()) {
    SCOPED_TRACE(p.type);
    const ContainerHandler& h = HandlerOf(p);
    FormSession s(h, p.type);
    Result<FormData> loaded = s.Load(Fixture(p.fixture));
    ASSERT_TRUE(loaded.ok());
    for (const std::string& v : hostile) {
      FormData d = *loaded;
      p.setAll(d, v);
      Result<std::string> written = h.GenerateManifest(d, s.dir_ / "h.yml", {});
      ASSERT_TRUE(written.ok()) << v;
      Result<FormData> back = s.Load(*written);
      ASSERT_TRUE(back.ok()) << v << "\n" << ReadFile(*written);
      EXPECT_EQ(SerializeFormData(*back), SerializeFormData(d)) << v << "\n" << ReadFile(*written);
    }
    // A control character is written escaped, and the load refuses it.
    FormData d = *loaded;
    p.setAll(d, "line\nbreak");
    Result<std::string> written = h.GenerateManifest(d, s.dir_ / "h.yml", {});
    ASSERT_TRUE(written.ok());
    Result<FormData> back = s.Load(*written);
    ASSERT_FALSE(back.ok()) << ReadFile(*written);
    EXPECT_NE(back.error().Message().find("holds a control character"), std::string::npos)
        << back.error().Message();
  }
}

// Fixed answers of each handler, with orvalt as the one whose key differs from its type. Each
// template must carry comments, since form placeholders are taken from them. A scalar where the
// hosts list belongs must fail with the product's name in the message. SetDefaults fills the heap
// sizes only for orvalt, with "256m" first and "2g" second.
TEST(ProductHandlersTest, FixedAnswersAndRegistry) {
  struct Case {
    std::string type, key, label, file;
    bool vantor, entries;
    int maxHosts;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"sarnex",
       "sarnex",
       "Sarnex",
       "sx_manifest.yml",
       true,
       true,
       1,
       {"sarnex", "hosts", "vantor", "additional"}},
      {"dovrel",
       "dovrel",
       "Dovrel",
       "dovrel_manifest.yml",
       true,
       true,
       0,
       {"dovrel", "hosts", "vantor", "additional"}},
      {"orvalt",
       "orvalt_policy_engine",
       "Orvalt Policy Engine",
       "orvalt_manifest.yml",
       false,
       false,
       0,
       {"orvalt_policy_engine", "hosts", "additional"}},
      {"pelmar",
       "pelmar",
       "Pelmar",
       "pelmar_manifest.yml",
       true,
       false,
       0,
       {"pelmar", "hosts", "vantor", "additional"}},
  };
  for (const Case& c : cases) {
    const ContainerHandler* h = GetHandler(c.type);
    ASSERT_NE(h, nullptr) << c.type;
    EXPECT_EQ(h->ContainerKey(), c.key);
    EXPECT_EQ(h->Label(), c.label);
    EXPECT_EQ(h->DefaultManifestFilename(), c.file);
    EXPECT_EQ(h->HasVantorSection(), c.vantor) << c.type;
    EXPECT_EQ(h->HasHostEntries(), c.entries) << c.type;
    EXPECT_EQ(h->MaxHosts(), c.maxHosts) << c.type;
    EXPECT_EQ(h->SectionOrder(), c.order);
    EXPECT_FALSE(ExtractComments(h->TemplateStr()).empty()) << c.type;
    Result<FormData> bad = h->LoadManifest(c.key + ":\n  hosts: 5\n");
    ASSERT_FALSE(bad.ok()) << c.type;
    // The first word of the label names the product in the error: "Orvalt Policy Engine" is cut at
    // index 6 to "Orvalt". A label without a space, where find gives npos, is kept whole.
    std::string product = c.label.substr(0, c.label.find(' '));
    EXPECT_EQ(bad.error().Message().rfind("failed to parse " + product + " manifest: ", 0), 0u)
        << bad.error().Message();
    FormData fresh;
    h->SetDefaults(fresh);
    EXPECT_EQ(fresh.Container.Orvalt,
              c.type == "orvalt" ? (OrvaltContainerExtras{"256m", "2g"}) : OrvaltContainerExtras{});
  }
  // A Dovrel session cannot open another product's manifest.
  Result<FormData> other =
      LoadManifestFromFile(*GetHandler("dovrel"), Fixture("fr_manifest_edit.yml"), "dovrel");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Message(),
            "manifest type mismatch: expected \"dovrel\" manifest, but found \"ferrow\" manifest");
}

// Each product's three forms must list their labels in this order. Text typed into one field must
// land in its bound member, and the hosts form's host_base_dir must write to the first slot. The
// indented labels are fields grouped under the unindented heading above them.
TEST(ProductHandlersTest, FormsInOrderWithPlaceholdersAndBindings) {
  struct Case {
    std::string type;
    std::vector<std::string> vantor, container, host;
    std::string typedForm, typedLabel;  // a field typed into: "vantor", "container" or "hosts"
    std::function<std::string(const FormSession&)> typedValue;
  };
  const std::vector<std::string> ssh = {
      "ssh_login_credentials:", "  ssh_user:", "  ssh_key_path:", "  ssh_port:", "ssh_host_key_check:"};
  const std::vector<std::string> logging = {"container_logging:", "  max_size:", "  max_num_files:"};
  // Concatenates label groups in order, so each case can say where its product puts the shared
  // groups: dovrel puts global_base_dir before logging, pelmar after it.
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<Case> cases = {
      {"sarnex",
       {"api_host:", "api_token:", "ferrow_config_id:", "pfx_file:"},
       join({{"image_name:", "log_level:", "refresh_interval:", "pac_file:", "port:", "capture_proxy_auth:",
              "pac_service_monitor_address:", "pac_service_monitor_port:"},
             ssh,
             logging,
             {"global_base_dir:"}}),
       {"  address:", "  host_base_dir:"},
       "vantor",
       "api_token:",
       [](const FormSession& s) { return s.data_.Vantor.Sarnex.APIToken; }},
      {"dovrel",
       {"url:", "dovrel_endpoint_address:", "api_port:", "api_uuid:", "admin:", "  username:"},
       join({{"image_name:"}, ssh, {"global_base_dir:"}, logging}),
       {"  address:", "  host_base_dir:"},
       "vantor",
       "api_uuid:",
       [](const FormSession& s) { return s.data_.Vantor.Dovrel.APIUUID; }},
      {"orvalt",
       {},
       join({{"image_name:"}, ssh, {"global_base_dir:"}, logging, {"java_heap_size:", "  xms:", "  xmx:"}}),
       {"  address:", "  api_port:", "  host_base_dir:"},
       "hosts",
       "  api_port:",
       [](const FormSession& s) { return s.slots_[0].apiPort; }},
      {"pelmar",
       {"url:", "api_port:", "tavrel_guid:", "admin:", "  username:"},
       join({{"image_name:"}, ssh, logging, {"global_base_dir:"}}),
       {"  address:", "  host_base_dir:"},
       "container",
       "image_name:",
       [](const FormSession& s) { return s.data_.Container.ImageName; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FormSession s(*GetHandler(c.type), c.type);
    s.Start(FormData{});
    EXPECT_EQ(FormSession::Labels(*s.vantor_), c.vantor);
    EXPECT_EQ(FormSession::Labels(*s.container_), c.container);
    EXPECT_EQ(FormSession::Labels(*s.hosts_), c.host);
    // Placeholders come from the product template's comments.
    EXPECT_NE(FormSession::Field(*s.container_, "image_name:")->Placeholder(), "");
    if (!c.vantor.empty()) {
      EXPECT_NE(FormSession::Field(*s.vantor_, c.vantor[0])->Placeholder(), "");
    }
    EXPECT_EQ(FormSession::Field(*s.hosts_, "  host_base_dir:")->Placeholder(), "default $HOME");
    EXPECT_EQ(FormSession::Field(*s.container_, "global_base_dir:")->Text(), "$HOME");
    // Any name other than "vantor" or "hosts" selects the container form.
    const auto& form = c.typedForm == "vantor" ? s.vantor_ : c.typedForm == "hosts" ? s.hosts_ : s.container_;
    // "x: 1" holds a colon and a space, so the check also proves the field stores raw text without
    // any YAML handling.
    s.Type(form, c.typedLabel, {Key::Char('x'), Key::Char(':'), Key::Char(' '), Key::Char('1')});
    EXPECT_EQ(c.typedValue(s), "x: 1");
    s.Type(s.hosts_, "  host_base_dir:", {Key::Char('/'), Key::Char('b')});
    EXPECT_EQ(s.slots_[0].baseDir, "/b");
  }
  FormSession sarnex(*GetHandler("sarnex"), "sarnex");
  sarnex.Start(FormData{});
  // The sarnex API token field masks its input with '*'.
  EXPECT_EQ(FormSession::Field(*sarnex.vantor_, "api_token:")->MaskCharacter(), U'*');
  FormSession orvalt(*GetHandler("orvalt"), "orvalt");
  orvalt.Start(FormData{});
  EXPECT_NE(FormSession::Field(*orvalt.hosts_, "  api_port:")->Placeholder(), "");
  // The sixth slot value is the API port, and Prepared must carry it into the first host's
  // APIPort.
  orvalt.slots_[0] = {"10.0.0.1", "", "", "", "", "9200", "", "", "", ""};
  EXPECT_EQ(orvalt.Prepared().Container.Hosts.at(0).APIPort, "9200");
}

// A log level is read from a leading integer, allowing a leading space and a sign: " +2x" gives 2
// and "-0" gives 0. Text with no integer, or no text, becomes 3. An integer outside 0 to 4, even
// one too large for an int, is kept as stored, and no choice is shown. Capture proxy auth counts
// as enabled only when it is exactly "1"; "true", "yes" and "01" are stored as "0".
TEST(ProductHandlersTest, SarnexDropDownsNormaliseStoredValues) {
  struct Case {
    std::string stored, shown, after;
  };
  const std::vector<Case> levels = {
      {"", "3 - Info", "3"},
      {"4", "4 - Debug", "4"},
      {"verbose", "3 - Info", "3"},
      {" +2x", "2 - Warning", "2"},
      {"0", "0 - Off", "0"},
      {"-0", "0 - Off", "0"},
      // Outside the five levels: kept as stored, no choice shown until one is picked.
      {"7", "", "7"},
      {"-1", "", "-1"},
      {"99999999999999999999", "", "99999999999999999999"},
  };
  const std::vector<Case> capture = {
      {"1", "1 - Enabled", "1"},     {"", "0 - Disabled", "0"},    {"0", "0 - Disabled", "0"},
      {"true", "0 - Disabled", "0"}, {"yes", "0 - Disabled", "0"}, {"01", "0 - Disabled", "0"},
  };
  FormSession s(*GetHandler("sarnex"), "sarnex");
  for (const Case& c : levels) {
    FormData d;
    d.Container.Sarnex.LogLevel = c.stored;
    s.Start(d);
    EXPECT_EQ(FormSession::Shown(*s.container_, "log_level:"), c.shown) << c.stored;
    EXPECT_EQ(s.data_.Container.Sarnex.LogLevel, c.after) << c.stored;
  }
  // Picking a level replaces a value outside the range.
  s.Type(s.container_, "log_level:", {Key::Of(K::Enter), Key::Of(K::Down), Key::Of(K::Enter)});
  EXPECT_EQ(s.data_.Container.Sarnex.LogLevel, "1");
  for (const Case& c : capture) {
    FormData d;
    d.Container.Sarnex.CaptureProxyAuth = c.stored;
    s.Start(d);
    EXPECT_EQ(FormSession::Shown(*s.container_, "capture_proxy_auth:"), c.shown) << c.stored;
    EXPECT_EQ(s.data_.Container.Sarnex.CaptureProxyAuth, c.after) << c.stored;
    // Each capture case is written and read back. LogLevel was empty in the record, was normalised
    // to "3" by Start, and so reads back as "3".
    Result<std::string> written = s.handler_.GenerateManifest(s.Prepared(), s.dir_.path(), {});
    ASSERT_TRUE(written.ok());
    Result<FormData> back = s.Load(*written);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->Container.Sarnex.CaptureProxyAuth, c.after);
    EXPECT_EQ(back->Container.Sarnex.LogLevel, "3");
  }
}

// A manifest without heap sizes loads with an empty OrvaltContainerExtras. Start and the write do
// not add the SetDefaults values to a loaded record, so the write over the same file reads back
// empty too. The host's api_port "9100" is kept.
TEST(ProductHandlersTest, OrvaltHeapSizesOfAnEditedManifestStayAsTheyAre) {
  TempDir dir;
  WriteFile(dir / "o.yml",
            "version: \"4.0.0.1162\"\norvalt_policy_engine:\n  image_name: img\n  hosts:\n    - address: h\n"
            "      api_port: \"9100\"\n");
  FormSession s(*GetHandler("orvalt"), "orvalt");
  Result<FormData> loaded = s.Load(dir / "o.yml");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->Container.Orvalt, OrvaltContainerExtras{});
  s.Start(*loaded);
  ASSERT_TRUE(s.handler_.GenerateManifest(s.Prepared(), dir / "o.yml", {}).ok());
  Result<FormData> back = s.Load(dir / "o.yml");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Container.Orvalt, OrvaltContainerExtras{});
  EXPECT_EQ(back->Container.Hosts.at(0).APIPort, "9100");
}

// ValidateManifest reads a written manifest and returns warnings in a fixed order. An empty form
// still warns about hosts[0], so each handler writes one host even when Hosts is empty. A host
// needs a key or password unless a global key is set. A shared user without a key gives one
// warning of its own and none per host, and sarnex needs either a group id or a configuration id.
TEST(ProductHandlersTest, DryRunWarnings) {
  const std::string hostInfo0 =
      "hosts[0].host_info: either ssh_key_path or ssh_password is required when no global "
      "ssh_login_credentials "
      "are configured";
  const std::string sshUser = "ssh_login_credentials.ssh_key_path is required when ssh_user is provided";
  struct Case {
    std::string type;
    const char* name;
    std::function<void(FormData&)> edit;
    std::vector<std::string> want;
  };
  // Fills every product's required fields at once. The "complete" cases expect no warnings for any
  // product, so fields belonging to other products never raise one.
  auto complete = [](FormData& d) {
    d.Vantor.URL = "https://v";
    d.Vantor.Admin.Username = "admin";
    d.Vantor.Dovrel = {"https://e", "443", "uuid"};
    d.Vantor.Pelmar = {"guid", "443"};
    d.Vantor.Sarnex = {"v", "token", "", "grp", "api.p12"};
    d.Container.Sarnex.PacFile = "proxy.pac";
    d.Container.ImageName = "img";
    d.Container.Hosts = {HostFormData{"10.0.0.1", "", "", "", "", {"u", "k", "", ""}, "9099"}};
  };
  // Copies both lambdas into the result, so the returned edit runs complete first and then the
  // extra change.
  auto with = [&](std::function<void(FormData&)> more) {
    return [complete, more](FormData& d) {
      complete(d);
      more(d);
    };
  };
  const std::vector<Case> cases = {
      {"dovrel",
       "empty form",
       [](FormData&) {},
       {"vantor.url is empty", "vantor.dovrel_endpoint_address is empty", "vantor.api_port is empty",
        "vantor.api_uuid is empty", "vantor.admin.username is empty", "dovrel.image_name is empty",
        "hosts[0].address is empty", hostInfo0}},
      {"pelmar",
       "empty form",
       [](FormData&) {},
       {"vantor.url is empty", "vantor.api_port is empty", "vantor.tavrel_guid is empty",
        "vantor.admin.username is empty", "pelmar.image_name is empty", "hosts[0].address is empty",
        hostInfo0}},
      {"orvalt",
       "empty form",
       [](FormData&) {},
       {"orvalt_policy_engine.image_name is empty", "hosts[0].address is empty", hostInfo0}},
      {"sarnex",
       "empty form",
       [](FormData&) {},
       {"vantor.api_host is empty", "vantor.api_token is empty",
        "Both vantor.group_id and vantor.ferrow_config_id are empty - at least one is required",
        "sarnex.image_name is empty", "vantor.pfx_file is empty", "sarnex.pac_file is empty",
        "hosts[0].address is empty", hostInfo0}},
      {"dovrel", "complete", complete, {}},
      {"pelmar", "complete", complete, {}},
      {"orvalt", "complete", complete, {}},
      {"sarnex", "complete", complete, {}},
      {"sarnex",
       "neither group nor configuration",
       with([](FormData& d) { d.Vantor.Sarnex.GroupID.clear(); }),
       {"Both vantor.group_id and vantor.ferrow_config_id are empty - at least one is required"}},
      {"sarnex",
       "configuration id alone",
       with([](FormData& d) {
         d.Vantor.Sarnex.GroupID.clear();
         d.Vantor.Sarnex.FerrowConfigID = "cfg";
       }),
       {}},
      {"pelmar",
       "hosts with address only, no shared login",
       with([](FormData& d) {
         d.Container.Hosts = {HostFormData{"a", "", "", "", "", {}, ""},
                              HostFormData{"b", "", "", "", "", {}, ""}};
       }),
       {hostInfo0,
        "hosts[1].host_info: either ssh_key_path or ssh_password is required when no global "
        "ssh_login_credentials "
        "are configured"}},
      {"dovrel",
       "shared user without key: its own warning, none per host",
       with([](FormData& d) {
         d.Container.SSHCreds.SSHUser = "u";
         d.Container.Hosts = {HostFormData{"a", "", "", "", "", {}, ""}};
       }),
       {sshUser}},
      {"orvalt",
       "shared key alone covers the hosts",
       with([](FormData& d) {
         d.Container.SSHCreds.SSHKeyPath = "k";
         d.Container.Hosts = {HostFormData{"a", "", "", "", "", {}, ""}};
       }),
       {}},
      {"sarnex",
       "a host password is enough",
       with([](FormData& d) {
         d.Container.Hosts = {HostFormData{"a", "", "", "", "", {"", "", "pw", ""}, ""}};
       }),
       {}},
  };
  for (const Case& c : cases) {
    const ContainerHandler& h = *GetHandler(c.type);
    FormData d;
    c.edit(d);
    // A fresh folder per case, so each generated manifest starts with no earlier file in its way.
    TempDir run("quarn-dryrun");
    Result<std::string> written = h.GenerateManifest(d, run.path(), {});
    ASSERT_TRUE(written.ok()) << c.type << " " << c.name;
    EXPECT_EQ(h.ValidateManifest(*written), c.want) << c.type << " " << c.name << "\n" << ReadFile(*written);
  }
  TempDir dir;
  WriteFile(dir / "bad.yml", "vantor: [\n");
  for (const Product& p : Products()) {
    const ContainerHandler& h = HandlerOf(p);
    // A missing file and broken YAML must each give exactly one warning, with different prefixes.
    std::vector<std::string> unreadable = h.ValidateManifest(dir / "absent.yml");
    ASSERT_EQ(unreadable.size(), 1u) << p.type;
    EXPECT_EQ(unreadable[0].rfind("Failed to read manifest for validation: ", 0), 0u) << unreadable[0];
    std::vector<std::string> bad = h.ValidateManifest(dir / "bad.yml");
    ASSERT_EQ(bad.size(), 1u) << p.type;
    EXPECT_EQ(bad[0].rfind("Failed to parse manifest for validation: ", 0), 0u) << bad[0];
  }
}

// What the editor writes for a filled-in form is a manifest the product's commands accept.
TEST(ProductHandlersTest, AFilledInFormGivesAManifestThatParses) {
  struct Case {
    std::string type;
    std::function<Error(const std::string&)> parse;
  };
  const std::vector<Case> cases = {
      {"sarnex", [](const std::string& p) { return manifest::sarnex::Parse(p).error(); }},
      {"dovrel", [](const std::string& p) { return manifest::dovrel::Parse(p).error(); }},
      {"orvalt", [](const std::string& p) { return manifest::orvalt::Parse(p).error(); }},
      {"pelmar", [](const std::string& p) { return manifest::pelmar::Parse(p).error(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FormSession s(*GetHandler(c.type), c.type);
    FormData d;
    d.ContainerType = c.type;
    d.ShowComments = true;
    d.EnableNonSudoOperations = true;
    d.Container.SSHCreds.SSHPort = "22";
    d.Container.ContainerLogging = {"10M", "5"};
    d.Container.SSHHostKeyCheck = "1";
    s.handler_.SetDefaults(d);
    d.Vantor.URL = "https://vantor.example.com";
    d.Vantor.Admin.Username = "admin";
    d.Vantor.Dovrel = {"https://dovrel.example.com", "443", "1f2e3d4c-0000-4000-8000-123456789abc"};
    d.Vantor.Pelmar = {"guid-1", "8443"};
    d.Vantor.Sarnex = {"vantor.example.com", "token", "cfg-1", "", "certs/api.p12"};
    d.Container.Sarnex.PacFile = "https://pac.example.com/proxy.pac";
    d.Container.ImageName = "registry.example.com/product/image:25.03";
    d.Container.HostEntries = {{"a.example.com", "10.1.1.1"}};
    s.Start(d);
    // One slot value contains ": " and " #", so the write must quote it for Parse to read it back
    // as plain text.
    s.slots_[0] = {"10.0.0.1", "", "", "", "", "9099", "admin", "", "secret: #1", ""};
    Result<std::string> written = s.handler_.GenerateManifest(s.Prepared(), s.dir_.path(), {});
    ASSERT_TRUE(written.ok()) << written.error().Message();
    EXPECT_EQ(s.handler_.ValidateManifest(*written), std::vector<std::string>{});
    Error err = c.parse(*written);
    EXPECT_FALSE(err) << err.Message() << "\n" << ReadFile(*written);
  }
}

// The check key and the save warning read a written manifest as the deploy does
// before any host: what it refuses of the options and log sizes is named.
TEST(ProductHandlersTest, CheckNamesWhatTheDeployRefuses) {
  struct Case {
    std::string type;
    std::string optParam;
    std::pair<std::string, std::string> logs;
    std::string want;  // empty: accepted
  };
  const std::string optRefused = "Incorrect data in manifest: the opt_param field is refused: ";
  const std::vector<Case> cases = {
      {"dovrel", "--dns=10.0.0.2", {"10M", "5"}, ""},
      {"dovrel", "-e A=1;id", {"10M", "5"}, optRefused},
      {"pelmar", "-e A=1;id", {"10M", "5"}, optRefused},
      {"orvalt", "-e A=$(id)", {"10M", "5"}, optRefused},
      {"sarnex", "-e 'A=1", {"10M", "5"}, optRefused},
      // Dovrel's reading leaves the log options to the deploy.
      {"dovrel", "", {"10XB", "5"}, "invalid max_size \"10XB\": "},
      {"dovrel", "", {"10M", "0"}, "invalid max_num_files \"0\": must be a positive integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.optParam + " " + c.logs.first);
    FormSession s(*GetHandler(c.type), c.type);
    FormData d;
    d.ContainerType = c.type;
    d.Container.SSHCreds.SSHPort = "22";
    d.Container.ContainerLogging = {c.logs.first, c.logs.second};
    d.Container.SSHHostKeyCheck = "1";
    s.handler_.SetDefaults(d);
    d.Hidden.OptParam = c.optParam;
    d.Vantor.URL = "https://vantor.example.com";
    d.Vantor.Admin.Username = "admin";
    d.Vantor.Dovrel = {"https://dovrel.example.com", "443", "1f2e3d4c-0000-4000-8000-123456789abc"};
    d.Vantor.Pelmar = {"guid-1", "8443"};
    d.Vantor.Sarnex = {"vantor.example.com", "token", "cfg-1", "", "certs/api.p12"};
    d.Container.Sarnex.PacFile = "https://pac.example.com/proxy.pac";
    d.Container.ImageName = "registry.example.com/product/image:25.03";
    s.Start(d);
    s.slots_[0] = {"10.0.0.1", "", "", "", "", "9099", "admin", "", "secret", ""};
    Result<std::string> written = s.handler_.GenerateManifest(s.Prepared(), s.dir_.path(), {});
    ASSERT_TRUE(written.ok()) << written.error().Message();
    Error err = s.handler_.CheckAsCommands(*written);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message() << "\n" << ReadFile(*written);
      // Accepted cases stop here, so the refusal checks below run only when a refusal is expected.
      continue;
    }
    ASSERT_TRUE(err) << ReadFile(*written);
    EXPECT_EQ(err.Message().rfind(c.want, 0), 0u) << err.Message();
  }
}

// The output path runs through an existing regular file, so no folder can be made under it. Every
// handler must return an error starting with "failed to access output path", and the file's
// content must still be "x".
TEST(ProductHandlersTest, AFailedWriteIsAnErrorAndTouchesNothing) {
  TempDir dir;
  WriteFile(dir / "plain", "x");
  for (const Product& p : Products()) {
    const ContainerHandler& h = HandlerOf(p);
    FormData d;
    d.Container.ImageName = "img";
    Result<std::string> written = h.GenerateManifest(d, dir / "plain/sub/m.yml", {});
    ASSERT_FALSE(written.ok()) << p.type;
    EXPECT_EQ(written.error().Message().rfind("failed to access output path", 0), 0u)
        << written.error().Message();
    EXPECT_EQ(ReadFile(dir / "plain"), "x");
  }
}

}  // namespace
}  // namespace quarn::gui

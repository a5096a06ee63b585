/*
 * Tests the shared building blocks behind every product's editor: the fields a FormContext adds to
 * a Form, the serialiser used to compare FormData records, loading a manifest file through a
 * handler, reading permission switches, and choosing the filename shown in the title. BuilderTest
 * builds a Form as the root of an App over an 80 by 20 MemoryScreen and points a FormContext at
 * that App and at one FormData. Keys sent through App::HandleKey therefore travel the real focus
 * path and land in the bound record. KeyOnlyHandler lets LoadManifestFromFile be checked without
 * any product's parser, and most tests walk a table of cases that names the input on failure.
 */
#include "gui/tuiHandler.h"

#include <gtest/gtest.h>

#include "constants/constants.h"
#include "gui/tuiRegistry.h"
#include "support/fileIo.h"
#include "support/tempDir.h"

namespace quarn::gui {
namespace {

using K = Key::Kind;
using testsupport::TempDir;
using testsupport::WriteFile;

// A handler double: answers with its key and records the bytes it was given.
class KeyOnlyHandler : public ContainerHandler {
 public:
  // key becomes ContainerKey, Label and the single section; failLoad makes LoadManifest fail, so a
  // test can check that LoadManifestFromFile passes the handler's own error through unchanged.
  explicit KeyOnlyHandler(std::string key, bool failLoad = false)
      : key_(std::move(key)), failLoad_(failLoad) {}
  void BuildContainerForm(FormContext&, Form&) const override {}
  void BuildHostExtras(FormContext&, Form&, std::vector<hostSlot>&, int) const override {}
  void BuildHostTrailingFields(FormContext&, Form&, std::vector<hostSlot>&, int) const override {}
  void BuildHostsHeader(FormContext&, Form&) const override {}
  void BuildVantorForm(FormContext&, Form&) const override {}
  void CollectHostExtras(HostFormData&, const hostSlot&) const override {}
  std::string ContainerKey() const override { return key_; }
  std::string DefaultManifestFilename() const override { return "x.yml"; }
  Result<std::string> GenerateManifest(FormData, const std::string&, const GenerateOptions&) const override {
    return std::string();
  }
  bool HasHostEntries() const override { return false; }
  bool HasVantorSection() const override { return false; }
  std::string Label() const override { return key_; }
  // The raw bytes go into CaCertFiles so a test can compare them with the file it wrote, and
  // Version gets a value the loader must replace: the tests expect constants::ProgramVersion after
  // a load, not "kept?".
  Result<FormData> LoadManifest(const std::string& bytes) const override {
    if (failLoad_) return NewError("failed to parse test manifest: bad");
    FormData d;
    d.CaCertFiles = bytes;
    d.Version = "kept?";
    return d;
  }
  int MaxHosts() const override { return 0; }
  void PreGenerate(FormContext&, FormData&) const override {}
  std::vector<std::string> SectionOrder() const override { return {key_}; }
  void SetDefaults(FormData&) const override {}
  std::string TemplateStr() const override { return ""; }
  std::vector<std::string> ValidateManifest(const std::string&) const override { return {}; }
  Error CheckAsCommands(const std::string&) const override { return Error(); }

 private:
  std::string key_;
  bool failLoad_;
};

class BuilderTest : public ::testing::Test {
 protected:
  // The Form is the App's root so SetFocus and HandleKey reach it; ctx_ writes into data_.
  // Placeholders are keyed "dovrel.<field>", and the unprefixed "image_name" entry shows that the
  // container form looks up only the prefixed key.
  BuilderTest() : screen_(80, 20), app_(screen_) {
    form_ = std::make_shared<Form>();
    app_.SetRoot(form_);
    ctx_.App = &app_;
    ctx_.FormData = &data_;
    ctx_.ContainerKey = "dovrel";
    ctx_.Ph = {{"dovrel.image_name", "Image archive or registry path"},
               {"dovrel.global_base_dir", "Base folder"},
               {"image_name", "unprefixed: not for the container form"}};
  }
  // Gives nullptr both when no focusable item has the label and when the item is not an
  // InputField, so tests ASSERT_NE before using it; Drop below does the same for DropDown.
  InputField* Field(const std::string& label) {
    int i = form_->FocusableIndexOf(label);
    return i < 0 ? nullptr : dynamic_cast<InputField*>(form_->ItemAt(i));
  }
  DropDown* Drop(const std::string& label) {
    int i = form_->FocusableIndexOf(label);
    return i < 0 ? nullptr : dynamic_cast<DropDown*>(form_->ItemAt(i));
  }
  // The App's focus is set first, then the item, so the keys go through App::HandleKey exactly as
  // a user's would.
  void FocusAndType(const std::string& label, const std::vector<Key>& keys) {
    app_.SetFocus(form_);
    form_->SetFocusIndex(form_->FocusableIndexOf(label));
    for (const Key& k : keys) app_.HandleKey(k);
  }
  MemoryScreen screen_;
  App app_;
  std::shared_ptr<Form> form_;
  FormData data_;
  FormContext ctx_;
};

// Only a stored "0" shows as Disabled; every other value, including "", "yes" and "00", shows as
// Enabled and is rewritten to "1" as soon as the dropdown is built.
TEST_F(BuilderTest, HostKeyCheckShowsAndStoresOneOrZero) {
  struct Case {
    std::string stored;
    std::string shown;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"0", "0 - Disabled", "0"},
      {"", "1 - Enabled (Recommended)", "1"},
      {"1", "1 - Enabled (Recommended)", "1"},
      {"yes", "1 - Enabled (Recommended)", "1"},
      {"00", "1 - Enabled (Recommended)", "1"},
  };
  for (const Case& c : cases) {
    // Clear(true) empties the form so each case builds a fresh dropdown from its own stored value.
    form_->Clear(true);
    data_.Container.SSHHostKeyCheck = c.stored;
    ctx_.AddSSHHostKeyCheck(*form_);
    DropDown* d = Drop("ssh_host_key_check:");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Options()[static_cast<size_t>(d->Current())], c.shown) << c.stored;
    EXPECT_EQ(data_.Container.SSHHostKeyCheck, c.after) << c.stored;
    // Each dropdown's open list highlights the current choice with a green background.
    EXPECT_EQ(d->ListHighlightStyle().bg, colors::Green);
  }
  // After the loop the last case has left "1" stored; opening the list with Enter, pressing Up and
  // confirming with Enter still leaves "1" in SSHHostKeyCheck.
  FocusAndType("ssh_host_key_check:", {Key::Of(K::Enter), Key::Of(K::Up), Key::Of(K::Enter)});
  EXPECT_EQ(data_.Container.SSHHostKeyCheck, "1");
}

// An empty base folder is shown as "$HOME" but stored as "". Text equal to "$HOME" after any edit
// is stored as "" again, and any other text is stored verbatim.
TEST_F(BuilderTest, GlobalBaseDirShowsHomeAndStoresItAsEmpty) {
  ctx_.AddGlobalBaseDir(*form_);
  InputField* f = Field("global_base_dir:");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Text(), "$HOME");
  EXPECT_EQ(data_.Container.GlobalBaseDir, "");
  EXPECT_EQ(f->Placeholder(), "Base folder");
  struct Case {
    std::vector<Key> keys;
    std::string stored;
  };
  // The cases run in sequence on one field, each starting from the text the previous one left.
  // "$HOME" plus "/x" is stored as "$HOME/x"; two Backspaces bring the text back to "$HOME",
  // stored as "". Ctrl-U clears the line before "/opt", and Ctrl-U alone leaves empty text, stored
  // as "".
  const std::vector<Case> cases = {
      {{Key::Char('/'), Key::Char('x')}, "$HOME/x"},
      {{Key::Of(K::Backspace), Key::Of(K::Backspace)}, ""},  // back to "$HOME"
      {{Key::CtrlKey('u'), Key::Char('/'), Key::Char('o'), Key::Char('p'), Key::Char('t')}, "/opt"},
      {{Key::CtrlKey('u')}, ""},
  };
  for (const Case& c : cases) {
    FocusAndType("global_base_dir:", c.keys);
    EXPECT_EQ(data_.Container.GlobalBaseDir, c.stored);
  }
  // When the field is rebuilt, a non-empty stored value is shown as it is.
  data_.Container.GlobalBaseDir = "/srv/q";
  form_->Clear(true);
  ctx_.AddGlobalBaseDir(*form_);
  EXPECT_EQ(Field("global_base_dir:")->Text(), "/srv/q");
}

// ssh_user has no "dovrel.ssh_user" placeholder, so it shows none, while ssh_port shows the preset
// "22". Typing reaches nested members: SSHCreds, ContainerLogging and ImageName.
TEST_F(BuilderTest, SharedFieldsBindToFormDataWithPrefixedPlaceholders) {
  data_.Container.SSHCreds.SSHPort = "22";
  ctx_.AddImageName(*form_);
  ctx_.AddSSHFields(*form_);
  ctx_.AddLoggingFields(*form_);
  EXPECT_EQ(Field("image_name:")->Placeholder(), "Image archive or registry path");
  EXPECT_EQ(Field("  ssh_user:")->Placeholder(), "");
  EXPECT_EQ(Field("  ssh_port:")->Text(), "22");
  FocusAndType("image_name:", {Key::Char('r'), Key::Char('/'), Key::Char('i')});
  FocusAndType("  ssh_key_path:", {Key::Char('k')});
  FocusAndType("  max_num_files:", {Key::Char('7')});
  EXPECT_EQ(data_.Container.ImageName, "r/i");
  EXPECT_EQ(data_.Container.SSHCreds.SSHKeyPath, "k");
  EXPECT_EQ(data_.Container.ContainerLogging.MaxNumFiles, "7");
  std::vector<std::string> labels;
  // ItemCount counts every item, including the unfocusable group headings such as
  // "ssh_login_credentials:", so the list shows the full layout the three Add* calls produced.
  for (int i = 0; i < form_->ItemCount(); ++i) labels.push_back(form_->ItemAt(i)->Label());
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "image_name:", "ssh_login_credentials:", "  ssh_user:", "  ssh_key_path:",
                        "  ssh_port:", "container_logging:", "  max_size:", "  max_num_files:"}));
  EXPECT_FALSE(form_->ItemAt(1)->Focusable());
}

// Equal records give identical texts. Each single edit changes both the text and operator==: a
// nested host field, a hidden field, a permission switch, the auth method, a vantor field, an
// added host entry, or a raw non-ASCII byte.
TEST(SerializeFormDataTest, EqualTextsExactlyForEqualRecords) {
  FormData a;
  a.Container.Hosts.push_back(HostFormData{"10.0.0.1", "1", "", "", "", {"u", "", "", ""}, ""});
  FormData b = a;
  EXPECT_EQ(SerializeFormData(a), SerializeFormData(b));
  std::vector<std::function<void(FormData&)>> edits = {
      [](FormData& d) { d.Container.Hosts[0].HostInfo.SSHPassword = "p"; },
      [](FormData& d) { d.Hidden.Engine = "ansible"; },
      [](FormData& d) { d.Permissions.Network.NoSudo = true; },
      [](FormData& d) { d.AuthMethod = "basic"; },
      [](FormData& d) { d.Vantor.Sarnex.PfxFile = "x"; },
      [](FormData& d) { d.Container.HostEntries.push_back({}); },
      [](FormData& d) { d.Container.Ferrow.OptParam = "\xff"; },
  };
  for (size_t i = 0; i < edits.size(); ++i) {
    FormData c = a;
    edits[i](c);
    // The index names the failing edit in the table.
    EXPECT_NE(SerializeFormData(c), SerializeFormData(a)) << i;
    EXPECT_FALSE(c == a) << i;
  }
}

// LoadManifestFromFile reads the file, checks its top-level keys against the handler's
// ContainerKey, then hands the bytes to the handler and stamps ContainerType and Version. A file
// holding the product's own key loads even beside another product's key. A file holding only other
// products' keys names one of them in the error: with "sarnex" then "pelmar" it names "pelmar". An
// empty file names the expected key, and the type ("orvalt") is reported apart from the key
// ("orvalt_policy_engine"). A top-level list and broken YAML both fail to parse.
TEST(LoadManifestFromFileTest, ProductCheck) {
  TempDir dir;
  KeyOnlyHandler dovrel("dovrel");
  KeyOnlyHandler orvalt("orvalt_policy_engine");
  struct Case {
    const char* name;
    std::string content;
    const ContainerHandler* handler;
    std::string type;
    std::string error;  // empty: loads
  };
  const std::vector<Case> cases = {
      {"own key", "dovrel:\n  image_name: x\n", &dovrel, "dovrel", ""},
      {"own key beside another product's", "ferrow_server: {}\ndovrel: {}\n", &dovrel, "dovrel", ""},
      {"another product", "version: \"4.0\"\nferrow_server:\n  hosts: []\n", &dovrel, "dovrel",
       "manifest type mismatch: expected \"dovrel\" manifest, but found \"ferrow\" manifest"},
      {"several others: the first of the table", "sarnex: {}\npelmar: {}\n", &dovrel, "dovrel",
       "manifest type mismatch: expected \"dovrel\" manifest, but found \"pelmar\" manifest"},
      {"empty file", "", &orvalt, "orvalt",
       "manifest type mismatch: expected \"orvalt\" manifest with top-level key \"orvalt_policy_engine\""},
      {"a list", "- a\n- b\n", &dovrel, "dovrel", "failed to parse manifest file: "},
      {"not YAML", "a: [b\n", &dovrel, "dovrel", "failed to parse manifest file: "},
  };
  for (const Case& c : cases) {
    std::string path = dir / "m.yml";
    WriteFile(path, c.content);
    Result<FormData> got = LoadManifestFromFile(*c.handler, path, c.type);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      EXPECT_EQ(got->ContainerType, c.type) << c.name;
      EXPECT_EQ(got->Version, constants::ProgramVersion) << c.name;
      EXPECT_EQ(got->CaCertFiles, c.content) << c.name;  // the handler saw the bytes
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      // rfind(prefix, 0) == 0 checks only the start of the message, because parse errors carry the
      // YAML library's detail after the prefix.
      EXPECT_EQ(got.error().Message().rfind(c.error, 0), 0u) << c.name << ": " << got.error().Message();
    }
  }
  // A file that cannot be read fails before any key check, with its own prefix.
  Result<FormData> missing = LoadManifestFromFile(dovrel, dir / "none.yml", "dovrel");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message().rfind("failed to read manifest file: ", 0), 0u);
  // The handler's error is returned as it is, so the message is compared whole.
  KeyOnlyHandler failing("dovrel", true);
  WriteFile(dir / "m.yml", "dovrel: {}\n");
  Result<FormData> failed = LoadManifestFromFile(failing, dir / "m.yml", "dovrel");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "failed to parse test manifest: bad");
}

// Each group's no_sudo is read as a boolean, and "true" and "True" are both accepted; a group
// absent from the text stays false. A missing permissions key, a value that is not a boolean
// ("maybe") or broken YAML gives an all-false record, not a partly filled one.
TEST(LoadPermissionsTest, SwitchesOrAllOff) {
  PermissionsFormData p = LoadPermissions(
      "permissions:\n  docker:\n    no_sudo: true\n  network:\n    no_sudo: True\n  system:\n    no_sudo: "
      "false\n");
  EXPECT_TRUE(p.Docker.NoSudo);
  EXPECT_FALSE(p.FileOperations.NoSudo);
  EXPECT_FALSE(p.System.NoSudo);
  EXPECT_TRUE(p.Network.NoSudo);
  EXPECT_EQ(LoadPermissions("vantor: {}\n"), PermissionsFormData{});
  EXPECT_EQ(LoadPermissions("permissions:\n  docker:\n    no_sudo: maybe\n"), PermissionsFormData{});
  EXPECT_EQ(LoadPermissions("permissions: [\n"), PermissionsFormData{});
}

// The cases fix the rules. A folder argument with a manifest path gives that manifest's base name
// even if the file is absent, and no argument with a manifest gives the manifest's name. No
// manifest, or an empty one, falls back to the default. A path that does not exist gives its own
// name only when it looks like a file ("new.yaml" but not "newfolder"), an existing file gives its
// name, and backslash separators are split too.
TEST(TitleFilenameTest, Rules) {
  TempDir dir;
  WriteFile(dir / "mine.yml", "x");
  struct Case {
    std::string pathArg;
    std::vector<std::string> manifests;
    std::string want;
  };
  const std::vector<Case> cases = {
      {dir.path(), {dir / "absent.yml"}, "absent.yml"},
      {"", {dir / "mine.yml"}, "mine.yml"},
      {"", {}, "fr_manifest.yml"},
      {dir.path(), {""}, "fr_manifest.yml"},
      {dir / "new.yaml", {}, "new.yaml"},
      {dir / "newfolder", {}, "fr_manifest.yml"},
      {dir / "mine.yml", {}, "mine.yml"},
      {"C:\\tools\\conf.yml", {}, "conf.yml"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveManifestTitleFilename(c.pathArg, c.manifests, "fr_manifest.yml"), c.want) << c.pathArg;
  }
}

}  // namespace
}  // namespace quarn::gui

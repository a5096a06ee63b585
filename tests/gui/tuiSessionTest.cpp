#include "gui/tuiSession.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/console.h"
#include "constants/constants.h"
#include "gui/tuiFerrow.h"
#include "gui/tuiRegistry.h"
#include "logging/logging.h"
#include "support/fileIo.h"
#include "support/tempDir.h"

namespace quarn::gui {
namespace {

using K = Key::Kind;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A Ferrow handler that takes at most one host.
class oneHostHandler : public ferrowHandler {
 public:
  int MaxHosts() const override { return 1; }
};

// A product without a Vantor section and without host entries.
class plainProductHandler : public ferrowHandler {
 public:
  bool HasHostEntries() const override { return false; }
  bool HasVantorSection() const override { return false; }
  std::string Label() const override { return "Plain"; }
};

// One editor session on an in-memory screen, with the install folder (and so the
// preferences file) in a temporary folder.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : screen_(120, 50), streams_(&in_, &out_) {
    constants::SetInstallDirForTest(install_.path());
  }
  ~SessionTest() override { constants::SetInstallDirForTest(""); }

  void Prefs(const std::string& yaml) { WriteFile(install_ / ".preferences.yml", yaml); }

  EditorSession& Start(const std::string& manifest, const ContainerHandler* handler = nullptr) {
    Result<SessionSeed> seed = PrepareSession(install_.path(), "ferrow", {manifest});
    EXPECT_TRUE(seed.ok()) << seed.error().Message();
    if (handler) seed->handler = handler;
    session_ = std::make_unique<EditorSession>(screen_, std::move(*seed));
    return *session_;
  }
  void Press(const Key& key) {
    session_->app().HandleKey(key);
    session_->app().RunPending();
  }
  void Type(const std::string& text) {
    for (char c : text) Press(Key::Char(static_cast<unsigned char>(c)));
  }
  // Labels of the items and buttons of a form.
  static std::vector<std::string> Buttons(Form& f) {
    std::vector<std::string> out;
    for (int i = 0; i < f.ButtonCount(); ++i) out.push_back(f.ButtonAt(i)->Label());
    return out;
  }
  static int CountLabel(Form& f, const std::string& label) {
    int n = 0;
    for (int i = 0; i < f.ItemCount(); ++i) n += f.ItemAt(i)->Label() == label;
    return n;
  }
  std::string Screen() {
    session_->app().Draw();
    return screen_.Text();
  }

  TempDir install_;
  MemoryScreen screen_;
  std::istringstream in_;
  std::ostringstream out_;
  console::ScopedStreams streams_;
  std::unique_ptr<EditorSession> session_;
};

TEST_F(SessionTest, SectionKeysAndTabRules) {
  EditorSession& s = Start(install_ / "fr_manifest.yml");
  ASSERT_EQ(s.SectionNames(), (std::vector<std::string>{"vantor", "ferrow_server", "hosts", "additional"}));
  EXPECT_NE(Screen().find("QUARN Manifest Editor (New) - Ferrow Server - fr_manifest.yml"),
            std::string::npos);
  EXPECT_EQ(s.SectionBar().Text(),
            "[black:white:b] 1:vantor [-:-:-]  [white:darkslategray:-] 2:ferrow_server [-:-:-]  "
            "[white:darkslategray:-] 3:hosts [-:-:-]  [white:darkslategray:-] 4:additional [-:-:-]");
  EXPECT_EQ(s.StatusLine().Text().size(), 216u);

  Press(Key::CtrlKey('b'));  // first section: no wrap
  EXPECT_EQ(s.CurrentSection(), 0);
  Press(Key::Of(K::Backtab));  // first item of the first section: consumed, nothing happens
  EXPECT_EQ(s.CurrentSection(), 0);
  for (int i = 0; i < 5; ++i) Press(Key::CtrlKey('f'));
  EXPECT_EQ(s.CurrentSection(), 3);  // no wrap at the end
  Press(Key::CtrlKey('b'));
  ASSERT_EQ(s.CurrentSection(), 2);
  EXPECT_EQ(s.app().Focused(), &s.HostsForm());

  // Tab on the hosts form's last button goes on to the next section.
  Form& hosts = s.HostsForm();
  hosts.SetFocusIndex(hosts.ItemCount() + hosts.ButtonCount() - 1);
  Press(Key::Of(K::Tab));
  EXPECT_EQ(s.CurrentSection(), 3);
  // Backtab on the first field goes back; Tab on the last button of the last section does nothing.
  Press(Key::Of(K::Backtab));
  EXPECT_EQ(s.CurrentSection(), 2);
  Press(Key::CtrlKey('f'));
  Form& add = s.AdditionalForm();
  add.SetFocusIndex(add.ItemCount() + add.ButtonCount() - 1);
  Press(Key::Of(K::Tab));
  EXPECT_EQ(s.CurrentSection(), 3);
  EXPECT_EQ(add.FocusedItemIndex().second, add.ButtonCount() - 1);
  // Tab inside a form moves between its fields.
  add.SetFocusIndex(0);
  Press(Key::Of(K::Tab));
  EXPECT_EQ(s.CurrentSection(), 3);
  EXPECT_NE(add.FocusedItemIndex(), std::make_pair(0, -1));
}

TEST_F(SessionTest, EscWithoutChangeEndsQuietly) {
  const std::string path = install_ / "fr_manifest.yml";
  EditorSession& s = Start(path);
  Press(Key::CtrlKey('d'));  // a dry run prepares the record; that is no edit
  Press(Key::Of(K::Esc));
  EXPECT_TRUE(s.app().Stopped());
  EXPECT_TRUE(s.Finish().Is(ErrTUICancelled));
  EXPECT_EQ(out_.str(), "\nNo changes made. Exiting without generating a manifest.\n");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SessionTest, ExitDialogAfterAnEdit) {
  EditorSession& s = Start(install_ / "fr_manifest.yml");
  Type("https://v.example.com");
  Press(Key::Of(K::Esc));
  ASSERT_TRUE(s.ExitDialogOpen());
  EXPECT_FALSE(s.app().Stopped());
  EXPECT_NE(Screen().find("Exit without saving?"), std::string::npos);
  // The dialog's focus moves to "Cancel" shortly after it opened.
  auto* dialog = dynamic_cast<Modal*>(s.app().Focused());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->FocusedButton(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  s.app().RunPending();
  s.app().RunPending();
  EXPECT_EQ(dialog->FocusedButton(), 1);
  // Section keys keep working and the dialog keeps the focus.
  Press(Key::CtrlKey('f'));
  EXPECT_EQ(s.CurrentSection(), 1);
  EXPECT_EQ(s.app().Focused(), dialog);
  // Esc closes it, edits kept.
  Press(Key::Of(K::Esc));
  EXPECT_FALSE(s.ExitDialogOpen());
  EXPECT_EQ(s.Data().Vantor.URL, "https://v.example.com");
  EXPECT_EQ(s.app().Focused(), &s.SectionForm(1));
  // Esc again, then OK: cancelled.
  Press(Key::Of(K::Esc));
  Press(Key::Of(K::Backtab));  // back to "OK" (the timer may have moved it)
  auto* again = dynamic_cast<Modal*>(s.app().Focused());
  ASSERT_NE(again, nullptr);
  if (again->FocusedButton() != 0) Press(Key::Of(K::Backtab));
  Press(Key::Of(K::Enter));
  EXPECT_TRUE(s.app().Stopped());
  EXPECT_TRUE(s.Finish().Is(ErrTUICancelled));
  EXPECT_EQ(out_.str(), "\nManifest generation cancelled. Changes made were not saved.\n");
}

// The column at which `needle` starts on row y of the screen (every character
// drawn there is one column wide).
int ColumnOf(const MemoryScreen& screen, int y, const std::string& needle) {
  const std::string row = screen.Row(y);
  const size_t at = row.find(needle);
  return at == std::string::npos ? -1 : static_cast<int>(DecodeUtf8(row.substr(0, at)).size());
}

TEST_F(SessionTest, CursorStandsWhereTypingGoes) {
  EditorSession& s = Start(install_ / "fr_manifest.yml");
  Type("abc");
  Screen();
  const int y = screen_.FindRow("abc");
  ASSERT_GE(y, 0) << screen_.Text();
  const int x = ColumnOf(screen_, y, "abc");
  EXPECT_EQ(screen_.CursorY(), y);
  EXPECT_EQ(screen_.CursorX(), x + 3);
  struct Step {
    Key key;
    int column;  // from the field's start
  };
  for (const Step& step : {Step{Key::Of(K::Home), 0}, Step{Key::Of(K::End), 3}, Step{Key::Of(K::Left), 2},
                           Step{Key::Char('Z'), 3}, Step{Key::Of(K::Right), 4}}) {
    Press(step.key);
    Screen();
    EXPECT_EQ(screen_.CursorY(), y);
    EXPECT_EQ(screen_.CursorX(), x + step.column);
  }
  EXPECT_EQ(s.Data().Vantor.URL, "abZc");
  // The next field (empty, showing its hint): the cursor at its start.
  Press(Key::Of(K::Tab));
  Screen();
  EXPECT_EQ(screen_.CursorY(), y + 1);
  EXPECT_EQ(screen_.CursorX(), x);
  // A drop-down takes no typing: no cursor.
  Press(Key::Of(K::Tab));
  Screen();
  EXPECT_LT(screen_.CursorX(), 0);
  // The next section: its first field.
  Press(Key::CtrlKey('f'));
  Type("img");
  Screen();
  const int imageRow = screen_.FindRow("image_name:");
  EXPECT_EQ(screen_.CursorY(), imageRow);
  EXPECT_EQ(screen_.CursorX(), ColumnOf(screen_, imageRow, "img") + 3);
  // The exit dialog hides it.
  Press(Key::Of(K::Esc));
  ASSERT_TRUE(s.ExitDialogOpen());
  Screen();
  EXPECT_LT(screen_.CursorX(), 0);
}

TEST_F(SessionTest, EscClosesAnOpenListNotTheEditor) {
  EditorSession& s = Start(install_ / "fr_manifest.yml");
  Press(Key::CtrlKey('f'));
  Form& container = s.SectionForm(1);
  const int check = container.FocusableIndexOf("ssh_host_key_check:");
  ASSERT_GE(check, 0);
  container.SetFocusIndex(check);
  auto* list = dynamic_cast<DropDown*>(container.ItemAt(check));
  ASSERT_NE(list, nullptr);
  Press(Key::Of(K::Enter));
  ASSERT_TRUE(list->IsOpen());
  Press(Key::Of(K::Down));
  Press(Key::Of(K::Esc));
  EXPECT_FALSE(list->IsOpen());
  EXPECT_FALSE(s.app().Stopped());
  EXPECT_FALSE(s.ExitDialogOpen());
  EXPECT_EQ(list->Current(), 0);
  EXPECT_EQ(s.Data().Container.SSHHostKeyCheck, "1");
  // With the list closed, Esc is the editor's again.
  Press(Key::Of(K::Esc));
  EXPECT_TRUE(s.app().Stopped());
}

TEST_F(SessionTest, HostsAddRemoveAndCollect) {
  Prefs("ssh_global_creds: false\n");
  const std::string path = install_ / "fr_manifest.yml";
  EditorSession& s = Start(path);
  Form& hosts = s.HostsForm();
  EXPECT_EQ(Buttons(hosts), (std::vector<std::string>{"[ + Add Host ]"}));
  EXPECT_EQ(CountLabel(hosts, "  host_info:"), 1);
  hosts.ButtonAt(0)->Press();
  s.app().RunPending();
  ASSERT_EQ(s.HostSlots().size(), 2u);
  EXPECT_EQ(Buttons(hosts),
            (std::vector<std::string>{"[ - Remove Host 0 ]", "[ - Remove Host 1 ]", "[ + Add Host ]"}));
  EXPECT_EQ(s.app().Focused(), &hosts);
  // Type into the second host's fields through the form.
  int second = -1;
  for (int i = 0, seen = 0; i < hosts.ItemCount(); ++i) {
    if (hosts.ItemAt(i)->Label() == "  address:" && seen++ == 1) second = i;
  }
  ASSERT_GE(second, 0);
  dynamic_cast<InputField*>(hosts.ItemAt(second))->SetText("10.0.0.2");
  int user = hosts.FocusableIndexOf("    ssh_user:");
  ASSERT_GE(user, 0);
  s.HostSlots()[1].sshUser = "ops";
  EXPECT_NE(s.Snapshot().find("10.0.0.2"), std::string::npos);
  // Removing host 0 leaves one block, numbered 0, with the former second host.
  hosts.ButtonAt(0)->Press();
  EXPECT_EQ(s.HostSlots().size(), 2u);  // the rebuild runs after the button's callback
  s.app().RunPending();
  ASSERT_EQ(s.HostSlots().size(), 1u);
  EXPECT_EQ(s.HostSlots()[0].address, "10.0.0.2");
  EXPECT_EQ(Buttons(hosts), (std::vector<std::string>{"[ + Add Host ]"}));
  EXPECT_EQ(CountLabel(hosts, "- host [0]:"), 1);
  EXPECT_EQ(CountLabel(hosts, "- host [1]:"), 0);
  // An empty host and an empty entry are not written; half an entry is.
  hosts.ButtonAt(0)->Press();
  s.app().RunPending();
  Form& add = s.AdditionalForm();
  add.ButtonAt(add.ButtonCount() - 1)->Press();
  s.app().RunPending();
  add.ButtonAt(add.ButtonCount() - 1)->Press();
  s.app().RunPending();
  ASSERT_EQ(s.EntrySlots().size(), 2u);
  s.EntrySlots()[1].ip = "192.168.1.9";
  s.Save(true);
  ASSERT_TRUE(s.Saved()) << s.StatusLine().Text();
  ASSERT_EQ(s.Data().Container.Hosts.size(), 1u);
  EXPECT_EQ(s.Data().Container.Hosts[0].HostInfo.SSHUser, "ops");
  ASSERT_EQ(s.Data().Container.HostEntries.size(), 1u);
  EXPECT_EQ(s.Data().Container.HostEntries[0].IPAddress, "192.168.1.9");
  EXPECT_TRUE(s.Finish().IsNil());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(out_.str().find("\nManifest saved: " + path + "\n"), std::string::npos);
  // An entry list can be emptied; its line and add button stay.
  s.RemoveEntry(0);
  s.RemoveEntry(0);
  EXPECT_EQ(CountLabel(add, "host_entries:"), 1);
  EXPECT_EQ(Buttons(add), (std::vector<std::string>{"  [ + Add Host Entry ]"}));
}

TEST_F(SessionTest, HostLimitOfTheProduct) {
  static const oneHostHandler oneHost;
  const std::string path = install_ / "two.yml";
  WriteFile(path,
            "version: \"4.0.0.1162\"\nferrow_server:\n  hosts:\n    - address: 10.0.0.1\n    - address: "
            "10.0.0.2\n");
  EditorSession& s = Start(path, &oneHost);
  EXPECT_EQ(Buttons(s.HostsForm()), (std::vector<std::string>{"[ - Remove Host 0 ]", "[ - Remove Host 1 ]"}));
  s.HostsForm().ButtonAt(1)->Press();
  s.app().RunPending();
  EXPECT_TRUE(Buttons(s.HostsForm()).empty());
}

TEST_F(SessionTest, PreferencesLeftWithoutSavingAndSaved) {
  Prefs("ssh_global_creds: false\nl3_vpn_enabled: true\n");
  const std::string prefsPath = install_ / ".preferences.yml";
  const std::string before = ReadFile(prefsPath);
  EditorSession& s = Start(install_ / "fr_manifest.yml");
  Press(Key::CtrlKey('f'));
  Press(Key::CtrlKey('f'));
  ASSERT_EQ(s.CurrentSection(), 2);
  EXPECT_EQ(CountLabel(s.HostsForm(), "  host_info:"), 1);
  Press(Key::CtrlKey('p'));
  ASSERT_TRUE(s.PreferencesOpen());
  Form* page = s.PreferencesForm();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(dynamic_cast<Checkbox*>(page->ItemAt(1))->Checked());  // one of the two IP switches
  EXPECT_FALSE(dynamic_cast<Checkbox*>(page->ItemAt(4))->Checked());
  EXPECT_NE(Screen().find("Global Preferences"), std::string::npos);
  // Main keys do nothing while the page is open.
  Press(Key::CtrlKey('f'));
  EXPECT_EQ(s.CurrentSection(), 2);
  for (int i = 0; i < 4; ++i) Press(Key::Of(K::Down));
  Press(Key::Char(' '));
  EXPECT_TRUE(s.Preferences().SshGlobalCreds);
  // Esc, a letter (ignored), Esc (back), Esc, Enter: closed without saving.
  Press(Key::Of(K::Esc));
  EXPECT_EQ(s.PreferencesHelpLine()->Text(), "[red]Exit without saving? Enter=OK  Esc=back");
  Press(Key::Char('x'));
  EXPECT_TRUE(s.PreferencesOpen());
  Press(Key::Of(K::Esc));
  EXPECT_FALSE(s.PreferencesExitPending());
  Press(Key::Of(K::Esc));
  Press(Key::Of(K::Enter));
  EXPECT_FALSE(s.PreferencesOpen());
  EXPECT_FALSE(s.Preferences().SshGlobalCreds);  // the toggles the page showed are back
  EXPECT_EQ(s.StatusLine().Text(), s.HelpText());
  EXPECT_EQ(ReadFile(prefsPath), before);
  EXPECT_EQ(s.app().Focused(), &s.HostsForm());

  // Open again (the file's values), turn shared SSH credentials on, save.
  Press(Key::CtrlKey('p'));
  page = s.PreferencesForm();
  EXPECT_FALSE(dynamic_cast<Checkbox*>(page->ItemAt(4))->Checked());
  for (int i = 0; i < 4; ++i) Press(Key::Of(K::Down));
  Press(Key::Char(' '));
  Press(Key::CtrlKey('p'));
  EXPECT_FALSE(s.PreferencesOpen());
  EXPECT_EQ(s.StatusLine().Text(), "[green]Preferences saved: " + prefsPath);
  EXPECT_TRUE(s.Data().SSHGlobalCreds);
  EXPECT_EQ(CountLabel(s.HostsForm(), "  host_info:"), 0);
  EXPECT_NE(ReadFile(prefsPath).find("ssh_global_creds: true"), std::string::npos);
  EXPECT_EQ(s.CurrentSection(), 2);
  // Ctrl+C ends the session from the page too, as cancelled.
  Press(Key::CtrlKey('p'));
  Press(Key::CtrlKey('c'));
  EXPECT_TRUE(s.app().Stopped());
  EXPECT_TRUE(s.Finish().Is(ErrTUICancelled));
  EXPECT_NE(out_.str().find("Manifest generation cancelled."), std::string::npos);
}

TEST_F(SessionTest, PreferencesSaveErrorStaysOnThePage) {
  const std::string prefsPath = install_ / ".preferences.yml";
  EditorSession& s = Start(install_ / "fr_manifest.yml");
  Press(Key::CtrlKey('p'));
  ASSERT_TRUE(s.PreferencesOpen());
  std::filesystem::create_directory(prefsPath);  // a folder where the file goes: the write fails
  Press(Key::CtrlKey('p'));
  EXPECT_TRUE(s.PreferencesOpen());
  EXPECT_EQ(s.PreferencesHelpLine()->Text().rfind("[red]Error saving preferences: ", 0), 0u)
      << s.PreferencesHelpLine()->Text();
}

TEST_F(SessionTest, SaveErrorKeepsTheEditorOpen) {
  WriteFile(install_ / "plain", "a file, not a folder\n");
  Result<SessionSeed> seed = PrepareSession(install_ / "plain/sub/fr_manifest.yml", "ferrow", {});
  ASSERT_TRUE(seed.ok()) << seed.error().Message();
  session_ = std::make_unique<EditorSession>(screen_, std::move(*seed));
  EditorSession& s = *session_;
  Type("https://v.example.com");
  Press(Key::CtrlKey('s'));  // the commands would refuse it: said first
  EXPECT_TRUE(s.SavePending());
  Press(Key::CtrlKey('s'));
  EXPECT_FALSE(s.Saved());
  EXPECT_FALSE(s.app().Stopped());
  EXPECT_EQ(s.StatusLine().Text().rfind("[red]Error: ", 0), 0u) << s.StatusLine().Text();
  EXPECT_EQ(s.Data().Vantor.URL, "https://v.example.com");
}

TEST_F(SessionTest, DryRunShowsWarningsAndLeavesNoFolder) {
  const std::string tmp = install_ / "tmp";
  std::filesystem::create_directory(tmp);
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  EditorSession& s = Start(install_ / "fr_manifest.yml");
  Press(Key::CtrlKey('d'));
  if (saved.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", saved.c_str(), 1);
  }
  const std::string status = s.StatusLine().Text();
  EXPECT_EQ(status.rfind("[yellow]Check warnings: ", 0), 0u) << status;
  EXPECT_NE(status.find(" | "), std::string::npos) << status;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  // The next key puts the help text back.
  Press(Key::CtrlKey('f'));
  EXPECT_EQ(s.StatusLine().Text(), s.HelpText());
}

// A save that would leave a value out says so and changes nothing until Ctrl+S
// comes again: here the file's basic-auth user name beside the chosen OAuth.
TEST_F(SessionTest, ASaveThatLeavesOutWaitsAndKeepsTheRecord) {
  const std::string path = install_ / "fr_manifest.yml";
  WriteFile(path,
            "version: \"4.0.0.1162\"\nvantor:\n  url: https://v.example.com\n  admin:\n    oauth:\n"
            "      client_id: cid\n    basic_auth:\n      username: admin\nferrow_server:\n  hosts:\n"
            "    - address: 10.0.0.1\n");
  EditorSession& s = Start(path);
  Press(Key::CtrlKey('s'));
  EXPECT_FALSE(s.Saved());
  EXPECT_NE(s.StatusLine().Text().find("Left out of the saved manifest: admin.basic_auth.username. "),
            std::string::npos)
      << s.StatusLine().Text();
  Press(Key::CtrlKey('f'));
  EXPECT_EQ(s.StatusLine().Text(), s.HelpText());
  EXPECT_EQ(s.Data().Vantor.Admin.BasicAuth.Username, "admin");
  Press(Key::CtrlKey('s'));
  Press(Key::CtrlKey('s'));
  ASSERT_TRUE(s.Saved());
  EXPECT_EQ(ReadFile(path).find("basic_auth"), std::string::npos) << ReadFile(path);
}

// The check key and the save read the manifest as the commands do: what they
// refuse does not pass the check, and a save of it says so first.
TEST_F(SessionTest, CheckAndSaveReadTheManifestAsTheCommandsDo) {
  const std::string key = install_ / "id_rsa";
  WriteFile(key, "not a key\n");
  auto manifest = [&](const std::string& port, const std::string& maxSize) {
    return "version: \"4.0.0.1162\"\nvantor:\n  url: https://vantor.example.com\n  ferrow_config_id: cfg-1\n"
           "  admin:\n    oauth:\n      client_id: cid\n      client_secret: s3cret\n"
           "      token_service_url: https://auth.example.com/token\nferrow_server:\n"
           "  image_name: registry.example.com/ferrow:25.03\n  ssh_login_credentials:\n    ssh_user: admin\n"
           "    ssh_key_path: " +
           key + "\n    ssh_port: " + port + "\n  container_logging:\n    max_size: " + maxSize +
           "\n    max_num_files: \"5\"\n  hosts:\n    - address: 203.0.113.7\n      server_role: 0\n";
  };
  struct Case {
    std::string port, maxSize;
    bool passes;
  };
  const std::string path = install_ / "fr_manifest.yml";
  for (const Case& c : {Case{"22", "10M", true}, Case{"abc", "10M", false}, Case{"22", "huge", false}}) {
    SCOPED_TRACE(c.port + " " + c.maxSize);
    WriteFile(path, manifest(c.port, c.maxSize));
    EditorSession& s = Start(path);
    Press(Key::CtrlKey('d'));
    const std::string status = s.StatusLine().Text();
    if (c.passes) {
      EXPECT_EQ(status, "[green]Check passed: all required fields are populated.");
      Press(Key::CtrlKey('s'));
      EXPECT_TRUE(s.Saved()) << s.StatusLine().Text();
      continue;
    }
    EXPECT_EQ(status.rfind("[yellow]Check warnings: the commands refuse it: ", 0), 0u) << status;
    Press(Key::CtrlKey('s'));
    EXPECT_FALSE(s.Saved());
    EXPECT_NE(s.StatusLine().Text().find("The commands will refuse this manifest: "), std::string::npos)
        << s.StatusLine().Text();
    EXPECT_NE(s.StatusLine().Text().find("Ctrl+S again to save anyway"), std::string::npos);
    Press(Key::CtrlKey('s'));
    EXPECT_TRUE(s.Saved());
  }
}

TEST_F(SessionTest, UpgradedManifestSavedWithHeaderAndBackup) {
  const std::string path = install_ / "fr_manifest.yml";
  WriteFile(path,
            "version: \"3.9.0.1\"\nvantor:\n  url: https://old.example.com\nferrow_server:\n  hosts:\n"
            "    - address: 10.0.0.1\n");
  EditorSession& s = Start(path);
  EXPECT_EQ(s.StatusLine().Text().rfind("[green]Manifest upgraded from older version.", 0), 0u);
  EXPECT_NE(Screen().find("(Edit)"), std::string::npos);
  Press(Key::CtrlKey('s'));
  Press(Key::CtrlKey('s'));
  ASSERT_TRUE(s.Saved()) << s.StatusLine().Text();
  EXPECT_TRUE(s.Finish().IsNil());
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.rfind("# Automatically upgraded manifest file from version 3.9.0.1 to version 4.0.0.1162\n"
                       "# Backup stored at: " +
                           path + ".bak_",
                       0),
            0u)
      << text;
  EXPECT_NE(out_.str().find("\nManifest backed up: " + path + ".bak_"), std::string::npos) << out_.str();
}

TEST_F(SessionTest, ProductWithoutPreferencesOrHostEntries) {
  static const plainProductHandler plain;
  Result<SessionSeed> seed = PrepareSession(install_.path(), "ferrow", {install_ / "plain.yml"});
  ASSERT_TRUE(seed.ok());
  seed->handler = &plain;
  seed->data.ContainerType = "pelmar";  // any product but Ferrow
  seed->data.EnableNonSudoOperations = true;
  session_ = std::make_unique<EditorSession>(screen_, std::move(*seed));
  EditorSession& s = *session_;
  EXPECT_EQ(s.SectionNames(), (std::vector<std::string>{"ferrow_server", "hosts", "additional"}));
  EXPECT_EQ(s.StatusLine().Text().size(), 181u);
  Press(Key::CtrlKey('d'));
  Press(Key::CtrlKey('p'));  // only the help text comes back
  EXPECT_FALSE(s.PreferencesOpen());
  EXPECT_EQ(s.StatusLine().Text(), s.HelpText());
  Form& add = s.AdditionalForm();
  EXPECT_EQ(CountLabel(add, "permissions:"), 1);
  EXPECT_EQ(CountLabel(add, "    no_sudo:"), 4);
  EXPECT_EQ(CountLabel(add, "host_entries:"), 0);
  EXPECT_EQ(add.ButtonCount(), 0);
  // A form without buttons: Tab on its last check box goes on (here: nowhere, the last section).
  Press(Key::CtrlKey('f'));
  Press(Key::CtrlKey('f'));
  ASSERT_EQ(s.CurrentSection(), 2);
  add.SetFocusIndex(add.ItemCount() - 1);
  Press(Key::Of(K::Tab));
  EXPECT_EQ(add.FocusedItemIndex().first, add.ItemCount() - 1);
  Press(Key::Of(K::Backtab));
  EXPECT_LT(add.FocusedItemIndex().first, add.ItemCount() - 1);
}

// The preferences page of an edited Ferrow manifest, box by box (top to bottom).
enum PrefBox { kBaseDir, kDeviceIP, kProxy, kOptParam, kSharedSSH, kLabels, kComments, kNonSudo };

// What a save keeps of what the file holds: the record without the switches.
std::string Values(FormData d) {
  d.SSHGlobalCreds = d.OutboundProxyEnabled = d.OptParamEnabled = d.L3VpnEnabled = d.LabelEnabled = false;
  d.ShowComments = d.EnableNonSudoOperations = d.UniqueIPEnabled = d.GlobalBaseDirForHosts = false;
  d.HostInfoWithSharedCreds = false;
  return SerializeFormData(d);
}

class PreferencesPageTest : public SessionTest {
 protected:
  void SetUp() override {
    path_ = install_ / "fr_manifest.yml";
    std::filesystem::copy_file(formFixture("fr_manifest_edit.yml"), path_);
  }
  static std::string formFixture(const std::string& name) {
    return (std::filesystem::path(__FILE__).parent_path() / "fixtures" / name).string();
  }
  Result<FormData> LoadBack() { return LoadManifestFromFile(*GetHandler("ferrow"), path_, "ferrow"); }
  Checkbox& BoxOf(PrefBox b) { return *dynamic_cast<Checkbox*>(session_->PreferencesForm()->ItemAt(b)); }
  void Toggle(PrefBox b) {
    session_->PreferencesForm()->SetFocusIndex(b);
    Press(Key::Char(' '));
  }
  // Ctrl+S; a second one when the first only said what the save would do.
  void SaveAnyway() {
    Press(Key::CtrlKey('s'));
    if (!session_->Saved()) Press(Key::CtrlKey('s'));
    ASSERT_TRUE(session_->Saved()) << session_->StatusLine().Text();
  }
  std::string path_;
};

// (a) The page shows the switches the session uses (here those that keep the
// file's per-host logins and base folders, not the defaults), so saving it
// unchanged and then the manifest loses nothing, and no "defaults applied" line.
TEST_F(PreferencesPageTest, ShowsTheSessionsSwitchesAndAnUnchangedSaveLosesNothing) {
  Result<FormData> original = LoadBack();
  ASSERT_TRUE(original.ok());
  EditorSession& s = Start(path_);
  Press(Key::CtrlKey('p'));
  ASSERT_TRUE(s.PreferencesOpen());
  const std::vector<bool> shown = {false, true, true, true, false, true, false, true};
  for (int b = kBaseDir; b <= kNonSudo; ++b) EXPECT_EQ(BoxOf(PrefBox(b)).Checked(), shown[b]) << b;
  Press(Key::CtrlKey('p'));
  ASSERT_FALSE(s.PreferencesOpen());
  Press(Key::CtrlKey('s'));
  EXPECT_EQ(s.StatusLine().Text().find("Left out"), std::string::npos) << s.StatusLine().Text();
  SaveAnyway();
  EXPECT_TRUE(s.Finish().IsNil());
  Result<FormData> back = LoadBack();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(Values(*back), Values(*original));
  EXPECT_EQ(out_.str().find("Default preferences applied"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("Preferences saved: " + (install_ / ".preferences.yml")), std::string::npos);
}

// (b) Shared SSH credentials and host_info on some hosts: both stay.
TEST_F(PreferencesPageTest, SharedLoginBesideHostLoginsIsKept) {
  std::string text = ReadFile(path_);
  text.replace(
      text.find("  ssh_host_key_check:"), 0,
      "  ssh_login_credentials:\n    ssh_user: ops\n    ssh_key_path: /keys/shared\n    ssh_port: \"22\"\n");
  WriteFile(path_, text);
  Result<FormData> original = LoadBack();
  ASSERT_TRUE(original.ok());
  EditorSession& s = Start(path_);
  EXPECT_TRUE(s.Data().SSHGlobalCreds);
  EXPECT_EQ(CountLabel(s.HostsForm(), "ssh_global_creds:"), 1);
  EXPECT_EQ(CountLabel(s.HostsForm(), "  host_info:"), 2);
  SaveAnyway();
  Result<FormData> back = LoadBack();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Container.SSHCreds, (SSHCredsFormData{"ops", "/keys/shared", "22"}));
  EXPECT_EQ(back->Container.Hosts, original->Container.Hosts);
  EXPECT_EQ(Values(*back), Values(*original));
}

// (c) Only "Show comments" ticked: the outbound proxy and the permissions stay. A
// box that would hide what the file holds asks first; what a save still leaves
// out is named on the status line before the save.
TEST_F(PreferencesPageTest, HidingAsksFirstAndTheSaveNamesWhatItLeavesOut) {
  logging::testing::CaptureScope capture;
  EditorSession& s = Start(path_);
  Press(Key::CtrlKey('p'));
  Toggle(kComments);
  EXPECT_TRUE(s.Preferences().ShowComments);
  // Clearing the proxy box would hide the file's proxy: asked, Esc keeps it.
  Toggle(kProxy);
  EXPECT_EQ(s.PreferencesHelpLine()->Text(),
            "[red]This leaves out of the saved manifest: outbound_proxy. Enter=apply  Esc=keep");
  EXPECT_TRUE(BoxOf(kProxy).Checked());
  Press(Key::Char('x'));  // other keys wait for the answer
  Press(Key::Of(K::Esc));
  EXPECT_TRUE(BoxOf(kProxy).Checked());
  EXPECT_TRUE(s.Preferences().OutboundProxyEnable);
  EXPECT_TRUE(s.PreferencesOpen());
  // Shared SSH credentials would hide both hosts' host_info: Enter applies it.
  Toggle(kSharedSSH);
  EXPECT_NE(s.PreferencesHelpLine()->Text().find("host_info of 2 hosts"), std::string::npos);
  Press(Key::Of(K::Enter));
  EXPECT_TRUE(BoxOf(kSharedSSH).Checked());
  EXPECT_EQ(s.PreferencesHelpLine()->Text(),
            "[yellow]Ctrl+P[white]:save  [yellow]Esc[white]:close without saving");
  Toggle(kNonSudo);
  Press(Key::Of(K::Enter));
  Press(Key::CtrlKey('p'));
  ASSERT_FALSE(s.PreferencesOpen());
  EXPECT_TRUE(s.Data().ShowComments);
  EXPECT_TRUE(s.Data().OutboundProxyEnabled);

  Press(Key::CtrlKey('s'));
  ASSERT_FALSE(s.Saved());
  const std::string status = s.StatusLine().Text();
  EXPECT_NE(status.find("Left out of the saved manifest: host_info of 2 hosts, "
                        "permissions. "),
            std::string::npos)
      << status;
  Press(Key::CtrlKey('f'));  // any other key: back to editing
  EXPECT_FALSE(s.SavePending());
  SaveAnyway();
  EXPECT_TRUE(s.Finish().IsNil());
  const std::string written = ReadFile(path_);
  EXPECT_NE(written.find("proxy_host: proxy.example.com"), std::string::npos) << written;
  EXPECT_EQ(written.find("permissions:"), std::string::npos) << written;
  EXPECT_EQ(written.find("host_info:\n"), std::string::npos) << written;
  EXPECT_NE(written.find("# Log rotation"), std::string::npos);
  EXPECT_FALSE(capture.Has("main", logging::Level::Warn, "Left out of the saved manifest"));
}

// The record each manifest fixture holds, written out: what loading it gives,
// and what loading it again after a save with nothing typed gives.
FormData ExpectedRecordOf(const std::string& fixture) {
  FormData d;
  d.Version = constants::ProgramVersion;
  ContainerFormData& c = d.Container;
  VantorFormData& v = d.Vantor;
  if (fixture == "fr_manifest_edit.yml") {
    d.ContainerType = "ferrow";
    d.AuthMethod = "oauth";
    d.Hidden.Engine = "ansible";
    v.URL = "https://vantor.example.com";
    v.Ferrow = {"#grp", "cfg: 1", {"proxy.example.com", "8080", "true"}};
    v.Admin.OAuth = {"id-1", "s3cr€t 'q' \"dq\" # not a comment", "https://auth.example.com/token"};
    c.ImageName = "registry.example.com/ferrow/vpnserver:25.03";
    c.SSHHostKeyCheck = "0";
    c.Ferrow = {"0", "1", "--cap-add=SYS_RESOURCE -e A=1"};
    c.ContainerLogging = {"20M", "3"};
    c.Hosts = {{"10.0.0.1",
                "2",
                "192.168.4.0/23",
                "be: back",
                "/srv/quarn",
                {"admin", "/keys/id rsa", "p@ss: #1 ", "2222"},
                ""},
               {"fe.example.com", "1", "", "", "", {"", "", "", "22"}, ""}};
    c.GlobalBaseDir = "~";
    c.HostEntries = {{"a.example.com", "10.1.1.1"}};
    d.CaCertFiles = "a.pem, b.pem";
    d.Permissions.Docker.NoSudo = true;
  } else if (fixture == "sx_manifest_edit.yml") {
    d.ContainerType = "sarnex";
    d.Hidden = {"ansible", "--cap-add=NET_ADMIN -e 'X=a b'", {}};
    v.Sarnex = {"vantor.example.com", "tok: en", "", "#grp", "certs/api.p12"};
    c.ImageName = "registry.example.com/sarnex/sarnex:25.03 #tag";
    c.Sarnex = {"4", "600", "8443", "https://pac.example.com/proxy.pac?a=1&b=2", "1", "192.168.1.20", "514"};
    c.SSHCreds = {"true", "/keys/id: rsa", "2200"};
    c.SSHHostKeyCheck = "0";
    c.GlobalBaseDir = "/srv/sarnex";
    c.ContainerLogging = {"20M", "3"};
    c.Hosts = {{"10.0.0.5", "", "", "", "[x]", {"null", "~/.ssh/id", "p@ss: #1 'q' \"d\"", "22"}, ""},
               {"pac2.example.com", "", "", "", "", {}, ""}};
    c.HostEntries = {{"- dash", "10.1.1.1"}};
    d.CaCertFiles = "a.pem, b.pem";
    d.Permissions.Docker.NoSudo = d.Permissions.System.NoSudo = true;
  } else if (fixture == "dovrel_manifest_edit.yml") {
    d.ContainerType = "dovrel";
    d.Hidden.OptParam = "-e MODE=\"fast\"";
    v.URL = "https://vantor.example.com";
    v.Dovrel = {"https://dovrel.example.com:8443/a?b=c #d", "443", "1f2e3d4c-0000-4000-8000-123456789abc"};
    v.Admin.Username = "yes";
    c.ImageName = "registry.example.com/dovrel/dovrel:25.03";
    c.SSHCreds = {"admin", "/keys/id rsa", "22"};
    c.SSHHostKeyCheck = "1";
    c.GlobalBaseDir = "~";
    c.ContainerLogging = {"5M", "2"};
    c.Hosts = {{"10.0.0.7", "", "", "", "/opt/dovrel", {"ops", "", " lead and trail ", ""}, ""},
               {"dv2.example.com", "", "", "", "", {}, ""}};
    c.HostEntries = {{"a.example.com", "10.1.1.1"}, {"ünï ✓", "10.1.1.2"}};
    d.Permissions.FileOperations.NoSudo = true;
  } else if (fixture == "orvalt_manifest_edit.yml") {
    d.ContainerType = "orvalt";
    d.Hidden = {"ansible", "--memory=4g -e 'A=1'", {}};
    c.ImageName = "registry.example.com/orvalt/policy-engine:25.03";
    c.SSHCreds = {"", "", "2222"};
    c.SSHHostKeyCheck = "0";
    c.GlobalBaseDir = "/srv/orvalt";
    c.ContainerLogging = {"10M", "5"};
    c.Orvalt = {"512m", "4g"};
    c.Hosts = {{"10.0.0.9", "", "", "", "", {"root", "/keys/it's", "", ""}, "9100"},
               {"ov2.example.com", "", "", "", "/data/with: colon", {"~", "", "%secret", "22"}, "9099"}};
    d.CaCertFiles = "/etc/ssl/ca one.pem";
    d.Permissions.Network.NoSudo = true;
  } else if (fixture == "pelmar_manifest_edit.yml") {
    d.ContainerType = "pelmar";
    d.Hidden.OptParam = "-e TZ=Europe/Berlin";
    v.URL = "https://vantor.example.com/x?y=1";
    v.Pelmar = {"{guid}", "8443"};
    v.Admin.Username = "admin@example.com";
    c.ImageName = "pelmar-25.03.tar.gz";
    c.SSHCreds = {"admin", "/keys/id", ""};
    c.SSHHostKeyCheck = "1";
    c.GlobalBaseDir = "/srv/pelmar";
    c.ContainerLogging = {"1G", "9"};
    c.Hosts = {{"10.0.0.3", "", "", "", "/opt/pelmar", {"mail", "", "*star", "2022"}, ""}};
    d.CaCertFiles = "!tag";
    d.Permissions.Docker.NoSudo = d.Permissions.FileOperations.NoSudo = d.Permissions.System.NoSudo =
        d.Permissions.Network.NoSudo = true;
  }
  return d;
}

// Load, save with nothing typed, load again: the same record, for every manifest
// fixture of the five products (Ferrow with and without a preferences file).
TEST_F(SessionTest, UnchangedSaveReadsBackToTheSameRecord) {
  struct Case {
    std::string fixture, type, prefs;  // prefs: "" for no preferences file
    std::string leftOut;               // what the save names first: what no written manifest carries
  };
  const std::vector<Case> cases = {
      {"fr_manifest_edit.yml", "ferrow", "", ""},
      {"fr_manifest_edit.yml", "ferrow", "ssh_global_creds: true\nglobal_base_dir_for_hosts: true\n", ""},
      {"sx_manifest_edit.yml", "sarnex", "",
       "ssh_login_credentials.docker_group_user, docker_group_user of 1 host"},
      {"dovrel_manifest_edit.yml", "dovrel", "", "ssh_login_credentials.docker_group_user"},
      {"orvalt_manifest_edit.yml", "orvalt", "", ""},
      {"pelmar_manifest_edit.yml", "pelmar", "",
       "ssh_login_credentials.docker_group_user, docker_group_user of 1 host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture + " / " + c.prefs);
    std::filesystem::remove(install_ / ".preferences.yml");
    if (!c.prefs.empty()) Prefs(c.prefs);
    const std::string path = install_ / c.fixture;
    std::filesystem::remove(path);
    std::filesystem::copy_file(
        (std::filesystem::path(__FILE__).parent_path() / "fixtures" / c.fixture).string(), path);
    const ContainerHandler& h = *GetHandler(c.type);
    Result<FormData> first = LoadManifestFromFile(h, path, c.type);
    ASSERT_TRUE(first.ok()) << first.error().Message();
    const std::string expected = Values(ExpectedRecordOf(c.fixture));
    EXPECT_EQ(Values(*first), expected);

    Result<SessionSeed> seed = PrepareSession(install_.path(), c.type, {path});
    ASSERT_TRUE(seed.ok()) << seed.error().Message();
    session_ = std::make_unique<EditorSession>(screen_, std::move(*seed));
    Press(Key::CtrlKey('s'));
    const std::string status = session_->StatusLine().Text();
    if (c.leftOut.empty()) {
      EXPECT_EQ(status.find("Left out"), std::string::npos) << status;
    } else {
      EXPECT_NE(status.find("Left out of the saved manifest: " + c.leftOut + ". "), std::string::npos)
          << status;
    }
    if (!session_->Saved()) Press(Key::CtrlKey('s'));
    ASSERT_TRUE(session_->Saved()) << session_->StatusLine().Text();
    Result<FormData> again = LoadManifestFromFile(h, path, c.type);
    ASSERT_TRUE(again.ok()) << again.error().Message() << "\n" << ReadFile(path);
    EXPECT_EQ(Values(*again), expected) << ReadFile(path);
  }
}

// Every product through the registry: New mode, no preferences page, Esc at once
// ends unchanged; a typed value and a save write the product's own manifest.
TEST_F(SessionTest, EveryProductKey) {
  for (const char* key : {"pelmar", "orvalt", "sarnex", "dovrel"}) {
    SCOPED_TRACE(key);
    const std::string path = install_ / (std::string(key) + ".yml");
    Result<SessionSeed> seed = PrepareSession(install_.path(), key, {path});
    ASSERT_TRUE(seed.ok()) << seed.error().Message();
    EXPECT_TRUE(seed->data.ShowComments);
    EXPECT_TRUE(seed->data.EnableNonSudoOperations);
    session_ = std::make_unique<EditorSession>(screen_, std::move(*seed));
    EditorSession& s = *session_;
    EXPECT_EQ(s.StatusLine().Text().size(), 181u);
    Press(Key::CtrlKey('p'));
    EXPECT_FALSE(s.PreferencesOpen());
    Press(Key::Of(K::Esc));
    EXPECT_TRUE(s.app().Stopped());
    out_.str("");
    EXPECT_TRUE(s.Finish().Is(ErrTUICancelled));
    EXPECT_EQ(out_.str(), "\nNo changes made. Exiting without generating a manifest.\n");

    session_ = std::make_unique<EditorSession>(screen_, *PrepareSession(install_.path(), key, {path}));
    Type("x");
    Press(Key::CtrlKey('s'));
    ASSERT_FALSE(session_->Saved());
    EXPECT_NE(session_->StatusLine().Text().find("The commands will refuse this manifest: "),
              std::string::npos)
        << session_->StatusLine().Text();
    Press(Key::CtrlKey('s'));
    ASSERT_TRUE(session_->Saved()) << session_->StatusLine().Text();
    EXPECT_NE(ReadFile(path).find("version: \"4.0.0.1162\""), std::string::npos) << ReadFile(path);
  }
  EXPECT_FALSE(std::filesystem::exists(install_ / ".preferences.yml"));
}

// A save replaces the file a link leads to and keeps its owner, group and mode
// (its backup takes the owner and group), and a temporary file of the user's
// beside it.
TEST_F(SessionTest, SaveKeepsOwnerGroupModeLinkAndTheUsersTmpFile) {
  const bool root = geteuid() == 0;
  const std::string real = install_ / "real.yml";
  std::filesystem::copy_file(
      (std::filesystem::path(__FILE__).parent_path() / "fixtures/fr_manifest_edit.yml").string(), real);
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  if (root) {
    ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);  // nobody, nogroup
  }
  const std::string link = install_ / "fr_manifest.yml";
  ASSERT_EQ(::symlink("real.yml", link.c_str()), 0);
  WriteFile(real + ".tmp", "mine\n");
  EditorSession& s = Start(link);
  // The fixture's key file does not exist here, so the save asks once more.
  Press(Key::CtrlKey('s'));
  Press(Key::CtrlKey('s'));
  ASSERT_TRUE(s.Saved()) << s.StatusLine().Text();
  EXPECT_TRUE(s.Finish().IsNil());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(ReadFile(real + ".tmp"), "mine\n");
  int backups = 0;
  for (const auto& e : std::filesystem::directory_iterator(install_.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << e.path();
    if (name.rfind("real.yml.bak_", 0) != 0) continue;
    // The backup is the manifest's owner's too, owner-only.
    ++backups;
    struct stat bst {};
    ASSERT_EQ(::stat(e.path().c_str(), &bst), 0);
    EXPECT_EQ(bst.st_mode & 07777, 0600u);
    EXPECT_EQ(bst.st_uid, root ? 65534u : ::geteuid());
    EXPECT_EQ(bst.st_gid, root ? 65534u : ::getegid());
  }
  EXPECT_EQ(backups, 1);
}

TEST_F(SessionTest, StartUpErrors) {
  EXPECT_EQ(PrepareSession("", "nope", {}).error().Message(), "unsupported container type: nope");
  const std::string other = install_ / "other.yml";
  WriteFile(other, "pelmar:\n  image_name: x\n");
  Result<SessionSeed> r = PrepareSession("", "ferrow", {other});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("failed to load existing manifest: manifest type mismatch", 0), 0u)
      << r.error().Message();
}

}  // namespace
}  // namespace quarn::gui

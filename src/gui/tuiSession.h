// The full-screen manifest editor: one session edits the manifest of one product
// through its ContainerHandler, in New mode (no file yet) or Edit mode (the file
// loaded), until the user saves (Ctrl+S) or leaves (Esc, the exit dialog, Ctrl+C).
//
// StartTUI runs a session on the terminal. The terminal is restored whatever
// ends the session (errors and signals included); console log entries made while
// the screen is up are held and written after it closed, followed by what the
// session prints (backup and save lines, preference messages, the cancel text).
//
// EditorSession is the session itself on any Screen, so tests drive it on an
// in-memory grid: PrepareSession does the fallible start-up (handler, manifest,
// preferences), the constructor builds the forms and the layout.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "gui/tuiHandler.h"
#include "gui/widgets.h"
#include "manifest/preferences.h"

namespace quarn::gui {

// The error of a session left without saving: "TUI cancelled by user".
extern const Error ErrTUICancelled;

// Runs the editor for `containerType` ("ferrow", "pelmar", "orvalt", "sarnex",
// "dovrel") on the first element of `manifestPaths`, or, when that is missing or
// empty, on `pathArg` (a folder or a file). Nil after a save; ErrTUICancelled
// when left without saving; another error when the session cannot start or the
// terminal fails ("TUI error: ...").
Error StartTUI(const std::string& pathArg, const std::string& containerType,
               const std::vector<std::string>& manifestPaths);

// What the session starts from: everything read before the screen opens.
struct SessionSeed {
  const ContainerHandler* handler = nullptr;
  std::string pathArg;
  std::vector<std::string> manifestPaths;
  PlaceholderMap ph;
  bool editMode = false;
  bool upgraded = false;
  std::string oldVersion;  // the version found in an upgraded file
  FormData data;           // the record the forms start from
  manifest::PreferencesValues prefs;
  std::string preferencesPath;  // Ferrow only
};

// The nine preference switches into the record's switches of the same names
// (SshGlobalCreds to SSHGlobalCreds, OutboundProxyEnable to OutboundProxyEnabled).
void CopyPreferencesToFormData(const manifest::PreferencesValues& p, FormData& d);
// The reverse: the record's nine switches as preference values.
manifest::PreferencesValues PreferencesOfFormData(const FormData& d);

// Start-up up to the forms: the handler, the manifest (when it exists) and, for
// Ferrow, the preferences file; every error a session can have before it shows.
Result<SessionSeed> PrepareSession(const std::string& pathArg, const std::string& containerType,
                                   const std::vector<std::string>& manifestPaths);

class EditorSession {
 public:
  EditorSession(Screen& screen, SessionSeed seed);
  EditorSession(const EditorSession&) = delete;
  EditorSession& operator=(const EditorSession&) = delete;

  // The application loop until the session ends.
  Error Run();
  // After the loop: runs what the session deferred (its printed lines and log
  // entries, in order), writes the ending text and returns the session's result.
  Error Finish();

  // ---- driven by keys, buttons and timers (public for tests) ----
  App& app() { return app_; }
  Pages& pages() { return *pages_; }
  int CurrentSection() const { return current_; }
  const std::vector<std::string>& SectionNames() const { return sectionNames_; }
  Form& SectionForm(int index) { return *sectionForms_[static_cast<size_t>(index)]; }
  Form& HostsForm() { return *hostsForm_; }
  Form& AdditionalForm() { return *additionalForm_; }
  Form* PreferencesForm() { return prefsForm_.get(); }
  TextView& StatusLine() { return *status_; }
  TextView& SectionBar() { return *sectionBar_; }
  TextView& TitleLine() { return *title_; }
  TextView* PreferencesHelpLine() { return prefsHelp_.get(); }
  std::vector<hostSlot>& HostSlots() { return hostSlots_; }
  std::vector<hostEntrySlot>& EntrySlots() { return entrySlots_; }
  FormData& Data() { return data_; }
  const manifest::PreferencesValues& Preferences() const { return prefs_; }
  bool Saved() const { return saved_; }
  bool ExitDialogOpen() const { return exitDialogOpen_; }
  bool PreferencesOpen() const { return prefsOpen_; }
  bool PreferencesExitPending() const { return prefsExitPending_; }
  std::string HelpText() const;

  void SwitchToSection(int index);
  // Ctrl+S. Unless `confirmed`, a save that would leave out values the session
  // holds, or that the product's commands would refuse, first says so on the
  // status line and waits for Ctrl+S again.
  void Save(bool confirmed = false);
  bool SavePending() const { return savePending_; }
  void DryRun();
  void ExitTest();
  // The snapshot of the live record with the slots collected and prepared as a save does.
  std::string Snapshot() const;

  // Hosts and host-entries forms (tuiHosts.cpp).
  void BuildHostsForm();
  void BuildAdditionalForm();
  void RemoveHost(int index);
  void AddHost();
  void RemoveEntry(int index);
  void AddEntry();

  // Preferences page (tuiPreferences.cpp).
  void OpenPreferences();
  void SavePreferences();
  void ClosePreferences();

 private:
  std::optional<Key> OnKey(const Key& key);
  void InstallSectionRule(Form& form);
  void DrawSectionBar();
  // The slots into `data`; the hosts' SSH texts only where the switches write
  // host_info, or for every host with `everyHostInfo`.
  void CollectSlots(FormData& data, bool everyHostInfo = false) const;
  // Every value the session holds (see ContainerHandler::LeftOutOnSave), with the
  // preference switches `p` in place of the record's when given.
  FormData EverythingWith(const manifest::PreferencesValues* p) const;
  static std::string LeftOutText(const std::vector<std::string>& names);
  // GenerateManifest of `data` into a new temporary folder (`dir`, removed
  // again on failure); the caller removes the folder.
  Result<std::string> RenderForCheck(const FormData& data, std::string& dir);
  void OpenExitDialog();
  void CloseExitDialog();
  void SetStatus(const std::string& text) {
    status_->SetText(text);
    status_->SetWrap(false);
  }
  bool IsFerrow() const { return data_.ContainerType == "ferrow"; }
  std::string PreferencesFile() const;
  std::optional<Key> OnPreferencesKey(const Key& key);
  // A preferences box toggled to `on`: applied at once, or, when it would leave
  // out of the saved manifest values the session holds, held for Enter.
  void TogglePreference(Checkbox& box, const std::function<void(manifest::PreferencesValues&, bool)>& set,
                        bool on);
  void Defer(std::function<void()> fn) { after_.push_back(std::move(fn)); }

  App app_;
  const ContainerHandler* handler_;
  SessionSeed seed_;
  FormData data_;
  FormContext ctx_;
  std::vector<hostSlot> hostSlots_;
  std::vector<hostEntrySlot> entrySlots_;
  std::shared_ptr<Form> vantorForm_, containerForm_, hostsForm_, additionalForm_;
  std::vector<std::string> sectionNames_;
  std::vector<std::shared_ptr<Form>> sectionForms_;
  int current_ = 0;
  std::shared_ptr<TextView> status_, sectionBar_, title_;
  std::shared_ptr<Column> layout_;
  std::shared_ptr<Pages> pages_;
  std::shared_ptr<Modal> exitDialog_;
  std::shared_ptr<Form> prefsForm_;
  std::shared_ptr<TextView> prefsHelp_;
  std::string initialSnapshot_;
  manifest::PreferencesValues prefs_;
  manifest::PreferencesValues prefsShown_;  // the values the page opened with
  std::vector<std::string> prefMessages_;
  std::vector<std::function<void()>> after_;
  bool saved_ = false;
  bool unchanged_ = false;
  bool exitDialogOpen_ = false;
  bool prefsOpen_ = false;
  bool prefsExitPending_ = false;
  bool savePending_ = false;
  std::function<void()> prefsConfirm_;  // a toggle that waits for Enter on the preferences page
};

}  // namespace quarn::gui

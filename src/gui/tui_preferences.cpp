// The Ferrow editor's preferences page (Ctrl+P): eight check boxes over the
// preferences file. Saving writes the file, applies the switches to the record
// and rebuilds the forms; leaving without saving puts back the values the page
// opened with. A failed save keeps the page open and shows why on its help line.
#include "common/format.h"
#include "gui/tui_session.h"

namespace quarn::gui {
namespace {

// The bracketed words are colour tags for the help line. kPrefsLeave replaces kPrefsHelp while a
// leave waits for confirmation, and kPrefsHelp comes back when that leave is cancelled.
constexpr const char* kPrefsHelp = "[yellow]Ctrl+P[white]:save  [yellow]Esc[white]:close without saving";
constexpr const char* kPrefsLeave = "[red]Exit without saving? Enter=OK  Esc=back";

}  // namespace

// Only Ferrow sessions open the page, and a second Ctrl+P while it is shown does nothing here. The
// values are reread from the file on every open, replacing prefs_. prefsShown_ keeps the copy that
// a confirmed leave restores. A read error leaves the page closed and puts the reason on the
// status line.
void EditorSession::OpenPreferences() {
  if (!IsFerrow() || prefsOpen_) return;
  auto [values, err] = manifest::GetPreferencesWithDefaults(PreferencesFile());
  if (err) {
    SetStatus(Sprintf("[red]Error: failed to read preferences file: %v", err));
    return;
  }
  prefs_ = values;
  prefsShown_ = values;

  prefsForm_ = std::make_shared<Form>();
  prefsForm_->SetBorder(true);
  prefsForm_->SetTitle(" Global Preferences ");
  // The check-box callbacks write through p straight into prefs_. A toggle therefore changes
  // prefs_ at once, but neither the file nor the record data_ changes until SavePreferences.
  manifest::PreferencesValues* p = &prefs_;
  Form& f = *prefsForm_;
  f.AddCheckbox("Use same Quarn base directory on all hosts:", p->GlobalBaseDirForHosts,
                [p](bool on) { p->GlobalBaseDirForHosts = on; });
  // One box drives two switches. It shows checked when either switch is on, and a toggle sets both
  // to the same value.
  f.AddCheckbox("Device IP assignment:", p->L3VpnEnabled || p->UniqueIPEnabled, [p](bool on) {
    p->L3VpnEnabled = on;
    p->UniqueIPEnabled = on;
  });
  f.AddCheckbox("Use outbound proxy to download initial configuration:", p->OutboundProxyEnable,
                [p](bool on) { p->OutboundProxyEnable = on; });
  f.AddCheckbox("Add optional container runtime parameters:", p->OptParamEnabled,
                [p](bool on) { p->OptParamEnabled = on; });
  f.AddCheckbox("Use same SSH credential for SSH login for hosts:", p->SshGlobalCreds,
                [p](bool on) { p->SshGlobalCreds = on; });
  f.AddCheckbox("Add extra label/tag field for each host:", p->LabelEnabled,
                [p](bool on) { p->LabelEnabled = on; });
  f.AddCheckbox("Show comments in YML file:", p->ShowComments, [p](bool on) { p->ShowComments = on; });
  f.AddCheckbox("Enable non-sudo mode for Quarn operations:", p->EnableNonSudoOperations,
                [p](bool on) { p->EnableNonSudoOperations = on; });
  f.SetInputCapture([this](const Key& key) { return OnPreferencesKey(key); });

  prefsHelp_ = std::make_shared<TextView>(kPrefsHelp);
  prefsHelp_->SetCentered(true);
  prefsHelp_->SetStyle(Style{}.Bg(colors::DarkBlue));
  auto column = std::make_shared<Column>();
  column->AddItem(prefsForm_, 0);
  column->AddItem(prefsHelp_, 1);
  // AddPage replaces any earlier page of this name. Hiding "main" leaves only this page drawn
  // until ClosePreferences shows it again.
  pages_->AddPage("preferences", column, true);
  pages_->HidePage("main");
  prefsOpen_ = true;
  prefsExitPending_ = false;
  f.SetFocusIndex(0);
  app_.SetFocus(f);
}

// Leaving takes two steps. Esc only marks the leave as pending. While it is pending, Enter
// restores and closes, Esc goes back to the page, and every other key is swallowed. Keys that are
// not handled here return to the form for its own navigation.
std::optional<Key> EditorSession::OnPreferencesKey(const Key& key) {
  if (prefsExitPending_) {
    if (key.Is(Key::Kind::Enter)) {
      // Restoring prefs_ undoes the toggles. The record and the forms were never changed by them,
      // so nothing needs rebuilding.
      prefs_ = prefsShown_;
      ClosePreferences();
      SetStatus(HelpText());
    } else if (key.Is(Key::Kind::Esc)) {
      prefsExitPending_ = false;
      prefsHelp_->SetText(kPrefsHelp);
    }
    return std::nullopt;
  }
  if (key.IsCtrl('p') || key.IsCtrl('P')) {
    SavePreferences();
    return std::nullopt;
  }
  if (key.Is(Key::Kind::Esc)) {
    prefsExitPending_ = true;
    prefsHelp_->SetText(kPrefsLeave);
    return std::nullopt;
  }
  return key;
}

void EditorSession::SavePreferences() {
  if (!IsFerrow() || !prefsOpen_) return;
  const std::string path = PreferencesFile();
  // The file is written first. On failure nothing else changes and the page stays open.
  auto [message, err] = manifest::SetPreferences(path, prefs_);
  if (err) {
    const std::string text = Sprintf("[red]Error saving preferences: %v", err);
    SetStatus(text);
    prefsHelp_->SetText(text);  // the main status line is hidden while the page is shown
    return;
  }
  prefMessages_.push_back(message);
  // Only after a successful write are the switches copied into the record. The forms are then
  // rebuilt from it, and this happens before ClosePreferences so that SwitchToSection shows the
  // rebuilt forms.
  CopyPreferencesToFormData(prefs_, data_);
  handler_->BuildContainerForm(ctx_, *containerForm_);
  if (vantorForm_) handler_->BuildVantorForm(ctx_, *vantorForm_);
  BuildHostsForm();
  if (handler_->HasHostEntries()) BuildAdditionalForm();
  ClosePreferences();
  SetStatus(Sprintf("[green]Preferences saved: %s", path));
}

void EditorSession::ClosePreferences() {
  prefsOpen_ = false;
  prefsExitPending_ = false;
  pages_->ShowPage("main");
  pages_->RemovePage("preferences");
  // Reselecting the current section puts the main layout and focus back once the page is gone. The
  // range check skips this when no section index is valid.
  if (current_ >= 0 && current_ < static_cast<int>(sectionForms_.size())) SwitchToSection(current_);
}

}  // namespace quarn::gui

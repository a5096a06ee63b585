// The Ferrow editor's preferences page (Ctrl+P): eight check boxes showing the
// switches the session uses. A box that would hide values the session holds (so
// that a save leaves them out) asks on the help line before it changes. Saving
// writes the preferences file, applies the switches to the record and rebuilds
// the forms; leaving without saving puts back the values the page opened with. A
// failed save keeps the page open and shows why on its help line.
#include <algorithm>

#include "common/format.h"
#include "gui/tuiSession.h"

namespace quarn::gui {
namespace {

constexpr const char* kPrefsHelp = "[yellow]Ctrl+P[white]:save  [yellow]Esc[white]:close without saving";
constexpr const char* kPrefsLeave = "[red]Exit without saving? Enter=OK  Esc=back";

}  // namespace

void EditorSession::OpenPreferences() {
  if (!IsFerrow() || prefsOpen_) return;
  // The file is read for its errors only: the page shows the switches the session uses.
  Result<manifest::PreferencesValues> values = manifest::GetPreferencesWithDefaults(PreferencesFile());
  if (!values.ok()) {
    SetStatus(Sprintf("[red]Error: failed to read preferences file: %v", values.error()));
    return;
  }
  prefs_ = PreferencesOfFormData(data_);
  prefsShown_ = prefs_;
  prefsConfirm_ = nullptr;

  prefsForm_ = std::make_shared<Form>();
  prefsForm_->SetBorder(true);
  prefsForm_->SetTitle(" Global Preferences ");
  Form& f = *prefsForm_;
  using P = manifest::PreferencesValues;
  auto box = [&](const std::string& label, bool checked, std::function<void(P&, bool)> set) {
    Checkbox& c = f.AddCheckbox(label, checked, nullptr);
    Checkbox* cb = &c;
    c.SetChangedFunc([this, cb, set](bool on) { TogglePreference(*cb, set, on); });
  };
  const P& p = prefs_;
  box("Use same Quarn base directory on all hosts:", p.GlobalBaseDirForHosts,
      [](P& v, bool on) { v.GlobalBaseDirForHosts = on; });
  box("Device IP assignment:", p.L3VpnEnabled || p.UniqueIPEnabled, [](P& v, bool on) {
    v.L3VpnEnabled = on;
    v.UniqueIPEnabled = on;
  });
  box("Use outbound proxy to download initial configuration:", p.OutboundProxyEnable,
      [](P& v, bool on) { v.OutboundProxyEnable = on; });
  box("Add optional container runtime parameters:", p.OptParamEnabled,
      [](P& v, bool on) { v.OptParamEnabled = on; });
  box("Use same SSH credential for SSH login for hosts:", p.SshGlobalCreds,
      [](P& v, bool on) { v.SshGlobalCreds = on; });
  box("Add extra label/tag field for each host:", p.LabelEnabled, [](P& v, bool on) { v.LabelEnabled = on; });
  box("Show comments in YML file:", p.ShowComments, [](P& v, bool on) { v.ShowComments = on; });
  box("Enable non-sudo mode for Quarn operations:", p.EnableNonSudoOperations,
      [](P& v, bool on) { v.EnableNonSudoOperations = on; });
  f.SetInputCapture([this](const Key& key) { return OnPreferencesKey(key); });

  prefsHelp_ = std::make_shared<TextView>(kPrefsHelp);
  prefsHelp_->SetCentered(true);
  prefsHelp_->SetStyle(Style{}.Bg(colors::DarkBlue));
  auto column = std::make_shared<Column>();
  column->AddItem(prefsForm_, 0);
  column->AddItem(prefsHelp_, Column::kWidgetHeight);
  pages_->AddPage("preferences", column, true);
  pages_->HidePage("main");
  prefsOpen_ = true;
  prefsExitPending_ = false;
  f.SetFocusIndex(0);
  app_.SetFocus(f);
}

void EditorSession::TogglePreference(Checkbox& box,
                                     const std::function<void(manifest::PreferencesValues&, bool)>& set,
                                     bool on) {
  manifest::PreferencesValues next = prefs_;
  set(next, on);
  const std::vector<std::string> before = handler_->LeftOutOnSave(EverythingWith(&prefs_));
  std::vector<std::string> hidden;
  for (const std::string& name : handler_->LeftOutOnSave(EverythingWith(&next))) {
    if (std::find(before.begin(), before.end(), name) == before.end()) hidden.push_back(name);
  }
  if (hidden.empty()) {
    prefs_ = next;
    return;
  }
  box.SetChecked(!on);  // not before the user agrees
  Checkbox* b = &box;
  prefsConfirm_ = [this, b, next, on]() {
    b->SetChecked(on);
    prefs_ = next;
  };
  std::string names;
  for (size_t i = 0; i < hidden.size(); ++i) names += (i ? ", " : "") + hidden[i];
  prefsHelp_->SetText("[red]This leaves out of the saved manifest: " + names + ". Enter=apply  Esc=keep");
  prefsHelp_->SetWrap(true);
}

std::optional<Key> EditorSession::OnPreferencesKey(const Key& key) {
  if (prefsConfirm_) {
    if (key.Is(Key::Kind::Enter)) prefsConfirm_();
    if (key.Is(Key::Kind::Enter) || key.Is(Key::Kind::Esc)) {
      prefsConfirm_ = nullptr;
      prefsHelp_->SetText(kPrefsHelp);
      prefsHelp_->SetWrap(false);
    }
    return std::nullopt;
  }
  if (prefsExitPending_) {
    if (key.Is(Key::Kind::Enter)) {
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
  Result<std::string> message = manifest::SetPreferences(path, prefs_);
  if (!message.ok()) {
    const std::string text = Sprintf("[red]Error saving preferences: %v", message.error());
    SetStatus(text);
    prefsHelp_->SetText(text);  // the main status line is hidden while the page is shown
    return;
  }
  prefMessages_.push_back(*message);
  const bool sharedBefore = data_.SSHGlobalCreds;
  CopyPreferencesToFormData(prefs_, data_);
  data_.HostInfoWithSharedCreds = data_.HostInfoWithSharedCreds && sharedBefore && data_.SSHGlobalCreds;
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
  if (current_ >= 0 && current_ < static_cast<int>(sectionForms_.size())) SwitchToSection(current_);
}

}  // namespace quarn::gui

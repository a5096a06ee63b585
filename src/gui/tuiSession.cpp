/*
 * Runs the interactive manifest editor. PrepareSession picks the handler, loads any existing
 * manifest and merges preferences into a seed; EditorSession builds the section forms from it and
 * handles keys; StartTUI opens the terminal, runs the loop and calls Finish after the screen
 * closes. Form widgets write straight into data_, while host and host-entry rows live in slot
 * vectors that CollectSlots folds back into a record before every snapshot, check, save or dry
 * run. Save hands its console output to Defer instead of printing while the screen is up.
 */
#include "gui/tuiSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "gui/ncursesScreen.h"
#include "gui/tuiRegistry.h"
#include "gui/tuiUtils.h"
#include "logging/logging.h"
#include "manifest/files.h"
#include "manifest/yamlDecode.h"

namespace quarn::gui {

// Returned by Finish for every exit that did not save, so callers can tell a cancel apart from a
// failure.
const Error ErrTUICancelled = NewError("TUI cancelled by user");

namespace {

constexpr const char* kHelp =
    "[yellow]Tab[white]:fields  [yellow]Ctrl+F[white]:next section  [yellow]Ctrl+B[white]:prev section  "
    "[yellow]Ctrl+S[white]:save  [yellow]Ctrl+D[white]:dry-run  [yellow]Esc[white]:quit";
// Only this line lists Ctrl+P, because OnKey opens preferences only in Ferrow sessions.
constexpr const char* kFerrowHelp =
    "[yellow]Tab[white]:fields  [yellow]Ctrl+F[white]:next section  [yellow]Ctrl+B[white]:prev section  "
    "[yellow]Ctrl+P[white]:preferences  [yellow]Ctrl+S[white]:save  [yellow]Ctrl+D[white]:dry-run  "
    "[yellow]Esc[white]:quit";
constexpr const char* kUpgraded =
    "[green]Manifest upgraded from older version. Backup created. Save (Ctrl+S) to write updated manifest.";

// The top-level `version` of a manifest, or empty when it cannot be read.
std::string ProbeVersion(const std::string& bytes) {
  Result<YAML::Node> doc = manifest::LoadYaml(bytes);
  if (!doc.ok() || !doc->IsMap()) return "";
  // Indexing a node can throw yaml-cpp exceptions; any such failure reads as no version.
  try {
    YAML::Node v = (*doc)["version"];
    // Only a scalar counts; a version given as a map or list also reads as empty.
    if (v && v.IsScalar()) return v.Scalar();
  } catch (const YAML::Exception&) {
  }
  return "";
}

bool PathMissing(const std::string& path) {
  struct stat st {};
  // True only when stat fails with ENOENT; a permission or other stat error counts as present, so
  // Save then skips writing default preferences.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// Copies the nine preference switches into the record; PreferencesOfFormData below is the inverse,
// so a switch added to one needs adding to both.
void CopyPreferencesToFormData(const manifest::PreferencesValues& p, FormData& d) {
  d.EnableNonSudoOperations = p.EnableNonSudoOperations;
  d.GlobalBaseDirForHosts = p.GlobalBaseDirForHosts;
  d.L3VpnEnabled = p.L3VpnEnabled;
  d.LabelEnabled = p.LabelEnabled;
  d.OutboundProxyEnabled = p.OutboundProxyEnable;
  d.OptParamEnabled = p.OptParamEnabled;
  d.ShowComments = p.ShowComments;
  d.SSHGlobalCreds = p.SshGlobalCreds;
  d.UniqueIPEnabled = p.UniqueIPEnabled;
}

manifest::PreferencesValues PreferencesOfFormData(const FormData& d) {
  manifest::PreferencesValues p{};
  p.EnableNonSudoOperations = d.EnableNonSudoOperations;
  p.GlobalBaseDirForHosts = d.GlobalBaseDirForHosts;
  p.L3VpnEnabled = d.L3VpnEnabled;
  p.LabelEnabled = d.LabelEnabled;
  p.OutboundProxyEnable = d.OutboundProxyEnabled;
  p.OptParamEnabled = d.OptParamEnabled;
  p.ShowComments = d.ShowComments;
  p.SshGlobalCreds = d.SSHGlobalCreds;
  p.UniqueIPEnabled = d.UniqueIPEnabled;
  return p;
}

// The preferences over a loaded Ferrow manifest. A switch that would hide (and
// so drop on save) something the file holds stays as the file has it: per-host
// SSH credentials, shared ones (both, when the file has both), subnet ranges,
// per-host base folders, the layer-3 VPN setting, labels, no-sudo permissions,
// optional runtime parameters and the outbound proxy. Otherwise the preference
// decides.
void ApplyPreferencesOverFile(const manifest::PreferencesValues& p, FormData& d) {
  const ContainerFormData& c = d.Container;
  // Each flag records whether any host in the loaded file sets that item; with no hosts all stay
  // false and the preferences decide.
  bool anyHostInfo = false, anySubnet = false, anyBaseDir = false, anyLabel = false;
  for (const HostFormData& h : c.Hosts) {
    anyHostInfo = anyHostInfo || !(h.HostInfo == HostInfoFormData{});
    anySubnet = anySubnet || !h.SubnetRange.empty();
    anyBaseDir = anyBaseDir || !h.HostBaseDir.empty();
    anyLabel = anyLabel || !h.Label.empty();
  }
  const bool sharedCreds = !(c.SSHCreds == SSHCredsFormData{});
  const PermissionsFormData& perm = d.Permissions;
  const bool anyNoSudo =
      perm.Docker.NoSudo || perm.FileOperations.NoSudo || perm.System.NoSudo || perm.Network.NoSudo;

  // Shared credentials force true, otherwise per-host credentials force false, and only with
  // neither does the preference apply; a file with both gives SSHGlobalCreds and
  // HostInfoWithSharedCreds both true.
  d.SSHGlobalCreds = sharedCreds ? true : anyHostInfo ? false : p.SshGlobalCreds;
  d.HostInfoWithSharedCreds = sharedCreds && anyHostInfo;
  d.L3VpnEnabled = p.L3VpnEnabled || !c.Ferrow.EnableL3VPN.empty();
  d.UniqueIPEnabled = p.UniqueIPEnabled || anySubnet;
  // This switch works the other way round: the global base folder would hide per-host folders, so
  // any per-host folder turns it off.
  d.GlobalBaseDirForHosts = p.GlobalBaseDirForHosts && !anyBaseDir;
  d.LabelEnabled = p.LabelEnabled || anyLabel;
  // The file holds nothing this switch could hide, so the preference alone decides.
  d.ShowComments = p.ShowComments;
  d.EnableNonSudoOperations = p.EnableNonSudoOperations || anyNoSudo;
  d.OptParamEnabled = p.OptParamEnabled || !c.Ferrow.OptParam.empty();
  const ProxyFormData& proxy = d.Vantor.Ferrow.OutboundProxy;
  d.OutboundProxyEnabled = p.OutboundProxyEnable || !proxy.ProxyHost.empty() || !proxy.ProxyPort.empty() ||
                           !proxy.ProxyUser.empty();
}

Result<SessionSeed> PrepareSession(const std::string& pathArg, const std::string& containerType,
                                   const std::vector<std::string>& manifestPaths) {
  SessionSeed seed;
  seed.handler = GetHandler(containerType);
  if (seed.handler == nullptr) return Errorf("unsupported container type: %s", containerType);
  const ContainerHandler& h = *seed.handler;
  seed.pathArg = pathArg;
  seed.manifestPaths = manifestPaths;
  // Placeholder texts for the fields are taken from the comments in the handler's template.
  seed.ph = ExtractComments(h.TemplateStr());

  std::optional<FormData> loaded;
  // Only the first manifest path is consulted; an empty list or an empty first path means a new
  // manifest.
  if (!manifestPaths.empty() && !manifestPaths.front().empty()) {
    const std::string& path = manifestPaths.front();
    struct stat st {};
    // A missing file is not an error: the session stays in New mode and Save later writes to this
    // path. Any other stat failure aborts.
    if (::stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT)
        return Errorf("failed to access manifest path: %w", PathError("stat", path, errno));
    } else {
      Result<std::string> bytes = manifest::ReadWholeFile(path);
      if (!bytes.ok()) return Errorf("failed to read manifest file: %w", bytes.error());
      std::string version = ProbeVersion(*bytes);
      // A file without a version is not marked upgraded; e.g. a file stating "1.2" under a
      // different program version sets upgraded and keeps "1.2" for Save to pass as
      // UpgradeFromVersion.
      if (!version.empty() && version != constants::ProgramVersion) {
        seed.upgraded = true;
        seed.oldVersion = version;
      }
      // LoadManifestFromFile reads the file again; the bytes above serve only the version probe.
      Result<FormData> data = LoadManifestFromFile(h, path, containerType);
      if (!data.ok()) return Errorf("failed to load existing manifest: %w", data.error());
      loaded = std::move(*data);
      seed.editMode = true;
    }
  }

  FormData& d = seed.data;
  d.ContainerType = containerType;
  const bool ferrow = containerType == "ferrow";
  // Non-Ferrow types use no preferences file: comments and no-sudo operations are forced on and
  // all nine preference switches are off.
  if (!ferrow) {
    d.ShowComments = true;
    d.EnableNonSudoOperations = true;
    seed.prefs = {false, false, false, false, false, false, false, false, false};
  } else {
    seed.preferencesPath = manifest::PreferenceFilePath();
    Result<manifest::PreferencesValues> values = manifest::GetPreferencesWithDefaults(seed.preferencesPath);
    if (!values.ok())
      return Errorf("failed to read preferences file %s: %w", seed.preferencesPath, values.error());
    seed.prefs = *values;
    CopyPreferencesToFormData(*values, d);
  }
  // Baseline defaults, then the handler's own, go onto the empty record; a loaded manifest
  // replaces the whole record below, so these apply only to new manifests.
  d.Container.SSHCreds.SSHPort = "22";
  d.Container.ContainerLogging.MaxSize = "10M";
  d.Container.ContainerLogging.MaxNumFiles = "5";
  d.Container.SSHHostKeyCheck = "1";
  h.SetDefaults(d);

  if (loaded) {
    d = std::move(*loaded);
    // Loaded non-Ferrow records get the same forced switches; Ferrow ones merge the preferences
    // with what the file holds.
    if (!ferrow) {
      d.ShowComments = true;
      d.EnableNonSudoOperations = true;
    } else {
      ApplyPreferencesOverFile(seed.prefs, d);
    }
  }
  return seed;
}

// ---- The session -------------------------------------------------------------------

EditorSession::EditorSession(Screen& screen, SessionSeed seed)
    : app_(screen), handler_(seed.handler), seed_(std::move(seed)), data_(std::move(seed_.data)) {
  // The initialiser list reads seed.handler before seed is moved and takes data_ from seed_.data,
  // so handler_ must be initialised before seed_, and seed_ before data_.
  const ContainerHandler& h = *handler_;
  prefs_ = seed_.prefs;
  ctx_.App = &app_;
  ctx_.FormData = &data_;
  ctx_.Ph = seed_.ph;
  ctx_.ContainerKey = h.ContainerKey();
  // Starts as "oauth"; EverythingWith copies ctx_.AuthMethod into the record it builds.
  ctx_.AuthMethod = "oauth";
  ctx_.PreferencesPath = IsFerrow() ? seed_.preferencesPath : "";

  // Only handlers with a vantor section get that form; otherwise vantorForm_ stays null and is
  // left out of the section list.
  if (h.HasVantorSection()) {
    vantorForm_ = std::make_shared<Form>();
    vantorForm_->SetBorder(true);
    vantorForm_->SetTitle(" vantor: ");
    h.BuildVantorForm(ctx_, *vantorForm_);
  }
  containerForm_ = std::make_shared<Form>();
  containerForm_->SetBorder(true);
  containerForm_->SetTitle(Sprintf(" %s: ", h.ContainerKey()));
  h.BuildContainerForm(ctx_, *containerForm_);

  // Each loaded host becomes an editable slot; an empty list still gets one blank slot so the
  // hosts form has a block to show, and CollectSlots drops it again while its address is empty.
  for (const HostFormData& host : data_.Container.Hosts) {
    hostSlots_.push_back(hostSlot{
        host.Address, host.ServerRole, host.SubnetRange, host.Label, host.HostBaseDir, host.APIPort,
        host.HostInfo.SSHUser, host.HostInfo.SSHKeyPath, host.HostInfo.SSHPassword, host.HostInfo.SSHPort});
  }
  if (hostSlots_.empty()) hostSlots_.emplace_back();
  hostsForm_ = std::make_shared<Form>();
  hostsForm_->SetBorder(true);
  hostsForm_->SetTitle(" hosts: ");
  BuildHostsForm();
  for (const HostEntryFormData& e : data_.Container.HostEntries) {
    entrySlots_.push_back(hostEntrySlot{e.HostName, e.IPAddress});
  }
  additionalForm_ = std::make_shared<Form>();
  additionalForm_->SetBorder(true);
  additionalForm_->SetTitle(" additional: ");
  BuildAdditionalForm();

  // Taken after every form is built, so text normalised while building, such as the Sarnex log
  // level, is part of the baseline and does not count as an edit.
  initialSnapshot_ = Snapshot();

  std::vector<std::pair<std::string, std::shared_ptr<Form>>> lookup;
  if (vantorForm_) lookup.emplace_back("vantor", vantorForm_);
  lookup.emplace_back(h.ContainerKey(), containerForm_);
  lookup.emplace_back("hosts", hostsForm_);
  lookup.emplace_back("additional", additionalForm_);
  // Sections follow the handler's SectionOrder; a listed name with no form (such as "vantor" for a
  // handler without that section) is skipped, and a form not listed never appears.
  for (const std::string& name : h.SectionOrder()) {
    for (const auto& [key, form] : lookup) {
      if (key == name) {
        sectionNames_.push_back(name);
        sectionForms_.push_back(form);
      }
    }
  }

  status_ = std::make_shared<TextView>(seed_.upgraded ? kUpgraded : HelpText());
  status_->SetCentered(true);
  status_->SetStyle(Style{}.Bg(colors::DarkBlue));
  sectionBar_ = std::make_shared<TextView>();
  sectionBar_->SetCentered(true);
  sectionBar_->SetStyle(Style{}.Bg(colors::DarkSlateGray));
  title_ = std::make_shared<TextView>(
      Sprintf("[yellow:darkblue:b] QUARN Manifest Editor (%s) - %s - %s [-:-:-]",
              seed_.editMode ? "Edit" : "New", h.Label(),
              ResolveManifestTitleFilename(seed_.pathArg, seed_.manifestPaths, h.DefaultManifestFilename())));
  title_->SetCentered(true);
  title_->SetStyle(Style{}.Bg(colors::DarkBlue));

  layout_ = std::make_shared<Column>();
  layout_->AddItem(title_, 1);
  layout_->AddItem(sectionBar_, 1);
  // Slot 2 is the placeholder that SwitchToSection fills with the current form.
  layout_->AddItem(nullptr, 0);
  layout_->AddItem(status_, Column::kWidgetHeight);
  pages_ = std::make_shared<Pages>();
  pages_->AddPage("main", layout_, true);
  app_.SetRoot(pages_);

  // Every form gets the Tab rule before the first section is shown; with no sections no form is
  // ever placed in slot 2.
  for (const auto& form : sectionForms_) InstallSectionRule(*form);
  if (!sectionForms_.empty()) SwitchToSection(0);
  // The app-wide key handler captures this, so the session must outlive the app's run loop.
  app_.SetInputCapture([this](const Key& key) { return OnKey(key); });
}

std::string EditorSession::HelpText() const {
  return IsFerrow() ? kFerrowHelp : kHelp;
}

std::string EditorSession::PreferencesFile() const {
  return ctx_.PreferencesPath.empty() ? manifest::PreferenceFilePath() : ctx_.PreferencesPath;
}

void EditorSession::DrawSectionBar() {
  std::string bar;
  for (size_t i = 0; i < sectionNames_.size(); ++i) {
    if (i > 0) bar += "  ";
    const char* look = static_cast<int>(i) == current_ ? "[black:white:b] %d:%s [-:-:-]"
                                                       : "[white:darkslategray:-] %d:%s [-:-:-]";
    // The bar numbers sections from 1 while current_ counts from 0; e.g. current_ 1 highlights the
    // entry labelled 2.
    bar += Sprintf(look, static_cast<int>(i) + 1, sectionNames_[i]);
  }
  sectionBar_->SetText(bar);
}

void EditorSession::SwitchToSection(int index) {
  // Out-of-range indexes are ignored, which keeps Tab past the last section or Backtab before the
  // first where it is.
  if (index < 0 || index >= static_cast<int>(sectionForms_.size())) return;
  current_ = index;
  Form& form = *sectionForms_[static_cast<size_t>(index)];
  layout_->SetItem(2, sectionForms_[static_cast<size_t>(index)]);
  DrawSectionBar();
  form.SetFocusIndex(0);
  // The exit dialog keeps the focus while it is open.
  if (!exitDialogOpen_ && !prefsOpen_) app_.SetFocus(form);
}

void EditorSession::InstallSectionRule(Form& form) {
  Form* f = &form;
  form.SetInputCapture([this, f](const Key& key) -> std::optional<Key> {
    const bool tab = key.Is(Key::Kind::Tab);
    const bool backtab = key.Is(Key::Kind::Backtab);
    // Only Tab and Backtab are intercepted; every other key goes on to the form.
    if (!tab && !backtab) return key;
    auto [item, button] = f->FocusedItemIndex();
    if (tab) {
      // With buttons, Tab leaves the section only from the last button; without them, only from
      // the last focusable item.
      if (f->ButtonCount() > 0) {
        if (button == f->ButtonCount() - 1) {
          SwitchToSection(current_ + 1);
          return std::nullopt;
        }
        return key;
      }
      // If no item is focusable, last stays 0, so Tab on item 0 moves on.
      int last = 0;
      for (int i = f->ItemCount() - 1; i >= 0; --i) {
        if (f->ItemAt(i)->Focusable()) {
          last = i;
          break;
        }
      }
      if (item == last) {
        SwitchToSection(current_ + 1);
        return std::nullopt;
      }
      return key;
    }
    // Backtab leaves the section only from the first focusable item; a focused button or any
    // focusable item before this one lets the form move focus itself.
    if (button >= 0) return key;
    for (int i = 0; i < item; ++i) {
      if (f->ItemAt(i)->Focusable()) return key;
    }
    SwitchToSection(current_ - 1);
    return std::nullopt;
  });
}

std::optional<Key> EditorSession::OnKey(const Key& key) {
  if (key.IsCtrl('c')) {
    app_.Stop();  // the toolkit's stop key, on every page: the session ends cancelled
    return std::nullopt;
  }
  // While the preferences page is open, every key except Ctrl+C goes to that page untouched.
  if (prefsOpen_) return key;
  // A pending save is confirmed only by the very next key: confirmSave is read before the flag is
  // cleared, and any key resets the status line, removing the warning.
  const bool confirmSave = savePending_ && key.IsCtrl('s');
  savePending_ = false;
  SetStatus(HelpText());
  if (key.Is(Key::Kind::Esc)) {
    ExitTest();
  } else if (key.IsCtrl('f')) {
    if (current_ < static_cast<int>(sectionForms_.size()) - 1) SwitchToSection(current_ + 1);
  } else if (key.IsCtrl('b')) {
    if (current_ > 0) SwitchToSection(current_ - 1);
  } else if (key.IsCtrl('d')) {
    DryRun();
  } else if (key.IsCtrl('p')) {
    // Outside Ferrow Ctrl+P does nothing; an open exit dialog is closed first so the two never
    // stack.
    if (IsFerrow()) {
      if (exitDialogOpen_) CloseExitDialog();
      OpenPreferences();
    }
  } else if (key.IsCtrl('s')) {
    Save(confirmSave);
  } else {
    return key;
  }
  return std::nullopt;
}

void EditorSession::CollectSlots(FormData& data, bool everyHostInfo) const {
  data.Container.Hosts.clear();
  for (const hostSlot& s : hostSlots_) {
    // Slots without an address are dropped, along with anything else typed into them.
    if (s.address.empty()) continue;
    HostFormData host;
    host.Address = s.address;
    host.Label = s.label;
    host.HostBaseDir = s.baseDir;
    handler_->CollectHostExtras(host, s);
    // Per-host SSH values are written when forced, when shared credentials are off, or when the
    // file had both kinds; e.g. with shared credentials on and HostInfoWithSharedCreds false,
    // every host gets an empty HostInfo even if its slot has a user.
    const bool hostInfoWritten = everyHostInfo || !data.SSHGlobalCreds || data.HostInfoWithSharedCreds;
    if (hostInfoWritten &&
        (!s.sshUser.empty() || !s.sshKey.empty() || !s.sshPassword.empty() || !s.sshPort.empty())) {
      host.HostInfo = HostInfoFormData{s.sshUser, s.sshKey, s.sshPassword, s.sshPort};
    } else {
      host.HostInfo = HostInfoFormData{};
    }
    data.Container.Hosts.push_back(std::move(host));
  }
  data.Container.HostEntries.clear();
  for (const hostEntrySlot& e : entrySlots_) {
    // An entry is kept if either its hostname or its IP is set.
    if (e.hostname.empty() && e.ip.empty()) continue;
    data.Container.HostEntries.push_back(HostEntryFormData{e.hostname, e.ip});
  }
}

std::string EditorSession::Snapshot() const {
  // The record as a save would prepare it, so that the authentication method
  // chosen (kept in the context until then) counts, and a dry run's preparation
  // of the live record does not look like an edit.
  FormData copy = data_;
  CollectSlots(copy);
  FormContext ctx = ctx_;
  ctx.FormData = &copy;
  handler_->PreGenerate(ctx, copy);
  // Comparing serialised text means any difference in the prepared record, even in fields not on
  // screen, counts as a change.
  return SerializeFormData(copy);
}

FormData EditorSession::EverythingWith(const manifest::PreferencesValues* p) const {
  FormData d = data_;
  if (p != nullptr) {
    const bool sharedBefore = d.SSHGlobalCreds;
    CopyPreferencesToFormData(*p, d);
    // Per-host info alongside shared credentials survives only if shared credentials were on
    // before and stay on under the new preferences.
    d.HostInfoWithSharedCreds = d.HostInfoWithSharedCreds && sharedBefore && d.SSHGlobalCreds;
  }
  // Passing true keeps every typed per-host SSH value in the record, whatever the switches say.
  CollectSlots(d, true);
  d.AuthMethod = ctx_.AuthMethod;
  return d;
}

std::string EditorSession::LeftOutText(const std::vector<std::string>& names) {
  std::string line = "Left out of the saved manifest: ";
  // E.g. {"labels", "proxy"} gives "Left out of the saved manifest: labels, proxy".
  for (size_t i = 0; i < names.size(); ++i) line += (i ? ", " : "") + names[i];
  return line;
}

Result<std::string> EditorSession::RenderForCheck(const FormData& data, std::string& dir) {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return NewError(ec.message());
  // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created directory's
  // path.
  std::string pattern = (tmp / "quarn-dryrun-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return PathError("mkdtemp", pattern, errno);
  dir = pattern;
  Result<std::string> written = handler_->GenerateManifest(data, dir, GenerateOptions{});
  // Called after every render, as Save does, so the backup path Save prints after its own render
  // is not one left by a check render.
  ConsumeLastManifestBackupPath();
  // On failure the directory is removed and dir cleared; on success the caller owns dir and must
  // remove it.
  if (!written.ok()) {
    std::filesystem::remove_all(dir, ec);
    dir.clear();
  }
  return written;
}

void EditorSession::Save(bool confirmed) {
  if (!confirmed) {
    // What the save would lose or the commands refuse is shown first, and the
    // record is left as it is; Ctrl+S right after saves anyway.
    std::vector<std::string> notes;
    // Left-out items are judged on the record with every typed value kept, so they show what the
    // switches would drop.
    const std::vector<std::string> left = handler_->LeftOutOnSave(EverythingWith(nullptr));
    if (!left.empty()) notes.push_back(LeftOutText(left));
    FormData prepared = data_;
    CollectSlots(prepared);
    FormContext ctx = ctx_;
    ctx.FormData = &prepared;
    handler_->PreGenerate(ctx, prepared);
    std::string dir;
    // A render failure here adds no note; the real save below then runs and reports the error.
    Result<std::string> written = RenderForCheck(prepared, dir);
    if (written.ok()) {
      if (Error refused = handler_->CheckAsCommands(*written))
        notes.push_back(Sprintf("The commands will refuse this manifest: %v", refused));
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
    // With nothing to report, the save goes ahead at once without a second Ctrl+S.
    if (!notes.empty()) {
      std::string text = "[yellow]";
      for (const std::string& n : notes) text += n + ". ";
      SetStatus(text + "Ctrl+S again to save anyway, any other key to go back.");
      status_->SetWrap(true);
      savePending_ = true;
      return;
    }
  }
  CollectSlots(data_);
  handler_->PreGenerate(ctx_, data_);
  // The first manifest path, when given, wins over the path argument, so an edited file is written
  // back where it was read.
  std::string target = seed_.pathArg;
  if (!seed_.manifestPaths.empty() && !seed_.manifestPaths.front().empty())
    target = seed_.manifestPaths.front();
  GenerateOptions options;
  if (seed_.upgraded) options.UpgradeFromVersion = seed_.oldVersion;
  Result<std::string> written = handler_->GenerateManifest(data_, target, options);
  if (!written.ok()) {
    ConsumeLastManifestBackupPath();
    SetStatus(Sprintf("[red]Error: %v", written.error()));
    return;
  }
  // Defaults were applied only when no preferences file exists even now (the
  // preferences page writes one when it is saved).
  const bool defaultsApplied = IsFerrow() && PathMissing(PreferencesFile());
  // A failure to write the preferences is ignored; the manifest has already been written.
  if (defaultsApplied) (void)manifest::SetPreferences(PreferencesFile(), prefs_);
  app_.Stop();
  saved_ = true;
  const std::string backup = ConsumeLastManifestBackupPath();
  const std::string path = *written;
  const bool edit = seed_.editMode;
  // Captures copies of everything it prints, since it runs after Save has returned.
  Defer([backup, path, edit, defaultsApplied]() {
    if (!backup.empty()) console::Out() << Sprintf("\nManifest backed up: %s\n", backup);
    console::Out().flush();
    logging::MainLogger().Info().Msgf(edit ? "Manifest file updated: %s" : "Manifest file generated: %s",
                                      path);
    if (defaultsApplied) {
      console::Out()
          << "\nDefault preferences applied (no existing preferences file found). Use Ctrl+P in editor "
             "to customize.\n";
    }
    console::Out() << Sprintf("\nManifest saved: %s\n", path);
    console::Out().flush();
  });
}

void EditorSession::DryRun() {
  // Prepares the live record just as Save does; Snapshot prepares its copy the same way, so this
  // alone is not seen as an edit on exit.
  CollectSlots(data_);
  handler_->PreGenerate(ctx_, data_);
  std::string dir;
  Result<std::string> written = RenderForCheck(data_, dir);
  if (!written.ok()) {
    SetStatus(Sprintf("[red]Dry-run error: %v", written.error()));
    return;
  }
  // The handler's field warnings come first, then a refusal by the commands as one more entry.
  std::vector<std::string> warnings = handler_->ValidateManifest(*written);
  // The same reading the commands do: what they refuse does not pass.
  if (Error refused = handler_->CheckAsCommands(*written))
    warnings.push_back(Sprintf("the commands refuse it: %v", refused));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (warnings.empty()) {
    SetStatus("[green]Check passed: all required fields are populated.");
    return;
  }
  std::string joined;
  // E.g. two warnings a and b show as "Check warnings: a | b".
  for (size_t i = 0; i < warnings.size(); ++i) joined += (i ? " | " : "") + warnings[i];
  SetStatus("[yellow]Check warnings: " + joined);
}

void EditorSession::ExitTest() {
  // After a save Esc just ends the loop.
  if (saved_) {
    app_.Stop();
    return;
  }
  // Esc while the dialog is open acts as Cancel.
  if (exitDialogOpen_) {
    CloseExitDialog();
    return;
  }
  // An unchanged record exits without asking; unchanged_ selects the "No changes made" message in
  // Finish.
  if (Snapshot() == initialSnapshot_) {
    unchanged_ = true;
    app_.Stop();
    return;
  }
  OpenExitDialog();
}

void EditorSession::OpenExitDialog() {
  exitDialog_ = std::make_shared<Modal>("Exit without saving?\nAny unsaved changes will be lost.");
  exitDialog_->AddButtons({"OK", "Cancel"});
  exitDialog_->SetButtonStyles(Style{}.Fg(colors::White).Bg(colors::DarkGray),
                               Style{}.Fg(colors::Black).Bg(colors::Yellow).Bold().Underline());
  // OK (index 0) stops the loop with nothing saved; Cancel only closes the dialog.
  exitDialog_->SetDoneFunc([this](int index, const std::string&) {
    CloseExitDialog();
    if (index == 0) app_.Stop();
  });
  pages_->AddPage("confirm-exit", exitDialog_, true);
  exitDialogOpen_ = true;
  app_.SetFocus(*exitDialog_);
  // Moves the dialog's focus from "OK" to "Cancel" once it is up.
  std::weak_ptr<Modal> dialog = exitDialog_;
  // The Tab is queued only if this same dialog is still open; a dialog closed and reopened within
  // the 50 ms gets its own Tab from its own timer.
  app_.AfterFunc(std::chrono::milliseconds(50), [this, dialog]() {
    if (exitDialogOpen_ && dialog.lock() == exitDialog_) app_.QueueKey(Key::Of(Key::Kind::Tab));
  });
}

void EditorSession::CloseExitDialog() {
  pages_->RemovePage("confirm-exit");
  exitDialogOpen_ = false;
  // Focus returns to the current section unless the preferences page is open.
  if (!sectionForms_.empty() && !prefsOpen_) app_.SetFocus(*sectionForms_[static_cast<size_t>(current_)]);
}

Error EditorSession::Run() {
  return app_.Run();
}

Error EditorSession::Finish() {
  // Deferred output runs first; clearing after_ keeps a second call from repeating it.
  for (auto& fn : after_) fn();
  after_.clear();
  for (const std::string& m : prefMessages_) console::Out() << m << "\n";
  console::Out().flush();
  // After a save the result is an empty Error, meaning success.
  if (saved_) return Error();
  const bool edit = seed_.editMode;
  if (unchanged_) {
    console::Out() << (edit ? "\nNo changes made. Exiting without updating the manifest."
                            : "\nNo changes made. Exiting without generating a manifest.")
                   << "\n";
  } else {
    console::Out() << (edit ? "\nManifest update cancelled. Changes made were not saved."
                            : "\nManifest generation cancelled. Changes made were not saved.")
                   << "\n";
  }
  console::Out().flush();
  return ErrTUICancelled;
}

Error StartTUI(const std::string& pathArg, const std::string& containerType,
               const std::vector<std::string>& manifestPaths) {
  Result<SessionSeed> seed = PrepareSession(pathArg, containerType, manifestPaths);
  if (!seed.ok()) return seed.error();
  // Printed before the screen opens; a PrepareSession failure returns before anything is printed.
  console::Out() << Sprintf("\nQUARN Manifest Editor - %s\n", seed->handler->Label())
                 << "Launching interactive editor...\n";
  console::Out().flush();

  Error loopErr;
  std::unique_ptr<EditorSession> session;
  {
    Result<std::unique_ptr<NcursesScreen>> screen = NcursesScreen::Open();
    if (!screen.ok()) return Errorf("TUI error: %w", screen.error());
    // Logging is held only once the screen is open; both the normal and the exception path reach
    // the release below.
    logging::HoldConsole();
    // Exceptions from building or running the session become the loop error, so the console is
    // still released.
    try {
      session = std::make_unique<EditorSession>(**screen, std::move(*seed));
      loopErr = session->Run();
    } catch (const std::exception& e) {
      loopErr = NewError(e.what());
    }
    // The screen closes here, before anything is printed.
  }
  logging::ReleaseConsole();
  if (loopErr) return Errorf("TUI error: %w", loopErr);
  // The session is null only when its constructor threw, and then loopErr is already set, so the
  // error above returns first.
  if (!session) return Errorf("TUI error: %w", NewError("the editor did not start"));
  return session->Finish();
}

}  // namespace quarn::gui

/*
 * Builds the editor's Sarnex forms and converts between the form record (FormData) and the Sarnex
 * manifest model. Each field of the vantor and container forms is bound to a lambda that writes
 * into the record's Sarnex extras, so edits land in FormData directly. GenerateManifest copies
 * those extras and the shared family fields into a manifest::sarnex::Manifest and renders it
 * through the template; LoadManifest does the reverse from file bytes. ValidateManifest and
 * CheckAsCommands read a written file back: the first collects readable warnings, the second
 * applies the deploy-value check the commands use.
 */
#include "gui/tuiSarnex.h"

#include <cctype>
#include <climits>

#include "constants/constants.h"
#include "gui/tuiUtils.h"
#include "manifest/deployValues.h"
#include "manifest/sarnex/manifest.h"
#include "manifest/sarnex/parse.h"

namespace quarn::gui {
namespace {

// Index i of this list is log level i, so the chosen drop-down index is stored directly as the
// level text.
const std::vector<std::string> kLogLevels = {"0 - Off", "1 - Error", "2 - Warning", "3 - Info", "4 - Debug"};

// The log level drop-down. A stored level outside 0 to 4 is kept as it is and the
// drop-down shows no choice until the user picks one.
void AddLogLevel(FormData* d, Form& form) {
  // This is a reference, so the normalisation below rewrites the record itself; e.g. " 2abc"
  // parses to 2 and is stored back as "2" before the form is drawn.
  std::string& stored = d->Container.Sarnex.LogLevel;
  const int level = SarnexLogLevel(stored);
  auto store = [d](const std::string&, int index) { d->Container.Sarnex.LogLevel = std::to_string(index); };
  // An empty stored value parses to 3, so it lands in this branch and becomes "3" rather than
  // staying empty.
  if (level >= 0 && level <= 4) {
    stored = std::to_string(level);
    form.AddDropDown("log_level:", kLogLevels, level, store);
  } else {
    form.AddDropDown("log_level:", kLogLevels, -1, nullptr).SetSelectedFunc(store);
  }
  StyleLastDropDown(form);
}

void AddCaptureProxyAuth(FormData* d, Form& form) {
  std::string& stored = d->Container.Sarnex.CaptureProxyAuth;
  // Only the exact text "1" counts as enabled; anything else, such as "true", shows Disabled, yet
  // only an empty value is rewritten (to "0") before the user picks.
  const bool enabled = stored == "1";
  if (stored.empty()) stored = "0";
  form.AddDropDown(
      "capture_proxy_auth:", {"0 - Disabled", "1 - Enabled"}, enabled ? 1 : 0,
      [d](const std::string&, int index) { d->Container.Sarnex.CaptureProxyAuth = std::to_string(index); });
  StyleLastDropDown(form);
}

}  // namespace

int SarnexLogLevel(const std::string& stored) {
  size_t i = 0;
  while (i < stored.size() && std::isspace(static_cast<unsigned char>(stored[i]))) ++i;
  bool negative = false;
  // A sign with no digit after it, such as "-" or "+x", falls through to the default 3 below, as
  // does blank or text-only input.
  if (i < stored.size() && (stored[i] == '+' || stored[i] == '-')) negative = stored[i++] == '-';
  if (i >= stored.size() || !std::isdigit(static_cast<unsigned char>(stored[i]))) return 3;
  long long value = 0;
  for (; i < stored.size() && std::isdigit(static_cast<unsigned char>(stored[i])); ++i) {
    value = value * 10 + (stored[i] - '0');
    // Clamping keeps the long long from overflowing on long digit runs; e.g. "99999999999" yields
    // INT_MAX, and with a leading minus -INT_MAX.
    if (value > INT_MAX) value = INT_MAX;  // far outside the levels either way
  }
  return static_cast<int>(negative ? -value : value);
}

std::string sarnexHandler::TemplateStr() const {
  return manifest::sarnex::SarnexManifestTemplate();
}

void sarnexHandler::BuildVantorForm(FormContext& ctx, Form& form) const {
  // Every field writes through v, a pointer into ctx.FormData, so the form must not outlive that
  // record.
  SarnexVantorExtras* v = &ctx.FormData->Vantor.Sarnex;
  form.Clear(true);
  AddFieldWithDefault(form, "api_host", v->APIHost, ctx.PhOf("vantor.api_host"),
                      [v](const std::string& t) { v->APIHost = t; });
  AddFieldWithDefault(form, "api_token", v->APIToken, ctx.PhOf("vantor.api_token"),
                      [v](const std::string& t) { v->APIToken = t; })
      .SetMaskCharacter(U'*');
  AddFieldWithDefault(form, "ferrow_config_id", v->FerrowConfigID, ctx.PhOf("vantor.ferrow_config_id"),
                      [v](const std::string& t) { v->FerrowConfigID = t; });
  AddFieldWithDefault(form, "pfx_file", v->PfxFile, ctx.PhOf("vantor.pfx_file"),
                      [v](const std::string& t) { v->PfxFile = t; });
}

void sarnexHandler::BuildContainerForm(FormContext& ctx, Form& form) const {
  FormData* d = ctx.FormData;
  SarnexContainerExtras* s = &d->Container.Sarnex;
  form.Clear(true);
  // Fields are added in display order: image name, the Sarnex-specific fields, then the shared
  // SSH, host key check, logging and base-folder fields from the context.
  ctx.AddImageName(form);
  AddLogLevel(d, form);
  AddFieldWithDefault(form, "refresh_interval", s->RefreshInterval, ctx.Cph("refresh_interval"),
                      [s](const std::string& t) { s->RefreshInterval = t; });
  AddFieldWithDefault(form, "pac_file", s->PacFile, ctx.Cph("pac_file"),
                      [s](const std::string& t) { s->PacFile = t; });
  AddFieldWithDefault(form, "port", s->Port, ctx.Cph("port"), [s](const std::string& t) { s->Port = t; });
  AddCaptureProxyAuth(d, form);
  AddFieldWithDefault(form, "pac_service_monitor_address", s->PacServiceMonitorAddress,
                      ctx.Cph("pac_service_monitor_address"),
                      [s](const std::string& t) { s->PacServiceMonitorAddress = t; });
  AddFieldWithDefault(form, "pac_service_monitor_port", s->PacServiceMonitorPort,
                      ctx.Cph("pac_service_monitor_port"),
                      [s](const std::string& t) { s->PacServiceMonitorPort = t; });
  ctx.AddSSHFields(form);
  ctx.AddSSHHostKeyCheck(form);
  ctx.AddLoggingFields(form);
  ctx.AddGlobalBaseDir(form);
}

Result<std::string> sarnexHandler::GenerateManifest(FormData data, const std::string& outputPath,
                                                    const GenerateOptions& options) const {
  manifest::sarnex::Manifest m;
  m.Version = constants::ProgramVersion;
  m.ShowComments = data.ShowComments;
  m.Engine = data.Hidden.Engine;
  const SarnexVantorExtras& v = data.Vantor.Sarnex;
  // Brace order follows the Vantor struct's members: host, token, Ferrow config id, group id, pfx
  // file; GroupID is carried through although the vantor form offers no field for it.
  m.Vantor = {v.APIHost, v.APIToken, v.FerrowConfigID, v.GroupID, v.PfxFile};
  family::ContainerToRecord(data, m.Sarnex);
  const SarnexContainerExtras& s = data.Container.Sarnex;
  // These assignments come after ContainerToRecord, so if that helper sets any of these fields,
  // the values copied here win.
  m.Sarnex.LogLevel = s.LogLevel;
  m.Sarnex.RefreshInterval = s.RefreshInterval;
  m.Sarnex.Port = s.Port;
  m.Sarnex.PacFile = s.PacFile;
  m.Sarnex.CaptureProxyAuth = s.CaptureProxyAuth;
  m.Sarnex.PacServiceMonitorAddress = s.PacServiceMonitorAddress;
  m.Sarnex.PacServiceMonitorPort = s.PacServiceMonitorPort;
  m.CaCertFiles = data.CaCertFiles;
  m.Permissions = family::PermissionsToRecord(data.Permissions);
  return RenderManifestToFile(manifest::sarnex::SarnexTemplateView(m), TemplateStr(), outputPath,
                              DefaultManifestFilename(), options.UpgradeFromVersion);
}

Result<FormData> sarnexHandler::LoadManifest(const std::string& bytes) const {
  Result<manifest::sarnex::Manifest> m =
      family::DecodeForEditor<manifest::sarnex::Manifest>(bytes, "failed to parse Sarnex manifest: %w");
  if (!m.ok()) return m.error();
  FormData d;
  d.Hidden.Engine = m->Engine;
  const manifest::sarnex::Vantor& v = m->Vantor;
  // The same positional order as in GenerateManifest, with the model's ApiToken and FerrowConfigId
  // going to APIToken and FerrowConfigID.
  d.Vantor.Sarnex = {v.APIHost, v.ApiToken, v.FerrowConfigId, v.GroupID, v.PfxFile};
  family::ContainerFromRecord(m->Sarnex, d);
  const manifest::sarnex::SarnexInfo& s = m->Sarnex;
  d.Container.Sarnex = {s.LogLevel,
                        s.RefreshInterval,
                        s.Port,
                        s.PacFile,
                        s.CaptureProxyAuth,
                        s.PacServiceMonitorAddress,
                        s.PacServiceMonitorPort};
  d.CaCertFiles = m->CaCertFiles;
  // Permissions are read from the raw bytes by a separate helper, not from the decoded model.
  d.Permissions = LoadPermissions(bytes);
  return d;
}

std::vector<std::string> sarnexHandler::ValidateManifest(const std::string& path) const {
  manifest::sarnex::Manifest m;
  std::vector<std::string> w;
  // When the file cannot be read for validation, only the warnings ReadForValidation put in w are
  // returned and no field checks run.
  if (!family::ReadForValidation(path, m, w)) return w;
  const manifest::sarnex::Vantor& v = m.Vantor;
  if (v.APIHost.empty()) w.push_back("vantor.api_host is empty");
  if (v.ApiToken.empty()) w.push_back("vantor.api_token is empty");
  // Either id suffices; the warning is raised only when both are empty.
  if (v.GroupID.empty() && v.FerrowConfigId.empty())
    w.push_back("Both vantor.group_id and vantor.ferrow_config_id are empty - at least one is required");
  if (m.Sarnex.ImageName.empty()) w.push_back("sarnex.image_name is empty");
  family::CheckSharedLogin(m.Sarnex, w);
  if (v.PfxFile.empty()) w.push_back("vantor.pfx_file is empty");
  if (m.Sarnex.PacFile.empty()) w.push_back("sarnex.pac_file is empty");
  family::CheckHosts(m.Sarnex, ContainerKey(), w);
  return w;
}

Error sarnexHandler::CheckAsCommands(const std::string& path) const {
  // The file is read with the manifest::sarnex::Parse used by the commands rather than with the
  // editor's decoder; a parse failure is returned as the error.
  Result<manifest::sarnex::Manifest> parsed = manifest::sarnex::Parse(path);
  if (!parsed.ok()) return parsed.error();
  return manifest::CheckDeployValues(*parsed, parsed->GetVantorInfo());
}

}  // namespace quarn::gui

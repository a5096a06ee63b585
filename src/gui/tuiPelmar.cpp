/*
 * Connects the Pelmar manifest to the editor, with a Vantor section of url, api_port, tavrel_guid
 * and admin username. The Vantor form binds those four values straight into the session's
 * FormData. GenerateManifest copies them and the container values into a Pelmar record and renders
 * it through the Pelmar template. LoadManifest fills a new FormData from a decoded file. The dry
 * run flags each empty Vantor value, and CheckAsCommands passes the parsed Vantor info to the
 * deploy check.
 */
#include "gui/tuiPelmar.h"

#include "constants/constants.h"
#include "gui/tuiUtils.h"
#include "manifest/deployValues.h"
#include "manifest/pelmar/manifest.h"
#include "manifest/pelmar/parse.h"

namespace quarn::gui {

std::string pelmarHandler::TemplateStr() const {
  return manifest::pelmar::PelmarManifestTemplate();
}

// Placeholders use full dotted keys through PhOf, since these values sit under `vantor` and not
// under the container key.
void pelmarHandler::BuildVantorForm(FormContext& ctx, Form& form) const {
  VantorFormData* v = &ctx.FormData->Vantor;
  form.Clear(true);
  AddFieldWithDefault(form, "url", v->URL, ctx.PhOf("vantor.url"), [v](const std::string& t) { v->URL = t; });
  AddFieldWithDefault(form, "api_port", v->Pelmar.APIPort, ctx.PhOf("vantor.api_port"),
                      [v](const std::string& t) { v->Pelmar.APIPort = t; });
  AddFieldWithDefault(form, "tavrel_guid", v->Pelmar.TavrelGUID, ctx.PhOf("vantor.tavrel_guid"),
                      [v](const std::string& t) { v->Pelmar.TavrelGUID = t; });
  AddLabel(form, "admin:");
  AddFieldWithDefault(form, "  username", v->Admin.Username, ctx.PhOf("vantor.admin.username"),
                      [v](const std::string& t) { v->Admin.Username = t; });
}

// Only the shared container fields appear. Pelmar has no product-specific container values.
void pelmarHandler::BuildContainerForm(FormContext& ctx, Form& form) const {
  form.Clear(true);
  ctx.AddImageName(form);
  ctx.AddSSHFields(form);
  ctx.AddSSHHostKeyCheck(form);
  ctx.AddLoggingFields(form);
  ctx.AddGlobalBaseDir(form);
}

// Vantor values move one by one from FormData into the record's own field names, such as
// Pelmar.APIPort to ApiPort.
Result<std::string> pelmarHandler::GenerateManifest(FormData data, const std::string& outputPath,
                                                    const GenerateOptions& options) const {
  manifest::pelmar::Manifest m;
  m.Version = constants::ProgramVersion;
  m.ShowComments = data.ShowComments;
  const VantorFormData& v = data.Vantor;
  m.Vantor.URL = v.URL;
  m.Vantor.ApiPort = v.Pelmar.APIPort;
  m.Vantor.TavrelGUID = v.Pelmar.TavrelGUID;
  m.Vantor.Admin.Username = v.Admin.Username;
  family::ContainerToRecord(data, m.PelmarContainer);
  m.CaCertFiles = data.CaCertFiles;
  m.Permissions = family::PermissionsToRecord(data.Permissions);
  return RenderManifestToFile(manifest::pelmar::PelmarTemplateView(m), TemplateStr(), outputPath,
                              DefaultManifestFilename(), options.UpgradeFromVersion);
}

// The brace order must match PelmarVantorExtras, which is TavrelGUID then APIPort. Swapping them
// would silently exchange the two values.
Result<FormData> pelmarHandler::LoadManifest(const std::string& bytes) const {
  Result<manifest::pelmar::Manifest> m =
      family::DecodeForEditor<manifest::pelmar::Manifest>(bytes, "failed to parse Pelmar manifest: %w");
  if (!m.ok()) return m.error();
  FormData d;
  const manifest::pelmar::Vantor& v = m->Vantor;
  d.Vantor.URL = v.URL;
  d.Vantor.Pelmar = {v.TavrelGUID, v.ApiPort};
  d.Vantor.Admin.Username = v.Admin.Username;
  family::ContainerFromRecord(m->PelmarContainer, d);
  d.CaCertFiles = m->CaCertFiles;
  d.Permissions = LoadPermissions(bytes);
  return d;
}

// Each empty Vantor value and an empty image name add their own warning, so one dry run can report
// all of them.
std::vector<std::string> pelmarHandler::ValidateManifest(const std::string& path) const {
  manifest::pelmar::Manifest m;
  std::vector<std::string> w;
  if (!family::ReadForValidation(path, m, w)) return w;
  const manifest::pelmar::Vantor& v = m.Vantor;
  if (v.URL.empty()) w.push_back("vantor.url is empty");
  if (v.ApiPort.empty()) w.push_back("vantor.api_port is empty");
  if (v.TavrelGUID.empty()) w.push_back("vantor.tavrel_guid is empty");
  if (v.Admin.Username.empty()) w.push_back("vantor.admin.username is empty");
  if (m.PelmarContainer.ImageName.empty()) w.push_back("pelmar.image_name is empty");
  family::CheckSharedLogin(m.PelmarContainer, w);
  family::CheckHosts(m.PelmarContainer, ContainerKey(), w);
  return w;
}

// Unlike Orvalt, the deploy check receives the parsed Vantor info as well.
Error pelmarHandler::CheckAsCommands(const std::string& path) const {
  Result<manifest::pelmar::Manifest> parsed = manifest::pelmar::Parse(path);
  if (!parsed.ok()) return parsed.error();
  return manifest::CheckDeployValues(*parsed, parsed->GetVantorInfo());
}

}  // namespace quarn::gui

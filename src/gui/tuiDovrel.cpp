/*
 * Maps between the editor's FormData and the Dovrel manifest record in both directions and checks
 * written files. GenerateManifest copies form values into a Manifest and renders it with the
 * Dovrel template. LoadManifest decodes bytes leniently and copies them back. ValidateManifest
 * rereads a written file and lists warnings, and CheckAsCommands parses strictly and runs the
 * deploy-value check. Container, host and permission copying goes through the shared family
 * templates.
 */
#include "gui/tuiDovrel.h"

#include "constants/constants.h"
#include "gui/tuiUtils.h"
#include "manifest/deployValues.h"
#include "manifest/dovrel/manifest.h"
#include "manifest/dovrel/parse.h"

namespace quarn::gui {

std::string dovrelHandler::TemplateStr() const {
  return manifest::dovrel::DovrelManifestTemplate();
}

void dovrelHandler::BuildVantorForm(FormContext& ctx, Form& form) const {
  // Each change callback captures this pointer and writes straight into ctx.FormData's Vantor
  // data, so that object must outlive the form.
  VantorFormData* v = &ctx.FormData->Vantor;
  form.Clear(true);
  AddFieldWithDefault(form, "url", v->URL, ctx.PhOf("vantor.url"), [v](const std::string& t) { v->URL = t; });
  AddFieldWithDefault(form, "dovrel_endpoint_address", v->Dovrel.DovrelEndpointAddress,
                      ctx.PhOf("vantor.dovrel_endpoint_address"),
                      [v](const std::string& t) { v->Dovrel.DovrelEndpointAddress = t; });
  AddFieldWithDefault(form, "api_port", v->Dovrel.APIPort, ctx.PhOf("vantor.api_port"),
                      [v](const std::string& t) { v->Dovrel.APIPort = t; });
  AddFieldWithDefault(form, "api_uuid", v->Dovrel.APIUUID, ctx.PhOf("vantor.api_uuid"),
                      [v](const std::string& t) { v->Dovrel.APIUUID = t; });
  // The label plus the indented username mirror the nested vantor.admin key; the placeholder paths
  // match the dotted paths ExtractComments produces.
  AddLabel(form, "admin:");
  AddFieldWithDefault(form, "  username", v->Admin.Username, ctx.PhOf("vantor.admin.username"),
                      [v](const std::string& t) { v->Admin.Username = t; });
}

void dovrelHandler::BuildContainerForm(FormContext& ctx, Form& form) const {
  form.Clear(true);
  ctx.AddImageName(form);
  ctx.AddSSHFields(form);
  ctx.AddSSHHostKeyCheck(form);
  ctx.AddGlobalBaseDir(form);
  ctx.AddLoggingFields(form);
}

Result<std::string> dovrelHandler::GenerateManifest(FormData data, const std::string& outputPath,
                                                    const GenerateOptions& options) const {
  manifest::dovrel::Manifest m;
  // The version is stamped from the running program, not taken from the form.
  m.Version = constants::ProgramVersion;
  m.ShowComments = data.ShowComments;
  const VantorFormData& v = data.Vantor;
  m.Vantor.URL = v.URL;
  m.Vantor.DovrelEndpointAddress = v.Dovrel.DovrelEndpointAddress;
  m.Vantor.ApiPort = v.Dovrel.APIPort;
  m.Vantor.ApiUUID = v.Dovrel.APIUUID;
  m.Vantor.Admin.Username = v.Admin.Username;
  family::ContainerToRecord(data, m.DovrelContainer);
  m.CaCertFiles = data.CaCertFiles;
  m.Permissions = family::PermissionsToRecord(data.Permissions);
  return RenderManifestToFile(manifest::dovrel::DovrelTemplateView(m), TemplateStr(), outputPath,
                              DefaultManifestFilename(), options.UpgradeFromVersion);
}

Result<FormData> dovrelHandler::LoadManifest(const std::string& bytes) const {
  Result<manifest::dovrel::Manifest> m =
      family::DecodeForEditor<manifest::dovrel::Manifest>(bytes, "failed to parse Dovrel manifest: %w");
  if (!m.ok()) return m.error();
  FormData d;
  const manifest::dovrel::Vantor& v = m->Vantor;
  d.Vantor.URL = v.URL;
  // Brace initialisation fills the Dovrel fields in declaration order: endpoint address, API port,
  // UUID.
  d.Vantor.Dovrel = {v.DovrelEndpointAddress, v.ApiPort, v.ApiUUID};
  d.Vantor.Admin.Username = v.Admin.Username;
  family::ContainerFromRecord(m->DovrelContainer, d);
  d.CaCertFiles = m->CaCertFiles;
  // Permissions are read again from the raw bytes rather than taken from the decoded record.
  d.Permissions = LoadPermissions(bytes);
  return d;
}

std::vector<std::string> dovrelHandler::ValidateManifest(const std::string& path) const {
  manifest::dovrel::Manifest m;
  std::vector<std::string> w;
  // On a read or parse failure, only the one failure warning is returned.
  if (!family::ReadForValidation(path, m, w)) return w;
  const manifest::dovrel::Vantor& v = m.Vantor;
  // Warnings accumulate and name the manifest keys; an empty vector means the file passed.
  if (v.URL.empty()) w.push_back("vantor.url is empty");
  if (v.DovrelEndpointAddress.empty()) w.push_back("vantor.dovrel_endpoint_address is empty");
  if (v.ApiPort.empty()) w.push_back("vantor.api_port is empty");
  if (v.ApiUUID.empty()) w.push_back("vantor.api_uuid is empty");
  if (v.Admin.Username.empty()) w.push_back("vantor.admin.username is empty");
  if (m.DovrelContainer.ImageName.empty()) w.push_back("dovrel.image_name is empty");
  family::CheckSharedLogin(m.DovrelContainer, w);
  family::CheckHosts(m.DovrelContainer, ContainerKey(), w);
  return w;
}

Error dovrelHandler::CheckAsCommands(const std::string& path) const {
  // Unlike ValidateManifest, this uses the strict parser and returns its error.
  Result<manifest::dovrel::Manifest> parsed = manifest::dovrel::Parse(path);
  if (!parsed.ok()) return parsed.error();
  return manifest::CheckDeployValues(*parsed, parsed->GetVantorInfo());
}

}  // namespace quarn::gui

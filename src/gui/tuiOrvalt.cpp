/*
 * Connects the Orvalt policy-engine manifest to the editor. The container form adds a Java heap
 * pair to the shared container fields. GenerateManifest copies FormData into a manifest record and
 * renders it through the Orvalt template, and LoadManifest maps a decoded file back into a new
 * FormData. ValidateManifest (the dry run's warnings) and CheckAsCommands (the commands' own parse
 * and deploy checks) then read a written file back. The engine value that no form shows goes from
 * Hidden into the record, so a loaded engine survives a save.
 */
#include "gui/tuiOrvalt.h"

#include "constants/constants.h"
#include "gui/tuiUtils.h"
#include "manifest/deployValues.h"
#include "manifest/orvalt/manifest.h"
#include "manifest/orvalt/parse.h"

namespace quarn::gui {

std::string orvaltHandler::TemplateStr() const {
  return manifest::orvalt::OrvaltManifestTemplate();
}

void orvaltHandler::SetDefaults(FormData& data) const {
  data.Container.Orvalt.JavaHeapXms = "256m";
  data.Container.Orvalt.JavaHeapXmx = "2g";
}

// Shared fields come first, then the heap pair. Each heap callback writes straight into the
// session's record through `o`.
void orvaltHandler::BuildContainerForm(FormContext& ctx, Form& form) const {
  OrvaltContainerExtras* o = &ctx.FormData->Container.Orvalt;
  form.Clear(true);
  ctx.AddImageName(form);
  ctx.AddSSHFields(form);
  ctx.AddSSHHostKeyCheck(form);
  ctx.AddGlobalBaseDir(form);
  ctx.AddLoggingFields(form);
  AddLabel(form, "java_heap_size:");
  AddFieldWithDefault(form, "  xms", o->JavaHeapXms, ctx.Cph("java_heap_size.xms"),
                      [o](const std::string& t) { o->JavaHeapXms = t; });
  AddFieldWithDefault(form, "  xmx", o->JavaHeapXmx, ctx.Cph("java_heap_size.xmx"),
                      [o](const std::string& t) { o->JavaHeapXmx = t; });
}

void orvaltHandler::BuildHostExtras(FormContext& ctx, Form& form, std::vector<hostSlot>& slots,
                                    int index) const {
  AddSlotField(form, "  api_port", slots, index, &hostSlot::apiPort, ctx.Cph("hosts.api_port"));
}

// The version written is always the program's, whatever version was loaded. Hosts and the shared
// container values go through ContainerToRecord.
Result<std::string> orvaltHandler::GenerateManifest(FormData data, const std::string& outputPath,
                                                    const GenerateOptions& options) const {
  manifest::orvalt::Manifest m;
  m.Version = constants::ProgramVersion;
  m.ShowComments = data.ShowComments;
  m.Engine = data.Hidden.Engine;
  family::ContainerToRecord(data, m.OrvaltContainer);
  m.OrvaltContainer.JavaHeap = {data.Container.Orvalt.JavaHeapXms, data.Container.Orvalt.JavaHeapXmx};
  m.CaCertFiles = data.CaCertFiles;
  m.Permissions = family::PermissionsToRecord(data.Permissions);
  return RenderManifestToFile(manifest::orvalt::OrvaltTemplateView(m), TemplateStr(), outputPath,
                              DefaultManifestFilename(), options.UpgradeFromVersion);
}

// A decode failure is returned with the Orvalt prefix, and no FormData is built. Permissions are
// read again from the raw bytes, so unreadable permissions come back all off rather than failing
// the load.
Result<FormData> orvaltHandler::LoadManifest(const std::string& bytes) const {
  Result<manifest::orvalt::Manifest> m =
      family::DecodeForEditor<manifest::orvalt::Manifest>(bytes, "failed to parse Orvalt manifest: %w");
  if (!m.ok()) return m.error();
  FormData d;
  d.Hidden.Engine = m->Engine;
  family::ContainerFromRecord(m->OrvaltContainer, d);
  d.Container.Orvalt = {m->OrvaltContainer.JavaHeap.Xms, m->OrvaltContainer.JavaHeap.Xmx};
  d.CaCertFiles = m->CaCertFiles;
  d.Permissions = LoadPermissions(bytes);
  return d;
}

// When the file can't be read, only the warnings from ReadForValidation are returned. Otherwise
// the image name, shared login and host checks each append theirs.
std::vector<std::string> orvaltHandler::ValidateManifest(const std::string& path) const {
  manifest::orvalt::Manifest m;
  std::vector<std::string> w;
  if (!family::ReadForValidation(path, m, w)) return w;
  if (m.OrvaltContainer.ImageName.empty()) w.push_back("orvalt_policy_engine.image_name is empty");
  family::CheckSharedLogin(m.OrvaltContainer, w);
  family::CheckHosts(m.OrvaltContainer, ContainerKey(), w);
  return w;
}

// Returns Parse's error first, and only then the deploy check's. Orvalt passes no Vantor info.
Error orvaltHandler::CheckAsCommands(const std::string& path) const {
  Result<manifest::orvalt::Manifest> parsed = manifest::orvalt::Parse(path);
  if (!parsed.ok()) return parsed.error();
  return manifest::CheckDeployValues(*parsed);
}

}  // namespace quarn::gui

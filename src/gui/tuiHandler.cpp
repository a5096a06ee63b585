/*
 * Holds the handlers' shared form helpers. SerializeFormData turns the whole FormData into a
 * compact JSON snapshot. FormContext methods add fields whose callbacks write straight into the
 * FormData it points to, and the slot helpers bind host fields by vector and index.
 * LoadPermissions reads only the permissions block of a manifest through a small record registered
 * with the manifest decoder. Placeholders come from the Ph map, keyed by dotted manifest paths,
 * with container keys prefixed by ContainerKey.
 */
#include "gui/tuiHandler.h"

#include <nlohmann/json.hpp>

#include "manifest/schema.h"
#include "manifest/yamlDecode.h"

namespace quarn::gui {
namespace {

// Only the permissions of a manifest, read leniently.
struct PermissionsDocument {
  // The only member registered for this record, under the YAML key "permissions".
  lib::Permissions Permissions;
};

}  // namespace
}  // namespace quarn::gui

namespace quarn::manifest {
// Registers PermissionsDocument with the manifest decoder, mapping "permissions" onto its
// Permissions member. The function-local static is built once, on first call.
template <>
const RecordInfo& RecordOf<gui::PermissionsDocument>() {
  static const RecordInfo info =
      RecordBuilder<gui::PermissionsDocument>("PermissionsDocument")
          .Record("Permissions", "permissions", &gui::PermissionsDocument::Permissions)
          .Build();
  return info;
}
}  // namespace quarn::manifest

namespace quarn::gui {
namespace {

using Json = nlohmann::ordered_json;

// Key names mirror the C++ members, and every host carries the same keys, empty or not.
Json HostJson(const HostFormData& h) {
  return Json{{"Address", h.Address},
              {"ServerRole", h.ServerRole},
              {"SubnetRange", h.SubnetRange},
              {"Label", h.Label},
              {"HostBaseDir", h.HostBaseDir},
              {"HostInfo",
               {{"SSHUser", h.HostInfo.SSHUser},
                {"SSHKeyPath", h.HostInfo.SSHKeyPath},
                {"SSHPassword", h.HostInfo.SSHPassword},
                {"SSHPort", h.HostInfo.SSHPort}}},
              {"APIPort", h.APIPort}};
}

Json PermissionJson(const PermissionItemFormData& p) {
  return Json{{"NoSudo", p.NoSudo}};
}

}  // namespace

// Writes every section, including those of other container families, so the snapshot covers the
// whole form whatever family is active. ordered_json keeps keys in insertion order, so equal form
// data gives equal strings.
std::string SerializeFormData(const FormData& d) {
  const VantorFormData& v = d.Vantor;
  const ContainerFormData& c = d.Container;
  Json hosts = Json::array();
  for (const HostFormData& h : c.Hosts) hosts.push_back(HostJson(h));
  Json entries = Json::array();
  for (const HostEntryFormData& e : c.HostEntries) {
    entries.push_back(Json{{"HostName", e.HostName}, {"IPAddress", e.IPAddress}});
  }
  Json j = {
      {"ContainerType", d.ContainerType},
      {"Version", d.Version},
      {"AuthMethod", d.AuthMethod},
      {"SSHGlobalCreds", d.SSHGlobalCreds},
      {"OutboundProxyEnabled", d.OutboundProxyEnabled},
      {"OptParamEnabled", d.OptParamEnabled},
      {"L3VpnEnabled", d.L3VpnEnabled},
      {"LabelEnabled", d.LabelEnabled},
      {"ShowComments", d.ShowComments},
      {"EnableNonSudoOperations", d.EnableNonSudoOperations},
      {"UniqueIPEnabled", d.UniqueIPEnabled},
      {"GlobalBaseDirForHosts", d.GlobalBaseDirForHosts},
      {"HostInfoWithSharedCreds", d.HostInfoWithSharedCreds},
      {"Vantor",
       {{"URL", v.URL},
        {"Admin",
         {{"OAuth",
           {{"ClientID", v.Admin.OAuth.ClientID},
            {"ClientSecret", v.Admin.OAuth.ClientSecret},
            {"TokenServiceURL", v.Admin.OAuth.TokenServiceURL}}},
          {"BasicAuth", {{"Username", v.Admin.BasicAuth.Username}}},
          {"Username", v.Admin.Username}}},
        {"Ferrow",
         {{"GroupID", v.Ferrow.GroupID},
          {"FerrowConfigID", v.Ferrow.FerrowConfigID},
          {"OutboundProxy",
           {{"ProxyHost", v.Ferrow.OutboundProxy.ProxyHost},
            {"ProxyPort", v.Ferrow.OutboundProxy.ProxyPort},
            {"ProxyUser", v.Ferrow.OutboundProxy.ProxyUser}}}}},
        {"Dovrel",
         {{"DovrelEndpointAddress", v.Dovrel.DovrelEndpointAddress},
          {"APIPort", v.Dovrel.APIPort},
          {"APIUUID", v.Dovrel.APIUUID}}},
        {"Pelmar", {{"TavrelGUID", v.Pelmar.TavrelGUID}, {"APIPort", v.Pelmar.APIPort}}},
        {"Sarnex",
         {{"APIHost", v.Sarnex.APIHost},
          {"APIToken", v.Sarnex.APIToken},
          {"FerrowConfigID", v.Sarnex.FerrowConfigID},
          {"GroupID", v.Sarnex.GroupID},
          {"PfxFile", v.Sarnex.PfxFile}}}}},
      {"Container",
       {{"ImageName", c.ImageName},
        {"SSHCreds",
         {{"SSHUser", c.SSHCreds.SSHUser},
          {"SSHKeyPath", c.SSHCreds.SSHKeyPath},
          {"SSHPort", c.SSHCreds.SSHPort}}},
        {"SSHHostKeyCheck", c.SSHHostKeyCheck},
        {"ContainerLogging",
         {{"MaxSize", c.ContainerLogging.MaxSize}, {"MaxNumFiles", c.ContainerLogging.MaxNumFiles}}},
        {"Hosts", hosts},
        {"GlobalBaseDir", c.GlobalBaseDir},
        {"HostEntries", entries},
        {"Ferrow",
         {{"PerfTune", c.Ferrow.PerfTune},
          {"EnableL3VPN", c.Ferrow.EnableL3VPN},
          {"OptParam", c.Ferrow.OptParam}}},
        {"Orvalt", {{"JavaHeapXms", c.Orvalt.JavaHeapXms}, {"JavaHeapXmx", c.Orvalt.JavaHeapXmx}}},
        {"Sarnex",
         {{"LogLevel", c.Sarnex.LogLevel},
          {"RefreshInterval", c.Sarnex.RefreshInterval},
          {"Port", c.Sarnex.Port},
          {"PacFile", c.Sarnex.PacFile},
          {"CaptureProxyAuth", c.Sarnex.CaptureProxyAuth},
          {"PacServiceMonitorAddress", c.Sarnex.PacServiceMonitorAddress},
          {"PacServiceMonitorPort", c.Sarnex.PacServiceMonitorPort}}}}},
      {"CaCertFiles", d.CaCertFiles},
      {"Permissions",
       {{"Docker", PermissionJson(d.Permissions.Docker)},
        {"FileOperations", PermissionJson(d.Permissions.FileOperations)},
        {"System", PermissionJson(d.Permissions.System)},
        {"Network", PermissionJson(d.Permissions.Network)}}},
      {"Hidden", {{"Engine", d.Hidden.Engine}, {"OptParam", d.Hidden.OptParam}}},
  };
  // Invalid UTF-8 typed into a field must not make the snapshot fail.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- FormContext -------------------------------------------------------------------

std::string FormContext::PhOf(const std::string& key) const {
  // A missing key gives an empty placeholder rather than an error.
  auto it = Ph.find(key);
  return it == Ph.end() ? "" : it->second;
}

std::string FormContext::Cph(const std::string& key) const {
  // For example, with ContainerKey "ferrow_server", key "image_name" looks up
  // "ferrow_server.image_name".
  return PhOf(ContainerKey + "." + key);
}

void FormContext::AddImageName(Form& form) {
  // The callback captures the FormData pointer, which must outlive the form; the same holds for
  // each helper below.
  gui::FormData* d = FormData;
  AddFieldWithDefault(form, "image_name", d->Container.ImageName, Cph("image_name"),
                      [d](const std::string& t) { d->Container.ImageName = t; });
}

void FormContext::AddSSHFields(Form& form) {
  gui::FormData* d = FormData;
  AddLabel(form, "ssh_login_credentials:");
  AddFieldWithDefault(form, "  ssh_user", d->Container.SSHCreds.SSHUser,
                      Cph("ssh_login_credentials.ssh_user"),
                      [d](const std::string& t) { d->Container.SSHCreds.SSHUser = t; });
  AddFieldWithDefault(form, "  ssh_key_path", d->Container.SSHCreds.SSHKeyPath,
                      Cph("ssh_login_credentials.ssh_key_path"),
                      [d](const std::string& t) { d->Container.SSHCreds.SSHKeyPath = t; });
  AddFieldWithDefault(form, "  ssh_port", d->Container.SSHCreds.SSHPort,
                      Cph("ssh_login_credentials.ssh_port"),
                      [d](const std::string& t) { d->Container.SSHCreds.SSHPort = t; });
}

void FormContext::AddSSHHostKeyCheck(Form& form) {
  gui::FormData* d = FormData;
  // Here option 0 means "1", the reverse of the switch drop-downs. Only "0" selects Disabled; any
  // other value, including empty, is rewritten to "1" so the stored value matches the shown
  // selection.
  int initial = 0;
  if (d->Container.SSHHostKeyCheck == "0") {
    initial = 1;
  } else {
    d->Container.SSHHostKeyCheck = "1";
  }
  form.AddDropDown(
      "ssh_host_key_check:", {"1 - Enabled (Recommended)", "0 - Disabled"}, initial,
      [d](const std::string&, int index) { d->Container.SSHHostKeyCheck = index == 0 ? "1" : "0"; });
  StyleLastDropDown(form);
}

void FormContext::AddLoggingFields(Form& form) {
  gui::FormData* d = FormData;
  AddLabel(form, "container_logging:");
  AddFieldWithDefault(form, "  max_size", d->Container.ContainerLogging.MaxSize,
                      Cph("container_logging.max_size"),
                      [d](const std::string& t) { d->Container.ContainerLogging.MaxSize = t; });
  AddFieldWithDefault(form, "  max_num_files", d->Container.ContainerLogging.MaxNumFiles,
                      Cph("container_logging.max_num_files"),
                      [d](const std::string& t) { d->Container.ContainerLogging.MaxNumFiles = t; });
}

void FormContext::AddGlobalBaseDir(Form& form) {
  gui::FormData* d = FormData;
  // An empty base dir shows "$HOME", and typing "$HOME" back stores empty, so the default
  // round-trips as an empty string.
  const std::string shown = d->Container.GlobalBaseDir.empty() ? "$HOME" : d->Container.GlobalBaseDir;
  AddFieldWithDefault(form, "global_base_dir", shown, Cph("global_base_dir"),
                      [d](const std::string& t) { d->Container.GlobalBaseDir = t == "$HOME" ? "" : t; });
}

hostSlot* SlotAt(std::vector<hostSlot>* slots, int index) {
  // Negative or past-the-end indexes give nullptr, which callers treat as no slot.
  if (index < 0 || index >= static_cast<int>(slots->size())) return nullptr;
  return &(*slots)[static_cast<size_t>(index)];
}

InputField& AddSlotField(Form& form, const std::string& label, std::vector<hostSlot>& slots, int index,
                         std::string hostSlot::*member, const std::string& placeholder) {
  std::vector<hostSlot>* list = &slots;
  const hostSlot* slot = SlotAt(list, index);
  // A missing slot shows an empty field. The callback repeats the lookup on each change, so an
  // edit after the vector shrinks past index does nothing.
  return AddFieldWithDefault(form, label, slot ? slot->*member : "", placeholder,
                             [list, index, member](const std::string& t) {
                               if (hostSlot* s = SlotAt(list, index)) s->*member = t;
                             });
}

// ---- Permissions ------------------------------------------------------------------

PermissionsFormData LoadPermissions(const std::string& bytes) {
  PermissionsDocument doc;
  PermissionsFormData out;
  // When DecodeLenient returns a truthy value, out keeps its default flags; otherwise only the
  // four NoSudo flags are copied.
  if (manifest::DecodeLenient(bytes, doc)) return out;
  out.Docker.NoSudo = doc.Permissions.Docker.NoSudo;
  out.FileOperations.NoSudo = doc.Permissions.FileOperations.NoSudo;
  out.System.NoSudo = doc.Permissions.System.NoSudo;
  out.Network.NoSudo = doc.Permissions.Network.NoSudo;
  return out;
}

}  // namespace quarn::gui

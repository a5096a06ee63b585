/*
 * Binds the Dovrel manifest records to their YAML keys and validation tags through RecordOf
 * specializations, each table built once in a function-local static on first use. It also turns a
 * parsed Manifest into library records (container hosts, Vantor data, host entries, CA file list)
 * using the shared family helpers. The package switches are one static family::Switches that Parse
 * turns on and the accessors read. The template side builds a TemplateData view from the family
 * helpers plus the Dovrel fields, each wrapped by YamlValue, and renders it with the embedded
 * dovrel_manifest.yml text.
 */
#include "manifest/dovrel/manifest.h"

#include "common/strings.h"

namespace quarn::manifest {

template <>
const RecordInfo& RecordOf<dovrel::DovrelHost>() {
  using H = dovrel::DovrelHost;
  // Each entry pairs a field name, its YAML key, the member and its tags; IsLocalHost has an empty
  // key, so it takes no value from the file.
  static const RecordInfo info = RecordBuilder<H>("DovrelHost")
                                     .Text("Address", "address", &H::Address, "required,ip|hostname")
                                     .Record("HostInfo", "host_info", &H::HostInfo)
                                     .Bool("IsLocalHost", "", &H::IsLocalHost)
                                     .Text("HostWorkingDir", "host_base_dir", &H::HostWorkingDir)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<dovrel::DovrelContainerInfo>() {
  using C = dovrel::DovrelContainerInfo;
  // "dive" applies the element rules to every list item; "omitempty,oneof=0 1" lets
  // ssh_host_key_check be empty, and otherwise only "0" or "1" passes.
  static const RecordInfo info =
      RecordBuilder<C>("DovrelContainerInfo")
          .Text("ImageName", "image_name", &C::ImageName, "required")
          .List("Hosts", "hosts", &C::Hosts, "required,dive")
          .Record("SshCreds", "ssh_login_credentials", &C::SshCreds)
          .List("HostEntryList", "host_entries", &C::HostEntryList, "dive")
          .Text("OptParam", "opt_param", &C::OptParam)
          .Text("SshHostKeyCheck", "ssh_host_key_check", &C::SshHostKeyCheck, "omitempty,oneof=0 1")
          .Text("GlobalHostWorkingDir", "global_base_dir", &C::GlobalHostWorkingDir)
          .Record("ContainerLogging", "container_logging", &C::ContainerLogging)
          .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<dovrel::Vantor>() {
  using V = dovrel::Vantor;
  // api_port is only "required" here; Parse checks that it is a valid port.
  static const RecordInfo info =
      RecordBuilder<V>("Vantor")
          .Text("URL", "url", &V::URL, "required,url")
          .Text("DovrelEndpointAddress", "dovrel_endpoint_address", &V::DovrelEndpointAddress, "required,url")
          .Text("ApiPort", "api_port", &V::ApiPort, "required")
          .Text("ApiUUID", "api_uuid", &V::ApiUUID, "required")
          .Record("Admin", "admin", &V::Admin)
          .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<dovrel::Manifest>() {
  using M = dovrel::Manifest;
  // vantor and dovrel are required sections; ShowComments has an empty key like IsLocalHost.
  static const RecordInfo info = RecordBuilder<M>("Manifest")
                                     .Text("Version", "version", &M::Version, "required")
                                     .Record("DovrelContainer", "dovrel", &M::DovrelContainer, "required")
                                     .Record("Permissions", "permissions", &M::Permissions)
                                     .Record("Vantor", "vantor", &M::Vantor, "required")
                                     .Bool("ShowComments", "", &M::ShowComments)
                                     .Text("CaCertFiles", "ca_cert_files", &M::CaCertFiles)
                                     .Build();
  return info;
}

namespace dovrel {

family::Switches& PackageSwitches() {
  // A single object shared by GlobalDirGiven, CredsGiven and ResetSwitchesForTest; nothing but the
  // test reset turns a switch off.
  static family::Switches switches;
  return switches;
}
bool GlobalDirGiven() {
  return PackageSwitches().GlobalDirGiven();
}
bool CredsGiven() {
  return PackageSwitches().CredsGiven();
}
void ResetSwitchesForTest() {
  PackageSwitches().ResetForTest();
}

std::vector<lib::ContainerHost> Manifest::GetDovrelContainerHosts(const std::string& sshUser,
                                                                  const std::string& sshKeyPath) const {
  const DovrelContainerInfo& c = DovrelContainer;
  // The shared settings come from ssh_login_credentials, ssh_host_key_check, global_base_dir and
  // permissions; ToContainerHost lets per-host values win over them.
  family::SharedHostSettings shared{
      sshUser, sshKeyPath, c.SshCreds.SshPort, c.SshHostKeyCheck, c.GlobalHostWorkingDir, Permissions};
  std::vector<lib::ContainerHost> hosts = family::ToContainerHosts(c.Hosts, shared);
  // Every host gets the same api_port, overwriting whatever the conversion set.
  for (lib::ContainerHost& h : hosts) h.ApiPort = Vantor.ApiPort;
  return hosts;
}

lib::Vantor Manifest::GetVantorInfo() const {
  // Password and the other library fields stay empty, so a deploy must fill in the password
  // itself.
  lib::Vantor v;
  v.Url = Vantor.URL;
  v.DovrelEndpointAddress = Vantor.DovrelEndpointAddress;
  v.ApiPort = Vantor.ApiPort;
  v.ApiUUID = Vantor.ApiUUID;
  v.Username = Vantor.Admin.Username;
  return v;
}

std::vector<lib::HostEntry> Manifest::GetHostEntryList() const {
  std::vector<lib::HostEntry> entries;
  // An absent host_entries list gives an empty vector, the same as an empty list.
  if (DovrelContainer.HostEntryList) {
    for (const HostEntry& e : *DovrelContainer.HostEntryList) entries.push_back({e.Hostname, e.IpAddress});
  }
  return entries;
}

std::vector<std::string> Manifest::ProcessCaCertFiles() const {
  return ProcessCommaSeparatedValues(CaCertFiles);
}

void Manifest::PrintHosts() const {
  std::vector<std::string> addresses;
  // With no hosts list nothing is printed.
  if (DovrelContainer.Hosts) {
    for (const DovrelHost& h : *DovrelContainer.Hosts) addresses.push_back(h.Address);
  }
  family::PrintHostAddresses(addresses);
}

const std::string& DovrelManifestTemplate() {
  // Loaded on first use and kept; an empty text is reported later by RenderManifestTemplate as a
  // template that is not embedded.
  static const std::string text = EmbeddedTemplate("dovrel_manifest.yml");
  return text;
}

TemplateData DovrelTemplateView(const Manifest& m) {
  TemplateData v;
  // Sets the shared keys first: program version, show_comments and the four no_sudo flags.
  family::SetCommonView(v, m.ShowComments, m.Permissions);
  const DovrelContainerInfo& c = m.DovrelContainer;
  family::SetContainerView(v, c);
  v.set("hosts", family::HostListView(c.Hosts));
  // False both when host_entries is absent and when it is an empty list, so the template can omit
  // the section in either case.
  v.set("has_host_entries", c.HostEntryList && !c.HostEntryList->empty());
  v.set("host_entries", family::HostEntryListView(c.HostEntryList));
  // YamlValue keeps each value valid in the YAML text the template writes.
  v.set("url", YamlValue(m.Vantor.URL));
  v.set("dovrel_endpoint_address", YamlValue(m.Vantor.DovrelEndpointAddress));
  v.set("api_port", YamlValue(m.Vantor.ApiPort));
  v.set("api_uuid", YamlValue(m.Vantor.ApiUUID));
  v.set("username", YamlValue(m.Vantor.Admin.Username));
  v.set("ca_cert_files", YamlValue(m.CaCertFiles));
  return v;
}

Result<std::string> RenderDovrelManifest(const Manifest& m) {
  // The error texts come from RenderManifestTemplate, which tells a parse failure apart from an
  // execution failure.
  return family::RenderManifestTemplate(DovrelManifestTemplate(), DovrelTemplateView(m));
}

}  // namespace dovrel
}  // namespace quarn::manifest

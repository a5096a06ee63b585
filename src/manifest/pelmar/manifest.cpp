/*
 * Builds the field tables that tie each Pelmar record's members to their YAML keys and validation
 * tags, for both the current layout and the older V1 layout read only by the upgrade, and
 * implements the manifest's accessors and template rendering. Each RecordOf specialisation builds
 * its table once in a function-local static and returns a reference to it. GlobalDirGiven,
 * CredsGiven and ResetSwitchesForTest all work on the one static Switches object from
 * PackageSwitches. Rendering fills TemplateData through PelmarTemplateView, and
 * RenderPelmarManifest feeds that to the embedded template text.
 */
#include "manifest/pelmar/manifest.h"

#include "common/strings.h"

namespace quarn::manifest {

template <>
const RecordInfo& RecordOf<pelmar::PelmarHost>() {
  using H = pelmar::PelmarHost;
  // IsLocalHost is given an empty key, which matches the header's note that it has no key and is
  // set by Parse.
  static const RecordInfo info = RecordBuilder<H>("PelmarHost")
                                     .Text("Address", "address", &H::Address, "required,ip|hostname")
                                     .Record("HostInfo", "host_info", &H::HostInfo)
                                     .Bool("IsLocalHost", "", &H::IsLocalHost)
                                     .Text("HostWorkingDir", "host_base_dir", &H::HostWorkingDir)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<pelmar::PelmarContainerInfo>() {
  using C = pelmar::PelmarContainerInfo;
  // Under "required,dive" the hosts list must be present and each entry is checked against the
  // PelmarHost table. Under "omitempty,oneof=0 1" ssh_host_key_check may be empty, and otherwise
  // must be exactly "0" or "1".
  static const RecordInfo info =
      RecordBuilder<C>("PelmarContainerInfo")
          .Text("ImageName", "image_name", &C::ImageName, "required")
          .List("Hosts", "hosts", &C::Hosts, "required,dive")
          .Record("SshCreds", "ssh_login_credentials", &C::SshCreds)
          .Text("OptParam", "opt_param", &C::OptParam)
          .Text("SshHostKeyCheck", "ssh_host_key_check", &C::SshHostKeyCheck, "omitempty,oneof=0 1")
          .Text("GlobalHostWorkingDir", "global_base_dir", &C::GlobalHostWorkingDir)
          .Record("ContainerLogging", "container_logging", &C::ContainerLogging)
          .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<pelmar::Vantor>() {
  using V = pelmar::Vantor;
  // api_port only carries "required" here. Parse checks that it is a valid port through
  // lib::ValidatePort.
  static const RecordInfo info = RecordBuilder<V>("Vantor")
                                     .Text("URL", "url", &V::URL, "required,url")
                                     .Text("ApiPort", "api_port", &V::ApiPort, "required")
                                     .Text("TavrelGUID", "tavrel_guid", &V::TavrelGUID, "required")
                                     .Record("Admin", "admin", &V::Admin)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<pelmar::Manifest>() {
  using M = pelmar::Manifest;
  // ShowComments has no key, like IsLocalHost. The header ties it to the template's comment blocks
  // rather than to the file.
  static const RecordInfo info = RecordBuilder<M>("Manifest")
                                     .Text("Version", "version", &M::Version, "required")
                                     .Record("Permissions", "permissions", &M::Permissions)
                                     .Record("PelmarContainer", "pelmar", &M::PelmarContainer, "required")
                                     .Record("Vantor", "vantor", &M::Vantor, "required")
                                     .Bool("ShowComments", "", &M::ShowComments)
                                     .Text("CaCertFiles", "ca_cert_files", &M::CaCertFiles)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<pelmar::PelmarHostV1>() {
  using H = pelmar::PelmarHostV1;
  // The V1 host table has no host_base_dir, so ConvertFromV1 leaves HostWorkingDir empty.
  static const RecordInfo info = RecordBuilder<H>("PelmarHostV1")
                                     .Text("Address", "address", &H::Address, "required,ip|hostname")
                                     .Record("HostInfo", "host_info", &H::HostInfo)
                                     .Bool("IsLocalHost", "", &H::IsLocalHost)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<pelmar::PelmarContainerInfoV1>() {
  using C = pelmar::PelmarContainerInfoV1;
  // The V1 container has no opt_param, global_base_dir or container_logging. After conversion
  // those fields keep their default values.
  static const RecordInfo info =
      RecordBuilder<C>("PelmarContainerInfoV1")
          .Text("ImageName", "image_name", &C::ImageName, "required")
          .List("Hosts", "hosts", &C::Hosts, "required,dive")
          .Record("SshCreds", "ssh_login_credentials", &C::SshCreds)
          .Text("SshHostKeyCheck", "ssh_host_key_check", &C::SshHostKeyCheck, "omitempty,oneof=0 1")
          .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<pelmar::ManifestV1>() {
  using M = pelmar::ManifestV1;
  // The V1 manifest has no permissions, ca_cert_files or ShowComments entries.
  static const RecordInfo info = RecordBuilder<M>("ManifestV1")
                                     .Text("Version", "version", &M::Version, "required")
                                     .Record("PelmarContainer", "pelmar", &M::PelmarContainer, "required")
                                     .Record("Vantor", "vantor", &M::Vantor, "required")
                                     .Build();
  return info;
}

namespace pelmar {

// One function-local static shared by the whole package. Parse turns flags on, and only
// ResetSwitchesForTest clears them.
family::Switches& PackageSwitches() {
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

// The caller's ssh user and key path are combined with the container-level port, host key check,
// global base dir and permissions. ToContainerHosts then applies them across c.Hosts.
std::vector<lib::ContainerHost> Manifest::GetPelmarContainerHosts(const std::string& sshUser,
                                                                  const std::string& sshKeyPath) const {
  const PelmarContainerInfo& c = PelmarContainer;
  family::SharedHostSettings shared{
      sshUser, sshKeyPath, c.SshCreds.SshPort, c.SshHostKeyCheck, c.GlobalHostWorkingDir, Permissions};
  return family::ToContainerHosts(c.Hosts, shared);
}

// Only the admin's Username is taken from the admin record.
lib::Vantor Manifest::GetVantorInfo() const {
  lib::Vantor v;
  v.Url = Vantor.URL;
  v.ApiPort = Vantor.ApiPort;
  v.TavrelGUID = Vantor.TavrelGUID;
  v.Username = Vantor.Admin.Username;
  return v;
}

std::vector<std::string> Manifest::ProcessCaCertFiles() const {
  return ProcessCommaSeparatedValues(CaCertFiles);
}

// If hosts is absent (nullopt), an empty address list is passed to PrintHostAddresses.
void Manifest::PrintHosts() const {
  std::vector<std::string> addresses;
  if (PelmarContainer.Hosts) {
    for (const PelmarHost& h : *PelmarContainer.Hosts) addresses.push_back(h.Address);
  }
  family::PrintHostAddresses(addresses);
}

// The embedded template is loaded on the first call and reused afterwards.
const std::string& PelmarManifestTemplate() {
  static const std::string text = EmbeddedTemplate("pelmar_manifest.yml");
  return text;
}

// The common and container views go in first. Then the hosts and the four vantor and ca_cert_files
// values are set, each Vantor or CA value wrapped in YamlValue.
TemplateData PelmarTemplateView(const Manifest& m) {
  TemplateData v;
  family::SetCommonView(v, m.ShowComments, m.Permissions);
  family::SetContainerView(v, m.PelmarContainer);
  v.set("hosts", family::HostListView(m.PelmarContainer.Hosts));
  v.set("url", YamlValue(m.Vantor.URL));
  v.set("api_port", YamlValue(m.Vantor.ApiPort));
  v.set("tavrel_guid", YamlValue(m.Vantor.TavrelGUID));
  v.set("username", YamlValue(m.Vantor.Admin.Username));
  v.set("ca_cert_files", YamlValue(m.CaCertFiles));
  return v;
}

Result<std::string> RenderPelmarManifest(const Manifest& m) {
  return family::RenderManifestTemplate(PelmarManifestTemplate(), PelmarTemplateView(m));
}

}  // namespace pelmar
}  // namespace quarn::manifest

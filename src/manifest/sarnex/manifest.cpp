/*
 * Defines the field tables of the Sarnex manifest records, in both the current and the 3.0 layout,
 * and the Manifest methods that turn a parsed manifest into library records: container hosts,
 * Vantor data, host entries and the CA file list. Each table is built on the first call to its
 * RecordOf specialisation and kept in a function-local static, so every caller shares one
 * instance. The package switches sit in one static Switches object that the free switch functions
 * read and reset. SarnexTemplateView maps manifest fields to template variables, and
 * RenderSarnexManifest passes that view and the embedded template text to the family renderer.
 */
#include "manifest/sarnex/manifest.h"

#include "common/strings.h"

namespace quarn::manifest {

// Fields are listed in declaration order. IsLocalHost has an empty key, so FieldByKey never
// returns it and it is no YAML key.
template <>
const RecordInfo& RecordOf<sarnex::SarnexHost>() {
  using H = sarnex::SarnexHost;
  static const RecordInfo info = RecordBuilder<H>("SarnexHost")
                                     .Text("Address", "address", &H::Address, "required,ip|hostname")
                                     .Record("HostInfo", "host_info", &H::HostInfo)
                                     .Bool("IsLocalHost", "", &H::IsLocalHost)
                                     .Text("HostWorkingDir", "host_base_dir", &H::HostWorkingDir)
                                     .Build();
  return info;
}

namespace {
// The fields that the current and the 3.0 container sections share, in order.
template <class C, class B>
B& SarnexHead(B& b) {
  // These six fields come first in both SarnexInfo and SarnexInfoV1. The caller appends Hosts
  // next, then SarnexTail, so each table keeps the declaration order. Every call chains on the
  // caller's builder reference, so the fields land in that builder.
  return b.Text("ImageName", "image_name", &C::ImageName, "required")
      .Text("LogLevel", "log_level", &C::LogLevel)
      .Text("RefreshInterval", "refresh_interval", &C::RefreshInterval)
      .Text("Port", "port", &C::Port)
      .Text("PacFile", "pac_file", &C::PacFile, "required")
      .Text("CaptureProxyAuth", "capture_proxy_auth", &C::CaptureProxyAuth);
}
// These are the fields after Hosts in both layouts. The two monitor fields name each other in
// required_with. The policy messages in parse.cpp report each one as required when the other is
// given.
template <class C, class B>
B& SarnexTail(B& b) {
  return b.Record("SshCreds", "ssh_login_credentials", &C::SshCreds)
      .List("HostEntryList", "host_entries", &C::HostEntryList, "dive")
      .Text("OptParam", "opt_param", &C::OptParam)
      .Text("SshHostKeyCheck", "ssh_host_key_check", &C::SshHostKeyCheck, "omitempty,oneof=0 1")
      .Text("PacServiceMonitorAddress", "pac_service_monitor_address", &C::PacServiceMonitorAddress,
            "required_with=PacServiceMonitorPort,omitempty,url|ip|hostname")
      .Text("PacServiceMonitorPort", "pac_service_monitor_port", &C::PacServiceMonitorPort,
            "required_with=PacServiceMonitorAddress");
}
}  // namespace

template <>
const RecordInfo& RecordOf<sarnex::SarnexInfo>() {
  using C = sarnex::SarnexInfo;
  // A lambda is used because Hosts must sit between the head and the tail, and both helpers return
  // the builder by reference. It runs once, while the static is initialised.
  static const RecordInfo info = [] {
    RecordBuilder<C> b("SarnexInfo");
    SarnexHead<C>(b).List("Hosts", "hosts", &C::Hosts, "required,dive");
    // Only the current layout appends global_base_dir and container_logging after the shared tail.
    SarnexTail<C>(b)
        .Text("GlobalHostWorkingDir", "global_base_dir", &C::GlobalHostWorkingDir)
        .Record("ContainerLogging", "container_logging", &C::ContainerLogging);
    return b.Build();
  }();
  return info;
}

template <>
const RecordInfo& RecordOf<sarnex::Vantor>() {
  using V = sarnex::Vantor;
  // GroupID carries required_without=FerrowConfigId. The parse.cpp message reads it as required
  // when ferrow_config_id is not populated.
  static const RecordInfo info =
      RecordBuilder<V>("Vantor")
          .Text("APIHost", "api_host", &V::APIHost, "required")
          .Text("ApiToken", "api_token", &V::ApiToken, "required")
          .Text("FerrowConfigId", "ferrow_config_id", &V::FerrowConfigId)
          .Text("GroupID", "group_id", &V::GroupID, "required_without=FerrowConfigId")
          .Text("PfxFile", "pfx_file", &V::PfxFile, "required")
          .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<sarnex::Manifest>() {
  using M = sarnex::Manifest;
  // sarnex and vantor are required records, and ShowComments has no YAML key. Unlike ManifestV1,
  // this table also holds permissions and ca_cert_files.
  static const RecordInfo info = RecordBuilder<M>("Manifest")
                                     .Text("Engine", "engine", &M::Engine)
                                     .Text("Version", "version", &M::Version, "required")
                                     .Record("Permissions", "permissions", &M::Permissions)
                                     .Record("Sarnex", "sarnex", &M::Sarnex, "required")
                                     .Record("Vantor", "vantor", &M::Vantor, "required")
                                     .Bool("ShowComments", "", &M::ShowComments)
                                     .Text("CaCertFiles", "ca_cert_files", &M::CaCertFiles)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<sarnex::SarnexHostV1>() {
  using H = sarnex::SarnexHostV1;
  static const RecordInfo info = RecordBuilder<H>("SarnexHostV1")
                                     .Text("Address", "address", &H::Address, "required,ip|hostname")
                                     .Record("HostInfo", "host_info", &H::HostInfo)
                                     .Bool("IsLocalHost", "", &H::IsLocalHost)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<sarnex::SarnexInfoV1>() {
  using C = sarnex::SarnexInfoV1;
  static const RecordInfo info = [] {
    RecordBuilder<C> b("SarnexInfoV1");
    SarnexHead<C>(b).List("Hosts", "hosts", &C::Hosts, "required,dive");
    // The 3.0 table ends with the shared tail, so it has no entries for global_base_dir or
    // container_logging.
    SarnexTail<C>(b);
    return b.Build();
  }();
  return info;
}

template <>
const RecordInfo& RecordOf<sarnex::ManifestV1>() {
  using M = sarnex::ManifestV1;
  // This table has no permissions or ca_cert_files entries, matching the fields of ManifestV1.
  static const RecordInfo info = RecordBuilder<M>("ManifestV1")
                                     .Text("Engine", "engine", &M::Engine)
                                     .Text("Version", "version", &M::Version, "required")
                                     .Record("Sarnex", "sarnex", &M::Sarnex, "required")
                                     .Record("Vantor", "vantor", &M::Vantor, "required")
                                     .Bool("ShowComments", "", &M::ShowComments)
                                     .Build();
  return info;
}

namespace sarnex {

// There is one Switches object for the process, created on first use, and GlobalDirGiven,
// CredsGiven and ResetSwitchesForTest all go through it. A switch set while reading one manifest
// therefore stays visible to later calls until ResetSwitchesForTest.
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

std::vector<lib::ContainerHost> Manifest::GetSarnexHosts(const std::string& sshUser,
                                                         const std::string& sshKeyPath) const {
  // Combines the caller's SSH user and key path with the manifest-wide SSH port, host key check,
  // global base dir and permissions. ToContainerHosts then applies them over Sarnex.Hosts.
  family::SharedHostSettings shared{
      sshUser,    sshKeyPath, Sarnex.SshCreds.SshPort, Sarnex.SshHostKeyCheck, Sarnex.GlobalHostWorkingDir,
      Permissions};
  return family::ToContainerHosts(Sarnex.Hosts, shared);
}

lib::Vantor Manifest::GetVantorInfo() const {
  lib::Vantor v;
  v.Url = Vantor.APIHost;
  v.APIKey = Vantor.ApiToken;
  v.FerrowConfigId = Vantor.FerrowConfigId;
  v.GroupId = Vantor.GroupID;
  return v;
}

std::vector<lib::HostEntry> Manifest::GetHostEntryList() const {
  std::vector<lib::HostEntry> entries;
  // An absent host_entries list and an empty one both give an empty vector.
  if (Sarnex.HostEntryList) {
    for (const HostEntry& e : *Sarnex.HostEntryList) entries.push_back({e.Hostname, e.IpAddress});
  }
  return entries;
}

std::vector<std::string> Manifest::ProcessCaCertFiles() const {
  return ProcessCommaSeparatedValues(CaCertFiles);
}

void Manifest::PrintHosts() const {
  std::vector<std::string> addresses;
  // An absent hosts list prints with no addresses.
  if (Sarnex.Hosts) {
    for (const SarnexHost& h : *Sarnex.Hosts) addresses.push_back(h.Address);
  }
  family::PrintHostAddresses(addresses);
}

const std::string& SarnexManifestTemplate() {
  // The embedded template is read once and kept for the life of the process.
  static const std::string text = EmbeddedTemplate("sx_manifest.yml");
  return text;
}

TemplateData SarnexTemplateView(const Manifest& m) {
  TemplateData v;
  family::SetCommonView(v, m.ShowComments, m.Permissions);
  // This is the one switch for engine: an empty engine sets has_engine false, while the engine
  // value itself is still passed.
  v.set("has_engine", !m.Engine.empty());
  v.set("engine", YamlValue(m.Engine));
  const SarnexInfo& s = m.Sarnex;
  family::SetContainerView(v, s);
  v.set("log_level", YamlValue(s.LogLevel));
  v.set("has_refresh_interval", !s.RefreshInterval.empty());
  v.set("refresh_interval", YamlValue(s.RefreshInterval));
  v.set("pac_file", YamlValue(s.PacFile));
  v.set("port", YamlValue(s.Port));
  // "0" is passed to DefaultValue as the fallback for capture_proxy_auth.
  v.set("capture_proxy_auth", YamlValue(DefaultValue(s.CaptureProxyAuth, "0")));
  v.set("pac_service_monitor_address", YamlValue(s.PacServiceMonitorAddress));
  v.set("pac_service_monitor_port", YamlValue(s.PacServiceMonitorPort));
  v.set("hosts", family::HostListView(s.Hosts));
  // This is false both for an absent host_entries list and for an empty one.
  v.set("has_host_entries", s.HostEntryList && !s.HostEntryList->empty());
  v.set("host_entries", family::HostEntryListView(s.HostEntryList));
  v.set("api_host", YamlValue(m.Vantor.APIHost));
  v.set("api_token", YamlValue(m.Vantor.ApiToken));
  v.set("ferrow_config_id", YamlValue(m.Vantor.FerrowConfigId));
  v.set("group_id", YamlValue(m.Vantor.GroupID));
  v.set("pfx_file", YamlValue(m.Vantor.PfxFile));
  v.set("ca_cert_files", YamlValue(m.CaCertFiles));
  return v;
}

Result<std::string> RenderSarnexManifest(const Manifest& m) {
  // The template text and the view are built here on each call, and the family renderer's result
  // or error is returned unchanged.
  return family::RenderManifestTemplate(SarnexManifestTemplate(), SarnexTemplateView(m));
}

}  // namespace sarnex
}  // namespace quarn::manifest

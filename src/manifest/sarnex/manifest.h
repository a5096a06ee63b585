// The Sarnex manifest (sx_manifest.yml): its records (current and 3.0 layouts) and
// field tables, the package switches, the conversions into ContainerHost records,
// Vantor data and host entries, the PAC and PFX accessors, and the Sarnex manifest
// template. Reading (which also settles the PAC download port), validation and the
// upgrade: parse.h (which includes this header).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "manifest/family.h"
#include "manifest/manifest.h"
#include "quarnLib/model.h"

namespace quarn::manifest::sarnex {

using HostInfo =
    family::HostInfoWithGroup;  // ssh_user, ssh_key_path, ssh_password, ssh_port, docker_group_user
using SshCredsInfo = family::SshCredsWithGroup;     // ssh_user, ssh_key_path, ssh_port, docker_group_user
using HostEntry = manifest::HostEntry;              // host_name, ip_address
using Logging = manifest::Logging;                  // max_size, max_num_files
using ManifestVersion = manifest::ManifestVersion;  // version

struct SarnexHost {
  std::string Address;         // address: required; an IP address or a host name
  sarnex::HostInfo HostInfo;   // host_info
  bool IsLocalHost = false;    // no key: set by Parse
  std::string HostWorkingDir;  // host_base_dir
  bool operator==(const SarnexHost&) const = default;
};

struct SarnexInfo {
  std::string ImageName;                         // image_name: required
  std::string LogLevel;                          // log_level: 0 off .. 4 debug
  std::string RefreshInterval;                   // refresh_interval: seconds (container default 300)
  std::string Port;                              // port: PAC download port; set from a PAC URL's scheme
  std::string PacFile;                           // pac_file: required; a local path or a URL
  std::string CaptureProxyAuth;                  // capture_proxy_auth: "1" or "0"
  std::optional<std::vector<SarnexHost>> Hosts;  // hosts: required, each validated
  SshCredsInfo SshCreds;                         // ssh_login_credentials
  std::optional<std::vector<HostEntry>> HostEntryList;  // host_entries: each validated
  std::string OptParam;                                 // opt_param
  std::string SshHostKeyCheck;                          // ssh_host_key_check: "", "0" or "1"
  std::string PacServiceMonitorAddress;                 // pac_service_monitor_address
  std::string PacServiceMonitorPort;                    // pac_service_monitor_port
  std::string GlobalHostWorkingDir;                     // global_base_dir
  sarnex::Logging ContainerLogging;                     // container_logging
  bool operator==(const SarnexInfo&) const = default;
};

// The `vantor` section (GetVantorInfo fills the library's Vantor record from it).
struct Vantor {
  std::string APIHost;         // api_host: required
  std::string ApiToken;        // api_token: required
  std::string FerrowConfigId;  // ferrow_config_id
  std::string GroupID;         // group_id: required when ferrow_config_id is empty
  std::string PfxFile;         // pfx_file: required
  bool operator==(const Vantor&) const = default;
};

// The Sarnex manifest document.
struct Manifest {
  std::string Engine;            // engine: "", "ssh" or "ansible"
  std::string Version;           // version: required
  lib::Permissions Permissions;  // permissions
  SarnexInfo Sarnex;             // sarnex: required
  sarnex::Vantor Vantor;         // vantor: required
  bool ShowComments = false;     // no key: the template writes its comment blocks
  std::string CaCertFiles;       // ca_cert_files: comma-separated

  bool operator==(const Manifest&) const = default;

  std::vector<lib::ContainerHost> GetSarnexHosts(const std::string& sshUser,
                                                 const std::string& sshKeyPath) const;
  // Url (api_host), APIKey (api_token), FerrowConfigId and GroupId; the rest stays empty.
  lib::Vantor GetVantorInfo() const;
  std::vector<lib::HostEntry> GetHostEntryList() const;
  std::vector<std::string> ProcessCaCertFiles() const;

  const std::string& GetSarnexImageName() const { return Sarnex.ImageName; }
  const std::string& GetPacFileName() const { return Sarnex.PacFile; }
  const std::string& GetPFXFileName() const { return Vantor.PfxFile; }
  const std::string& GetOptParam() const { return Sarnex.OptParam; }
  const std::string& GetSSHCredsUserName() const { return Sarnex.SshCreds.SshUser; }
  const std::string& GetSSHCredsKeyPath() const { return Sarnex.SshCreds.SshKeyPath; }

  void PrintHosts() const;
};

// ---- The version 3.0 layout, read only by the upgrade -------------------------------
struct SarnexHostV1 {
  std::string Address;        // address
  sarnex::HostInfo HostInfo;  // host_info
  bool IsLocalHost = false;   // no key
  bool operator==(const SarnexHostV1&) const = default;
};

struct SarnexInfoV1 {
  std::string ImageName, LogLevel, RefreshInterval, Port, PacFile, CaptureProxyAuth;
  std::optional<std::vector<SarnexHostV1>> Hosts;
  SshCredsInfo SshCreds;
  std::optional<std::vector<HostEntry>> HostEntryList;
  std::string OptParam, SshHostKeyCheck, PacServiceMonitorAddress, PacServiceMonitorPort;
  bool operator==(const SarnexInfoV1&) const = default;
};

struct ManifestV1 {
  std::string Engine;         // engine (dropped by the upgrade)
  std::string Version;        // version
  SarnexInfoV1 Sarnex;        // sarnex
  sarnex::Vantor Vantor;      // vantor
  bool ShowComments = false;  // no key
  const std::string& GetVersion() const { return Version; }
  bool operator==(const ManifestV1&) const = default;
};

// ---- Package switches (turned on by Parse, never off) -----------------------------------
bool GlobalDirGiven();
bool CredsGiven();
family::Switches& PackageSwitches();
void ResetSwitchesForTest();

// ---- Template ---------------------------------------------------------------------
const std::string& SarnexManifestTemplate();
TemplateData SarnexTemplateView(const Manifest& m);
Result<std::string> RenderSarnexManifest(const Manifest& m);

}  // namespace quarn::manifest::sarnex

namespace quarn::manifest {
template <>
const RecordInfo& RecordOf<sarnex::SarnexHost>();
template <>
const RecordInfo& RecordOf<sarnex::SarnexInfo>();
template <>
const RecordInfo& RecordOf<sarnex::Vantor>();
template <>
const RecordInfo& RecordOf<sarnex::Manifest>();
template <>
const RecordInfo& RecordOf<sarnex::SarnexHostV1>();
template <>
const RecordInfo& RecordOf<sarnex::SarnexInfoV1>();
template <>
const RecordInfo& RecordOf<sarnex::ManifestV1>();
}  // namespace quarn::manifest

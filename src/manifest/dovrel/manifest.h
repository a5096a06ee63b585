// The Dovrel deployment manifest (dovrel_manifest.yml): its records and their
// field tables, the package switches, the conversions into ContainerHost records,
// Vantor data and host entries, the accessors, and the Dovrel manifest template.
// Reading, validation and the upgrade: dovrel/parse.h (which includes this header).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "manifest/family.h"
#include "manifest/manifest.h"
#include "quarnLib/model.h"

namespace quarn::manifest::dovrel {

using HostInfo = manifest::HostInfo;                // ssh_user, ssh_key_path, ssh_password, ssh_port
using SshCredsInfo = family::SshCredsWithGroup;     // ssh_user, ssh_key_path, ssh_port, docker_group_user
using HostEntry = manifest::HostEntry;              // host_name, ip_address
using Logging = manifest::Logging;                  // max_size, max_num_files
using Admin = family::AdminUser;                    // username
using ManifestVersion = manifest::ManifestVersion;  // version

struct DovrelHost {
  std::string Address;         // address: required; an IP address or a host name
  dovrel::HostInfo HostInfo;   // host_info (no docker_group_user)
  bool IsLocalHost = false;    // no key: set by Parse
  std::string HostWorkingDir;  // host_base_dir
  bool operator==(const DovrelHost&) const = default;
};

struct DovrelContainerInfo {
  std::string ImageName;                                // image_name: required
  std::optional<std::vector<DovrelHost>> Hosts;         // hosts: required, each validated
  SshCredsInfo SshCreds;                                // ssh_login_credentials
  std::optional<std::vector<HostEntry>> HostEntryList;  // host_entries: each validated
  std::string OptParam;                                 // opt_param: extra docker run options
  std::string SshHostKeyCheck;                          // ssh_host_key_check: "", "0" or "1"
  std::string GlobalHostWorkingDir;                     // global_base_dir
  dovrel::Logging ContainerLogging;                     // container_logging: not checked when read
  bool operator==(const DovrelContainerInfo&) const = default;
};

// The `vantor` section (GetVantorInfo fills the library's Vantor record from it).
struct Vantor {
  std::string URL;                    // url: required, a URL
  std::string DovrelEndpointAddress;  // dovrel_endpoint_address: required, a URL
  std::string ApiPort;                // api_port: required, a port (checked by Parse); every host's ApiPort
  std::string ApiUUID;                // api_uuid: required
  dovrel::Admin Admin;                // admin
  bool operator==(const Vantor&) const = default;
};

// The Dovrel manifest document.
struct Manifest {
  std::string Version;                  // version: required
  DovrelContainerInfo DovrelContainer;  // dovrel: required
  lib::Permissions Permissions;         // permissions
  dovrel::Vantor Vantor;                // vantor: required
  bool ShowComments = false;            // no key: the template writes its comment blocks
  std::string CaCertFiles;              // ca_cert_files: comma-separated

  bool operator==(const Manifest&) const = default;

  // One ContainerHost per host, in list order; every host's ApiPort is vantor.api_port.
  std::vector<lib::ContainerHost> GetDovrelContainerHosts(const std::string& sshUser,
                                                          const std::string& sshKeyPath) const;
  // Url, DovrelEndpointAddress, ApiPort, ApiUUID and Username; the rest stays empty.
  lib::Vantor GetVantorInfo() const;
  std::vector<lib::HostEntry> GetHostEntryList() const;
  // ca_cert_files split at commas, each item trimmed, empty items kept.
  std::vector<std::string> ProcessCaCertFiles() const;

  const std::string& GetDovrelImageName() const { return DovrelContainer.ImageName; }
  const std::string& GetSSHCredsUserName() const { return DovrelContainer.SshCreds.SshUser; }
  const std::string& GetSSHCredsKeyPath() const { return DovrelContainer.SshCreds.SshKeyPath; }
  const std::string& GetSSHCredsSshPort() const { return DovrelContainer.SshCreds.SshPort; }
  const std::string& GetOptParam() const { return DovrelContainer.OptParam; }

  // "Host Address: %s\n" and "------" per host on standard output.
  void PrintHosts() const;
};

// ---- Package switches (turned on by Parse, never off) -----------------------------------
bool GlobalDirGiven();
bool CredsGiven();
family::Switches& PackageSwitches();
void ResetSwitchesForTest();

// ---- Template ---------------------------------------------------------------------
// The Dovrel manifest template text (templates/dovrel_manifest.yml.mustache).
const std::string& DovrelManifestTemplate();
// The template's view of a record: defaults applied, every value YAML-safe.
TemplateData DovrelTemplateView(const Manifest& m);
// Renders the Dovrel manifest template for `m`.
Result<std::string> RenderDovrelManifest(const Manifest& m);

}  // namespace quarn::manifest::dovrel

namespace quarn::manifest {
template <>
const RecordInfo& RecordOf<dovrel::DovrelHost>();
template <>
const RecordInfo& RecordOf<dovrel::DovrelContainerInfo>();
template <>
const RecordInfo& RecordOf<dovrel::Vantor>();
template <>
const RecordInfo& RecordOf<dovrel::Manifest>();
}  // namespace quarn::manifest

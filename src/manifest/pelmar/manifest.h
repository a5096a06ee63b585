// The Pelmar manifest (pelmar_manifest.yml): its records (current and 3.0 layouts)
// and field tables, the package switches, the conversions into ContainerHost
// records and Vantor data, the accessors, and the Pelmar manifest template.
// Reading, validation and the upgrade: parse.h (which includes this header).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "manifest/family.h"
#include "manifest/manifest.h"
#include "quarnLib/model.h"

namespace quarn::manifest::pelmar {

using HostInfo =
    family::HostInfoWithGroup;  // ssh_user, ssh_key_path, ssh_password, ssh_port, docker_group_user
using SshCredsInfo = family::SshCredsWithGroup;     // ssh_user, ssh_key_path, ssh_port, docker_group_user
using Logging = manifest::Logging;                  // max_size, max_num_files
using Admin = family::AdminUser;                    // username: the Vantor API user
using ManifestVersion = manifest::ManifestVersion;  // version

struct PelmarHost {
  std::string Address;         // address: required; an IP address or a host name
  pelmar::HostInfo HostInfo;   // host_info
  bool IsLocalHost = false;    // no key: set by Parse
  std::string HostWorkingDir;  // host_base_dir
  bool operator==(const PelmarHost&) const = default;
};

struct PelmarContainerInfo {
  std::string ImageName;                         // image_name: required
  std::optional<std::vector<PelmarHost>> Hosts;  // hosts: required, each validated
  SshCredsInfo SshCreds;                         // ssh_login_credentials
  std::string OptParam;                          // opt_param
  std::string SshHostKeyCheck;                   // ssh_host_key_check: "", "0" or "1"
  std::string GlobalHostWorkingDir;              // global_base_dir
  pelmar::Logging ContainerLogging;              // container_logging
  bool operator==(const PelmarContainerInfo&) const = default;
};

// The `vantor` section (GetVantorInfo fills the library's Vantor record from it).
struct Vantor {
  std::string URL;         // url: required, a URL
  std::string ApiPort;     // api_port: required, a port (checked by Parse)
  std::string TavrelGUID;  // tavrel_guid: required
  pelmar::Admin Admin;     // admin
  bool operator==(const Vantor&) const = default;
};

// The Pelmar manifest document.
struct Manifest {
  std::string Version;                  // version: required
  lib::Permissions Permissions;         // permissions
  PelmarContainerInfo PelmarContainer;  // pelmar: required
  pelmar::Vantor Vantor;                // vantor: required
  bool ShowComments = false;            // no key: the template writes its comment blocks
  std::string CaCertFiles;              // ca_cert_files: comma-separated

  bool operator==(const Manifest&) const = default;

  std::vector<lib::ContainerHost> GetPelmarContainerHosts(const std::string& sshUser,
                                                          const std::string& sshKeyPath) const;
  // Url, ApiPort, TavrelGUID and Username; the rest stays empty.
  lib::Vantor GetVantorInfo() const;
  std::vector<std::string> ProcessCaCertFiles() const;

  const std::string& GetPelmarImageName() const { return PelmarContainer.ImageName; }
  const std::string& GetOptParam() const { return PelmarContainer.OptParam; }
  const std::string& GetSSHCredsUserName() const { return PelmarContainer.SshCreds.SshUser; }
  const std::string& GetSSHCredsKeyPath() const { return PelmarContainer.SshCreds.SshKeyPath; }
  const std::string& GetSSHCredsSshPort() const { return PelmarContainer.SshCreds.SshPort; }

  void PrintHosts() const;
};

// ---- The version 3.0 layout, read only by the upgrade -------------------------------
struct PelmarHostV1 {
  std::string Address;        // address
  pelmar::HostInfo HostInfo;  // host_info
  bool IsLocalHost = false;   // no key
  bool operator==(const PelmarHostV1&) const = default;
};

struct PelmarContainerInfoV1 {
  std::string ImageName;                           // image_name
  std::optional<std::vector<PelmarHostV1>> Hosts;  // hosts
  SshCredsInfo SshCreds;                           // ssh_login_credentials
  std::string SshHostKeyCheck;                     // ssh_host_key_check
  bool operator==(const PelmarContainerInfoV1&) const = default;
};

struct ManifestV1 {
  std::string Version;                    // version
  PelmarContainerInfoV1 PelmarContainer;  // pelmar
  pelmar::Vantor Vantor;                  // vantor
  const std::string& GetVersion() const { return Version; }
  bool operator==(const ManifestV1&) const = default;
};

// ---- Package switches (turned on by Parse, never off) -----------------------------------
bool GlobalDirGiven();
bool CredsGiven();
family::Switches& PackageSwitches();
void ResetSwitchesForTest();

// ---- Template ---------------------------------------------------------------------
const std::string& PelmarManifestTemplate();
TemplateData PelmarTemplateView(const Manifest& m);
Result<std::string> RenderPelmarManifest(const Manifest& m);

}  // namespace quarn::manifest::pelmar

namespace quarn::manifest {
template <>
const RecordInfo& RecordOf<pelmar::PelmarHost>();
template <>
const RecordInfo& RecordOf<pelmar::PelmarContainerInfo>();
template <>
const RecordInfo& RecordOf<pelmar::Vantor>();
template <>
const RecordInfo& RecordOf<pelmar::Manifest>();
template <>
const RecordInfo& RecordOf<pelmar::PelmarHostV1>();
template <>
const RecordInfo& RecordOf<pelmar::PelmarContainerInfoV1>();
template <>
const RecordInfo& RecordOf<pelmar::ManifestV1>();
}  // namespace quarn::manifest

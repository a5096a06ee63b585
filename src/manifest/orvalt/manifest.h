// The Orvalt policy-engine manifest (orvalt_manifest.yml): its records (current and
// 3.0 layouts) and field tables, the package switches, the conversion into
// ContainerHost records, the accessors, the heap-size rule, the container's
// inspect record OrvaltConfig, and the Orvalt manifest template. Reading,
// validation and the upgrade: parse.h (which includes this header). An Orvalt
// manifest has no Vantor section and no host entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "manifest/family.h"
#include "manifest/manifest.h"
#include "quarnLib/model.h"

namespace quarn::manifest::orvalt {

using HostInfo = manifest::HostInfo;                // ssh_user, ssh_key_path, ssh_password, ssh_port
using SshCredsInfo = manifest::SshCredsInfo;        // ssh_user, ssh_key_path, ssh_port (no docker_group_user)
using Logging = manifest::Logging;                  // max_size, max_num_files
using ManifestVersion = manifest::ManifestVersion;  // version

// java_heap_size: texts such as 256m or 2g.
struct JavaHeapStruct {
  std::string Xms;  // xms: initial heap
  std::string Xmx;  // xmx: maximum heap
  bool operator==(const JavaHeapStruct&) const = default;
};

struct OrvaltHost {
  std::string Address;         // address: required; an IP address or a host name
  std::string ApiPort;         // api_port: required; a port (the host rule checks it)
  orvalt::HostInfo HostInfo;   // host_info
  bool IsLocalHost = false;    // no key: set by Parse
  std::string HostWorkingDir;  // host_base_dir
  bool operator==(const OrvaltHost&) const = default;
};

struct OrvaltContainerInfo {
  std::string ImageName;                         // image_name: required
  std::optional<std::vector<OrvaltHost>> Hosts;  // hosts: required, each validated
  SshCredsInfo SshCreds;                         // ssh_login_credentials
  std::string OptParam;                          // opt_param
  std::string SshHostKeyCheck;                   // ssh_host_key_check: "", "0" or "1"
  std::string GlobalHostWorkingDir;              // global_base_dir
  JavaHeapStruct JavaHeap;                       // java_heap_size: ValidateHeapSizes
  orvalt::Logging ContainerLogging;              // container_logging: ValidateContainerLogging
  bool operator==(const OrvaltContainerInfo&) const = default;
};

// The Orvalt manifest document.
struct Manifest {
  std::string Engine;                   // engine: "", "ssh" or "ansible" (lib::ParseDeployEngine)
  std::string Version;                  // version: required
  lib::Permissions Permissions;         // permissions
  OrvaltContainerInfo OrvaltContainer;  // orvalt_policy_engine: required
  bool ShowComments = false;            // no key: the template writes its comment blocks
  std::string CaCertFiles;              // ca_cert_files: comma-separated

  bool operator==(const Manifest&) const = default;

  // One ContainerHost per host, in list order; each with its own api_port.
  std::vector<lib::ContainerHost> GetOrvaltContainerHosts(const std::string& sshUser,
                                                          const std::string& sshKeyPath) const;
  // ca_cert_files split at commas, each item trimmed, empty items kept.
  std::vector<std::string> ProcessCaCertFiles() const;

  const std::string& GetOrvaltImageName() const { return OrvaltContainer.ImageName; }
  const std::string& GetSSHCredsUserName() const { return OrvaltContainer.SshCreds.SshUser; }
  const std::string& GetSSHCredsKeyPath() const { return OrvaltContainer.SshCreds.SshKeyPath; }
  const std::string& GetSSHCredsSshPort() const { return OrvaltContainer.SshCreds.SshPort; }
  const std::string& GetOptParam() const { return OrvaltContainer.OptParam; }

  // "Host Address: %s\n" and "------" per host on standard output.
  void PrintHosts() const;
};

// ---- The version 3.0 layout, read only by the upgrade -------------------------------
struct OrvaltHostV1 {
  std::string Address;        // address: required
  std::string ApiPort;        // api_port: required
  orvalt::HostInfo HostInfo;  // host_info
  bool IsLocalHost = false;   // no key
  bool operator==(const OrvaltHostV1&) const = default;
};

struct OrvaltContainerInfoV1 {
  std::string ImageName;                           // image_name
  std::optional<std::vector<OrvaltHostV1>> Hosts;  // hosts
  SshCredsInfo SshCreds;                           // ssh_login_credentials
  std::string SshHostKeyCheck;                     // ssh_host_key_check
  JavaHeapStruct JavaHeap;                         // java_heap_size
  bool operator==(const OrvaltContainerInfoV1&) const = default;
};

struct ManifestV1 {
  std::string Engine;                     // engine (dropped by the upgrade)
  std::string Version;                    // version
  OrvaltContainerInfoV1 OrvaltContainer;  // orvalt_policy_engine
  const std::string& GetVersion() const { return Version; }
  bool operator==(const ManifestV1&) const = default;
};

// ---- Heap sizes -----------------------------------------------------------------------
// One heap size in bytes: digits, optionally a point and digits, and one unit k, m or g
// (either case). Errors: "invalid format: %s", "invalid number: %s" (also a size beyond
// the 64-bit byte count), "unknown unit: %s", "heap size too small: %s" (below 1 MiB).
Result<int64_t> ParseHeapSize(const std::string& text);
// Both empty pass; else "invalid Xms: %w", "invalid Xmx: %w" or "Xms (%s) cannot be
// greater than Xmx (%s)".
Error ValidateHeapSizes(const std::string& xms, const std::string& xmx);

// ---- docker inspect of the Orvalt container (read by the Orvalt commands) -----------
struct Labels {
  std::string BuildResultKey;  // JSON buildResultKey
  std::string OrvaltVersion;   // JSON orvaltVersion
  bool operator==(const Labels&) const = default;
};
struct Config {
  orvalt::Labels Labels;  // JSON Labels
  bool operator==(const Config&) const = default;
};
struct OrvaltConfig {
  orvalt::Config Config;  // JSON Config
  bool operator==(const OrvaltConfig&) const = default;
};
// Missing members stay empty; a member of the wrong kind is a JSON error.
void from_json(const nlohmann::json& j, Labels& l);
void from_json(const nlohmann::json& j, Config& c);
void from_json(const nlohmann::json& j, OrvaltConfig& o);

// ---- Package switches (turned on by Parse, never off) -----------------------------------
bool GlobalDirGiven();
bool CredsGiven();
family::Switches& PackageSwitches();
void ResetSwitchesForTest();

// ---- Template ---------------------------------------------------------------------
const std::string& OrvaltManifestTemplate();
TemplateData OrvaltTemplateView(const Manifest& m);
Result<std::string> RenderOrvaltManifest(const Manifest& m);

}  // namespace quarn::manifest::orvalt

namespace quarn::manifest {
template <>
const RecordInfo& RecordOf<orvalt::JavaHeapStruct>();
template <>
const RecordInfo& RecordOf<orvalt::OrvaltHost>();
template <>
const RecordInfo& RecordOf<orvalt::OrvaltContainerInfo>();
template <>
const RecordInfo& RecordOf<orvalt::Manifest>();
template <>
const RecordInfo& RecordOf<orvalt::OrvaltHostV1>();
template <>
const RecordInfo& RecordOf<orvalt::OrvaltContainerInfoV1>();
template <>
const RecordInfo& RecordOf<orvalt::ManifestV1>();
}  // namespace quarn::manifest

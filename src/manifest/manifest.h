// The Ferrow deployment manifest (fr_manifest.yml): its records, their field
// tables, the package's process-wide switches, the conversions into the
// library's records (ContainerHost, Vantor, HostEntry), the accessors, and the
// rendering of the Ferrow manifest template.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "manifest/schema.h"
#include "manifest/template.h"
#include "quarnLib/model.h"

namespace quarn::manifest {

struct Oauth {
  std::string ClientID;         // client_id
  std::string ClientSecret;     // client_secret
  std::string TokenServiceUrl;  // token_service_url: a URL when given
  bool operator==(const Oauth&) const = default;
};

struct BasicAuth {
  std::string Username;  // username; the password is never kept in the manifest
  bool operator==(const BasicAuth&) const = default;
};

struct Admin {
  manifest::Oauth Oauth;          // oauth
  manifest::BasicAuth BasicAuth;  // basic_auth
  bool operator==(const Admin&) const = default;
};

struct OutboundProxy {
  std::string ProxyHost;  // proxy_host: required with a port or user; a URL, IP address or host name
  std::string ProxyPort;  // proxy_port: a port when given (tested by Parse)
  std::string ProxyUser;  // proxy_user
  bool operator==(const OutboundProxy&) const = default;
};

// The `vantor` section (not the library's Vantor record, which GetVantorInfo fills).
struct Vantor {
  std::string URL;                        // url
  std::string FerrowConfigId;             // ferrow_config_id
  std::string GroupID;                    // group_id: required when ferrow_config_id is empty
  manifest::Admin Admin;                  // admin
  manifest::OutboundProxy OutboundProxy;  // outbound_proxy
  bool operator==(const Vantor&) const = default;
};

struct HostInfo {
  std::string SshUser;      // ssh_user
  std::string SshKeyPath;   // ssh_key_path
  std::string SshPassword;  // ssh_password
  std::string SshPort;      // ssh_port
  bool operator==(const HostInfo&) const = default;
};

struct SshCredsInfo {
  std::string SshUser;     // ssh_user
  std::string SshKeyPath;  // ssh_key_path
  std::string SshPort;     // ssh_port: empty means 22
  // True when ssh_user and ssh_key_path are both empty (the port does not count).
  bool IsEmpty() const { return SshUser.empty() && SshKeyPath.empty(); }
  bool operator==(const SshCredsInfo&) const = default;
};

struct HostEntry {
  std::string Hostname;   // host_name
  std::string IpAddress;  // ip_address
  bool operator==(const HostEntry&) const = default;
};

struct Logging {
  std::string MaxFileSize;  // max_size
  std::string MaxNumFiles;  // max_num_files
  bool operator==(const Logging&) const = default;
};

struct FerrowHost {
  std::string Address;          // address: an IP address or a host name
  std::string ServerRole;       // server_role: "0" basic, "1" cascade front end, "2" cascade back end
  std::string Label;            // label
  manifest::HostInfo HostInfo;  // host_info
  bool IsLocalHost = false;     // no key: set by Parse when the address names the workstation
  std::string SubnetRange;      // subnet_range: CIDR network, roles "0" and "2" only
  std::string HostWorkingDir;   // host_base_dir
  bool operator==(const FerrowHost&) const = default;
};

struct FerrowServerInfo {
  std::string ImageName;                                // image_name
  std::optional<std::vector<FerrowHost>> Hosts;         // hosts: absent and empty differ
  SshCredsInfo SshCreds;                                // ssh_login_credentials
  std::optional<std::vector<HostEntry>> HostEntryList;  // host_entries
  std::string PerfTune;                                 // perf_tune: "0" or "1"
  std::string OptParam;                                 // opt_param
  std::string SshHostKeyCheck;                          // ssh_host_key_check: "", "0" or "1"
  std::string GlobalHostWorkingDir;                     // global_base_dir
  manifest::Logging ContainerLogging;                   // container_logging
  std::string EnableL3Vpn;                              // enable_l3_vpn: "", "0" or "1"
  bool operator==(const FerrowServerInfo&) const = default;
};

// The Ferrow manifest document.
struct Manifest {
  std::string Engine;             // engine: "", "ssh" or "ansible" (lib::ParseDeployEngine)
  std::string Version;            // version
  lib::Permissions Permissions;   // permissions
  manifest::Vantor Vantor;        // vantor
  FerrowServerInfo FerrowServer;  // ferrow_server
  std::string CaCertFiles;        // ca_cert_files: comma-separated

  // Template controls: no YAML keys, they steer the template only.
  bool ShowComments = false;             // every explanatory comment and heading
  bool SshGlobalCreds = false;           // writes ssh_login_credentials; off: each host gets host_info
  bool OutboundProxyEnabled = false;     // writes vantor.outbound_proxy
  bool L3VpnEnabled = false;             // writes enable_l3_vpn
  bool UniqueIPEnabled = false;          // writes each host's subnet_range
  bool GlobalBaseDirForHosts = false;    // off: writes each host's host_base_dir
  bool EnableNonSudoOperations = false;  // writes permissions
  bool LabelEnabled = false;             // writes an empty label key for hosts without a label
  bool ShowAllFields = false;            // all optional parts at once (init)
  bool GUIAuthConditional = false;       // admin holds only the chosen method (editor)
  std::string GUIAuthMethod;             // "basic": basic_auth; anything else: oauth

  bool operator==(const Manifest&) const = default;

  // One ContainerHost per ferrow_server.hosts item, in list order (NodeNumber from 1).
  std::vector<lib::ContainerHost> GetFerrowHosts(const std::string& sshUser,
                                                 const std::string& sshKeyPath) const;
  // The management-server data, the proxy normalised; the passwords stay empty.
  lib::Vantor GetVantorInfo() const;
  std::vector<lib::HostEntry> GetHostEntryList() const;
  // ca_cert_files split at commas, each item trimmed, empty items kept.
  std::vector<std::string> ProcessCaCertFiles() const;

  const std::string& GetFerrowImageName() const { return FerrowServer.ImageName; }
  const std::string& GetSSHCredsUserName() const { return FerrowServer.SshCreds.SshUser; }
  const std::string& GetSSHCredsKeyPath() const { return FerrowServer.SshCreds.SshKeyPath; }
  const std::string& GetSSHCredsSshPort() const { return FerrowServer.SshCreds.SshPort; }
  const std::string& GetPerfTune() const { return FerrowServer.PerfTune; }
  const std::string& GetEnableL3VpnMode() const { return FerrowServer.EnableL3Vpn; }
  const std::string& GetOptParam() const { return FerrowServer.OptParam; }

  // "Host Address: %s\n" and "------" per host on standard output (diagnostics).
  void PrintHosts() const;
};

// Only the version, for the version gate.
struct ManifestVersion {
  std::string Version;  // version
  bool operator==(const ManifestVersion&) const = default;
};

// ---- Field tables ---------------------------------------------------------------
template <>
const RecordInfo& RecordOf<Oauth>();
template <>
const RecordInfo& RecordOf<BasicAuth>();
template <>
const RecordInfo& RecordOf<Admin>();
template <>
const RecordInfo& RecordOf<OutboundProxy>();
template <>
const RecordInfo& RecordOf<Vantor>();
template <>
const RecordInfo& RecordOf<HostInfo>();
template <>
const RecordInfo& RecordOf<SshCredsInfo>();
template <>
const RecordInfo& RecordOf<HostEntry>();
template <>
const RecordInfo& RecordOf<Logging>();
template <>
const RecordInfo& RecordOf<FerrowHost>();
template <>
const RecordInfo& RecordOf<FerrowServerInfo>();
template <>
const RecordInfo& RecordOf<Manifest>();
template <>
const RecordInfo& RecordOf<ManifestVersion>();

// ---- Process-wide switches (turned on during a run, never off) ---------------------
// GlobalDirGiven: Parse met a non-empty global_base_dir.
bool GlobalDirGiven();
// CredsGiven: Parse met a remote host while ssh_login_credentials has a user or key path.
bool CredsGiven();
// BasicAuthGiven: the administrator rule met vantor.admin.basic_auth.username; the
// Ferrow deploy command then asks for the Vantor password.
bool BasicAuthGiven();
void SetGlobalDirGiven();
void SetCredsGiven();
void SetBasicAuthGiven();
// Test seam: turns the three switches off.
void ResetSwitchesForTest();

// ---- Template ---------------------------------------------------------------------
// The Ferrow manifest template text (templates/fr_manifest.yml.mustache).
const std::string& FerrowManifestTemplate();
// The view model of the template for a record: the template controls resolved,
// defaults applied and every value made YAML-safe.
TemplateData FerrowTemplateView(const Manifest& m);
// Renders the Ferrow manifest template for `m`.
Result<std::string> RenderFerrowManifest(const Manifest& m);

}  // namespace quarn::manifest

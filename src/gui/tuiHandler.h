// The editor's form model and its per-product interface.
//
// FormData holds every value of one editing session, texts exactly as typed and
// the switches as booleans; each field of the forms writes into it at every
// change. A ContainerHandler knows one product: it builds that product's forms,
// gives defaults, turns FormData into the product's manifest and back, and checks
// a generated manifest for the dry run. FormContext is what every form builder
// receives, with the field builders that all products' container forms share.
//
// Values a form does not show are kept: FormData::Hidden carries the manifest's
// `engine` (and, for the products whose forms offer no opt_param field, its
// `opt_param`) from LoadManifest to GenerateManifest, and the templates write them
// only when they are set.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "gui/tui.h"
#include "gui/widgets.h"

namespace quarn::gui {

struct OAuthFormData {
  std::string ClientID;         // admin.oauth.client_id
  std::string ClientSecret;     // admin.oauth.client_secret
  std::string TokenServiceURL;  // admin.oauth.token_service_url
  bool operator==(const OAuthFormData&) const = default;
};

struct BasicAuthFormData {
  std::string Username;  // admin.basic_auth.username
  bool operator==(const BasicAuthFormData&) const = default;
};

struct AdminFormData {
  OAuthFormData OAuth;
  BasicAuthFormData BasicAuth;
  std::string Username;  // admin.username (Dovrel, Pelmar)
  bool operator==(const AdminFormData&) const = default;
};

struct ProxyFormData {
  std::string ProxyHost;  // outbound_proxy.proxy_host
  std::string ProxyPort;  // outbound_proxy.proxy_port
  std::string ProxyUser;  // outbound_proxy.proxy_user
  bool operator==(const ProxyFormData&) const = default;
};

struct FerrowVantorExtras {
  std::string GroupID;         // group_id
  std::string FerrowConfigID;  // ferrow_config_id
  ProxyFormData OutboundProxy;
  bool operator==(const FerrowVantorExtras&) const = default;
};

struct DovrelVantorExtras {
  std::string DovrelEndpointAddress;  // dovrel_endpoint_address
  std::string APIPort;                // api_port
  std::string APIUUID;                // api_uuid
  bool operator==(const DovrelVantorExtras&) const = default;
};

struct PelmarVantorExtras {
  std::string TavrelGUID;  // tavrel_guid
  std::string APIPort;     // api_port
  bool operator==(const PelmarVantorExtras&) const = default;
};

struct SarnexVantorExtras {
  std::string APIHost;         // api_host
  std::string APIToken;        // api_token
  std::string FerrowConfigID;  // ferrow_config_id
  std::string GroupID;         // group_id
  std::string PfxFile;         // pfx_file
  bool operator==(const SarnexVantorExtras&) const = default;
};

struct BaseVantorFormData {
  std::string URL;  // url
  AdminFormData Admin;
  bool operator==(const BaseVantorFormData&) const = default;
};

// The manifest section `vantor`.
struct VantorFormData : BaseVantorFormData {
  FerrowVantorExtras Ferrow;
  DovrelVantorExtras Dovrel;
  PelmarVantorExtras Pelmar;
  SarnexVantorExtras Sarnex;
  bool operator==(const VantorFormData&) const = default;
};

struct SSHCredsFormData {
  std::string SSHUser;     // ssh_user
  std::string SSHKeyPath;  // ssh_key_path
  std::string SSHPort;     // ssh_port
  bool operator==(const SSHCredsFormData&) const = default;
};

struct LoggingFormData {
  std::string MaxSize;      // max_size
  std::string MaxNumFiles;  // max_num_files
  bool operator==(const LoggingFormData&) const = default;
};

struct HostInfoFormData {
  std::string SSHUser;      // host_info.ssh_user
  std::string SSHKeyPath;   // host_info.ssh_key_path
  std::string SSHPassword;  // host_info.ssh_password
  std::string SSHPort;      // host_info.ssh_port
  bool operator==(const HostInfoFormData&) const = default;
};

// One host, in manifest order.
struct HostFormData {
  std::string Address;      // address
  std::string ServerRole;   // server_role (Ferrow)
  std::string SubnetRange;  // subnet_range (Ferrow)
  std::string Label;        // label (Ferrow)
  std::string HostBaseDir;  // host_base_dir
  HostInfoFormData HostInfo;
  std::string APIPort;  // api_port (Orvalt)
  bool operator==(const HostFormData&) const = default;
};

struct HostEntryFormData {
  std::string HostName;   // host_name
  std::string IPAddress;  // ip_address
  bool operator==(const HostEntryFormData&) const = default;
};

struct FerrowContainerExtras {
  std::string PerfTune;     // perf_tune
  std::string EnableL3VPN;  // enable_l3_vpn
  std::string OptParam;     // opt_param
  bool operator==(const FerrowContainerExtras&) const = default;
};

struct OrvaltContainerExtras {
  std::string JavaHeapXms;  // java_heap_size.xms
  std::string JavaHeapXmx;  // java_heap_size.xmx
  bool operator==(const OrvaltContainerExtras&) const = default;
};

struct SarnexContainerExtras {
  std::string LogLevel;                  // log_level
  std::string RefreshInterval;           // refresh_interval
  std::string Port;                      // port
  std::string PacFile;                   // pac_file
  std::string CaptureProxyAuth;          // capture_proxy_auth
  std::string PacServiceMonitorAddress;  // pac_service_monitor_address
  std::string PacServiceMonitorPort;     // pac_service_monitor_port
  bool operator==(const SarnexContainerExtras&) const = default;
};

struct BaseContainerFormData {
  std::string ImageName;  // image_name
  SSHCredsFormData SSHCreds;
  std::string SSHHostKeyCheck;  // ssh_host_key_check: "1" or "0"
  LoggingFormData ContainerLogging;
  std::vector<HostFormData> Hosts;
  std::string GlobalBaseDir;  // global_base_dir
  std::vector<HostEntryFormData> HostEntries;
  bool operator==(const BaseContainerFormData&) const = default;
};

// The product section (top-level key: the handler's ContainerKey).
struct ContainerFormData : BaseContainerFormData {
  FerrowContainerExtras Ferrow;
  OrvaltContainerExtras Orvalt;
  SarnexContainerExtras Sarnex;
  bool operator==(const ContainerFormData&) const = default;
};

struct PermissionItemFormData {
  bool NoSudo = false;
  bool operator==(const PermissionItemFormData&) const = default;
};

struct PermissionsFormData {
  PermissionItemFormData Docker;
  PermissionItemFormData FileOperations;
  PermissionItemFormData System;
  PermissionItemFormData Network;
  bool operator==(const PermissionsFormData&) const = default;
};

// Manifest values that no form shows, carried from loading to saving.
struct HiddenFormData {
  std::string Engine;    // engine
  std::string OptParam;  // opt_param of the products whose forms do not offer it
  // What the loaded file holds that no manifest the editor writes carries (for
  // example "docker_group_user of 1 host"), named before a save.
  std::vector<std::string> NotWritten;
  bool operator==(const HiddenFormData&) const = default;
};

struct FormData {
  std::string ContainerType;  // "ferrow", "pelmar", "dovrel", "orvalt" or "sarnex"
  std::string Version;        // empty for a new manifest, ProgramVersion once loaded
  std::string AuthMethod;     // Ferrow: "oauth" or "basic"
  bool SSHGlobalCreds = false;
  bool OutboundProxyEnabled = false;
  bool OptParamEnabled = false;
  bool L3VpnEnabled = false;
  bool LabelEnabled = false;
  bool ShowComments = false;
  bool EnableNonSudoOperations = false;
  bool UniqueIPEnabled = false;
  bool GlobalBaseDirForHosts = false;
  // Ferrow, with SSHGlobalCreds on: hosts keep their own host_info beside the
  // shared login (a loaded manifest that holds both).
  bool HostInfoWithSharedCreds = false;
  VantorFormData Vantor;
  ContainerFormData Container;
  std::string CaCertFiles;  // ca_cert_files
  PermissionsFormData Permissions;
  HiddenFormData Hidden;
  bool operator==(const FormData&) const = default;
};

// The whole record as one text (JSON): equal texts exactly when the records are
// equal (Hidden.NotWritten, fixed by the loaded file, aside).
std::string SerializeFormData(const FormData& data);

// The editable texts of one host while the hosts form is open.
struct hostSlot {
  std::string address;
  std::string serverRole;
  std::string subnetRange;
  std::string label;
  std::string baseDir;
  std::string apiPort;
  std::string sshUser;
  std::string sshKey;
  std::string sshPassword;
  std::string sshPort;
  bool operator==(const hostSlot&) const = default;
};

struct hostEntrySlot {
  std::string hostname;
  std::string ip;
  bool operator==(const hostEntrySlot&) const = default;
};

// What every form builder receives; one per session.
struct FormContext {
  gui::App* App = nullptr;            // the session's application (moves the focus)
  gui::FormData* FormData = nullptr;  // the session's record itself
  PlaceholderMap Ph;                  // hints by dotted key
  std::string ContainerKey;           // the handler's ContainerKey
  std::string AuthMethod = "oauth";   // Ferrow: "oauth" or "basic"
  std::string PreferencesPath;        // Ferrow: InstallDir/.preferences.yml; else empty

  // The hint under ContainerKey + "." + key, or empty.
  std::string Cph(const std::string& key) const;
  // The hint under `key` as it stands ("vantor.url", "ca_cert_files"), or empty.
  std::string PhOf(const std::string& key) const;

  // The shared builders of the container forms; each binds its items to FormData.
  void AddImageName(Form& form);
  void AddSSHFields(Form& form);
  void AddSSHHostKeyCheck(Form& form);
  void AddLoggingFields(Form& form);
  void AddGlobalBaseDir(Form& form);
};

// How a manifest is written beyond the form's values.
struct GenerateOptions {
  // Set when the loaded manifest had this older version: when the file being
  // replaced is backed up, the two-line upgrade header naming that version and
  // the backup goes in front of the manifest, in the same write.
  std::string UpgradeFromVersion;
};

// One product's part of the editor. Handlers hold no state.
class ContainerHandler {
 public:
  virtual ~ContainerHandler() = default;
  // Fills the product form.
  virtual void BuildContainerForm(FormContext& ctx, Form& form) const = 0;
  // Right after slot `index`'s address field.
  virtual void BuildHostExtras(FormContext& ctx, Form& form, std::vector<hostSlot>& slots,
                               int index) const = 0;
  // After slot `index`'s SSH fields, before its remove button.
  virtual void BuildHostTrailingFields(FormContext& ctx, Form& form, std::vector<hostSlot>& slots,
                                       int index) const = 0;
  // At the top of the hosts form.
  virtual void BuildHostsHeader(FormContext& ctx, Form& form) const = 0;
  // Fills the Vantor form (only when HasVantorSection).
  virtual void BuildVantorForm(FormContext& ctx, Form& form) const = 0;
  // Copies the product's own host texts of a slot into the host being gathered.
  virtual void CollectHostExtras(HostFormData& host, const hostSlot& slot) const = 0;
  // The product's top-level manifest key.
  virtual std::string ContainerKey() const = 0;
  virtual std::string DefaultManifestFilename() const = 0;
  // Writes the manifest of `data` to `outputPath` (a file or folder, see
  // RenderManifestToFile); returns the path written.
  virtual Result<std::string> GenerateManifest(FormData data, const std::string& outputPath,
                                               const GenerateOptions& options) const = 0;
  virtual bool HasHostEntries() const = 0;
  virtual bool HasVantorSection() const = 0;
  // The product name in the title.
  virtual std::string Label() const = 0;
  // A new FormData from a manifest file's bytes.
  virtual Result<FormData> LoadManifest(const std::string& bytes) const = 0;
  // The most hosts; 0 means no limit.
  virtual int MaxHosts() const = 0;
  // After the forms are gathered, before GenerateManifest (dry run, save).
  virtual void PreGenerate(FormContext& ctx, FormData& data) const = 0;
  // "vantor", the container key, "hosts" and "additional" in display order.
  virtual std::vector<std::string> SectionOrder() const = 0;
  // Defaults of a new manifest, after the session's common ones.
  virtual void SetDefaults(FormData& data) const = 0;
  virtual std::string TemplateStr() const = 0;
  // The dry run's warnings for a generated manifest; empty when it passes.
  virtual std::vector<std::string> ValidateManifest(const std::string& path) const = 0;

  // What a save of `d` leaves out because the record's switches do not write it:
  // `d` holds every value of the session (the host_info of every slot, both
  // authentication methods, the AuthMethod chosen) with the switches the save
  // uses. Names in full, in manifest order; empty when nothing is lost. The
  // default names only what the loaded file held that no written manifest carries.
  virtual std::vector<std::string> LeftOutOnSave(const FormData& d) const { return d.Hidden.NotWritten; }
  // Reads a written manifest as the product's commands read it (their Parse) and
  // checks the values the deploy refuses before any host (CheckDeployValues);
  // the error they would stop with, or nil.
  virtual Error CheckAsCommands(const std::string& path) const = 0;
};

// Host slot `index` of `slots`, or nullptr when there is none (any more).
hostSlot* SlotAt(std::vector<hostSlot>* slots, int index);

// An input field bound to one text of host slot `index`: it shows that text and
// writes it at every change while the slot exists.
InputField& AddSlotField(Form& form, const std::string& label, std::vector<hostSlot>& slots, int index,
                         std::string hostSlot::*member, const std::string& placeholder);

// The four no_sudo switches of a manifest's `permissions`; all off when unreadable.
PermissionsFormData LoadPermissions(const std::string& bytes);

}  // namespace quarn::gui

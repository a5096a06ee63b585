/*
 * Builds the field tables that tie each manifest record's members to YAML keys and validation
 * rules, keeps three process-wide flags, turns a parsed manifest into the library's host,
 * management-server and host-entry records, and renders the manifest template. Each table is a
 * function-local static built on first call and shared afterwards. The flags are atomics that only
 * their Set functions raise and only the test reset lowers. Rendering takes the embedded template
 * text, fills a mustache data tree from the manifest's values and its template controls, and hands
 * both to RenderTemplate.
 */
#include "manifest/manifest.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <ostream>

#include "common/console.h"
#include "common/env.h"
#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/client.h"
#include "quarnLib/hostCommands.h"

namespace quarn::manifest {

// ---- Field tables ---------------------------------------------------------------

template <>
const RecordInfo& RecordOf<Oauth>() {
  // The static is initialised once, on the first call and safely across threads, and later calls
  // return the same reference. The optional last argument of Text is the rule string;
  // "omitempty,url" lets an empty token service URL pass and checks any other value as a URL.
  static const RecordInfo info =
      RecordBuilder<Oauth>("Oauth")
          .Text("ClientID", "client_id", &Oauth::ClientID)
          .Text("ClientSecret", "client_secret", &Oauth::ClientSecret)
          .Text("TokenServiceUrl", "token_service_url", &Oauth::TokenServiceUrl, "omitempty,url")
          .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<BasicAuth>() {
  static const RecordInfo info =
      RecordBuilder<BasicAuth>("BasicAuth").Text("Username", "username", &BasicAuth::Username).Build();
  return info;
}

template <>
const RecordInfo& RecordOf<Admin>() {
  static const RecordInfo info = RecordBuilder<Admin>("Admin")
                                     .Record("Oauth", "oauth", &Admin::Oauth)
                                     .Record("BasicAuth", "basic_auth", &Admin::BasicAuth)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<OutboundProxy>() {
  static const RecordInfo info = RecordBuilder<OutboundProxy>("OutboundProxy")
                                     .Text("ProxyHost", "proxy_host", &OutboundProxy::ProxyHost,
                                           "required_with=ProxyPort ProxyUser,omitempty,url|ip|hostname")
                                     .Text("ProxyPort", "proxy_port", &OutboundProxy::ProxyPort)
                                     .Text("ProxyUser", "proxy_user", &OutboundProxy::ProxyUser)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<Vantor>() {
  static const RecordInfo info =
      RecordBuilder<Vantor>("Vantor")
          .Text("URL", "url", &Vantor::URL, "required,url")
          .Text("FerrowConfigId", "ferrow_config_id", &Vantor::FerrowConfigId)
          .Text("GroupID", "group_id", &Vantor::GroupID, "required_without=FerrowConfigId")
          .Record("Admin", "admin", &Vantor::Admin)
          .Record("OutboundProxy", "outbound_proxy", &Vantor::OutboundProxy)
          .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<HostInfo>() {
  static const RecordInfo info = RecordBuilder<HostInfo>("HostInfo")
                                     .Text("SshUser", "ssh_user", &HostInfo::SshUser)
                                     .Text("SshKeyPath", "ssh_key_path", &HostInfo::SshKeyPath)
                                     .Text("SshPassword", "ssh_password", &HostInfo::SshPassword)
                                     .Text("SshPort", "ssh_port", &HostInfo::SshPort)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<SshCredsInfo>() {
  static const RecordInfo info = RecordBuilder<SshCredsInfo>("SshCredsInfo")
                                     .Text("SshUser", "ssh_user", &SshCredsInfo::SshUser)
                                     .Text("SshKeyPath", "ssh_key_path", &SshCredsInfo::SshKeyPath)
                                     .Text("SshPort", "ssh_port", &SshCredsInfo::SshPort)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<HostEntry>() {
  static const RecordInfo info = RecordBuilder<HostEntry>("HostEntry")
                                     .Text("Hostname", "host_name", &HostEntry::Hostname, "required,hostname")
                                     .Text("IpAddress", "ip_address", &HostEntry::IpAddress, "required,ip")
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<Logging>() {
  static const RecordInfo info = RecordBuilder<Logging>("Logging")
                                     .Text("MaxFileSize", "max_size", &Logging::MaxFileSize)
                                     .Text("MaxNumFiles", "max_num_files", &Logging::MaxNumFiles)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<FerrowHost>() {
  static const RecordInfo info =
      RecordBuilder<FerrowHost>("FerrowHost")
          .Text("Address", "address", &FerrowHost::Address, "required,ip|hostname")
          .Text("ServerRole", "server_role", &FerrowHost::ServerRole, "required,oneof=0 1 2")
          .Text("Label", "label", &FerrowHost::Label)
          .Record("HostInfo", "host_info", &FerrowHost::HostInfo)
          .Bool("IsLocalHost", "", &FerrowHost::IsLocalHost)
          .Text("SubnetRange", "subnet_range", &FerrowHost::SubnetRange)
          .Text("HostWorkingDir", "host_base_dir", &FerrowHost::HostWorkingDir)
          .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<FerrowServerInfo>() {
  using F = FerrowServerInfo;
  // hosts is required and "dive" applies FerrowHost's own rules to every item. host_entries has
  // "dive" without "required", so the list may be absent, but each item that is given must pass
  // HostEntry's rules.
  static const RecordInfo info =
      RecordBuilder<F>("FerrowServerInfo")
          .Text("ImageName", "image_name", &F::ImageName, "required")
          .List("Hosts", "hosts", &F::Hosts, "required,dive")
          .Record("SshCreds", "ssh_login_credentials", &F::SshCreds)
          .List("HostEntryList", "host_entries", &F::HostEntryList, "dive")
          .Text("PerfTune", "perf_tune", &F::PerfTune, "required,oneof=0 1")
          .Text("OptParam", "opt_param", &F::OptParam)
          .Text("SshHostKeyCheck", "ssh_host_key_check", &F::SshHostKeyCheck, "omitempty,oneof=0 1")
          .Text("GlobalHostWorkingDir", "global_base_dir", &F::GlobalHostWorkingDir)
          .Record("ContainerLogging", "container_logging", &F::ContainerLogging)
          .Text("EnableL3Vpn", "enable_l3_vpn", &F::EnableL3Vpn, "omitempty,oneof=0 1")
          .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<Manifest>() {
  using M = Manifest;
  // Version is the only required text field here; vantor and ferrow_server are required records.
  // The rows with an empty key list the template controls in the same table.
  static const RecordInfo info = RecordBuilder<M>("Manifest")
                                     .Text("Engine", "engine", &M::Engine)
                                     .Text("Version", "version", &M::Version, "required")
                                     .Record("Permissions", "permissions", &M::Permissions)
                                     .Record("Vantor", "vantor", &M::Vantor, "required")
                                     .Record("FerrowServer", "ferrow_server", &M::FerrowServer, "required")
                                     .Text("CaCertFiles", "ca_cert_files", &M::CaCertFiles)
                                     // Template controls: no YAML keys.
                                     .Bool("ShowComments", "", &M::ShowComments)
                                     .Bool("SshGlobalCreds", "", &M::SshGlobalCreds)
                                     .Bool("OutboundProxyEnabled", "", &M::OutboundProxyEnabled)
                                     .Bool("L3VpnEnabled", "", &M::L3VpnEnabled)
                                     .Bool("UniqueIPEnabled", "", &M::UniqueIPEnabled)
                                     .Bool("GlobalBaseDirForHosts", "", &M::GlobalBaseDirForHosts)
                                     .Bool("EnableNonSudoOperations", "", &M::EnableNonSudoOperations)
                                     .Bool("LabelEnabled", "", &M::LabelEnabled)
                                     .Bool("ShowAllFields", "", &M::ShowAllFields)
                                     .Bool("GUIAuthConditional", "", &M::GUIAuthConditional)
                                     .Text("GUIAuthMethod", "", &M::GUIAuthMethod)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<ManifestVersion>() {
  // Uses the same key and rule as the Version row of Manifest, so both records read the same
  // value.
  static const RecordInfo info = RecordBuilder<ManifestVersion>("ManifestVersion")
                                     .Text("Version", "version", &ManifestVersion::Version, "required")
                                     .Build();
  return info;
}

// ---- Process-wide switches --------------------------------------------------------

namespace {
// Atomic, so any thread may set or read a flag without a lock; load and store use the default
// sequentially consistent order.
std::atomic<bool> globalDirGivenFlag{false};
std::atomic<bool> credsGivenFlag{false};
std::atomic<bool> basicAuthGivenFlag{false};
}  // namespace

bool GlobalDirGiven() {
  return globalDirGivenFlag.load();
}
bool CredsGiven() {
  return credsGivenFlag.load();
}
bool BasicAuthGiven() {
  return basicAuthGivenFlag.load();
}
void SetGlobalDirGiven() {
  globalDirGivenFlag.store(true);
}
void SetCredsGiven() {
  credsGivenFlag.store(true);
}
void SetBasicAuthGiven() {
  basicAuthGivenFlag.store(true);
}
void ResetSwitchesForTest() {
  globalDirGivenFlag.store(false);
  credsGivenFlag.store(false);
  basicAuthGivenFlag.store(false);
}

// ---- Conversions ------------------------------------------------------------------

namespace {

// Looks up the effective user's login name with the reentrant getpwuid_r. The buffer size comes
// from sysconf; when that reports -1 or 0, 16384 bytes are used. A nonzero return, or a null
// result as for a uid with no passwd entry, becomes an error naming the uid.
Result<std::string> CurrentUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw {};
  struct passwd* found = nullptr;
  uid_t uid = geteuid();
  int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || found == nullptr) {
    return NewError(Sprintf("user: unknown userid %d", static_cast<long long>(uid)));
  }
  return std::string(found->pw_name);
}

// True when any of the four permission groups runs without sudo; GetFerrowHosts uses it only to
// choose the longer debug message.
bool AnyNoSudo(const lib::Permissions& p) {
  return p.Docker.NoSudo || p.FileOperations.NoSudo || p.System.NoSudo || p.Network.NoSudo;
}

// Whether the text begins with `prefix`, letters compared without case.
bool HasPrefixFold(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix never matches. Bytes are cast to unsigned char before
  // std::tolower, which is undefined for negative values other than EOF; letters fold only as the
  // current C locale allows.
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// Lets callers treat an absent hosts list like an empty one. The empty vector is static, so the
// returned reference stays valid after the call.
const std::vector<FerrowHost>& HostsOf(const Manifest& m) {
  static const std::vector<FerrowHost> none;
  return m.FerrowServer.Hosts ? *m.FerrowServer.Hosts : none;
}

}  // namespace

// Local hosts get no key path, password, host key check or quiet-mode setting; their user is the
// host's ssh_user or, failing that, the effective user's name. Remote hosts take user, key and
// password from their own host_info when it names a user; otherwise they take the user and key
// passed in, with no password.
std::vector<lib::ContainerHost> Manifest::GetFerrowHosts(const std::string& sshUser,
                                                         const std::string& sshKeyPath) const {
  std::vector<lib::ContainerHost> hosts;
  const std::vector<FerrowHost>& items = HostsOf(*this);
  for (size_t i = 0; i < items.size(); ++i) {
    const FerrowHost& h = items[i];
    lib::ContainerHost c;
    // Numbering follows list position from 1, so the third item gets 3.
    c.NodeNumber = static_cast<int>(i) + 1;
    c.Address = h.Address;
    c.ServerRole = h.ServerRole;
    c.Label = h.Label;
    // A subnet_range that fails to parse is reported on the console, and the host is still kept
    // with its SubnetRange left unset.
    if (!h.SubnetRange.empty()) {
      Result<lib::IPNet> net = lib::ParseCIDR(h.SubnetRange);
      if (net.ok()) {
        c.SubnetRange = *net;
      } else {
        console::Out() << Sprintf("Error while parsing subnetrange:%v\n", net.error());
      }
    }
    c.IsLocalHost = h.IsLocalHost;
    if (h.IsLocalHost) {
      if (!h.HostInfo.SshUser.empty()) {
        c.SSHUser = ExpandWholeEnvReference(h.HostInfo.SshUser);
      } else {
        Result<std::string> user = CurrentUserName();
        if (user.ok()) {
          c.SSHUser = *user;
        } else {
          console::Out() << Sprintf("Error fetching current user: %v\n", user.error());
        }
      }
    } else {
      if (!h.HostInfo.SshUser.empty()) {
        // Only user names go through ExpandWholeEnvReference; key paths and passwords are copied
        // as written.
        c.SSHUser = ExpandWholeEnvReference(h.HostInfo.SshUser);
        c.SSHKeyPath = h.HostInfo.SshKeyPath;
        c.SSHPassword = h.HostInfo.SshPassword;
      } else {
        // The arguments are used even when empty, and a host's own key path is never combined with
        // the global user.
        c.SSHUser = ExpandWholeEnvReference(sshUser);
        c.SSHKeyPath = sshKeyPath;
      }
      c.HostKeyCheck = FerrowServer.SshHostKeyCheck;
      c.SSHQuietMode = false;
    }
    // The port falls back on its own, whichever user was chosen. For example, a host with ssh_user
    // but no ssh_port, with ssh_login_credentials port 2222, gets 2222.
    c.SSHPort = !h.HostInfo.SshPort.empty() ? h.HostInfo.SshPort : FerrowServer.SshCreds.SshPort;
    c.Permissions = Permissions;

    std::string dir;
    const char* source;
    // Precedence is the host's host_base_dir, then global_base_dir, then the literal "$HOME";
    // `source` records which one applied, for the log line. ExpandHomeDir runs after the user,
    // address and permissions are filled, so it sees them in `c`.
    if (!h.HostWorkingDir.empty()) {
      dir = h.HostWorkingDir;
      source = "per-host";
    } else if (!FerrowServer.GlobalHostWorkingDir.empty()) {
      dir = FerrowServer.GlobalHostWorkingDir;
      source = "global";
    } else {
      dir = "$HOME";
      source = "default";
    }
    c.HostWorkingDir = lib::ExpandHomeDir(dir, c);
    // When any group runs without sudo, the debug line adds a reminder that names the SSH user and
    // the directory; otherwise only the source and the path are logged.
    if (AnyNoSudo(Permissions)) {
      logging::MainLogger().Debug().Msgf(
          "Host %s: using %s base dir %s. Ensure user '%s' has appropriate permissions for the directory "
          "(%s)",
          c.Address, source, c.HostWorkingDir, c.SSHUser, c.HostWorkingDir);
    } else {
      logging::MainLogger().Debug().Msgf("Host %s: using %s base dir %s", c.Address, source,
                                         c.HostWorkingDir);
    }
    hosts.push_back(std::move(c));
  }
  return hosts;
}

// Copies the vantor section field by field into the library record. Basic auth carries only the
// user name, and the proxy host and port are normalised afterwards.
lib::Vantor Manifest::GetVantorInfo() const {
  lib::Vantor v;
  v.Url = Vantor.URL;
  v.FerrowConfigId = Vantor.FerrowConfigId;
  v.GroupId = Vantor.GroupID;
  v.Oauth.ClientId = Vantor.Admin.Oauth.ClientID;
  v.Oauth.ClientSecret = Vantor.Admin.Oauth.ClientSecret;
  v.Oauth.TokenServiceUrl = Vantor.Admin.Oauth.TokenServiceUrl;
  v.BasicAuth.Username = Vantor.Admin.BasicAuth.Username;
  v.OutboundProxy.ProxyHost = Vantor.OutboundProxy.ProxyHost;
  v.OutboundProxy.ProxyPort = Vantor.OutboundProxy.ProxyPort;
  v.OutboundProxy.ProxyUser = Vantor.OutboundProxy.ProxyUser;

  lib::OutboundProxy& p = v.OutboundProxy;
  if (!p.ProxyHost.empty()) {
    if (HasPrefixFold(p.ProxyHost, "https://")) {
      if (p.ProxyPort.empty()) p.ProxyPort = "443";
    } else if (HasPrefixFold(p.ProxyHost, "http://")) {
      if (p.ProxyPort.empty()) p.ProxyPort = "80";
    } else {
      p.ProxyHost = "http://" + p.ProxyHost;
      if (p.ProxyPort.empty()) p.ProxyPort = "80";
    }
  }
  return v;
}

std::vector<lib::HostEntry> Manifest::GetHostEntryList() const {
  std::vector<lib::HostEntry> entries;
  // An absent host_entries list yields an empty vector, the same as an empty one.
  if (!FerrowServer.HostEntryList) return entries;
  for (const HostEntry& e : *FerrowServer.HostEntryList) entries.push_back({e.Hostname, e.IpAddress});
  return entries;
}

std::vector<std::string> Manifest::ProcessCaCertFiles() const {
  return ProcessCommaSeparatedValues(CaCertFiles);
}

void Manifest::PrintHosts() const {
  for (const FerrowHost& h : HostsOf(*this)) {
    console::Out() << Sprintf("Host Address: %s\n", h.Address) << "------" << std::endl;
  }
}

// ---- Template ---------------------------------------------------------------------

const std::string& FerrowManifestTemplate() {
  // The text is fetched once and kept for the life of the process; RenderFerrowManifest treats an
  // empty text as a template that is not embedded.
  static const std::string text = EmbeddedTemplate("fr_manifest.yml");
  return text;
}

TemplateData FerrowTemplateView(const Manifest& m) {
  using kainjow::mustache::data;
  // ShowAllFields turns on each write_ switch below that ORs it in, whatever that switch's own
  // control says. It does not affect the auth choice or label_enabled.
  const bool all = m.ShowAllFields;
  const Vantor& vantor = m.Vantor;
  const FerrowServerInfo& fs = m.FerrowServer;
  data v;
  v.set("program_version", constants::ProgramVersion);
  v.set("show_comments", m.ShowComments);
  v.set("has_engine", !m.Engine.empty());
  v.set("engine", YamlValue(m.Engine));

  v.set("url", YamlValue(vantor.URL));
  v.set("ferrow_config_id", YamlValue(vantor.FerrowConfigId));
  v.set("group_id", YamlValue(vantor.GroupID));
  const std::string& username = vantor.Admin.BasicAuth.Username;
  // In conditional mode exactly one of oauth and basic_auth is written: basic when GUIAuthMethod
  // is "basic", oauth otherwise. Otherwise oauth is always written, and basic_auth is written when
  // a user name exists and written commented out when it does not. Example: non-conditional with
  // an empty user gives write_oauth true, write_basic false and write_basic_commented true.
  const bool basicChosen = m.GUIAuthMethod == "basic";
  v.set("write_oauth", !m.GUIAuthConditional || !basicChosen);
  v.set("write_basic", m.GUIAuthConditional ? basicChosen : !username.empty());
  v.set("write_basic_commented", !m.GUIAuthConditional && username.empty());
  v.set("client_id", YamlValue(vantor.Admin.Oauth.ClientID));
  v.set("client_secret", YamlValue(vantor.Admin.Oauth.ClientSecret));
  v.set("token_service_url", YamlValue(vantor.Admin.Oauth.TokenServiceUrl));
  v.set("username", YamlValue(username));
  v.set("write_proxy", m.OutboundProxyEnabled || all);
  v.set("proxy_host", YamlValue(vantor.OutboundProxy.ProxyHost));
  v.set("proxy_port", YamlValue(vantor.OutboundProxy.ProxyPort));
  v.set("has_proxy_user", !vantor.OutboundProxy.ProxyUser.empty());
  v.set("proxy_user", YamlValue(vantor.OutboundProxy.ProxyUser));

  v.set("image_name", YamlValue(fs.ImageName));
  v.set("write_ssh_creds", m.SshGlobalCreds || all);
  v.set("ssh_user", YamlValue(fs.SshCreds.SshUser));
  v.set("ssh_key_path", YamlValue(fs.SshCreds.SshKeyPath));
  v.set("ssh_port", YamlValue(fs.SshCreds.SshPort));
  // Defaults fill empty values so the written file shows a concrete setting: host key check 1, L3
  // VPN 0, and for logging 10M and 5 files, which are trimmed and passed to YamlQuote instead of
  // YamlValue.
  v.set("ssh_host_key_check", YamlValue(DefaultValue(fs.SshHostKeyCheck, "1")));
  v.set("has_opt_param", !fs.OptParam.empty());
  v.set("opt_param", YamlValue(fs.OptParam));
  v.set("write_l3", m.L3VpnEnabled || all);
  v.set("enable_l3_vpn", YamlValue(DefaultValue(fs.EnableL3Vpn, "0")));
  v.set("max_size", YamlQuote(TrimValue(DefaultValue(fs.ContainerLogging.MaxFileSize, "10M"))));
  v.set("max_num_files", YamlQuote(TrimValue(DefaultValue(fs.ContainerLogging.MaxNumFiles, "5"))));

  // Global SSH credentials and per-host host_info are alternatives: SshGlobalCreds writes
  // ssh_login_credentials, its absence writes each host's host_info, and ShowAllFields writes
  // both.
  const bool writeHostInfo = !m.SshGlobalCreds || all;
  const bool writeSubnet = m.UniqueIPEnabled || all;
  const bool writeHostBase = !m.GlobalBaseDirForHosts || all;
  v.set("write_host_info", writeHostInfo);
  v.set("write_subnet", writeSubnet);
  v.set("write_host_base", writeHostBase);
  // The hosts banner appears only when comments are on and at least one of the three optional
  // per-host parts is written.
  v.set("host_banner", m.ShowComments && (writeHostInfo || writeSubnet || writeHostBase));
  v.set("label_enabled", m.LabelEnabled);
  data hosts{data::type::list};
  std::vector<FerrowHost> items = HostsOf(m);
  // With an absent or empty hosts list, the view still gets one default FerrowHost, so the
  // template writes one blank host item. `items` is a copy, so the manifest itself is not changed.
  if (items.empty()) items.emplace_back();  // one skeleton item to fill in
  for (const FerrowHost& h : items) {
    const HostInfo& hi = h.HostInfo;
    data host;
    host.set("address", YamlValue(h.Address));
    host.set("server_role", YamlValue(h.ServerRole));
    // True when any of the four host_info fields is set, the port alone included.
    host.set("has_host_info",
             !hi.SshUser.empty() || !hi.SshKeyPath.empty() || !hi.SshPassword.empty() || !hi.SshPort.empty());
    host.set("host_ssh_user", YamlValue(hi.SshUser));
    host.set("host_ssh_key_path", YamlValue(hi.SshKeyPath));
    host.set("host_ssh_password", YamlValue(hi.SshPassword));
    host.set("host_ssh_port", YamlValue(hi.SshPort));
    host.set("has_subnet", !h.SubnetRange.empty());
    host.set("subnet_range", YamlValue(h.SubnetRange));
    host.set("has_host_base", !h.HostWorkingDir.empty());
    host.set("host_base_dir", YamlValue(h.HostWorkingDir));
    host.set("has_label", !h.Label.empty());
    host.set("label", YamlQuote(h.Label));
    hosts.push_back(host);
  }
  v.set("hosts", hosts);

  // The "$HOME" default matches the base directory GetFerrowHosts falls back to when neither a
  // host nor a global directory is given.
  v.set("perf_tune", YamlValue(DefaultValue(fs.PerfTune, "1")));
  v.set("global_base_dir", YamlValue(DefaultValue(fs.GlobalHostWorkingDir, "$HOME")));
  data entries{data::type::list};
  if (fs.HostEntryList) {
    for (const HostEntry& e : *fs.HostEntryList) {
      data entry;
      entry.set("host_name", YamlValue(e.Hostname));
      entry.set("ip_address", YamlValue(e.IpAddress));
      entries.push_back(entry);
    }
  }
  // has_host_entries needs a present and non-empty list, while host_entries is always set and is
  // empty when there are no entries.
  v.set("has_host_entries", fs.HostEntryList && !fs.HostEntryList->empty());
  v.set("host_entries", entries);
  v.set("ca_cert_files", YamlValue(m.CaCertFiles));

  v.set("write_permissions", m.EnableNonSudoOperations || all);
  // The permission flags are set as the literal strings "true" and "false".
  v.set("docker_no_sudo", m.Permissions.Docker.NoSudo ? "true" : "false");
  v.set("file_operations_no_sudo", m.Permissions.FileOperations.NoSudo ? "true" : "false");
  v.set("system_no_sudo", m.Permissions.System.NoSudo ? "true" : "false");
  v.set("network_no_sudo", m.Permissions.Network.NoSudo ? "true" : "false");
  return v;
}

Result<std::string> RenderFerrowManifest(const Manifest& m) {
  const std::string& text = FerrowManifestTemplate();
  // An empty template text is reported as a parse failure that wraps, with %w, an error saying the
  // template is not embedded; RenderTemplate is not called.
  if (text.empty()) {
    return Errorf("failed to parse template: %w",
                  NewError("the Ferrow manifest template is not embedded in this build"));
  }
  return RenderTemplate(text, FerrowTemplateView(m));
}

}  // namespace quarn::manifest

/*
 * Implements the editor's handler for the Ferrow manifest. It builds the Vantor, container and
 * per-host forms, whose callbacks write straight into the shared FormData. It turns that FormData
 * into a manifest::Manifest rendered through the Ferrow template, and it reads a manifest back
 * into FormData. The chosen auth method lives in FormContext::AuthMethod: BuildVantorForm seeds
 * it, the drop-down changes it, and PreGenerate copies it into FormData and clears the other
 * method's fields before GenerateManifest runs. LoadManifest derives the on/off switches from
 * which values are present, and LeftOutOnSave reports values those switches would drop.
 */
#include "gui/tuiFerrow.h"

#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "gui/tuiFamily.h"
#include "gui/tuiUtils.h"
#include "manifest/deployValues.h"
#include "manifest/files.h"
#include "manifest/manifest.h"
#include "manifest/parse.h"
#include "manifest/yamlDecode.h"

namespace quarn::gui {
namespace {

// Option order matters: the selected index, 0 or 1, is stored as the string value, so index 0 must
// stay Disabled.
const std::vector<std::string> kDisabledEnabled = {"0 - Disabled", "1 - Enabled"};

// Clears and refills the whole Vantor form. It shows only the fields of the auth method in
// ctx.AuthMethod, and the proxy fields only when the proxy switch is on. A non-empty focusLabel
// puts focus back on the field with that label after a rebuild; an empty one leaves focus alone.
void RebuildVantorForm(FormContext& ctx, Form& form, const std::string& focusLabel) {
  FormData* d = ctx.FormData;
  form.Clear(true);
  AddFieldWithDefault(form, "url", d->Vantor.URL, ctx.PhOf("vantor.url"),
                      [d](const std::string& t) { d->Vantor.URL = t; });
  AddFieldWithDefault(form, "ferrow_config_id", d->Vantor.Ferrow.FerrowConfigID,
                      ctx.PhOf("vantor.ferrow_config_id"),
                      [d](const std::string& t) { d->Vantor.Ferrow.FerrowConfigID = t; });
  AddLabel(form, "admin:");
  // Any value other than "basic" shows OAuth, so an empty AuthMethod selects index 0.
  const bool basic = ctx.AuthMethod == "basic";
  DropDown& auth = form.AddDropDown("  auth_method:", {"oauth (Recommended)", "basic_auth (Legacy)"},
                                    basic ? 1 : 0, nullptr);
  StyleLastDropDown(form);
  if (basic) {
    AddLabel(form, "  basic_auth:");
    AddFieldWithDefault(form, "    username", d->Vantor.Admin.BasicAuth.Username,
                        ctx.PhOf("vantor.admin.basic_auth.username"),
                        [d](const std::string& t) { d->Vantor.Admin.BasicAuth.Username = t; });
  } else {
    AddLabel(form, "  oauth:");
    AddFieldWithDefault(form, "    client_id", d->Vantor.Admin.OAuth.ClientID,
                        ctx.PhOf("vantor.admin.oauth.client_id"),
                        [d](const std::string& t) { d->Vantor.Admin.OAuth.ClientID = t; });
    // Masking changes only what is shown; the callback stores the text as typed.
    AddFieldWithDefault(form, "    client_secret", d->Vantor.Admin.OAuth.ClientSecret,
                        ctx.PhOf("vantor.admin.oauth.client_secret"),
                        [d](const std::string& t) { d->Vantor.Admin.OAuth.ClientSecret = t; })
        .SetMaskCharacter(U'*');
    AddFieldWithDefault(form, "    token_service_url", d->Vantor.Admin.OAuth.TokenServiceURL,
                        ctx.PhOf("vantor.admin.oauth.token_service_url"),
                        [d](const std::string& t) { d->Vantor.Admin.OAuth.TokenServiceURL = t; });
  }
  // Pointers are captured so the lambda can call back into this function. ctx and form must
  // outlive the drop-down, since the callback uses them on every change.
  FormContext* c = &ctx;
  Form* f = &form;
  // Choosing a method rebuilds the form from scratch, which removes this drop-down and creates a
  // new one. The label passed back keeps focus on the auth_method drop-down. Index 0 maps to
  // "oauth" and 1 to "basic", matching the option order above.
  auth.SetSelectedFunc([c, f](const std::string&, int index) {
    c->AuthMethod = index == 0 ? "oauth" : "basic";
    RebuildVantorForm(*c, *f, "  auth_method:");
  });
  if (d->OutboundProxyEnabled) {
    ProxyFormData* p = &d->Vantor.Ferrow.OutboundProxy;
    AddLabel(form, "outbound_proxy:");
    AddFieldWithDefault(form, "  proxy_host", p->ProxyHost, ctx.PhOf("vantor.outbound_proxy.proxy_host"),
                        [p](const std::string& t) { p->ProxyHost = t; });
    AddFieldWithDefault(form, "  proxy_port", p->ProxyPort, ctx.PhOf("vantor.outbound_proxy.proxy_port"),
                        [p](const std::string& t) { p->ProxyPort = t; });
    AddFieldWithDefault(form, "  proxy_user", p->ProxyUser, ctx.PhOf("vantor.outbound_proxy.proxy_user"),
                        [p](const std::string& t) { p->ProxyUser = t; });
  }
  // Focus index is set only when the label is found. ctx.App may be null, in which case only the
  // form's own focus index changes.
  if (!focusLabel.empty()) {
    int i = form.FocusableIndexOf(focusLabel);
    if (i >= 0) form.SetFocusIndex(i);
    if (ctx.App) ctx.App->SetFocus(form);
  }
}

// A "0 - Disabled" / "1 - Enabled" drop-down storing "0" or "1" into `value`.
void AddSwitchDropDown(Form& form, const std::string& label, std::string* value, bool enabledInitially) {
  // The callback writes std::to_string(index), so picking "1 - Enabled" stores "1". The string
  // behind value must outlive the form.
  form.AddDropDown(label, kDisabledEnabled, enabledInitially ? 1 : 0,
                   [value](const std::string&, int index) { *value = std::to_string(index); });
  StyleLastDropDown(form);
}

// A legacy manifest's vantor.admin.username, or empty; its line in `line`.
std::string LegacyAdminUsername(const std::string& bytes, int& line) {
  // Reads the raw YAML rather than the decoded manifest, so a username under vantor.admin can
  // still be picked up. Any load failure, wrong node kind or yaml-cpp exception yields an empty
  // string and leaves line untouched.
  Result<YAML::Node> doc = manifest::LoadYaml(bytes);
  if (!doc.ok()) return "";
  try {
    const YAML::Node root = *doc;
    if (!root.IsMap()) return "";
    const YAML::Node v = root["vantor"];
    if (!v || !v.IsMap()) return "";
    const YAML::Node a = v["admin"];
    if (!a || !a.IsMap()) return "";
    const YAML::Node u = a["username"];
    if (!u || !u.IsScalar()) return "";
    line = u.Mark().line + 1;
    return u.Scalar();
  } catch (const YAML::Exception&) {
    return "";
  }
}

}  // namespace

std::string ferrowHandler::TemplateStr() const {
  return manifest::FerrowManifestTemplate();
}

void ferrowHandler::BuildVantorForm(FormContext& ctx, Form& form) const {
  const AdminFormData& admin = ctx.FormData->Vantor.Admin;
  // A basic_auth username with no OAuth client_id starts on basic; for example, username "admin"
  // with client_id "" selects basic. Otherwise ctx.AuthMethod keeps whatever it held.
  if (!admin.BasicAuth.Username.empty() && admin.OAuth.ClientID.empty()) ctx.AuthMethod = "basic";
  RebuildVantorForm(ctx, form, "");
}

void ferrowHandler::BuildContainerForm(FormContext& ctx, Form& form) const {
  FormData* d = ctx.FormData;
  form.Clear(true);
  ctx.AddImageName(form);
  ctx.AddSSHHostKeyCheck(form);
  if (d->OptParamEnabled) {
    AddFieldWithDefault(form, "opt_param", d->Container.Ferrow.OptParam,
                        "e.g. --cap-add=SYS_RESOURCE -e MAX_RESPAWN=1",
                        [d](const std::string& t) { d->Container.Ferrow.OptParam = t; });
  }
  // An empty perf_tune defaults to "1" before the drop-down is built, so the stored value and the
  // Enabled selection agree. Any value other than "0" shows Enabled, though the stored string
  // stays as it is until the user picks an option.
  std::string& perf = d->Container.Ferrow.PerfTune;
  if (perf.empty()) perf = "1";
  AddSwitchDropDown(form, "perf_tune:", &perf, perf != "0");
  if (d->L3VpnEnabled) {
    std::string& l3 = d->Container.Ferrow.EnableL3VPN;
    // enable_l3_vpn defaults to "0". Unlike perf_tune, only the exact value "1" shows Enabled.
    if (l3.empty()) l3 = "0";
    AddSwitchDropDown(form, "enable_l3_vpn:", &l3, l3 == "1");
  }
  ctx.AddLoggingFields(form);
}

void ferrowHandler::BuildHostsHeader(FormContext& ctx, Form& form) const {
  FormData* d = ctx.FormData;
  if (d->SSHGlobalCreds) {
    AddLabel(form, "ssh_global_creds:");
    ctx.AddSSHFields(form);
  }
  // The shared base folder field appears here only when the global switch is on;
  // BuildHostTrailingFields adds a per-host field in the opposite case.
  if (d->GlobalBaseDirForHosts) {
    AddFieldWithDefault(form, "global_base_dir", d->Container.GlobalBaseDir, "default $HOME",
                        [d](const std::string& t) { d->Container.GlobalBaseDir = t; });
  }
}

void ferrowHandler::BuildHostExtras(FormContext& ctx, Form& form, std::vector<hostSlot>& slots,
                                    int index) const {
  (void)ctx;
  // The callback captures the vector and index instead of a slot pointer, and looks the slot up
  // again on each change. A resized or shrunk vector therefore gives nullptr rather than a stale
  // pointer.
  std::vector<hostSlot>* list = &slots;
  hostSlot* slot = SlotAt(list, index);
  if (slot == nullptr) return;
  // Only "1" and "2" select the cascade roles; empty or any other string shows "0 - basic". Only
  // an empty role is rewritten to "0", so an unknown value such as "7" is kept until the user
  // picks an option.
  int initial = slot->serverRole == "1" ? 1 : slot->serverRole == "2" ? 2 : 0;
  if (slot->serverRole.empty()) slot->serverRole = "0";
  form.AddDropDown("  server_role:", {"0 - basic", "1 - cascade frontend", "2 - cascade backend"}, initial,
                   [list, index](const std::string&, int i) {
                     if (hostSlot* s = SlotAt(list, index)) s->serverRole = std::to_string(i);
                   });
  StyleLastDropDown(form);
}

void ferrowHandler::BuildHostTrailingFields(FormContext& ctx, Form& form, std::vector<hostSlot>& slots,
                                            int index) const {
  const FormData* d = ctx.FormData;
  // Each trailing field appears only while its switch allows it, and it reads and writes the slot
  // through AddSlotField's index lookup.
  if (d->UniqueIPEnabled) {
    AddSlotField(form, "  subnet_range", slots, index, &hostSlot::subnetRange, "CIDR e.g. 192.168.4.0/23");
  }
  if (!d->GlobalBaseDirForHosts) {
    AddSlotField(form, "  host_base_dir", slots, index, &hostSlot::baseDir, "default $HOME");
  }
  if (d->LabelEnabled) {
    AddSlotField(form, "  label", slots, index, &hostSlot::label, "optional host label, e.g. fe");
  }
}

// Copies only role, subnet and label from the slot; its baseDir is not copied here.
void ferrowHandler::CollectHostExtras(HostFormData& host, const hostSlot& slot) const {
  host.ServerRole = slot.serverRole;
  host.SubnetRange = slot.subnetRange;
  host.Label = slot.label;
}

// Runs before GenerateManifest. It copies the form's auth choice into data and empties the other
// method's fields: basic clears all OAuth fields, and any other choice clears the basic username.
void ferrowHandler::PreGenerate(FormContext& ctx, FormData& data) const {
  data.AuthMethod = ctx.AuthMethod;
  if (data.AuthMethod == "basic") {
    data.Vantor.Admin.OAuth = OAuthFormData{};
  } else {
    data.Vantor.Admin.BasicAuth.Username.clear();
  }
}

// data is taken by value, so the mapping below cannot change the caller's form state. Sections
// behind a switch that is off are left unset in the manifest, while the switches themselves reach
// the template through the Manifest flags.
Result<std::string> ferrowHandler::GenerateManifest(FormData data, const std::string& outputPath,
                                                    const GenerateOptions& options) const {
  manifest::Manifest m;
  m.GUIAuthConditional = true;
  m.ShowAllFields = false;
  m.Version = constants::ProgramVersion;
  m.Engine = data.Hidden.Engine;
  m.ShowComments = data.ShowComments;
  m.SshGlobalCreds = data.SSHGlobalCreds;
  m.OutboundProxyEnabled = data.OutboundProxyEnabled;
  m.L3VpnEnabled = data.L3VpnEnabled;
  m.UniqueIPEnabled = data.UniqueIPEnabled;
  m.GlobalBaseDirForHosts = data.GlobalBaseDirForHosts;
  m.EnableNonSudoOperations = data.EnableNonSudoOperations;
  m.LabelEnabled = data.LabelEnabled;
  m.GUIAuthMethod = data.AuthMethod;

  const VantorFormData& v = data.Vantor;
  m.Vantor.URL = v.URL;
  m.Vantor.GroupID = v.Ferrow.GroupID;
  m.Vantor.FerrowConfigId = v.Ferrow.FerrowConfigID;
  // Only the chosen auth method is copied; any value other than "basic" writes the OAuth triple.
  if (data.AuthMethod == "basic") {
    m.Vantor.Admin.BasicAuth.Username = v.Admin.BasicAuth.Username;
  } else {
    m.Vantor.Admin.Oauth = {v.Admin.OAuth.ClientID, v.Admin.OAuth.ClientSecret,
                            v.Admin.OAuth.TokenServiceURL};
  }
  if (data.OutboundProxyEnabled) {
    m.Vantor.OutboundProxy = {v.Ferrow.OutboundProxy.ProxyHost, v.Ferrow.OutboundProxy.ProxyPort,
                              v.Ferrow.OutboundProxy.ProxyUser};
  }

  const ContainerFormData& c = data.Container;
  manifest::FerrowServerInfo& fs = m.FerrowServer;
  fs.ImageName = c.ImageName;
  if (data.SSHGlobalCreds) fs.SshCreds = {c.SSHCreds.SSHUser, c.SSHCreds.SSHKeyPath, c.SSHCreds.SSHPort};
  fs.SshHostKeyCheck = c.SSHHostKeyCheck;
  // opt_param is kept whether or not the form shows it: the template writes it only when set.
  fs.OptParam = c.Ferrow.OptParam;
  fs.PerfTune = c.Ferrow.PerfTune;
  if (data.L3VpnEnabled) fs.EnableL3Vpn = c.Ferrow.EnableL3VPN;
  fs.GlobalHostWorkingDir = c.GlobalBaseDir;
  fs.ContainerLogging = {c.ContainerLogging.MaxSize, c.ContainerLogging.MaxNumFiles};
  // emplace creates the host list even when there are no hosts, so the manifest carries an empty
  // list rather than none.
  fs.Hosts.emplace();
  for (const HostFormData& h : c.Hosts) {
    manifest::FerrowHost host;
    host.Address = h.Address;
    host.ServerRole = h.ServerRole;
    host.Label = h.Label;
    if (data.UniqueIPEnabled) host.SubnetRange = h.SubnetRange;
    if (!data.GlobalBaseDirForHosts) host.HostWorkingDir = h.HostBaseDir;
    const HostInfoFormData& hi = h.HostInfo;
    // A host gets its own host_info only when at least one of its four SSH values is set.
    if (!hi.SSHUser.empty() || !hi.SSHKeyPath.empty() || !hi.SSHPassword.empty() || !hi.SSHPort.empty()) {
      host.HostInfo = {hi.SSHUser, hi.SSHKeyPath, hi.SSHPassword, hi.SSHPort};
    }
    fs.Hosts->push_back(std::move(host));
  }
  // Same as the host list: an empty host entry list is still present.
  fs.HostEntryList.emplace();
  for (const HostEntryFormData& e : c.HostEntries) fs.HostEntryList->push_back({e.HostName, e.IPAddress});
  m.CaCertFiles = data.CaCertFiles;
  m.Permissions = family::PermissionsToRecord(data.Permissions);
  manifest::TemplateData view = manifest::FerrowTemplateView(m);
  if (data.SSHGlobalCreds && data.HostInfoWithSharedCreds) {
    // The shared login and the hosts' own host_info, as the loaded manifest had them.
    view.set("write_host_info", true);
    view.set("host_banner", data.ShowComments);
  }
  // Renders the view with this handler's template and default file name, and passes the upgrade
  // version through. The result and any error come from RenderManifestToFile.
  return RenderManifestToFile(view, TemplateStr(), outputPath, DefaultManifestFilename(),
                              options.UpgradeFromVersion);
}

// Decodes the manifest and, when basic_auth has no username, takes one from the legacy
// vantor.admin.username. It then maps the manifest into FormData and derives the switches from
// which values are present.
Result<FormData> ferrowHandler::LoadManifest(const std::string& bytes) const {
  Result<manifest::Manifest> decoded =
      family::DecodeForEditor<manifest::Manifest>(bytes, "failed to parse ferrow manifest: %w");
  if (!decoded.ok()) return decoded.error();
  manifest::Manifest& m = *decoded;
  if (m.Vantor.Admin.BasicAuth.Username.empty()) {
    int line = 0;
    std::string legacy = LegacyAdminUsername(bytes, line);
    // A control character in the legacy value fails the whole load, citing the 1-based line from
    // LegacyAdminUsername. An empty legacy value passes and changes nothing.
    if (HasControlCharacter(legacy)) {
      return Errorf(
          "failed to parse ferrow manifest: %w",
          NewError(Sprintf("line %d: the value of %q holds a control character; only a tab is allowed", line,
                           std::string("vantor.admin.username"))));
    }
    if (!legacy.empty()) m.Vantor.Admin.BasicAuth.Username = legacy;
  }
  FormData d;
  d.Hidden.Engine = m.Engine;
  VantorFormData& v = d.Vantor;
  v.URL = m.Vantor.URL;
  v.Ferrow.GroupID = m.Vantor.GroupID;
  v.Ferrow.FerrowConfigID = m.Vantor.FerrowConfigId;
  v.Admin.OAuth = {m.Vantor.Admin.Oauth.ClientID, m.Vantor.Admin.Oauth.ClientSecret,
                   m.Vantor.Admin.Oauth.TokenServiceUrl};
  v.Admin.BasicAuth.Username = m.Vantor.Admin.BasicAuth.Username;
  // Same rule as BuildVantorForm: basic only with a username and no client_id. With both set, the
  // result is oauth.
  d.AuthMethod = !v.Admin.BasicAuth.Username.empty() && v.Admin.OAuth.ClientID.empty() ? "basic" : "oauth";
  v.Ferrow.OutboundProxy = {m.Vantor.OutboundProxy.ProxyHost, m.Vantor.OutboundProxy.ProxyPort,
                            m.Vantor.OutboundProxy.ProxyUser};
  const manifest::FerrowServerInfo& fs = m.FerrowServer;
  ContainerFormData& c = d.Container;
  c.ImageName = fs.ImageName;
  c.SSHCreds = {fs.SshCreds.SshUser, fs.SshCreds.SshKeyPath, fs.SshCreds.SshPort};
  c.SSHHostKeyCheck = fs.SshHostKeyCheck;
  c.Ferrow = {fs.PerfTune, fs.EnableL3Vpn, fs.OptParam};
  c.GlobalBaseDir = fs.GlobalHostWorkingDir;
  c.ContainerLogging = {fs.ContainerLogging.MaxFileSize, fs.ContainerLogging.MaxNumFiles};
  d.CaCertFiles = m.CaCertFiles;
  // Permissions come from the raw bytes through a separate lenient decode, not from the decoded
  // manifest.
  d.Permissions = LoadPermissions(bytes);
  bool anySubnet = false;
  bool anyBaseDir = false;
  if (fs.Hosts) {
    for (const manifest::FerrowHost& h : *fs.Hosts) {
      HostFormData host;
      host.Address = h.Address;
      host.ServerRole = h.ServerRole;
      host.SubnetRange = h.SubnetRange;
      host.Label = h.Label;
      host.HostBaseDir = h.HostWorkingDir;
      host.HostInfo = {h.HostInfo.SshUser, h.HostInfo.SshKeyPath, h.HostInfo.SshPassword, h.HostInfo.SshPort};
      anySubnet = anySubnet || !h.SubnetRange.empty();
      anyBaseDir = anyBaseDir || !h.HostWorkingDir.empty();
      c.Hosts.push_back(std::move(host));
    }
  }
  if (fs.HostEntryList) {
    for (const manifest::HostEntry& e : *fs.HostEntryList) c.HostEntries.push_back({e.Hostname, e.IpAddress});
  }
  // Switches follow the data: the proxy is on when a proxy host exists, and per-host subnets are
  // on when any host has a subnet_range. The global base folder is on only when no host has its
  // own working dir. The shared login is on when an ssh_user is set, and L3 VPN only for the exact
  // value "1".
  d.OutboundProxyEnabled = !v.Ferrow.OutboundProxy.ProxyHost.empty();
  d.UniqueIPEnabled = anySubnet;
  d.GlobalBaseDirForHosts = !anyBaseDir;
  d.SSHGlobalCreds = !fs.SshCreds.SshUser.empty();
  d.L3VpnEnabled = fs.EnableL3Vpn == "1";
  return d;
}

// Returns readable warnings instead of failing; if ReadForValidation fails, the warnings it filled
// are returned as they stand.
std::vector<std::string> ferrowHandler::ValidateManifest(const std::string& path) const {
  manifest::Manifest m;
  std::vector<std::string> w;
  if (!family::ReadForValidation(path, m, w)) return w;
  const manifest::Vantor& v = m.Vantor;
  if (v.URL.empty()) w.push_back("vantor.url is empty");
  if (v.GroupID.empty() && v.FerrowConfigId.empty()) {
    w.push_back("Both vantor.group_id and vantor.ferrow_config_id are empty - at least one is required");
  }
  if (v.OutboundProxy.ProxyHost.empty() &&
      (!v.OutboundProxy.ProxyPort.empty() || !v.OutboundProxy.ProxyUser.empty())) {
    w.push_back("vantor.outbound_proxy.proxy_host is required when proxy_port or proxy_user is provided");
  }
  const manifest::Oauth& o = v.Admin.Oauth;
  // The auth checks form one chain, so at most one auth warning is added: none configured first,
  // then a client_id without a secret, then a client_id without a token_service_url.
  if (o.ClientID.empty() && v.Admin.BasicAuth.Username.empty()) {
    w.push_back("No authentication configured - provide oauth client_id or basic_auth username");
  } else if (!o.ClientID.empty() && o.ClientSecret.empty()) {
    w.push_back("oauth client_secret is required when client_id is provided");
  } else if (!o.ClientID.empty() && o.TokenServiceUrl.empty()) {
    w.push_back("oauth token_service_url is required when client_id is provided");
  }
  const manifest::FerrowServerInfo& fs = m.FerrowServer;
  if (fs.ImageName.empty()) w.push_back("ferrow_server.image_name is empty");
  const bool globalUser = !fs.SshCreds.SshUser.empty();
  const bool globalKey = !fs.SshCreds.SshKeyPath.empty();
  if (globalUser && !globalKey) w.push_back("Please provide ssh_key_path in ssh_login_credentials");
  if (globalKey && !globalUser) w.push_back("Please provide ssh_user in ssh_login_credentials");
  // With no hosts, the per-host checks are skipped and the list is returned at once.
  if (!fs.Hosts || fs.Hosts->empty()) {
    w.push_back("No hosts configured under ferrow_server.hosts");
    return w;
  }
  for (size_t i = 0; i < fs.Hosts->size(); ++i) {
    const manifest::FerrowHost& h = (*fs.Hosts)[i];
    const std::string prefix = Sprintf("hosts[%d]", i);
    if (h.Address.empty()) w.push_back(prefix + ": address is empty");
    if (h.ServerRole.empty()) w.push_back(prefix + ": server_role is empty");
    const bool user = !h.HostInfo.SshUser.empty();
    const bool key = !h.HostInfo.SshKeyPath.empty();
    const bool password = !h.HostInfo.SshPassword.empty();
    // When a shared user or key exists, a host is warned only for a user with neither key nor
    // password. Without shared credentials, the host must carry a user plus a key or password; for
    // example, a key alone reports the missing ssh_user.
    if (globalUser || globalKey) {
      if (user && !key && !password)
        w.push_back(prefix + ": Please provide ssh_key_path or ssh_password in host_info");
    } else if ((key || password) && !user) {
      w.push_back(prefix + ": ssh_user is missing in host_info");
    } else if (!user && !key && !password) {
      w.push_back(prefix + ": Please provide SSH credentials (ssh_user and ssh_key_path or ssh_password)");
    } else if (user && !key && !password) {
      w.push_back(prefix + ": Please provide ssh_key_path or ssh_password in host_info");
    }
  }
  return w;
}

namespace {

std::string CountOfHosts(const std::string& key, int n) {
  // For example, ("subnet_range", 1) gives "subnet_range of 1 host", and n of 3 gives
  // "subnet_range of 3 hosts".
  return Sprintf("%s of %d host%s", key, n, n == 1 ? "" : "s");
}

}  // namespace

// Lists manifest keys whose form values exist but would not be written because their switch is off
// or the other auth method is chosen, followed by the names in Hidden.NotWritten.
std::vector<std::string> ferrowHandler::LeftOutOnSave(const FormData& d) const {
  std::vector<std::string> out;
  const AdminFormData& admin = d.Vantor.Admin;
  if (d.AuthMethod == "basic") {
    if (!(admin.OAuth == OAuthFormData{})) out.push_back("admin.oauth");
  } else if (!admin.BasicAuth.Username.empty()) {
    out.push_back("admin.basic_auth.username");
  }
  if (!d.OutboundProxyEnabled && !(d.Vantor.Ferrow.OutboundProxy == ProxyFormData{}))
    out.push_back("outbound_proxy");
  const SSHCredsFormData& shared = d.Container.SSHCreds;
  // A port of "22" alone is not reported, so the default port does not count as entered
  // credentials.
  if (!d.SSHGlobalCreds && (!shared.SSHUser.empty() || !shared.SSHKeyPath.empty() ||
                            (!shared.SSHPort.empty() && shared.SSHPort != "22")))
    out.push_back("ssh_login_credentials");
  const std::string& l3 = d.Container.Ferrow.EnableL3VPN;
  if (!d.L3VpnEnabled && !l3.empty() && l3 != "0") out.push_back("enable_l3_vpn");
  // Counts the hosts for which has returns true, with each bool adding 0 or 1. Nothing is added
  // when the count is zero.
  auto hosts = [&](const std::string& key, bool (*has)(const HostFormData&)) {
    int n = 0;
    for (const HostFormData& h : d.Container.Hosts) n += has(h);
    if (n > 0) out.push_back(CountOfHosts(key, n));
  };
  if (d.SSHGlobalCreds && !d.HostInfoWithSharedCreds)
    hosts("host_info", [](const HostFormData& h) { return !(h.HostInfo == HostInfoFormData{}); });
  if (!d.UniqueIPEnabled) hosts("subnet_range", [](const HostFormData& h) { return !h.SubnetRange.empty(); });
  if (d.GlobalBaseDirForHosts)
    hosts("host_base_dir", [](const HostFormData& h) { return !h.HostBaseDir.empty(); });
  const PermissionsFormData& p = d.Permissions;
  if (!d.EnableNonSudoOperations &&
      (p.Docker.NoSudo || p.FileOperations.NoSudo || p.System.NoSudo || p.Network.NoSudo))
    out.push_back("permissions");
  out.insert(out.end(), d.Hidden.NotWritten.begin(), d.Hidden.NotWritten.end());
  return out;
}

// Parses the file, then checks its deploy values against the Vantor info of the parsed manifest; a
// parse error is returned as is.
Error ferrowHandler::CheckAsCommands(const std::string& path) const {
  Result<manifest::Manifest> parsed = manifest::Parse(path);
  if (!parsed.ok()) return parsed.error();
  return manifest::CheckDeployValues(*parsed, parsed->GetVantorInfo());
}

}  // namespace quarn::gui

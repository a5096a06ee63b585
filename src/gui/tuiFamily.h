// What the editor handlers of the Dovrel, Orvalt, Sarnex and Pelmar manifests
// share: the host rows (one "  host_base_dir" field per host), the copying of the
// shared container keys, hosts and host entries between FormData and a product's
// manifest record, and the dry run's shared warnings. The decoding of a manifest
// for the editor, the reading of a generated file for the dry run and the
// permissions copy serve the Ferrow handler too.
//
// A container record C has ImageName, SshCreds (SshUser, SshKeyPath, SshPort),
// SshHostKeyCheck, OptParam, GlobalHostWorkingDir, ContainerLogging and Hosts;
// Dovrel and Sarnex also HostEntryList, Orvalt hosts also ApiPort. Values no
// form shows are kept: `opt_param` travels in FormData::Hidden (and `engine`,
// which the products' handlers copy themselves). A `docker_group_user` is not
// carried: the editor writes manifests without it, and names it before a save.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "gui/tuiHandler.h"
#include "manifest/files.h"
#include "manifest/yamlDecode.h"
#include "quarnLib/model.h"

namespace quarn::gui {

// The operations that are the same for the four products.
class familyHandler : public ContainerHandler {
 public:
  void BuildHostExtras(FormContext&, Form&, std::vector<hostSlot>&, int) const override {}
  // "  host_base_dir" (placeholder "default $HOME") bound to the slot's baseDir.
  void BuildHostTrailingFields(FormContext& ctx, Form& form, std::vector<hostSlot>& slots,
                               int index) const override;
  void BuildHostsHeader(FormContext&, Form&) const override {}
  void CollectHostExtras(HostFormData&, const hostSlot&) const override {}
  int MaxHosts() const override { return 0; }
  void PreGenerate(FormContext&, FormData&) const override {}
  void SetDefaults(FormData&) const override {}
};

namespace family {

// The four no_sudo switches as the manifest records hold them.
lib::Permissions PermissionsToRecord(const PermissionsFormData& p);

template <class H>
H HostToRecord(const HostFormData& h) {
  H host;
  host.Address = h.Address;
  host.HostWorkingDir = h.HostBaseDir;
  host.HostInfo.SshUser = h.HostInfo.SSHUser;
  host.HostInfo.SshKeyPath = h.HostInfo.SSHKeyPath;
  host.HostInfo.SshPassword = h.HostInfo.SSHPassword;
  host.HostInfo.SshPort = h.HostInfo.SSHPort;
  if constexpr (requires { host.ApiPort; }) host.ApiPort = h.APIPort;
  return host;
}

template <class H>
HostFormData HostFromRecord(const H& h) {
  HostFormData host;
  host.Address = h.Address;
  host.HostBaseDir = h.HostWorkingDir;
  host.HostInfo = {h.HostInfo.SshUser, h.HostInfo.SshKeyPath, h.HostInfo.SshPassword, h.HostInfo.SshPort};
  if constexpr (requires { h.ApiPort; }) host.APIPort = h.ApiPort;
  return host;
}

// FormData's container values, hosts and (where the record has them) host
// entries into the product's container record.
template <class C>
void ContainerToRecord(const FormData& d, C& c) {
  const ContainerFormData& f = d.Container;
  c.ImageName = f.ImageName;
  c.SshCreds.SshUser = f.SSHCreds.SSHUser;
  c.SshCreds.SshKeyPath = f.SSHCreds.SSHKeyPath;
  c.SshCreds.SshPort = f.SSHCreds.SSHPort;
  c.SshHostKeyCheck = f.SSHHostKeyCheck;
  c.OptParam = d.Hidden.OptParam;
  c.GlobalHostWorkingDir = f.GlobalBaseDir;
  c.ContainerLogging.MaxFileSize = f.ContainerLogging.MaxSize;
  c.ContainerLogging.MaxNumFiles = f.ContainerLogging.MaxNumFiles;
  using H = typename std::remove_reference_t<decltype(*c.Hosts)>::value_type;
  c.Hosts.emplace();
  for (const HostFormData& h : f.Hosts) c.Hosts->push_back(HostToRecord<H>(h));
  if constexpr (requires { c.HostEntryList; }) {
    c.HostEntryList.emplace();
    for (const HostEntryFormData& e : f.HostEntries) c.HostEntryList->push_back({e.HostName, e.IPAddress});
  }
}

// The reverse of ContainerToRecord.
template <class C>
void ContainerFromRecord(const C& c, FormData& d) {
  ContainerFormData& f = d.Container;
  f.ImageName = c.ImageName;
  f.SSHCreds = {c.SshCreds.SshUser, c.SshCreds.SshKeyPath, c.SshCreds.SshPort};
  f.SSHHostKeyCheck = c.SshHostKeyCheck;
  d.Hidden.OptParam = c.OptParam;
  f.GlobalBaseDir = c.GlobalHostWorkingDir;
  f.ContainerLogging = {c.ContainerLogging.MaxFileSize, c.ContainerLogging.MaxNumFiles};
  if (c.Hosts) {
    for (const auto& h : *c.Hosts) f.Hosts.push_back(HostFromRecord(h));
  }
  // docker_group_user is read but never written: named before a save.
  if constexpr (requires { c.SshCreds.DockerGroupUser; }) {
    if (!c.SshCreds.DockerGroupUser.empty())
      d.Hidden.NotWritten.push_back("ssh_login_credentials.docker_group_user");
  }
  if constexpr (requires { c.Hosts->front().HostInfo.DockerGroupUser; }) {
    int n = 0;
    if (c.Hosts) {
      for (const auto& h : *c.Hosts) n += !h.HostInfo.DockerGroupUser.empty();
    }
    if (n > 0) d.Hidden.NotWritten.push_back(Sprintf("docker_group_user of %d host%s", n, n == 1 ? "" : "s"));
  }
  if constexpr (requires { c.HostEntryList; }) {
    if (c.HostEntryList) {
      for (const auto& e : *c.HostEntryList) f.HostEntries.push_back({e.Hostname, e.IpAddress});
    }
  }
}

// Decodes a manifest's bytes for the editor (keys the record lacks are ignored);
// a failure is wrapped with `errorFormat` (one %w).
template <class M>
Result<M> DecodeForEditor(const std::string& bytes, const char* errorFormat) {
  M m;
  if (Error err = manifest::DecodeLenient(bytes, m)) return Errorf(errorFormat, err);
  return m;
}

// Reads a generated manifest for the dry run. On failure, `warnings` holds the one
// warning that says why and false is returned.
template <class M>
bool ReadForValidation(const std::string& path, M& m, std::vector<std::string>& warnings) {
  Result<std::string> bytes = manifest::ReadWholeFile(path);
  if (!bytes.ok()) {
    warnings = {Sprintf("Failed to read manifest for validation: %v", bytes.error())};
    return false;
  }
  if (Error err = manifest::DecodeLenient(*bytes, m)) {
    warnings = {Sprintf("Failed to parse manifest for validation: %v", err)};
    return false;
  }
  return true;
}

// The shared login's warning: a user without a key path.
template <class C>
void CheckSharedLogin(const C& c, std::vector<std::string>& w) {
  if (!c.SshCreds.SshUser.empty() && c.SshCreds.SshKeyPath.empty())
    w.push_back("ssh_login_credentials.ssh_key_path is required when ssh_user is provided");
}

// "No hosts configured under <key>.hosts", else the address and credential
// warnings of each host.
template <class C>
void CheckHosts(const C& c, const std::string& containerKey, std::vector<std::string>& w) {
  if (!c.Hosts || c.Hosts->empty()) {
    w.push_back("No hosts configured under " + containerKey + ".hosts");
    return;
  }
  const bool sharedLogin = !c.SshCreds.SshUser.empty() || !c.SshCreds.SshKeyPath.empty();
  for (size_t i = 0; i < c.Hosts->size(); ++i) {
    const auto& h = (*c.Hosts)[i];
    if (h.Address.empty()) w.push_back(Sprintf("hosts[%d].address is empty", i));
    if (h.HostInfo.SshKeyPath.empty() && h.HostInfo.SshPassword.empty() && !sharedLogin) {
      w.push_back(
          Sprintf("hosts[%d].host_info: either ssh_key_path or ssh_password is required when no global "
                  "ssh_login_credentials are configured",
                  i));
    }
  }
}

}  // namespace family
}  // namespace quarn::gui

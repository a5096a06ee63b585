// The family core of the Dovrel, Orvalt, Sarnex and Pelmar manifest packages:
// what the four share, parameterised by a small product traits type.
//
//   - the records that two or more of them hold (host_info and
//     ssh_login_credentials with docker_group_user, the administrator user name);
//   - the package switches GlobalDirGiven and CredsGiven;
//   - reading: path, line pre-check, whole-file read, version gate, and the host
//     loop that finds the workstation and checks the shared key file;
//   - the host rule (credentials, per-host port, base-folder warning);
//   - the conversion of hosts into ContainerHost records;
//   - the version upgrade of init --update: version cases, the backup beside the
//     file, the upgrade header, the 3.0 layout conversion after a confirmation,
//     and the owner-only replacing write.
//
// A product traits type P provides:
//   using Manifest;                       the current layout (Version, ShowComments)
//   static constexpr bool HasV1;          whether a 3.0 layout exists and is converted
//   using ManifestV1;                     (HasV1 only) the 3.0 layout, with GetVersion()
//   static const ProductTexts& Texts();
//   static const std::string& TemplateText();
//   static TemplateData View(const Manifest&);
//   static Manifest Convert(const ManifestV1&);   (HasV1 only) the field mapping
#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/schema.h"
#include "manifest/template.h"
#include "manifest/validate.h"
#include "manifest/yamlDecode.h"
#include "quarnLib/model.h"
#include "quarnLib/quarnLib.h"

namespace quarn::manifest::family {

// ---- Shared records ---------------------------------------------------------------

// host_info of the Sarnex and Pelmar hosts: docker_group_user is accepted and used by nothing.
struct HostInfoWithGroup {
  std::string SshUser;          // ssh_user
  std::string SshKeyPath;       // ssh_key_path
  std::string SshPassword;      // ssh_password
  std::string SshPort;          // ssh_port
  std::string DockerGroupUser;  // docker_group_user: accepted, not used, never written
  bool operator==(const HostInfoWithGroup&) const = default;
};

// ssh_login_credentials of the Dovrel, Sarnex and Pelmar manifests.
struct SshCredsWithGroup {
  std::string SshUser;          // ssh_user
  std::string SshKeyPath;       // ssh_key_path: a file on the workstation
  std::string SshPort;          // ssh_port: empty means 22
  std::string DockerGroupUser;  // docker_group_user: accepted, not used, never written
  // True when ssh_user and ssh_key_path are both empty (port and group user do not count).
  bool IsEmpty() const { return SshUser.empty() && SshKeyPath.empty(); }
  bool operator==(const SshCredsWithGroup&) const = default;
};

// The `admin` section of the Dovrel and Pelmar manifests: the Vantor user name.
struct AdminUser {
  std::string Username;  // username: required
  bool operator==(const AdminUser&) const = default;
};

// ---- Package switches -----------------------------------------------------------------

// GlobalDirGiven and CredsGiven of one package: turned on by its Parse, never off.
class Switches {
 public:
  bool GlobalDirGiven() const { return globalDir_.load(); }
  bool CredsGiven() const { return creds_.load(); }
  void SetGlobalDirGiven() { globalDir_.store(true); }
  void SetCredsGiven() { creds_.store(true); }
  void ResetForTest() {
    globalDir_.store(false);
    creds_.store(false);
  }

 private:
  std::atomic<bool> globalDir_{false};
  std::atomic<bool> creds_{false};
};

// ---- Product texts --------------------------------------------------------------------

struct ProductTexts {
  const char* Key;             // product key in the notices: "`quarn dovrel init -u`"
  const char* NotFoundFormat;  // the read error of a missing file, with one %w
  bool Outdated30;             // version 3.0 is outdated (refused by Parse, converted by init -u)
  // Debug lines of the host rule (nullptr: none).
  const char* UserWithoutKeyDebug;  // host_info.ssh_user without key path or password
  const char* UserEmptyDebug;       // host_info.ssh_user empty, no shared credentials
  const char* GlobalCredsDebug;     // host_info.ssh_user empty, a key or password, shared credentials
};

// ---- Reading --------------------------------------------------------------------------

struct ManifestFile {
  std::string Path;   // absolute
  std::string Bytes;  // the whole file
};

// Makes the path absolute, runs the line pre-check with `sectionKeys` and reads the
// file: a missing file gives `notFoundFormat`, any other failure "failed to read
// deployment manifest: %w".
Result<ManifestFile> ReadManifest(const std::string& path, const std::set<std::string>& sectionKeys,
                                  const char* notFoundFormat);

// The read-time version gate: (outdated, error).
Result<bool> IsUpgradeNeeded(const ProductTexts& texts, const std::string& bytes);

// The version gate inside Parse: "failed to check for upgrade: %w", or the
// outdated error "Manifest version is not same as current version. Upgrade needed".
Error CheckVersionWhileReading(const ProductTexts& texts, const std::string& bytes);

// One host of the host loop of Parse: whether `address` is the workstation (an IP
// address for which the question fails gives "\nError checking IP %s: %v"); for a
// remote host with shared credentials, a missing shared key file gives "ssh_key_path:
// %s given in ssh_login_credentials does not exist", else CredsGiven is turned on.
Error CheckHostWhileReading(const std::string& address, const std::string& sharedUser,
                            const std::string& sharedKeyPath, Switches& switches, bool& isLocal);

template <class H>
Error CheckHostsWhileReading(std::optional<std::vector<H>>& hosts, const std::string& sharedUser,
                             const std::string& sharedKeyPath, Switches& switches) {
  if (!hosts) return Error();
  for (H& host : *hosts) {
    if (Error err =
            CheckHostWhileReading(host.Address, sharedUser, sharedKeyPath, switches, host.IsLocalHost))
      return err;
  }
  return Error();
}

// ---- Host rule ------------------------------------------------------------------------

// What the host rule and the host conversion read of one host item.
struct HostView {
  std::string Address;
  bool IsLocalHost = false;
  std::string SshUser, SshKeyPath, SshPassword, SshPort;
  std::string HostWorkingDir;
};

template <class H>
HostView ViewOfHost(const H& h) {
  HostView v;
  v.Address = h.Address;
  v.IsLocalHost = h.IsLocalHost;
  v.SshUser = h.HostInfo.SshUser;
  v.SshKeyPath = h.HostInfo.SshKeyPath;
  v.SshPassword = h.HostInfo.SshPassword;
  v.SshPort = h.HostInfo.SshPort;
  if constexpr (requires { h.HostWorkingDir; }) v.HostWorkingDir = h.HostWorkingDir;
  return v;
}

// The host rule shared by the four products: the address, the host's own ssh_port,
// the base-folder warning and, for a remote host, the credential rules. Returns
// whether the host is the workstation.
bool ValidateHost(const HostView& host, const Switches& switches, const ProductTexts& texts,
                  FailureReporter& report);

// A whole number from 1 to 65535.
bool ValidPortNumber(const std::string& text);

// The message table of the four products: `rows` first, then the shared rows
// (required host_info, required_without host_info.ssh_key_path, the common rows).
MessagePolicy ProductMessagePolicy(std::vector<MessageRow> rows);

// ---- Host list ------------------------------------------------------------------------

struct SharedHostSettings {
  std::string SshUser;     // the shared user argument
  std::string SshKeyPath;  // the shared key path argument
  std::string SshPort;     // ssh_login_credentials.ssh_port
  std::string HostKeyCheck;
  std::string GlobalHostWorkingDir;
  lib::Permissions Permissions;
};

// One ContainerHost (NodeNumber `node`): credentials, port, permissions and the
// expanded working folder, with its debug line.
lib::ContainerHost ToContainerHost(int node, const HostView& host, const SharedHostSettings& shared);

template <class H>
std::vector<lib::ContainerHost> ToContainerHosts(const std::optional<std::vector<H>>& hosts,
                                                 const SharedHostSettings& shared) {
  std::vector<lib::ContainerHost> out;
  if (!hosts) return out;
  for (size_t i = 0; i < hosts->size(); ++i)
    out.push_back(ToContainerHost(static_cast<int>(i) + 1, ViewOfHost((*hosts)[i]), shared));
  return out;
}

// "Host Address: %s\n" and "------" per host on standard output.
void PrintHostAddresses(const std::vector<std::string>& addresses);

// ---- Template views shared by the four templates -----------------------------------

// show_comments, program_version and the permissions switches.
void SetCommonView(TemplateData& view, bool showComments, const lib::Permissions& permissions);

// One host item: address, the host_info block (or its commented placeholder), host_base_dir.
template <class H>
TemplateData HostItemView(const H& h) {
  TemplateData host;
  const auto& hi = h.HostInfo;
  host.set("address", YamlValue(h.Address));
  host.set("has_host_info",
           !hi.SshUser.empty() || !hi.SshKeyPath.empty() || !hi.SshPassword.empty() || !hi.SshPort.empty());
  host.set("host_ssh_user", YamlValue(hi.SshUser));
  host.set("host_ssh_key_path", YamlValue(hi.SshKeyPath));
  host.set("host_ssh_password", YamlValue(hi.SshPassword));
  host.set("host_ssh_port", YamlValue(hi.SshPort));
  host.set("has_host_base", !h.HostWorkingDir.empty());
  host.set("host_base_dir", YamlValue(h.HostWorkingDir));
  return host;
}

// The list of host items; an empty list gives one skeleton item to fill in.
template <class H>
TemplateData HostListView(const std::optional<std::vector<H>>& hosts,
                          const std::function<void(const H&, TemplateData&)>& extra = nullptr) {
  TemplateData list{TemplateData::type::list};
  std::vector<H> items = hosts ? *hosts : std::vector<H>{};
  if (items.empty()) items.emplace_back();
  for (const H& h : items) {
    TemplateData item = HostItemView(h);
    if (extra) extra(h, item);
    list.push_back(item);
  }
  return list;
}

// The container section's shared keys: image_name, ssh_login_credentials,
// ssh_host_key_check (default "1"), opt_param (when set), global_base_dir (default
// "$HOME") and container_logging (trimmed, quoted, defaults "10M" and "5").
template <class C>
void SetContainerView(TemplateData& view, const C& c) {
  view.set("image_name", YamlValue(c.ImageName));
  view.set("ssh_user", YamlValue(c.SshCreds.SshUser));
  view.set("ssh_key_path", YamlValue(c.SshCreds.SshKeyPath));
  view.set("ssh_port", YamlValue(c.SshCreds.SshPort));
  view.set("ssh_host_key_check", YamlValue(DefaultValue(c.SshHostKeyCheck, "1")));
  view.set("has_opt_param", !c.OptParam.empty());
  view.set("opt_param", YamlValue(c.OptParam));
  view.set("global_base_dir", YamlValue(DefaultValue(c.GlobalHostWorkingDir, "$HOME")));
  view.set("max_size", YamlQuote(TrimValue(DefaultValue(c.ContainerLogging.MaxFileSize, "10M"))));
  view.set("max_num_files", YamlQuote(TrimValue(DefaultValue(c.ContainerLogging.MaxNumFiles, "5"))));
}

template <class E>
TemplateData HostEntryListView(const std::optional<std::vector<E>>& entries) {
  TemplateData list{TemplateData::type::list};
  if (!entries) return list;
  for (const E& e : *entries) {
    TemplateData entry;
    entry.set("host_name", YamlValue(e.Hostname));
    entry.set("ip_address", YamlValue(e.IpAddress));
    list.push_back(entry);
  }
  return list;
}

// Renders a product template: "failed to parse manifest template: %w" or "failed to
// execute manifest template: %w".
Result<std::string> RenderManifestTemplate(const std::string& templateText, const TemplateData& view);

// ---- Upgrade ----------------------------------------------------------------------

// The error of a declined 3.0 conversion. Its text is the fatal message the calling
// command logs ("Please update the manifest to the latest version manually"): the
// command ends the run with it, at fatal level (exit status 1).
extern const Error ErrUpgradeDeclined;

// The two header lines of an upgraded manifest. A version or path holding a
// control character is written with every byte outside printable ASCII as \xNN,
// so the header stays two comment lines.
std::string UpgradeHeader(const std::string& oldVersion, const std::string& newVersion,
                          const std::string& backupPath);

// The template rendered for the record, behind the upgrade header.
Result<std::string> GenerateManifestWithHeader(const std::string& templateText, const TemplateData& view,
                                               const std::string& oldVersion, const std::string& newVersion,
                                               const std::string& backupPath);

// The backup's file name: every ".yml" removed from `fileName`, then ".yml.bak_" and `stamp`.
std::string BackupFileName(const std::string& fileName, const std::string& stamp);

// Copies the manifest to its backup beside it (the manifest's owner and group, its
// permission bits within owner-only access; an existing file is never replaced:
// ".1", ".2", ... are added), shows "Manifest file backed up to: %s" and returns
// the backup's path.
Result<std::string> BackupManifest(const std::string& path);

// Replaces the manifest with `text` in one owner-only write: a temporary file renamed
// over it. A manifest that may not be written (a read-only file) is left alone and
// the failure returned.
Error WriteManifest(const std::string& path, const std::string& text);

// Test seam: replaces WriteManifest's write (nullptr restores it).
void SetManifestWriterForTest(std::function<Error(const std::string& path, const std::string& text)> writer);

enum class UpgradeCase {
  Current,     // the program version: re-render
  Devel,       // "n.devel...": re-render with the current version
  NonRelease,  // 0.0 and malformed: refused
  Layout30,    // 3.0: the layout conversion (products that have one)
  Recent,      // 3.1 and 4.0: version bump
  Other,       // nothing to do
};

// The case of a non-empty version for init --update (logs the decoded numbers).
UpgradeCase ClassifyForUpgrade(const std::string& version, bool has30Layout);

// Reads the version only: "failed to parse manifest version: %w" or "Manifest version empty or missing".
Result<std::string> ReadVersionForUpgrade(const std::string& bytes);

// The y/n question of the 3.0 conversion: nil to go on, the prompt's error, or ErrUpgradeDeclined.
Error ConfirmLayoutConversion(const std::string& version);

// Decodes a 3.0 document strictly, else (with a warning) leniently:
// "failed to parse older manifest: %w".
template <class V1>
Error DecodeOlderManifest(const std::string& bytes, V1& out) {
  if (Error strict = DecodeStrict(bytes, out)) {
    logging::LogConsoleHighlight(
        "Warning: Unknown fields were found in the old manifest. Ignoring and proceeding to upgrade "
        "manifest. "
        "Please review the upgraded manifest carefully.");
    logging::MainLogger().Error().Err(strict).Msg("errors found:");
    out = V1{};
    if (Error lenient = DecodeLenient(bytes, out))
      return Errorf("failed to parse older manifest: %w", lenient);
  }
  return Error();
}

// Re-renders a current-layout manifest with the program version.
template <class P>
Error UpdateManifestVersion(const std::string& bytes, const std::string& path, bool removeComments) {
  typename P::Manifest m;
  if (Error err = DecodeLenient(bytes, m)) return Errorf("failed to parse manifest: %w", err);
  Result<std::string> backup = BackupManifest(path);
  if (!backup.ok()) return Errorf("failed to backup manifest: %w", backup.error());
  const std::string oldVersion = m.Version;
  m.Version = constants::ProgramVersion;
  m.ShowComments = !removeComments;
  Result<std::string> text = GenerateManifestWithHeader(P::TemplateText(), P::View(m), oldVersion,
                                                        constants::ProgramVersion, *backup);
  if (!text.ok()) return Errorf("failed to generate updated manifest: %w", text.error());
  if (Error err = WriteManifest(path, *text))
    return Errorf("failed to write updated manifest to file: %w", err);
  logging::FileLogger().Debug().Msgf("Manifest version updated to %s in %s", constants::ProgramVersion, path);
  return Error();
}

// Backs up, converts the 3.0 record, renders and writes.
template <class P>
Result<typename P::Manifest> UpgradeManifest(const typename P::ManifestV1& old, const std::string& path,
                                             bool removeComments) {
  Result<std::string> backup = BackupManifest(path);
  if (!backup.ok()) {
    logging::MainLogger()
        .Error()
        .Err(backup.error())
        .Msg("An error has occurred while backing up the manifest");
    return backup.error();
  }
  typename P::Manifest m = P::Convert(old);
  m.Version = constants::ProgramVersion;
  m.ShowComments = !removeComments;
  Result<std::string> text = GenerateManifestWithHeader(P::TemplateText(), P::View(m), old.GetVersion(),
                                                        constants::ProgramVersion, *backup);
  if (!text.ok()) return text.error();
  if (Error err = WriteManifest(path, *text)) return Errorf("failed to write upgraded manifest: %w", err);
  return m;
}

template <class P>
Result<typename P::Manifest> UpgradeFromManifest(const std::string& bytes, const std::string& path,
                                                 bool removeComments, typename P::ManifestV1 old) {
  if (Error err = DecodeOlderManifest(bytes, old)) return err;
  logging::LogConsoleHighlight("Upgrading manifest from version " + old.GetVersion() + " to version " +
                               constants::ProgramVersion);
  return UpgradeManifest<P>(old, path, removeComments);
}

// init --update: the whole upgrade. An empty Version in the result means nothing was written.
template <class P>
Result<typename P::Manifest> CheckForUpgrade(const std::string& bytes, const std::string& path,
                                             bool removeComments) {
  using M = typename P::Manifest;
  Result<std::string> version = ReadVersionForUpgrade(bytes);
  if (!version.ok()) return version.error();
  const UpgradeCase c = ClassifyForUpgrade(*version, P::HasV1);
  switch (c) {
    case UpgradeCase::NonRelease:
      return NewError("non-release manifest version detected. Upgrade is not supported");
    case UpgradeCase::Other:
      return M{};
    case UpgradeCase::Layout30:
      if constexpr (P::HasV1) {
        if (Error err = ConfirmLayoutConversion(*version)) return err;
        return UpgradeFromManifest<P>(bytes, path, removeComments, typename P::ManifestV1{});
      }
      return M{};
    case UpgradeCase::Current:
      logging::LogConsoleHighlight(removeComments ? "Removing comments from the manifest file"
                                                  : "Updating comments in the manifest file");
      break;
    case UpgradeCase::Devel:
    case UpgradeCase::Recent:
      break;
  }
  if (Error err = UpdateManifestVersion<P>(bytes, path, removeComments))
    return Errorf("failed to update manifest version: %w", err);
  M done;
  done.Version = constants::ProgramVersion;
  return done;
}

}  // namespace quarn::manifest::family

namespace quarn::manifest {
template <>
const RecordInfo& RecordOf<family::HostInfoWithGroup>();
template <>
const RecordInfo& RecordOf<family::SshCredsWithGroup>();
template <>
const RecordInfo& RecordOf<family::AdminUser>();
}  // namespace quarn::manifest

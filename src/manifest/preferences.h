// The editor's preferences file (.preferences.yml beside the executable): nine
// display switches of the Ferrow editor, read with defaults and written with a
// backup of the replaced file.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "common/error.h"
#include "manifest/schema.h"

namespace quarn::manifest {

// The file as read: each switch absent, true or false.
struct Preferences {
  std::optional<bool> SshGlobalCreds;           // ssh_global_creds
  std::optional<bool> OutboundProxyEnable;      // outbound_proxy_enabled
  std::optional<bool> OptParamEnabled;          // opt_param_enabled
  std::optional<bool> L3VpnEnabled;             // l3_vpn_enabled
  std::optional<bool> UniqueIPEnabled;          // unique_ip_enabled
  std::optional<bool> GlobalBaseDirForHosts;    // global_base_dir_for_hosts
  std::optional<bool> LabelEnabled;             // label_enabled
  std::optional<bool> ShowComments;             // show_comments
  std::optional<bool> EnableNonSudoOperations;  // enable_non_sudo_operations
  bool operator==(const Preferences&) const = default;
};

// What the editor passes around. A default-constructed value holds the defaults:
// GlobalBaseDirForHosts and SshGlobalCreds on, the others off.
struct PreferencesValues {
  bool EnableNonSudoOperations = false;
  bool GlobalBaseDirForHosts = true;
  bool L3VpnEnabled = false;
  bool LabelEnabled = false;
  bool OutboundProxyEnable = false;
  bool OptParamEnabled = false;
  bool ShowComments = false;
  bool SshGlobalCreds = true;
  bool UniqueIPEnabled = false;
  bool operator==(const PreferencesValues&) const = default;
};

template <>
const RecordInfo& RecordOf<Preferences>();

// InstallDir joined with ".preferences.yml".
std::string PreferenceFilePath();

// The switches of the file at `path` over the defaults; a missing file gives the
// defaults.
Result<PreferencesValues> GetPreferencesWithDefaults(const std::string& path);

// Writes the nine switches into the file at `path` (other keys stay), with a
// backup of a changed file. Returns the message for the user.
Result<std::string> SetPreferences(const std::string& path, const PreferencesValues& values);

// Appends "<local RFC 3339 time> INF <message>\n" to the main log file; failures are ignored.
void AppendPreferencesLog(const std::string& message);

}  // namespace quarn::manifest

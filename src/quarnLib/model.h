// Records that cross the whole tool: target hosts, management-server data,
// extra host entries, JSON output, docker inspection output; and the library's
// process-wide state.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace quarn::lib {

// A parsed IP network (address and prefix length), IPv4 or IPv6.
struct IPNet {
  bool v6 = false;
  std::array<uint8_t, 16> ip{};  // network address; IPv4 in the first 4 bytes
  int prefix = 0;

  // "10.0.0.0/24" style text of the network.
  std::string String() const;
  // Whether `address` (text) lies in the network.
  bool Contains(const std::string& address) const;
  bool operator==(const IPNet&) const = default;
};

// Parses "ADDR/PREFIX" into the network (host bits cleared) and the address as given.
Result<IPNet> ParseCIDR(const std::string& text);

struct CommandPermission {
  bool NoSudo = false;
  bool operator==(const CommandPermission&) const = default;
};

struct Permissions {
  CommandPermission Docker;
  CommandPermission FileOperations;
  CommandPermission System;
  CommandPermission Network;
  bool operator==(const Permissions&) const = default;
};

// Whether a product's host set-up script is prepared for the administrator instead
// of run: system or file operations run without sudo.
inline bool SetupScriptWithoutSudo(const Permissions& p) {
  return p.System.NoSudo || p.FileOperations.NoSudo;
}

// One target host taken from a manifest.
struct ContainerHost {
  int NodeNumber = 0;
  std::string Address;
  std::string ServerRole;  // "0" basic, "1" front end, "2" back end
  std::string Label;
  std::string SSHUser;
  std::string SSHKeyPath;
  std::string SSHPassword;
  bool SSHQuietMode = false;
  std::string HostKeyCheck;  // "0" turns host-key checking off
  bool IsLocalHost = false;
  std::optional<IPNet> SubnetRange;
  std::string SSHPort;
  std::string ApiPort;
  std::string HostWorkingDir;
  lib::Permissions Permissions;
  bool operator==(const ContainerHost&) const = default;
};

struct Oauth {
  std::string ClientId;
  std::string ClientSecret;
  std::string TokenServiceUrl;
  bool operator==(const Oauth&) const = default;
};

struct BasicAuth {
  std::string Username;
  std::string Password;
  bool operator==(const BasicAuth&) const = default;
};

struct OutboundProxy {
  std::string ProxyHost;
  std::string ProxyPort;
  std::string ProxyUser;
  std::string ProxyPassword;
  bool operator==(const OutboundProxy&) const = default;
};

// Management-server connection data read from a manifest.
struct Vantor {
  std::string Url;
  std::string FerrowConfigId;
  std::string GroupId;
  lib::Oauth Oauth;
  lib::BasicAuth BasicAuth;
  std::string APIKey;
  lib::OutboundProxy OutboundProxy;
  std::string TavrelGUID;
  std::string Username;
  std::string Password;
  std::string ApiPort;
  std::string DovrelEndpointAddress;
  std::string ApiUUID;
  bool operator==(const Vantor&) const = default;
};

// An extra host-name entry passed to a container.
struct HostEntry {
  std::string HostName;
  std::string IpAddress;
  bool operator==(const HostEntry&) const = default;
};

// The JSON output of status and report commands.
struct CmdOutputAsJSON {
  std::string CommandName;                           // "command"
  std::vector<nlohmann::ordered_json> OutputValues;  // "values": list of maps
  nlohmann::ordered_json ToJSON() const;
};

// Parts of docker's inspection output that the tool reads.
struct ContainerState {
  bool IsRunning = false;  // "Running"
  int ExitCode = 0;        // "ExitCode"
};
struct ContainerCfg {
  std::string ImageRepo;  // "Image"
};
struct ContainerInspect {
  ContainerState State;  // "State"
  ContainerCfg Config;   // "Config"
  int RestartCount = 0;  // "RestartCount"
};
struct ImageInspect {
  std::vector<std::string> RepoTags;  // "RepoTags"
};

// Decodes docker's inspection lists (other keys ignored; a wrong type is an error).
Result<std::vector<ContainerInspect>> DecodeContainerInspect(const std::string& json);
Result<std::vector<ImageInspect>> DecodeImageInspect(const std::string& json);

// JSON decoding of the records read from docker and the products: only the named keys
// are read (an exact key first, else one that differs only in letter case), other keys
// are ignored, a null or missing key leaves the field as it is, and a value of the
// wrong kind throws JsonDecodeError.
struct JsonDecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
void from_json(const nlohmann::json& j, ContainerState& out);
void from_json(const nlohmann::json& j, ContainerCfg& out);
void from_json(const nlohmann::json& j, ContainerInspect& out);
void from_json(const nlohmann::json& j, ImageInspect& out);

// The deployment engine named by a manifest's `engine` key.
enum class DeployEngine : int { Ansible = 0, SSH = 1 };

// "" or "ssh" -> SSH; "ansible" -> Ansible; anything else -> SSH with a debug line.
DeployEngine ParseDeployEngine(const std::string& text);

// Records for the command sets.
struct InputJSON {
  std::string APIServerURL;
  std::string APIServerUsername;
  std::string APIServerPassword;
  std::string TavrelConfigGuid;
  bool OutboundProxyEnabled = false;
  std::string OutboundProxyFqdn;
  std::string OutboundProxyUser;
  std::string OutboundProxyPassword;
  std::string TrustedCerts;  // left out of the JSON when empty
  nlohmann::ordered_json ToJSON() const;
};

struct ServerReachable {
  bool ServerReachableFlag = false;  // "serverReachable"
  int StatusCode = 0;                // "statusCode"
  std::string StatusMessage;         // "statusMessage"
};
struct ServerStat {
  ServerReachable MailServerConnectivity;  // "mailServerConnectivity"
  ServerReachable RestAPIConnectivity;     // "restApiConnectivity"
};
struct PelmarDiagnosticData {
  int64_t DevicePolicySizeInActiveCache = 0;         // "policyDataStats"."devicePolicySizeInActiveCache"
  std::vector<ServerStat> ServerStats;               // "serverStats"
  int64_t RequestsReceivedByPelmarSinceStartup = 0;  // "performanceAndVolumeStats".…
  std::string PelmarVersion;                         // "buildInfo"."pelmarVersion"
};

struct DovrelDiagnosticData {
  std::string DovrelHost;
  bool DovrelSslError = false;
  std::optional<std::string> DovrelSslErrorMsg;
  std::optional<std::string> ErrorMsg;
  bool IsSuccess = false;
  std::string BuildVersion;
  std::string OperatingSystem;
  std::string DeploymentMethod;
  bool Relay = false;
  std::string RelayEndpoint;
  std::vector<DovrelDiagnosticData> NextConnection;  // zero or one element: the chain
  double Ping = 0;
};

void from_json(const nlohmann::json& j, ServerReachable& out);
void from_json(const nlohmann::json& j, ServerStat& out);
void from_json(const nlohmann::json& j, PelmarDiagnosticData& out);
void from_json(const nlohmann::json& j, DovrelDiagnosticData& out);

// Decodes a product's status document (a JSON object; other keys ignored).
Result<PelmarDiagnosticData> DecodePelmarDiagnosticData(const std::string& json);
Result<DovrelDiagnosticData> DecodeDovrelDiagnosticData(const std::string& json);

// ---- Process-wide state ------------------------------------------------------

// Certificate file name -> purpose shown beside it.
const std::map<std::string, std::string>& CertPurposeTable();
// Container name -> display name; "" for a name outside the table.
std::string ContainerDisplayName(const std::string& containerName);

// Sudo passwords by host address, guarded by one lock.
class SudoPasswordCache {
 public:
  std::optional<std::string> Get(const std::string& address) const;
  void Set(const std::string& address, const std::string& password);
  void Erase(const std::string& address);
  void ClearForTest();

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> passwords_;
};
SudoPasswordCache& CurrentSudoPasswordCache();

// The auto-accept switch: confirmations skipped, unknown/changed host keys refused.
bool AcceptAllPrompts();
void EnableAutoAcceptPrompts();
void ResetAutoAcceptPromptsForTest();

}  // namespace quarn::lib

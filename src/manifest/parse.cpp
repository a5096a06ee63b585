/*
 * Reads and validates the Ferrow deployment manifest, and holds the checks used with it: the
 * version gate, port and path helpers, the host and admin rules, and subnet overlap. Parse
 * resolves the path, runs the YAML pre-check, reads the bytes, applies the version gate and
 * decodes strictly. It then walks the hosts to mark local ones and turn on the global switches
 * before any rule runs, because ValidateFerrowHost reads those switches. The remaining checks run
 * in a fixed order, and the first error ends the parse.
 */
#include "manifest/parse.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "manifest/deployValues.h"
#include "manifest/files.h"
#include "manifest/yamlDecode.h"
#include "quarnLib/ipAddress.h"
#include "quarnLib/manifestCheck.h"
#include "quarnLib/validators.h"

namespace quarn::manifest {
namespace {

// A static empty list is returned when hosts is absent, so callers can loop without a null check.
const std::vector<FerrowHost>& HostsOf(const Manifest& m) {
  static const std::vector<FerrowHost> none;
  return m.FerrowServer.Hosts ? *m.FerrowServer.Hosts : none;
}

// Whether nothing exists at `path`, taken literally ("~" is not expanded).
// Other failures to look at the path count as "exists".
bool PathMissing(const std::string& path) {
  struct stat st {};
  // errno is read right after stat, before any other call can change it.
  if (::stat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

// A whole number in the decimal form, with an optional sign.
bool ParseInteger(const std::string& text, long long& out) {
  if (text.empty()) return false;
  const char* b = text.data();
  const char* e = b + text.size();
  // std::from_chars accepts a leading minus but not a plus, so one plus is skipped here, and a
  // second plus or a bare plus is rejected. "+22" gives 22. "22x" fails because ptr stops short of
  // e, and an overflowing value fails through ec.
  if (*b == '+') ++b;
  if (b == e || *b == '+') return false;
  auto [ptr, ec] = std::from_chars(b, e, out);
  return ec == std::errc() && ptr == e;
}

bool ValidPortNumber(const std::string& text) {
  long long n = 0;
  // Valid ports are 1 to 65535, so "0" and "65536" fail. Negative numbers also fail here even
  // though ParseInteger accepts them.
  return ParseInteger(text, n) && n >= 1 && n <= 65535;
}

// The validator is built once. Validate applies the host rule to each FerrowHost and the admin
// rule to each Admin it reaches.
const Validator& FerrowValidator() {
  static const Validator validator = [] {
    Validator v;
    v.RegisterRecordRule<FerrowHost>(ValidateFerrowHost);
    v.RegisterRecordRule<Admin>(ValidateVantorAdminConfig);
    return v;
  }();
  return validator;
}

}  // namespace

const std::set<std::string>& FerrowSectionKeys() {
  static const std::set<std::string> keys = {"ferrow_server", "ssh_login_credentials",
                                             "hosts",         "host_info",
                                             "host_entries",  "vantor",
                                             "admin",         "oauth",
                                             "basic_auth",    "outbound_proxy"};
  return keys;
}

const MessagePolicy& FerrowMessagePolicy() {
  static const MessagePolicy policy = [] {
    MessagePolicy p;
    p.Rows = {
        {"invalid", "subnet_range", "the %s field is given for a Ferrow container configured as FE"},
        {"required", "host_info",
         "the host_info field is required if ssh_login_credentials is not populated"},
        {"required", "client_id",
         "authentication is not configured under vantor.admin: populate either basic_auth.username, or "
         "oauth.client_id/client_secret/token_service_url"},
        {"required_with", "proxy_host", "the %s field is required if proxy_port or proxy_user is given"},
        {"required_without", "group_id", "the %s field is required if ferrow_config_id is not populated"},
        {"required_without", "host_info.ssh_key_path",
         "the ssh_password field is required if ssh_key_path is not given in host_info"},
    };
    // The Ferrow-specific rows come first, and the common rows are then moved in after them.
    for (MessageRow& row : CommonMessageRows()) p.Rows.push_back(std::move(row));
    p.InvalidCounts = {"subnet_range"};
    return p;
  }();
  return policy;
}

void ValidateFerrowHost(const FerrowHost& host, FailureReporter& report) {
  // A failed localhost lookup is reported only when the address is an IP address. An unresolvable
  // host name is not reported by this check.
  Result<bool> local = lib::IsLocalhost(host.Address);
  if (!local.ok() && IsIPAddress(host.Address)) report.Report("Address", "ip", host.Address);

  const HostInfo& info = host.HostInfo;
  if (!info.SshPort.empty() && !ValidPortNumber(info.SshPort))
    report.Report("HostInfo.SshPort", "port", info.SshPort);

  // subnet_range is accepted only when ServerRole is "0" or "2". Otherwise the rule returns, so
  // the base-directory and credential checks below are skipped for that host.
  if (!host.SubnetRange.empty() && host.ServerRole != "0" && host.ServerRole != "2") {
    report.Report("SubnetRange", "invalid", host.SubnetRange);
    return;
  }

  // The warning is logged once for each host without its own directory, so three such hosts give
  // three warnings.
  if (host.HostWorkingDir.empty() && !GlobalDirGiven()) {
    logging::MainLogger().Warn().Msgf(
        "Both host_base_dir and global_base_dir are missing in the manifest. Defaulting the host base "
        "directory to %s",
        "$HOME");
  }

  // Local hosts need no SSH credentials, whether Parse marked them or the lookup above found them.
  if (host.IsLocalHost || local.value_or(false)) return;

  const bool hasKeyOrPassword = !info.SshKeyPath.empty() || !info.SshPassword.empty();
  // When ssh_user is set, the host needs a key path or a password, and a given key path must
  // exist. The global credentials play no part in this case.
  if (!info.SshUser.empty()) {
    if (!hasKeyOrPassword) {
      logging::FileLogger().Debug().Msg(
          "host_info.ssh_user is given whereas ssh_key_path/ssh_password is missing in host_info");
      report.Report("HostInfo.SshKeyPath", "required_without", info.SshKeyPath);
    } else if (!info.SshKeyPath.empty() && PathMissing(info.SshKeyPath)) {
      logging::FileLogger().Debug().Msg("Invalid key path is given in host_info.ssh_key_path");
      report.Report("HostInfo.SshKeyPath", "invalid_path", info.SshKeyPath);
    }
    return;
  }
  // When ssh_user is empty and there are no global credentials, a key or password on its own is
  // reported as lacking its user. A host_info with neither is reported as missing as a whole.
  if (!CredsGiven()) {
    logging::FileLogger().Debug().Msg("Global ssh creds are not given. host_info.ssh_user is empty");
    if (hasKeyOrPassword) {
      report.Report("HostInfo.SshUser", "required", info.SshUser);
    } else {
      report.Report("HostInfo", "required");
    }
    return;
  }
  // When global credentials exist, an empty host_info passes, and only a key or password without
  // its user fails.
  if (hasKeyOrPassword) {
    logging::FileLogger().Debug().Msg("Global ssh creds are given. host_info.ssh_user is empty");
    report.Report("HostInfo.SshUser", "required", info.SshUser);
  }
}

void ValidateVantorAdminConfig(const Admin& admin, FailureReporter& report) {
  // A basic-auth username satisfies the rule and turns on the switch, and the OAuth fields are
  // then ignored.
  if (!admin.BasicAuth.Username.empty()) {
    SetBasicAuthGiven();
    return;
  }
  const Oauth& o = admin.Oauth;
  // Only the first missing OAuth field is reported, checked in the order client_id, client_secret,
  // token_service_url.
  if (o.ClientID.empty()) {
    report.Report("client_id", "required");
  } else if (o.ClientSecret.empty()) {
    report.Report("client_secret", "required");
  } else if (o.TokenServiceUrl.empty()) {
    report.Report("token_service_url", "required");
  }
}

Error ValidateManifest(const Manifest& m) {
  return FirstFailureError(FerrowValidator().Validate(m), FerrowMessagePolicy());
}

bool CheckOverlap(const lib::IPNet& a, const lib::IPNet& b) {
  // An IPv4 range and an IPv6 range never overlap.
  if (a.v6 != b.v6) return false;
  // a contains b's network address, or b contains a's: both hold for canonical
  // networks exactly when they agree on the bits of the shorter prefix.
  const int bits = std::min(a.prefix, b.prefix);
  for (int i = 0; i < bits; ++i) {
    const int byte = i / 8;
    const int mask = 0x80 >> (i % 8);
    if ((a.ip[byte] & mask) != (b.ip[byte] & mask)) return false;
  }
  return true;
}

namespace {

// Parses a host's subnet_range and rejects any text that differs from the parsed network's own
// string form. The message offers that form as the value to use.
Result<lib::IPNet> CanonicalRange(const FerrowHost& host) {
  Result<lib::IPNet> net = lib::ParseCIDR(host.SubnetRange);
  if (!net.ok()) return net.error();
  const std::string canonical = net->String();
  if (canonical != host.SubnetRange) {
    return NewError(
        Sprintf("the IP address in the subnet_range: %s entered does not align with the subnet mask for "
                "host: %s . Please "
                "use correct value in manifest. For example: %s",
                host.SubnetRange, host.Address, canonical));
  }
  return net;
}

}  // namespace

Error ValidateCIDRs(const Manifest& m) {
  const std::vector<FerrowHost>& hosts = HostsOf(m);
  // Each pair of hosts with a subnet_range is compared once, since j starts after i. A host's
  // range is parsed again for every pair it joins, and the first bad range or overlap found is
  // returned.
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (hosts[i].SubnetRange.empty()) continue;
    Result<lib::IPNet> a = CanonicalRange(hosts[i]);
    if (!a.ok()) return a.error();
    for (size_t j = i + 1; j < hosts.size(); ++j) {
      if (hosts[j].SubnetRange.empty()) continue;
      Result<lib::IPNet> b = CanonicalRange(hosts[j]);
      if (!b.ok()) return b.error();
      if (CheckOverlap(*a, *b)) {
        return NewError(Sprintf(
            "CIDR %s of host: %s overlaps with CIDR %s of host: %s. Please correct the subnet_range values",
            hosts[i].SubnetRange, hosts[i].Address, hosts[j].SubnetRange, hosts[j].Address));
      }
    }
  }
  return Error();
}

Result<bool> IsUpgradeNeeded(const std::string& bytes, const std::string& /*path*/) {
  ManifestVersion mv;
  // Lenient decoding reads only the version and ignores the rest of the document.
  if (Error err = DecodeLenient(bytes, mv)) return Errorf("failed to parse manifest version: %w", err);
  if (mv.Version.empty()) {
    logging::FileLogger().Debug().Msg("Manifest version not found.");
    return NewError("Manifest version empty or missing");
  }
  const std::string current = constants::ProgramVersion;
  if (mv.Version == current) {
    logging::FileLogger().Debug().Msg("Manifest version same as current version. No upgrade needed.");
    return false;
  }
  long long major = 0;
  long long minor = 0;
  // If the version fails to decode, major and minor stay at 0 and the version falls into the 0.0
  // branch below.
  Result<lib::VersionNumbers> decoded = lib::DecodeVersion(mv.Version);
  if (decoded.ok()) {
    major = decoded->Major;
    minor = decoded->Minor;
  }
  logging::FileLogger().Debug().Msgf("Manifest version: %s, major: %d, minor: %d", mv.Version, major, minor);
  const std::string majorMinor = std::to_string(major) + "." + std::to_string(minor);
  // Returning true for these versions makes Parse refuse the manifest. Worked example: a version
  // that decodes to major 3 and minor 0 gives "3.0" and lands here.
  if (majorMinor == "2.2" || majorMinor == "2.3" || majorMinor == "3.0") {
    logging::LogConsoleHighlight(
        "Warning: Manifest version " + mv.Version + " is outdated. Current Quarn version is " + current +
        "\nPlease update the manifest with the command: `quarn edit` or `quarn ferrow edit`. "
        "Refer to `quarn edit -h` or `quarn ferrow edit -h` for details");
    return true;
  }
  // These versions only warn, and parsing continues.
  if (majorMinor == "3.1" || majorMinor == "4.0") {
    logging::LogConsoleHighlight(
        "Manifest version " + mv.Version + " detected. Current Quarn version is " + current +
        "\nPlease run the command: `quarn edit` or `quarn ferrow edit` to update the manifest "
        "version");
    logging::MainLogger().Info().Msg("Resuming command execution with the current manifest version");
    return false;
  }
  if (majorMinor == "0.0") {
    logging::MainLogger().Debug().Msg(
        "Non release manifest version detected. Please update the manifest if you see any issues during "
        "command "
        "execution with: `quarn edit` command");
  }
  // Every version not listed above, 0.0 included, is accepted without an upgrade.
  return false;
}

Result<Manifest> Parse(const std::string& path) {
  std::error_code ec;
  // The path is made absolute and normalized once, so every later step and message uses the same
  // text. A failure here is returned as its message.
  std::filesystem::path absPath = std::filesystem::absolute(path, ec);
  if (ec) return NewError(ec.message());
  const std::string abs = absPath.lexically_normal().string();

  // The YAML pre-check runs on the path before the bytes are read, using the section keys that
  // must carry no value on their own line.
  if (Error err = lib::CheckYamlSyntax(abs, FerrowSectionKeys())) return err;

  int readErrno = 0;
  Result<std::string> bytes = lib::ReadManifestFile(abs, &readErrno);
  if (!bytes.ok()) {
    // Only a missing file gets the first-run hint, and any other read failure is reported as a
    // read failure.
    if (readErrno == ENOENT) {
      return Errorf(
          "failed to find deployment manifest. please ensure it exists. if using Quarn for the first time, "
          "please "
          "consult quarn init --help. Error: %w",
          bytes.error());
    }
    return Errorf("failed to read deployment manifest: %w", bytes.error());
  }

  // An outdated version stops the parse here with a fixed message, while versions that only warn
  // go on.
  Result<bool> outdated = IsUpgradeNeeded(*bytes, abs);
  if (!outdated.ok()) return Errorf("failed to check for upgrade: %w", outdated.error());
  if (*outdated) {
    const char* text = "Manifest version is not same as current version. Upgrade needed";
    logging::FileLogger().Debug().Msg(text);
    return NewError(text);
  }

  Manifest m;
  if (Error err = DecodeStrict(*bytes, m)) return Errorf("failed to parse manifest: %w", err);

  FerrowServerInfo& fs = m.FerrowServer;
  // The switch is turned on before the host rules run, because those rules read it.
  if (!fs.GlobalHostWorkingDir.empty()) SetGlobalDirGiven();

  if (fs.Hosts) {
    for (FerrowHost& host : *fs.Hosts) {
      // Each address is resolved once here, and the answer is stored in IsLocalHost, which
      // ValidateFerrowHost checks before its credential rules.
      Result<bool> local = lib::IsLocalhost(host.Address);
      if (!local.ok() && IsIPAddress(host.Address))
        return Errorf("\nError checking IP %s: %v", host.Address, local.error());
      host.IsLocalHost = local.value_or(false);
      // Local hosts and empty global credentials leave the credentials switch off. The key-path
      // check repeats for each remote host, but it always tests the same shared path.
      if (host.IsLocalHost || fs.SshCreds.IsEmpty()) continue;
      if (!fs.SshCreds.SshKeyPath.empty() && PathMissing(fs.SshCreds.SshKeyPath)) {
        return NewError(Sprintf("ssh_key_path: %s given in ssh_login_credentials does not exist",
                                console::EscapeControls(fs.SshCreds.SshKeyPath, false)));
      }
      // This line is reached only for a remote host with non-empty global credentials whose key
      // path, if given, exists.
      SetCredsGiven();
    }
  }

  // The remaining checks run in this order, and the first error is returned. The global ssh_port
  // and proxy_port go through lib::ValidatePort, not ValidPortNumber.
  if (Error err = lib::ValidatePort(fs.SshCreds.SshPort, "ssh_port")) return err;
  if (Error err = ValidateManifest(m)) return err;
  if (Error err = CheckOptParam(fs.OptParam)) return err;
  if (Error err = ValidateCIDRs(m)) return err;
  if (Error err = lib::ValidatePort(m.Vantor.OutboundProxy.ProxyPort, "proxy_port")) return err;
  if (Error err =
          lib::ValidateContainerLogging(fs.ContainerLogging.MaxFileSize, fs.ContainerLogging.MaxNumFiles))
    return err;
  return m;
}

}  // namespace quarn::manifest

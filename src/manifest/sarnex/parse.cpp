/*
 * Reads, checks and upgrades Sarnex manifests. Parse reads the file, gates its version, decodes it
 * strictly, records the global-dir switch, checks hosts, ports and container logging, and fills an
 * empty PAC download port from the PAC URL's scheme. It then runs the table-driven validator.
 * ConvertFromV1 maps a 3.0 manifest field by field into the current layout. The Product traits
 * bundle that conversion with the template for the family CheckForUpgrade. The texts, the
 * validator and the message policy are each built once and cached in function-local statics.
 */
#include "manifest/sarnex/parse.h"

#include "common/strings.h"
#include "manifest/family.h"
#include "quarnLib/url.h"
#include "quarnLib/validators.h"

namespace quarn::manifest::sarnex {
namespace {

const family::ProductTexts& Texts() {
  static const family::ProductTexts texts{
      "sarnex",
      "failed to find deployment manifest. please ensure it exists. if using Quarn for the first time, "
      "please "
      "consult quarn init --help. Error: %w",
      true,
      nullptr,
      nullptr,
      nullptr,
  };
  return texts;
}

// These are the traits that family::CheckForUpgrade<Product> takes. HasV1 is true because Sarnex
// has a 3.0 layout, and Convert, TemplateText and View supply the Sarnex conversion and rendering.
struct Product {
  using Manifest = sarnex::Manifest;
  using ManifestV1 = sarnex::ManifestV1;
  static constexpr bool HasV1 = true;
  static const std::string& TemplateText() { return SarnexManifestTemplate(); }
  static TemplateData View(const Manifest& m) { return SarnexTemplateView(m); }
  static Manifest Convert(const ManifestV1& old) { return ConvertFromV1(old); }
};

const Validator& SarnexValidator() {
  static const Validator validator = [] {
    Validator v;
    // ValidateSarnexHost is registered as the record rule for SarnexHost, beside the tag rules of
    // the tables.
    v.RegisterRecordRule<SarnexHost>(ValidateSarnexHost);
    return v;
  }();
  return validator;
}

const MessagePolicy& SarnexMessagePolicy() {
  // Each entry gives a tag, a field key and a message. For both required_with and
  // required_without, an entry with an empty key follows the keyed ones and carries a general
  // wording.
  static const MessagePolicy policy = family::ProductMessagePolicy({
      {"required_with", "pac_service_monitor_port",
       "the %s field is required if pac_service_monitor_address is given"},
      {"required_with", "pac_service_monitor_address",
       "the %s field is required if pac_service_monitor_port is given"},
      {"required_with", "", "the %s field is required with the current options provided"},
      {"required_without", "group_id", "the %s field is required if ferrow_config_id is not populated"},
      {"required_without", "host_info.ssh_key_path",
       "the ssh_password field is required if ssh_key_path is not given in host_info"},
      {"required_without", "", "the %s field is required with the current options provided"},
  });
  return policy;
}

}  // namespace

const std::set<std::string>& SarnexSectionKeys() {
  static const std::set<std::string> keys = {"sarnex",    "ssh_login_credentials", "hosts",
                                             "host_info", "host_entries",          "vantor"};
  return keys;
}

void ValidateSarnexHost(const SarnexHost& host, FailureReporter& report) {
  family::ValidateHost(family::ViewOfHost(host), PackageSwitches(), Texts(), report);
}

Error ValidateManifest(const Manifest& m) {
  // Only the first validation failure becomes the returned error.
  return FirstFailureError(SarnexValidator().Validate(m), SarnexMessagePolicy());
}

Result<bool> IsUpgradeNeeded(const std::string& bytes, const std::string& /*path*/) {
  return family::IsUpgradeNeeded(Texts(), bytes);
}

Result<Manifest> Parse(const std::string& path) {
  Result<family::ManifestFile> file = family::ReadManifest(path, SarnexSectionKeys(), Texts().NotFoundFormat);
  if (!file.ok()) return file.error();
  // The version gate runs on the raw bytes before strict decoding.
  if (Error err = family::CheckVersionWhileReading(Texts(), file->Bytes)) return err;
  Manifest m;
  if (Error err = DecodeStrict(file->Bytes, m)) return Errorf("failed to parse manifest: %w", err);
  SarnexInfo& s = m.Sarnex;
  // The switch is only ever turned on here. An empty global_base_dir leaves a switch set by an
  // earlier Parse untouched.
  if (!s.GlobalHostWorkingDir.empty()) PackageSwitches().SetGlobalDirGiven();
  if (Error err = family::CheckHostsWhileReading(s.Hosts, s.SshCreds.SshUser, s.SshCreds.SshKeyPath,
                                                 PackageSwitches()))
    return err;
  if (Error err = lib::ValidatePort(s.SshCreds.SshPort, "ssh_port")) return err;
  if (!TrimSpace(s.Port).empty()) {
    if (Error err = lib::ValidatePort(s.Port, "port")) return err;
  } else {
    // The port of a PAC URL's scheme.
    const lib::URLCheck url = lib::IsURL(s.PacFile);
    if (url.IsURL && url.IsHTTPS) s.Port = "443";
    if (url.IsURL && url.IsHTTP) s.Port = "80";
  }
  // The monitor port is checked only when it is not blank.
  if (!TrimSpace(s.PacServiceMonitorPort).empty()) {
    if (Error err = lib::ValidatePort(s.PacServiceMonitorPort, "pac_service_monitor_port")) return err;
  }
  if (Error err =
          lib::ValidateContainerLogging(s.ContainerLogging.MaxFileSize, s.ContainerLogging.MaxNumFiles))
    return err;
  // The validator runs last, so it sees the derived port and the already-checked hosts.
  if (Error err = ValidateManifest(m)) return err;
  return m;
}

// Version becomes the program's own version. Engine and ShowComments are not carried over.
// GlobalHostWorkingDir, ContainerLogging, each host's HostWorkingDir, Permissions and CaCertFiles
// stay at their defaults.
Manifest ConvertFromV1(const ManifestV1& old) {
  Manifest m;
  m.Version = constants::ProgramVersion;
  const SarnexInfoV1& o = old.Sarnex;
  SarnexInfo& s = m.Sarnex;
  s.ImageName = o.ImageName;
  s.LogLevel = o.LogLevel;
  s.RefreshInterval = o.RefreshInterval;
  s.Port = o.Port;
  s.PacFile = o.PacFile;
  s.CaptureProxyAuth = o.CaptureProxyAuth;
  // An absent 3.0 hosts list stays absent rather than becoming an empty list.
  if (o.Hosts) {
    s.Hosts.emplace();
    for (const SarnexHostV1& h : *o.Hosts) {
      SarnexHost host;
      host.Address = h.Address;
      host.HostInfo = h.HostInfo;
      host.IsLocalHost = h.IsLocalHost;
      s.Hosts->push_back(host);
    }
  }
  s.SshCreds = o.SshCreds;
  s.HostEntryList = o.HostEntryList;
  s.OptParam = o.OptParam;
  s.SshHostKeyCheck = o.SshHostKeyCheck;
  s.PacServiceMonitorAddress = o.PacServiceMonitorAddress;
  s.PacServiceMonitorPort = o.PacServiceMonitorPort;
  m.Vantor = old.Vantor;
  return m;
}

Result<Manifest> CheckForUpgrade(const std::string& bytes, const std::string& path, bool removeComments) {
  return family::CheckForUpgrade<Product>(bytes, path, removeComments);
}

}  // namespace quarn::manifest::sarnex

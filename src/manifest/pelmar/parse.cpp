/*
 * Reads and validates the Pelmar manifest, answers whether an older file needs upgrading, and
 * converts the 3.0 layout into the current one. Parse runs a fixed chain and returns the first
 * error: a read with the section-key line pre-check, the version gate on the raw bytes, a strict
 * decode, setting the package switches, the api_port check, the host checks, the container logging
 * check, and finally the declarative and host record rules. Texts supplies the product name and
 * messages used by reading, host validation and the version checks. Product bundles the types,
 * template and V1 conversion for the shared upgrade routine.
 */
#include "manifest/pelmar/parse.h"

#include "manifest/family.h"
#include "quarnLib/validators.h"

namespace quarn::manifest::pelmar {
namespace {

// Positional initialiser, so the order must follow ProductTexts' members. The not-found text
// carries %w, which receives the read error.
const family::ProductTexts& Texts() {
  static const family::ProductTexts texts{
      "pelmar",
      "failed to find pelmar manifest. Please ensure it exists. If using Quarn for the first time, please "
      "consult "
      "quarn init --help. Error: %w",
      true,
      "host_info.ssh_user is given whereas ssh_key_path/ssh_password is missing in host_info",
      "host_info.ssh_user is empty",
      "Global ssh creds are given. host_info.ssh_user is empty",
  };
  return texts;
}

// HasV1 tells the shared CheckForUpgrade that a V1 layout exists. Convert maps it into the current
// Manifest through ConvertFromV1.
struct Product {
  using Manifest = pelmar::Manifest;
  using ManifestV1 = pelmar::ManifestV1;
  static constexpr bool HasV1 = true;
  static const std::string& TemplateText() { return PelmarManifestTemplate(); }
  static TemplateData View(const Manifest& m) { return PelmarTemplateView(m); }
  static Manifest Convert(const ManifestV1& old) { return ConvertFromV1(old); }
};

// Built once, with ValidatePelmarHost registered as the record rule for PelmarHost entries.
const Validator& PelmarValidator() {
  static const Validator validator = [] {
    Validator v;
    v.RegisterRecordRule<PelmarHost>(ValidatePelmarHost);
    return v;
  }();
  return validator;
}

const MessagePolicy& PelmarMessagePolicy() {
  static const MessagePolicy policy = family::ProductMessagePolicy({});
  return policy;
}

}  // namespace

// Section keys handed to ReadManifest's line pre-check.
const std::set<std::string>& PelmarSectionKeys() {
  static const std::set<std::string> keys = {"pelmar", "hosts", "host_info", "vantor", "admin"};
  return keys;
}

void ValidatePelmarHost(const PelmarHost& host, FailureReporter& report) {
  family::ValidateHost(family::ViewOfHost(host), PackageSwitches(), Texts(), report);
}

// Returns an empty Error when no rule fails. Otherwise the first failure is formatted through the
// Pelmar message policy.
Error ValidateManifest(const Manifest& m) {
  return FirstFailureError(PelmarValidator().Validate(m), PelmarMessagePolicy());
}

Result<bool> IsUpgradeNeeded(const std::string& bytes, const std::string& /*path*/) {
  return family::IsUpgradeNeeded(Texts(), bytes);
}

// The file is read and version-gated on its raw bytes before anything is decoded into Manifest.
Result<Manifest> Parse(const std::string& path) {
  Result<family::ManifestFile> file = family::ReadManifest(path, PelmarSectionKeys(), Texts().NotFoundFormat);
  if (!file.ok()) return file.error();
  if (Error err = family::CheckVersionWhileReading(Texts(), file->Bytes)) return err;
  Manifest m;
  if (Error err = DecodeStrict(file->Bytes, m)) return Errorf("failed to parse manifest: %w", err);
  PelmarContainerInfo& c = m.PelmarContainer;
  // The switches are set before CheckHostsWhileReading, which receives them. An empty
  // global_base_dir leaves them untouched.
  if (!c.GlobalHostWorkingDir.empty()) PackageSwitches().SetGlobalDirGiven();
  // An empty api_port skips the port check here and is caught later by the "required" tag in
  // ValidateManifest.
  if (!m.Vantor.ApiPort.empty()) {
    if (Error err = lib::ValidatePort(m.Vantor.ApiPort, "api_port"))
      return Errorf("failed to validate api_port: %w", err);
  }
  // Hosts are checked against the container-level ssh_login_credentials user and key path.
  if (Error err = family::CheckHostsWhileReading(c.Hosts, c.SshCreds.SshUser, c.SshCreds.SshKeyPath,
                                                 PackageSwitches()))
    return err;
  if (Error err =
          lib::ValidateContainerLogging(c.ContainerLogging.MaxFileSize, c.ContainerLogging.MaxNumFiles))
    return err;
  // The declarative and host rules run last, on a fully decoded manifest.
  if (Error err = ValidateManifest(m)) return err;
  return m;
}

// Version becomes the current program version. Fields that the V1 layout lacks keep their
// defaults. An absent hosts list stays absent, while an empty one becomes an empty list because of
// emplace. The vantor section is copied whole.
Manifest ConvertFromV1(const ManifestV1& old) {
  Manifest m;
  m.Version = constants::ProgramVersion;
  const PelmarContainerInfoV1& o = old.PelmarContainer;
  PelmarContainerInfo& c = m.PelmarContainer;
  c.ImageName = o.ImageName;
  if (o.Hosts) {
    c.Hosts.emplace();
    for (const PelmarHostV1& h : *o.Hosts) {
      PelmarHost host;
      host.Address = h.Address;
      host.HostInfo = h.HostInfo;
      host.IsLocalHost = h.IsLocalHost;
      c.Hosts->push_back(host);
    }
  }
  c.SshCreds = o.SshCreds;
  c.SshHostKeyCheck = o.SshHostKeyCheck;
  m.Vantor = old.Vantor;
  return m;
}

Result<Manifest> CheckForUpgrade(const std::string& bytes, const std::string& path, bool removeComments) {
  return family::CheckForUpgrade<Product>(bytes, path, removeComments);
}

}  // namespace quarn::manifest::pelmar

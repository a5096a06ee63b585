/*
 * Reads and validates a Dovrel manifest by plugging the Dovrel texts, section keys, host validator
 * and message policy into the shared family helpers. Parse fixes the order: read with the line
 * pre-check, version gate, strict decode, switch setting, api_port check, host pre-check, then
 * declarative validation with the host rule. Product adapts the Dovrel manifest and template to
 * the family upgrade.
 */
#include "manifest/dovrel/parse.h"

#include "manifest/family.h"
#include "quarnLib/validators.h"

namespace quarn::manifest::dovrel {
namespace {

const family::ProductTexts& Texts() {
  // Positional fields: the product key used in messages, the not-found format taking the cause
  // through %w, false so a 3.0 manifest is never called outdated, then the three debug texts the
  // host rule logs.
  static const family::ProductTexts texts{
      "dovrel",
      "failed to find manifest for dovrel. Please ensure it exists. If using Quarn for the first time, "
      "please "
      "consult quarn init --help. Error: %w",
      false,
      "host_info.ssh_user is given whereas ssh_key_path/ssh_password is missing in host_info",
      "host_info.ssh_user is empty",
      "Global ssh creds are given. host_info.ssh_user is empty",
  };
  return texts;
}

struct Product {
  using Manifest = dovrel::Manifest;
  // No older layout exists, so the family upgrade has nothing to convert.
  static constexpr bool HasV1 = false;
  static const std::string& TemplateText() { return DovrelManifestTemplate(); }
  static TemplateData View(const Manifest& m) { return DovrelTemplateView(m); }
};

const Validator& DovrelValidator() {
  // Built once by an immediately called lambda; the registered rule runs ValidateDovrelHost on
  // every DovrelHost that validation reaches.
  static const Validator validator = [] {
    Validator v;
    v.RegisterRecordRule<DovrelHost>(ValidateDovrelHost);
    return v;
  }();
  return validator;
}

const MessagePolicy& DovrelMessagePolicy() {
  // No Dovrel-only rows; only the family host_info rows and the common rows apply.
  static const MessagePolicy policy = family::ProductMessagePolicy({});
  return policy;
}

}  // namespace

const std::set<std::string>& DovrelSectionKeys() {
  static const std::set<std::string> keys = {"dovrel", "hosts", "host_info", "vantor", "admin"};
  return keys;
}

void ValidateDovrelHost(const DovrelHost& host, FailureReporter& report) {
  family::ValidateHost(family::ViewOfHost(host), PackageSwitches(), Texts(), report);
}

Error ValidateManifest(const Manifest& m) {
  return FirstFailureError(DovrelValidator().Validate(m), DovrelMessagePolicy());
}

Result<bool> IsUpgradeNeeded(const std::string& bytes, const std::string& /*path*/) {
  return family::IsUpgradeNeeded(Texts(), bytes);
}

Result<Manifest> Parse(const std::string& path) {
  Result<family::ManifestFile> file = family::ReadManifest(path, DovrelSectionKeys(), Texts().NotFoundFormat);
  if (!file.ok()) return file.error();
  if (Error err = family::CheckVersionWhileReading(Texts(), file->Bytes)) return err;
  Manifest m;
  if (Error err = DecodeStrict(file->Bytes, m)) return Errorf("failed to parse manifest: %w", err);
  DovrelContainerInfo& c = m.DovrelContainer;
  // Set before validation because the host rule reads GlobalDirGiven to decide whether to warn
  // about a missing base directory.
  if (!c.GlobalHostWorkingDir.empty()) PackageSwitches().SetGlobalDirGiven();
  if (!m.Vantor.ApiPort.empty()) {
    // Only a non-empty port is checked here; an empty one is left to the "required" tag in
    // ValidateManifest.
    if (Error err = lib::ValidatePort(m.Vantor.ApiPort, "api_port"))
      return Errorf("failed to validate api_port: %w", err);
  }
  // Must run before ValidateManifest, since it sets IsLocalHost on each host and turns on
  // CredsGiven, both of which the host rule reads.
  if (Error err = family::CheckHostsWhileReading(c.Hosts, c.SshCreds.SshUser, c.SshCreds.SshKeyPath,
                                                 PackageSwitches()))
    return err;
  if (Error err = ValidateManifest(m)) return err;
  return m;
}

Result<Manifest> CheckForUpgrade(const std::string& bytes, const std::string& path, bool removeComments) {
  return family::CheckForUpgrade<Product>(bytes, path, removeComments);
}

}  // namespace quarn::manifest::dovrel

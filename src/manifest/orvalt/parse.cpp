/*
 * Reads and validates Orvalt manifests by plugging Orvalt's texts, field rules and template into
 * the shared family routines. Parse runs its steps in a fixed order: file read with the
 * section-key pre-check, version gate, strict decode, switch setup, host checks, heap and logging
 * rules, and finally the declarative validator. It stops at the first error. The upgrade path
 * hands the Product traits to family::CheckForUpgrade, which uses ConvertFromV1 for 3.0 documents.
 */
#include "manifest/orvalt/parse.h"

#include "manifest/family.h"
#include "quarnLib/validators.h"

namespace quarn::manifest::orvalt {
namespace {

const family::ProductTexts& Texts() {
  static const family::ProductTexts texts{
      "orvalt",
      "failed to find orvalt manifest. Please ensure it exists. If using Quarn for the first time, please "
      "consult "
      "quarn init --help. Error: %w",
      true,
      "host_info.ssh_user is given whereas ssh_key_path/ssh_password is missing in host_info",
      "host_info.ssh_user is empty",
      "Global ssh creds are given. host_info.ssh_user is empty",
  };
  return texts;
}

// These are the traits family::CheckForUpgrade reads. HasV1 tells it a 3.0 layout exists, and the
// three functions give it the template, the view and the 3.0 conversion.
struct Product {
  using Manifest = orvalt::Manifest;
  using ManifestV1 = orvalt::ManifestV1;
  static constexpr bool HasV1 = true;
  static const std::string& TemplateText() { return OrvaltManifestTemplate(); }
  static TemplateData View(const Manifest& m) { return OrvaltTemplateView(m); }
  static Manifest Convert(const ManifestV1& old) { return ConvertFromV1(old); }
};

// The validator is built once. Its host rule runs for each OrvaltHost the validator reaches, in
// addition to the table rules.
const Validator& OrvaltValidator() {
  static const Validator validator = [] {
    Validator v;
    v.RegisterRecordRule<OrvaltHost>(ValidateOrvaltHost);
    return v;
  }();
  return validator;
}

const MessagePolicy& OrvaltMessagePolicy() {
  static const MessagePolicy policy = family::ProductMessagePolicy({});
  return policy;
}

}  // namespace

const std::set<std::string>& OrvaltSectionKeys() {
  static const std::set<std::string> keys = {"orvalt_policy_engine", "hosts", "host_info", "java_heap_size"};
  return keys;
}

void ValidateOrvaltHost(const OrvaltHost& host, FailureReporter& report) {
  const size_t before = report.Failures().size();
  // ViewOfHost adapts the Orvalt host to the shared rule, which also reads the package switches
  // set during Parse.
  family::ValidateHost(family::ViewOfHost(host), PackageSwitches(), Texts(), report);
  // The API port is checked on every host, the workstation included, once the
  // credential rules found nothing.
  if (report.Failures().size() == before && !host.ApiPort.empty() && !family::ValidPortNumber(host.ApiPort))
    report.Report("Host.Api_port", "port", host.ApiPort);
}

Error ValidateManifest(const Manifest& m) {
  return FirstFailureError(OrvaltValidator().Validate(m), OrvaltMessagePolicy());
}

Result<bool> IsUpgradeNeeded(const std::string& bytes, const std::string& /*path*/) {
  return family::IsUpgradeNeeded(Texts(), bytes);
}

Result<Manifest> Parse(const std::string& path) {
  Result<family::ManifestFile> file = family::ReadManifest(path, OrvaltSectionKeys(), Texts().NotFoundFormat);
  if (!file.ok()) return file.error();
  if (Error err = family::CheckVersionWhileReading(Texts(), file->Bytes)) return err;
  Manifest m;
  if (Error err = DecodeStrict(file->Bytes, m)) return Errorf("failed to parse manifest: %w", err);
  OrvaltContainerInfo& c = m.OrvaltContainer;
  // The switch is turned on before the host checks, so the checks that follow already see it.
  if (!c.GlobalHostWorkingDir.empty()) PackageSwitches().SetGlobalDirGiven();
  if (Error err = family::CheckHostsWhileReading(c.Hosts, c.SshCreds.SshUser, c.SshCreds.SshKeyPath,
                                                 PackageSwitches()))
    return err;
  // Heap sizes are checked here instead of by rule strings, which enforces the both-or-neither
  // rule of ValidateHeapSizes.
  if (Error err = ValidateHeapSizes(c.JavaHeap.Xms, c.JavaHeap.Xmx)) return err;
  if (Error err =
          lib::ValidateContainerLogging(c.ContainerLogging.MaxFileSize, c.ContainerLogging.MaxNumFiles))
    return err;
  // This runs last, after the switches are final, because ValidateOrvaltHost reads them.
  if (Error err = ValidateManifest(m)) return err;
  return m;
}

Manifest ConvertFromV1(const ManifestV1& old) {
  Manifest m;
  // The converted manifest is stamped with the program version so that it passes the version gate.
  // Engine is not copied.
  m.Version = constants::ProgramVersion;
  OrvaltContainerInfo& c = m.OrvaltContainer;
  const OrvaltContainerInfoV1& o = old.OrvaltContainer;
  c.ImageName = o.ImageName;
  c.SshCreds = o.SshCreds;
  c.SshHostKeyCheck = o.SshHostKeyCheck;
  c.JavaHeap = o.JavaHeap;
  // A missing 3.0 hosts list stays absent instead of becoming an empty list. host_base_dir,
  // opt_param, global_base_dir, permissions, container logging and ca_cert_files all start empty.
  if (o.Hosts) {
    c.Hosts.emplace();
    for (const OrvaltHostV1& h : *o.Hosts) {
      OrvaltHost host;
      host.Address = h.Address;
      host.ApiPort = h.ApiPort;
      host.HostInfo = h.HostInfo;
      host.IsLocalHost = h.IsLocalHost;
      c.Hosts->push_back(host);
    }
  }
  return m;
}

Result<Manifest> CheckForUpgrade(const std::string& bytes, const std::string& path, bool removeComments) {
  return family::CheckForUpgrade<Product>(bytes, path, removeComments);
}

}  // namespace quarn::manifest::orvalt

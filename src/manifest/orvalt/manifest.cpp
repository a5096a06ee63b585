/*
 * Describes the Orvalt manifest's records to the shared record machinery and supplies the
 * Orvalt-specific behaviour around them. Each RecordOf specialization builds its field table once,
 * pairing each member with its document key and any rule text, and the shared parse and validation
 * code walks these tables. The package switches live in one function-local object: Parse turns
 * them on and the host checks read them, so their state is shared by every call in the process.
 * Heap sizes are parsed to bytes and compared, docker inspect JSON is read into OrvaltConfig, and
 * a Manifest becomes a template view that RenderOrvaltManifest fills into the embedded template.
 */
#include "manifest/orvalt/manifest.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <re2/re2.h>

#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"

namespace quarn::manifest {

// The table is built on the first call and reused. Both heap fields are optional texts with no
// rule string, because ValidateHeapSizes checks their format during Parse.
template <>
const RecordInfo& RecordOf<orvalt::JavaHeapStruct>() {
  using J = orvalt::JavaHeapStruct;
  static const RecordInfo info =
      RecordBuilder<J>("JavaHeapStruct").Text("Xms", "xms", &J::Xms).Text("Xmx", "xmx", &J::Xmx).Build();
  return info;
}

template <>
const RecordInfo& RecordOf<orvalt::OrvaltHost>() {
  using H = orvalt::OrvaltHost;
  // A Bool given an empty key, such as IsLocalHost, has no document key. The last argument holds
  // the declarative rules the validator applies to that field.
  static const RecordInfo info = RecordBuilder<H>("OrvaltHost")
                                     .Text("Address", "address", &H::Address, "required,ip|hostname")
                                     .Text("ApiPort", "api_port", &H::ApiPort, "required")
                                     .Record("HostInfo", "host_info", &H::HostInfo)
                                     .Bool("IsLocalHost", "", &H::IsLocalHost)
                                     .Text("HostWorkingDir", "host_base_dir", &H::HostWorkingDir)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<orvalt::OrvaltContainerInfo>() {
  using C = orvalt::OrvaltContainerInfo;
  // hosts is required, and dive makes each entry be checked against OrvaltHost's own table and
  // host rule. ssh_host_key_check may be empty or exactly 0 or 1.
  static const RecordInfo info =
      RecordBuilder<C>("OrvaltContainerInfo")
          .Text("ImageName", "image_name", &C::ImageName, "required")
          .List("Hosts", "hosts", &C::Hosts, "required,dive")
          .Record("SshCreds", "ssh_login_credentials", &C::SshCreds)
          .Text("OptParam", "opt_param", &C::OptParam)
          .Text("SshHostKeyCheck", "ssh_host_key_check", &C::SshHostKeyCheck, "omitempty,oneof=0 1")
          .Text("GlobalHostWorkingDir", "global_base_dir", &C::GlobalHostWorkingDir)
          .Record("JavaHeap", "java_heap_size", &C::JavaHeap)
          .Record("ContainerLogging", "container_logging", &C::ContainerLogging)
          .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<orvalt::Manifest>() {
  using M = orvalt::Manifest;
  // ShowComments has no document key. The template view reads it to decide whether the comment
  // blocks are written.
  static const RecordInfo info =
      RecordBuilder<M>("Manifest")
          .Text("Engine", "engine", &M::Engine)
          .Text("Version", "version", &M::Version, "required")
          .Record("Permissions", "permissions", &M::Permissions)
          .Record("OrvaltContainer", "orvalt_policy_engine", &M::OrvaltContainer, "required")
          .Bool("ShowComments", "", &M::ShowComments)
          .Text("CaCertFiles", "ca_cert_files", &M::CaCertFiles)
          .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<orvalt::OrvaltHostV1>() {
  using H = orvalt::OrvaltHostV1;
  // This is the 3.0 host layout. It has no host_base_dir, so ConvertFromV1 leaves HostWorkingDir
  // empty.
  static const RecordInfo info = RecordBuilder<H>("OrvaltHostV1")
                                     .Text("Address", "address", &H::Address, "required,ip|hostname")
                                     .Text("ApiPort", "api_port", &H::ApiPort, "required")
                                     .Record("HostInfo", "host_info", &H::HostInfo)
                                     .Bool("IsLocalHost", "", &H::IsLocalHost)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<orvalt::OrvaltContainerInfoV1>() {
  using C = orvalt::OrvaltContainerInfoV1;
  static const RecordInfo info =
      RecordBuilder<C>("OrvaltContainerInfoV1")
          .Text("ImageName", "image_name", &C::ImageName, "required")
          .List("Hosts", "hosts", &C::Hosts, "required,dive")
          .Record("SshCreds", "ssh_login_credentials", &C::SshCreds)
          .Text("SshHostKeyCheck", "ssh_host_key_check", &C::SshHostKeyCheck, "omitempty,oneof=0 1")
          .Record("JavaHeap", "java_heap_size", &C::JavaHeap)
          .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<orvalt::ManifestV1>() {
  using M = orvalt::ManifestV1;
  // The 3.0 document has no permissions or ca_cert_files keys, so the upgrade can fill only what
  // this table reads.
  static const RecordInfo info =
      RecordBuilder<M>("ManifestV1")
          .Text("Engine", "engine", &M::Engine)
          .Text("Version", "version", &M::Version, "required")
          .Record("OrvaltContainer", "orvalt_policy_engine", &M::OrvaltContainer, "required")
          .Build();
  return info;
}

namespace orvalt {

// There is one switch set for the whole process, created on first use. Every accessor below reads
// this same object, so a switch turned on by one Parse stays on for later checks until
// ResetSwitchesForTest.
family::Switches& PackageSwitches() {
  static family::Switches switches;
  return switches;
}
bool GlobalDirGiven() {
  return PackageSwitches().GlobalDirGiven();
}
bool CredsGiven() {
  return PackageSwitches().CredsGiven();
}
void ResetSwitchesForTest() {
  PackageSwitches().ResetForTest();
}

// The SSH user and key path come from the caller. The port, host-key check, global working
// directory and permissions come from the manifest and are shared by every host.
std::vector<lib::ContainerHost> Manifest::GetOrvaltContainerHosts(const std::string& sshUser,
                                                                  const std::string& sshKeyPath) const {
  const OrvaltContainerInfo& c = OrvaltContainer;
  family::SharedHostSettings shared{
      sshUser, sshKeyPath, c.SshCreds.SshPort, c.SshHostKeyCheck, c.GlobalHostWorkingDir, Permissions};
  std::vector<lib::ContainerHost> hosts = family::ToContainerHosts(c.Hosts, shared);
  // ToContainerHosts yields one host per entry in list order. Index i therefore pairs each result
  // with its source entry, so the Orvalt-only api_port can be copied across.
  for (size_t i = 0; i < hosts.size(); ++i) hosts[i].ApiPort = (*c.Hosts)[i].ApiPort;
  return hosts;
}

std::vector<std::string> Manifest::ProcessCaCertFiles() const {
  return ProcessCommaSeparatedValues(CaCertFiles);
}

void Manifest::PrintHosts() const {
  std::vector<std::string> addresses;
  // An absent hosts list prints an empty address list instead of failing.
  if (OrvaltContainer.Hosts) {
    for (const OrvaltHost& h : *OrvaltContainer.Hosts) addresses.push_back(h.Address);
  }
  family::PrintHostAddresses(addresses);
}

Result<int64_t> ParseHeapSize(const std::string& text) {
  // The groups are the number with its optional fraction, the fraction alone, and the unit letter.
  // Anything else, such as spaces or a missing unit, fails the full match. The pattern is compiled
  // once.
  static const RE2 pattern(R"(^(\d+(\.\d+)?)([kKmMgG])$)");
  std::string number;
  std::string fraction;
  std::string unit;
  if (!RE2::FullMatch(text, pattern, &number, &fraction, &unit))
    return NewError(Sprintf("invalid format: %s", console::EscapeControls(text, false)));
  // strtod reports overflow only through errno, so errno is cleared first. A digit string too long
  // for a double gives ERANGE.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (errno == ERANGE || !std::isfinite(value)) return NewError(Sprintf("invalid number: %s", text));
  // The pattern admits only k, m or g in either case, so after lower-casing one of the three cases
  // below always matches.
  const char u = static_cast<char>(std::tolower(static_cast<unsigned char>(unit[0])));
  double factor;
  switch (u) {
    case 'k':
      factor = 1024.0;
      break;
    case 'm':
      factor = 1048576.0;
      break;
    case 'g':
      factor = 1073741824.0;
      break;
    default:
      return NewError(Sprintf("unknown unit: %s", std::string(1, u)));
  }
  // Worked example: "1.5g" gives 1.5 times 1073741824, which is 1610612736 bytes. "512k" gives
  // 524288 bytes and is rejected below as too small.
  const double bytes = value * factor;
  // 2^63: the first byte count a signed 64-bit number cannot hold.
  if (!std::isfinite(bytes) || bytes >= 9223372036854775808.0)
    return NewError(Sprintf("invalid number: %s", text));
  // The conversion truncates toward zero. For example, "1.0000001m" is about 1048576.1 bytes and
  // becomes 1048576.
  const int64_t result = static_cast<int64_t>(bytes);
  // The floor is 1 MiB: "1024k" is 1048576 bytes and passes, while "1023k" fails.
  if (result < 1048576) return NewError(Sprintf("heap size too small: %s", text));
  return result;
}

Error ValidateHeapSizes(const std::string& xms, const std::string& xmx) {
  // Only both empty is accepted. If just one side is empty, that side reaches ParseHeapSize and
  // fails as an invalid format, so xms and xmx must be given together.
  if (xms.empty() && xmx.empty()) return Error();
  Result<int64_t> initial = ParseHeapSize(xms);
  if (!initial.ok()) return Errorf("invalid Xms: %w", initial.error());
  Result<int64_t> maximum = ParseHeapSize(xmx);
  if (!maximum.ok()) return Errorf("invalid Xmx: %w", maximum.error());
  // The sizes are compared in bytes, so an Xms of "1024m" and an Xmx of "1g" are equal and pass.
  // An Xms of "1g" with an Xmx of "512m" fails.
  if (*maximum < *initial) return NewError(Sprintf("Xms (%s) cannot be greater than Xmx (%s)", xms, xmx));
  return Error();
}

namespace {
// An absent or null member leaves out untouched. A value that is not a string makes get_to throw a
// JSON type error.
void TextMember(const nlohmann::json& j, const char* name, std::string& out) {
  auto it = j.find(name);
  if (it != j.end() && !it->is_null()) it->get_to(out);
}
}  // namespace

void from_json(const nlohmann::json& j, Labels& l) {
  // A null Labels value leaves both fields empty instead of failing.
  if (j.is_null()) return;
  TextMember(j, "buildResultKey", l.BuildResultKey);
  TextMember(j, "orvaltVersion", l.OrvaltVersion);
}

void from_json(const nlohmann::json& j, Config& c) {
  if (j.is_null()) return;
  auto it = j.find("Labels");
  if (it != j.end()) it->get_to(c.Labels);
}

// A missing Config member leaves o.Config at its defaults.
void from_json(const nlohmann::json& j, OrvaltConfig& o) {
  auto it = j.find("Config");
  if (it != j.end()) it->get_to(o.Config);
}

const std::string& OrvaltManifestTemplate() {
  static const std::string text = EmbeddedTemplate("orvalt_manifest.yml");
  return text;
}

// Texts pass through YamlValue or YamlQuote before they are set, so the template receives them
// ready to place in YAML.
TemplateData OrvaltTemplateView(const Manifest& m) {
  TemplateData v;
  family::SetCommonView(v, m.ShowComments, m.Permissions);
  v.set("has_engine", !m.Engine.empty());
  v.set("engine", YamlValue(m.Engine));
  const OrvaltContainerInfo& c = m.OrvaltContainer;
  family::SetContainerView(v, c);
  // has_heap follows what the user wrote. xms and xmx below fall back to 256m and 2g, so the
  // template still has values when the section is left out.
  v.set("has_heap", !c.JavaHeap.Xms.empty() || !c.JavaHeap.Xmx.empty());
  v.set("xms", YamlQuote(TrimValue(DefaultValue(c.JavaHeap.Xms, "256m"))));
  v.set("xmx", YamlQuote(TrimValue(DefaultValue(c.JavaHeap.Xmx, "2g"))));
  // HostListView supplies each host's common fields, and this callback adds api_port, which
  // defaults to 9099 when empty.
  v.set("hosts", family::HostListView<OrvaltHost>(c.Hosts, [](const OrvaltHost& h, TemplateData& item) {
          item.set("api_port", YamlValue(DefaultValue(h.ApiPort, "9099")));
        }));
  v.set("ca_cert_files", YamlValue(m.CaCertFiles));
  return v;
}

// The static template text is rendered with a freshly built view, and any rendering error comes
// back in the Result.
Result<std::string> RenderOrvaltManifest(const Manifest& m) {
  return family::RenderManifestTemplate(OrvaltManifestTemplate(), OrvaltTemplateView(m));
}

}  // namespace orvalt
}  // namespace quarn::manifest

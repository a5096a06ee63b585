/*
 * Gives the shared records their behaviour: IP network parsing and containment, JSON output for
 * command results, lenient JSON decoding of docker inspection lists and product diagnostics, and
 * process-wide settings. Decoding runs through DecodeDocument, which parses the text and calls the
 * from_json overloads. These fetch keys through Member and the Read helpers, which leave absent or
 * null fields as they are and throw JsonDecodeError on a wrong kind. DecodeDocument turns those
 * throws, and nlohmann's own exceptions, into an Error. Process-wide state lives in function-local
 * statics and one atomic flag.
 */
#include "quarnLib/model.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <limits>

#include "common/format.h"
#include "constants/products.h"
#include "logging/logging.h"

namespace quarn::lib {

using nlohmann::json;

// ---- IP networks --------------------------------------------------------------

namespace {

// Parses an IPv4 or IPv6 address; IPv4 goes into the first four bytes.
bool ParseAddress(const std::string& text, bool& v6, std::array<uint8_t, 16>& bytes) {
  // Clearing first leaves bytes 4 to 15 zero for IPv4, so the defaulted `==` on IPNet treats equal
  // networks as equal.
  bytes.fill(0);
  if (text.find(':') != std::string::npos) {
    v6 = true;
    return inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1;
  }
  v6 = false;
  return inet_pton(AF_INET, text.c_str(), bytes.data()) == 1;
}

bool PrefixMatches(const std::array<uint8_t, 16>& a, const uint8_t* b, int prefix) {
  // Whole bytes are compared first, then the top `rest` bits of the next byte. Prefix 20 compares
  // two bytes, then byte 2 under mask 0xf0. A prefix that is a multiple of 8 returns before
  // reading the next byte, so /32 and /128 stay inside the address.
  int full = prefix / 8;
  for (int k = 0; k < full; ++k) {
    if (a[k] != b[k]) return false;
  }
  int rest = prefix % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[full] & mask) == (b[full] & mask);
}

}  // namespace

std::string IPNet::String() const {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), buf, sizeof buf) == nullptr) return "<nil>";
  return std::string(buf) + "/" + std::to_string(prefix);
}

bool IPNet::Contains(const std::string& address) const {
  bool addrV6 = false;
  std::array<uint8_t, 16> bytes{};
  if (!ParseAddress(address, addrV6, bytes)) return false;
  // Same-family addresses compare directly. An IPv6 network never contains an IPv4 address, and an
  // IPv4 network contains an IPv6 address only in the mapped form below.
  if (v6 == addrV6) return PrefixMatches(ip, bytes.data(), prefix);
  if (!v6 && addrV6) {
    // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) belongs to an IPv4 network.
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mapped, mapped + 12, bytes.begin())) return PrefixMatches(ip, bytes.data() + 12, prefix);
  }
  return false;
}

Result<IPNet> ParseCIDR(const std::string& text) {
  Error invalid = NewError("invalid CIDR address: " + text);
  size_t slash = text.find('/');
  if (slash == std::string::npos) return invalid;
  std::string addr = text.substr(0, slash);
  std::string bits = text.substr(slash + 1);
  // One to three digits only, so std::stoi below can neither overflow nor meet a sign; "/024"
  // reads as 24.
  if (bits.empty() || bits.size() > 3) return invalid;
  for (char c : bits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return invalid;
  }
  IPNet net;
  if (!ParseAddress(addr, net.v6, net.ip)) return invalid;
  int prefix = std::stoi(bits);
  // A prefix wider than the family is refused: /33 for IPv4, /129 for IPv6.
  if (prefix > (net.v6 ? 128 : 32)) return invalid;
  net.prefix = prefix;
  // Clear the host bits.
  int size = net.v6 ? 16 : 4;
  for (int k = 0; k < size; ++k) {
    int keep = std::clamp(prefix - 8 * k, 0, 8);
    net.ip[k] &= static_cast<uint8_t>(keep == 0 ? 0 : 0xff << (8 - keep));
  }
  return net;
}

// ---- JSON output records --------------------------------------------------------

nlohmann::ordered_json CmdOutputAsJSON::ToJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["command"] = CommandName;
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (const auto& v : OutputValues) values.push_back(v);
  out["values"] = std::move(values);
  return out;
}

nlohmann::ordered_json InputJSON::ToJSON() const {
  // ordered_json keeps insertion order, so the keys come out in the order written here.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["apiServerUrl"] = APIServerURL;
  out["apiServerUsername"] = APIServerUsername;
  out["apiServerPassword"] = APIServerPassword;
  out["tavrelConfigGuid"] = TavrelConfigGuid;
  out["outboundProxyEnabled"] = OutboundProxyEnabled;
  out["outboundProxyFqdn"] = OutboundProxyFqdn;
  out["outboundProxyUser"] = OutboundProxyUser;
  out["outboundProxyPassword"] = OutboundProxyPassword;
  if (!TrustedCerts.empty()) out["trustedCerts"] = TrustedCerts;
  return out;
}

// ---- JSON decoding ----------------------------------------------------------------

namespace {

// Compares byte by byte through std::tolower, so only letters that the current C locale folds
// match; strings of different length never match.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
      return false;
  }
  return true;
}

// Throws instead of returning, so a decoder stops at the first wrong kind and unwinds to
// DecodeDocument, which turns the message into an Error.
[[noreturn]] void Mismatch(const json& value, std::string_view key, std::string_view want) {
  throw JsonDecodeError(Sprintf("cannot decode %s into field %q of type %s", value.type_name(), key, want));
}

// The object that holds a record's keys; null means "nothing to read".
const json* RecordObject(const json& j, std::string_view what) {
  // A null record decodes to nothing and leaves every field at its prior value; any other
  // non-object is an error naming the record type.
  if (j.is_null()) return nullptr;
  if (!j.is_object()) throw JsonDecodeError(Sprintf("cannot decode %s into %s", j.type_name(), what));
  return &j;
}

// The value of `key` in `obj`: the exact key, else the first that matches ignoring
// letter case; nullptr when absent or null.
const json* Member(const json& obj, std::string_view key) {
  // The case-insensitive scan walks keys in the object's sorted order and takes the first match.
  // With both "state" and "STATE" present, "STATE" wins for "State". A null value counts as
  // absent.
  auto it = obj.find(key);
  if (it == obj.end()) {
    for (auto m = obj.begin(); m != obj.end(); ++m) {
      if (EqualFold(m.key(), key)) {
        it = m;
        break;
      }
    }
  }
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

void ReadText(const json& obj, std::string_view key, std::string& out) {
  const json* v = Member(obj, key);
  if (!v) return;
  if (!v->is_string()) Mismatch(*v, key, "text");
  out = v->get<std::string>();
}

void ReadOptionalText(const json& obj, std::string_view key, std::optional<std::string>& out) {
  const json* v = Member(obj, key);
  if (!v) return;
  if (!v->is_string()) Mismatch(*v, key, "text");
  out = v->get<std::string>();
}

void ReadBool(const json& obj, std::string_view key, bool& out) {
  const json* v = Member(obj, key);
  if (!v) return;
  if (!v->is_boolean()) Mismatch(*v, key, "boolean");
  out = v->get<bool>();
}

template <class Int>
void ReadInt(const json& obj, std::string_view key, Int& out) {
  const json* v = Member(obj, key);
  if (!v) return;
  // An unsigned JSON number needs only the upper bound: 3000000000 read into an int exceeds
  // 2147483647 and is refused. Negative numbers arrive as signed and take the check below.
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
      Mismatch(*v, key, "integer (out of range)");
    out = static_cast<Int>(u);
    return;
  }
  // A fraction such as 1.5 is not an integer and is refused, not truncated.
  if (!v->is_number_integer()) Mismatch(*v, key, "integer");
  int64_t i = v->get<int64_t>();
  if (i < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
      i > static_cast<int64_t>(std::numeric_limits<Int>::max()))
    Mismatch(*v, key, "integer (out of range)");
  out = static_cast<Int>(i);
}

void ReadDouble(const json& obj, std::string_view key, double& out) {
  const json* v = Member(obj, key);
  if (!v) return;
  // Integers are accepted here too and converted to double.
  if (!v->is_number()) Mismatch(*v, key, "number");
  out = v->get<double>();
}

template <class T>
void ReadRecord(const json& obj, std::string_view key, T& out) {
  const json* v = Member(obj, key);
  if (!v) return;
  if (!v->is_object()) Mismatch(*v, key, "object");
  from_json(*v, out);
}

template <class T>
void ReadList(const json& obj, std::string_view key, std::vector<T>& out, std::string_view want) {
  const json* v = Member(obj, key);
  if (!v) return;
  if (!v->is_array()) Mismatch(*v, key, want);
  // Items are built in a separate vector and assigned only when all of them decode, so `out` is
  // replaced whole. A null element passes through RecordObject and yields a default item.
  std::vector<T> items;
  items.reserve(v->size());
  for (const auto& e : *v) {
    T item{};
    from_json(e, item);
    items.push_back(std::move(item));
  }
  out = std::move(items);
}

void ReadTextList(const json& obj, std::string_view key, std::vector<std::string>& out) {
  const json* v = Member(obj, key);
  if (!v) return;
  if (!v->is_array()) Mismatch(*v, key, "list of text");
  std::vector<std::string> items;
  for (const auto& e : *v) {
    // A null element becomes an empty string instead of an error, which keeps the list's length.
    if (e.is_null()) {
      items.emplace_back();
      continue;
    }
    if (!e.is_string()) Mismatch(e, key, "list of text");
    items.push_back(e.get<std::string>());
  }
  out = std::move(items);
}

// Parses `text` and decodes its top-level value with `decode`.
template <class T, class F>
Result<T> DecodeDocument(const std::string& text, F decode) {
  try {
    // Parse errors and type errors from nlohmann's get<> come out as "invalid JSON: ...".
    // JsonDecodeError messages pass through unchanged.
    json doc = json::parse(text);
    T out{};
    decode(doc, out);
    return out;
  } catch (const JsonDecodeError& e) {
    return NewError(e.what());
  } catch (const json::exception& e) {
    return NewError(Sprintf("invalid JSON: %s", e.what()));
  }
}

template <class T>
void DecodeTopList(const json& doc, std::vector<T>& out, std::string_view what) {
  // A top-level null yields an empty list, so the text "null" decodes successfully.
  if (doc.is_null()) return;
  if (!doc.is_array()) throw JsonDecodeError(Sprintf("cannot decode %s into %s", doc.type_name(), what));
  for (const auto& e : doc) {
    T item{};
    from_json(e, item);
    out.push_back(std::move(item));
  }
}

}  // namespace

void from_json(const json& j, ContainerState& out) {
  const json* o = RecordObject(j, "ContainerState");
  if (!o) return;
  ReadBool(*o, "Running", out.IsRunning);
  ReadInt(*o, "ExitCode", out.ExitCode);
}

void from_json(const json& j, ContainerCfg& out) {
  const json* o = RecordObject(j, "ContainerCfg");
  if (!o) return;
  ReadText(*o, "Image", out.ImageRepo);
}

void from_json(const json& j, ContainerInspect& out) {
  const json* o = RecordObject(j, "ContainerInspect");
  if (!o) return;
  ReadRecord(*o, "State", out.State);
  ReadRecord(*o, "Config", out.Config);
  ReadInt(*o, "RestartCount", out.RestartCount);
}

void from_json(const json& j, ImageInspect& out) {
  const json* o = RecordObject(j, "ImageInspect");
  if (!o) return;
  ReadTextList(*o, "RepoTags", out.RepoTags);
}

Result<std::vector<ContainerInspect>> DecodeContainerInspect(const std::string& text) {
  return DecodeDocument<std::vector<ContainerInspect>>(
      text, [](const json& doc, auto& out) { DecodeTopList(doc, out, "list of ContainerInspect"); });
}

Result<std::vector<ImageInspect>> DecodeImageInspect(const std::string& text) {
  return DecodeDocument<std::vector<ImageInspect>>(
      text, [](const json& doc, auto& out) { DecodeTopList(doc, out, "list of ImageInspect"); });
}

void from_json(const json& j, ServerReachable& out) {
  const json* o = RecordObject(j, "ServerReachable");
  if (!o) return;
  ReadBool(*o, "serverReachable", out.ServerReachableFlag);
  ReadInt(*o, "statusCode", out.StatusCode);
  ReadText(*o, "statusMessage", out.StatusMessage);
}

void from_json(const json& j, ServerStat& out) {
  const json* o = RecordObject(j, "ServerStat");
  if (!o) return;
  ReadRecord(*o, "mailServerConnectivity", out.MailServerConnectivity);
  ReadRecord(*o, "restApiConnectivity", out.RestAPIConnectivity);
}

void from_json(const json& j, PelmarDiagnosticData& out) {
  const json* o = RecordObject(j, "PelmarDiagnosticData");
  if (!o) return;
  // Reads one nested object by key and hands it to `read`. A missing or null nested object leaves
  // its fields untouched; any other kind is a mismatch.
  auto nested = [&](std::string_view key, auto read) {
    const json* v = Member(*o, key);
    if (!v) return;
    if (!v->is_object()) Mismatch(*v, key, "object");
    read(*v);
  };
  nested("policyDataStats", [&](const json& v) {
    ReadInt(v, "devicePolicySizeInActiveCache", out.DevicePolicySizeInActiveCache);
  });
  ReadList(*o, "serverStats", out.ServerStats, "list of objects");
  nested("performanceAndVolumeStats", [&](const json& v) {
    ReadInt(v, "requestsReceivedByPelmarSinceStartup", out.RequestsReceivedByPelmarSinceStartup);
  });
  nested("buildInfo", [&](const json& v) { ReadText(v, "pelmarVersion", out.PelmarVersion); });
}

void from_json(const json& j, DovrelDiagnosticData& out) {
  const json* o = RecordObject(j, "DovrelDiagnosticData");
  if (!o) return;
  ReadText(*o, "DovrelHost", out.DovrelHost);
  ReadBool(*o, "DovrelSslError", out.DovrelSslError);
  ReadOptionalText(*o, "DovrelSslErrorMsg", out.DovrelSslErrorMsg);
  ReadOptionalText(*o, "ErrorMsg", out.ErrorMsg);
  ReadBool(*o, "IsSuccess", out.IsSuccess);
  ReadText(*o, "BuildVersion", out.BuildVersion);
  ReadText(*o, "OperatingSystem", out.OperatingSystem);
  ReadText(*o, "DeploymentMethod", out.DeploymentMethod);
  ReadBool(*o, "Relay", out.Relay);
  ReadText(*o, "RelayEndpoint", out.RelayEndpoint);
  // Each hop is decoded by recursion into its own record and stored as the only element of
  // NextConnection, so a chain of n hops recurses n levels deep. A missing or null key leaves
  // NextConnection as it was.
  if (const json* next = Member(*o, "NextConnection")) {
    if (!next->is_object()) Mismatch(*next, "NextConnection", "object");
    DovrelDiagnosticData hop;
    from_json(*next, hop);
    out.NextConnection.assign(1, std::move(hop));
  }
  ReadDouble(*o, "Ping", out.Ping);
}

Result<PelmarDiagnosticData> DecodePelmarDiagnosticData(const std::string& text) {
  return DecodeDocument<PelmarDiagnosticData>(text, [](const json& doc, auto& out) { from_json(doc, out); });
}

Result<DovrelDiagnosticData> DecodeDovrelDiagnosticData(const std::string& text) {
  return DecodeDocument<DovrelDiagnosticData>(text, [](const json& doc, auto& out) { from_json(doc, out); });
}

// ---- Deployment engine -------------------------------------------------------------

DeployEngine ParseDeployEngine(const std::string& text) {
  // Matching is exact, so "SSH" or "Ansible" fall through to the debug line and give SSH.
  if (text.empty() || text == "ssh") return DeployEngine::SSH;
  if (text == "ansible") return DeployEngine::Ansible;
  logging::MainLogger().Debug().Msgf("engine %s not supported, default to ssh", text);
  return DeployEngine::SSH;
}

// ---- Process-wide state ------------------------------------------------------------

const std::map<std::string, std::string>& CertPurposeTable() {
  // Built once, on the first call; C++ makes that initialization thread-safe.
  static const std::map<std::string, std::string> table = {
      {"vpn.crt", "Server certificate of ferrow gateway"},
      {"ca.pem", "Verify device client certificates"},
      {"kessit.crt", "Certificate used for authentication to Console API and Kessit"},
      {"cascade.crt",
       "Client/Server certificate used for authentication between Zovidez FrontEnd and BackEnd"},
  };
  return table;
}

std::string ContainerDisplayName(const std::string& containerName) {
  const constants::ProductRow* row = constants::FindProductByContainer(containerName);
  // A null row gives the empty string.
  return row ? std::string(row->displayName) : std::string();
}

std::optional<std::string> SudoPasswordCache::Get(const std::string& address) const {
  // Each member takes mu_, so callers on several threads see whole updates. Get returns a copy of
  // the password, not a reference into the map.
  std::lock_guard<std::mutex> g(mu_);
  auto it = passwords_.find(address);
  if (it == passwords_.end()) return std::nullopt;
  return it->second;
}

void SudoPasswordCache::Set(const std::string& address, const std::string& password) {
  std::lock_guard<std::mutex> g(mu_);
  // Overwrites any earlier password for the same address.
  passwords_[address] = password;
}

void SudoPasswordCache::Erase(const std::string& address) {
  std::lock_guard<std::mutex> g(mu_);
  passwords_.erase(address);
}

void SudoPasswordCache::ClearForTest() {
  std::lock_guard<std::mutex> g(mu_);
  passwords_.clear();
}

SudoPasswordCache& CurrentSudoPasswordCache() {
  // One cache for the whole process, created on first use.
  static SudoPasswordCache cache;
  return cache;
}

namespace {
// Atomic, so any thread reads the switch without a lock. Only EnableAutoAcceptPrompts sets it, and
// only ResetAutoAcceptPromptsForTest clears it.
std::atomic<bool> autoAccept{false};
}  // namespace

bool AcceptAllPrompts() {
  return autoAccept.load();
}

void EnableAutoAcceptPrompts() {
  logging::FileLogger().Info().Msg("Auto-accept prompts setting has been enabled");
  autoAccept.store(true);
}

void ResetAutoAcceptPromptsForTest() {
  autoAccept.store(false);
}

}  // namespace quarn::lib

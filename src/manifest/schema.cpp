/*
 * Implements the type-independent parts of the field tables. These are parsing of rule tags,
 * lookup of fields by YAML key or name, and the zero test and text form of a field's value,
 * reached through the type-erased member accessor. It also defines the tables of the library
 * permission records, each built once on first call.
 */
#include "manifest/schema.h"

namespace quarn::manifest {
namespace {

// Empty pieces are kept, and callers drop them themselves. For example, "a,,b" gives "a", "", "b",
// and "" gives a single empty string.
std::vector<std::string> SplitOn(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

// Parameters are left out, so "oneof=0 1|url" gives "oneof|url".
std::string Rule::Tag() const {
  std::string tag;
  for (size_t i = 0; i < alternatives.size(); ++i) {
    if (i > 0) tag += '|';
    tag += alternatives[i].name;
  }
  return tag;
}

// "required,oneof=0 1" gives two rules: {required} and {oneof with params "0", "1"}. "ip|hostname"
// gives one rule with two alternatives. Empty rules between commas and repeated spaces in the
// parameters are skipped. An alternative without '=' becomes its whole text as the name, with no
// parameters.
std::vector<Rule> ParseRules(const std::string& text) {
  std::vector<Rule> rules;
  if (text.empty()) return rules;
  for (const std::string& ruleText : SplitOn(text, ',')) {
    if (ruleText.empty()) continue;
    Rule rule;
    for (const std::string& alt : SplitOn(ruleText, '|')) {
      RuleCheck check;
      size_t eq = alt.find('=');
      check.name = alt.substr(0, eq);
      if (eq != std::string::npos) {
        for (const std::string& p : SplitOn(alt.substr(eq + 1), ' ')) {
          if (!p.empty()) check.params.push_back(p);
        }
      }
      rule.alternatives.push_back(std::move(check));
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

const FieldInfo* RecordInfo::FieldByKey(const std::string& key) const {
  // An empty key never matches, so fields with no YAML key, such as IsLocalHost, cannot be found
  // by key. The first field with the key wins.
  if (key.empty()) return nullptr;
  for (const FieldInfo& f : fields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

const FieldInfo* RecordInfo::FieldByName(const std::string& name) const {
  for (const FieldInfo& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The final return is reached only for a kind outside the enum.
bool IsZeroField(const void* rec, const FieldInfo& field) {
  const void* v = field.In(rec);
  switch (field.kind) {
    case FieldKind::Text:
      return static_cast<const std::string*>(v)->empty();
    case FieldKind::Bool:
      return !*static_cast<const bool*>(v);
    case FieldKind::OptBool:
      return !static_cast<const std::optional<bool>*>(v)->has_value();
    case FieldKind::Record:
      // A record recurses through its nested table, so it is zero only if every field beneath it
      // is zero. A present list counts as non-zero even when it is empty.
      return IsZeroRecord(v, *field.record);
    case FieldKind::List:
      return !field.list.present(v);
  }
  return true;
}

bool IsZeroRecord(const void* rec, const RecordInfo& info) {
  for (const FieldInfo& f : info.fields) {
    if (!IsZeroField(rec, f)) return false;
  }
  return true;
}

std::string FieldValueText(const void* rec, const FieldInfo& field) {
  const void* v = field.In(rec);
  switch (field.kind) {
    case FieldKind::Text:
      return *static_cast<const std::string*>(v);
    case FieldKind::Bool:
      // This gives "true" or "false", never an empty string, unlike an absent OptBool.
      return *static_cast<const bool*>(v) ? "true" : "false";
    case FieldKind::OptBool: {
      const auto* b = static_cast<const std::optional<bool>*>(v);
      return b->has_value() ? (**b ? "true" : "false") : "";
    }
    case FieldKind::Record:
    case FieldKind::List:
      return "";
  }
  return "";
}

// Each of the four permission classes uses this table, which holds only no_sudo.
template <>
const RecordInfo& RecordOf<lib::CommandPermission>() {
  static const RecordInfo info = RecordBuilder<lib::CommandPermission>("CommandPermission")
                                     .Bool("NoSudo", "no_sudo", &lib::CommandPermission::NoSudo)
                                     .Build();
  return info;
}

template <>
const RecordInfo& RecordOf<lib::Permissions>() {
  static const RecordInfo info =
      RecordBuilder<lib::Permissions>("Permissions")
          .Record("Docker", "docker", &lib::Permissions::Docker)
          .Record("FileOperations", "file_operations", &lib::Permissions::FileOperations)
          .Record("System", "system", &lib::Permissions::System)
          .Record("Network", "network", &lib::Permissions::Network)
          .Build();
  return info;
}

}  // namespace quarn::manifest

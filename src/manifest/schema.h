// Field tables of the manifest records. Each record type has exactly one table
// (its RecordInfo) that names its fields in declaration order with their YAML
// keys, their kinds and their declarative validation rules. The strict decoder
// (yamlDecode.h) and the validator (validate.h) are both driven by these tables.
//
// A table is defined once per record type as a specialisation of RecordOf<T>:
//
//   template <>
//   const RecordInfo& RecordOf<HostEntry>() {
//     static const RecordInfo info = RecordBuilder<HostEntry>("HostEntry")
//                                        .Text("Hostname", "host_name", &HostEntry::Hostname,
//                                        "required,hostname") .Text("IpAddress", "ip_address",
//                                        &HostEntry::IpAddress, "required,ip") .Build();
//     return info;
//   }
//
// Rules are written as comma-separated tags: "required", "omitempty",
// "oneof=0 1 2", "required_with=ProxyPort ProxyUser", "required_without=FerrowConfigId",
// "dive" (validate each list item), and value checks such as "url", "ip",
// "hostname", where "a|b" passes when either check passes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quarnLib/model.h"

namespace quarn::manifest {

struct RecordInfo;

// The table of a record type; specialised once per record.
template <class T>
const RecordInfo& RecordOf();

enum class FieldKind {
  Text,     // std::string: any scalar, exactly as written; null is empty
  Bool,     // bool: true or false; null is false
  OptBool,  // std::optional<bool>: absent, true or false; null is absent
  Record,   // a nested record
  List,     // std::optional<std::vector<R>>: absent (missing or null) or a list of records
};

// One alternative of a rule: "oneof=0 1" is {name "oneof", params {"0", "1"}}.
struct RuleCheck {
  std::string name;
  std::vector<std::string> params;
};

// One rule of a field: one or more alternatives joined by "|". Its tag is the
// text of the alternatives' names joined by "|" ("ip|hostname").
struct Rule {
  std::vector<RuleCheck> alternatives;
  std::string Tag() const;
};

// Parses "required,oneof=0 1" into its rules.
std::vector<Rule> ParseRules(const std::string& text);

// Operations on a list field, type-erased.
struct ListOps {
  std::function<bool(const void* list)> present;
  std::function<void(void* list)> makePresent;  // an empty list
  std::function<size_t(const void* list)> size;
  std::function<void*(void* list)> append;  // a new default item; its address
  std::function<const void*(const void* list, size_t index)> at;
};

struct FieldInfo {
  std::string name;  // record field name, e.g. "FerrowConfigId"
  std::string key;   // YAML key, e.g. "ferrow_config_id"; empty for a field that is no YAML key
  FieldKind kind = FieldKind::Text;
  std::vector<Rule> rules;
  const RecordInfo* record = nullptr;  // Record: the nested record; List: the item record
  ListOps list;                        // List only
  std::function<void*(void* record)> member;

  void* In(void* rec) const { return member(rec); }
  const void* In(const void* rec) const { return member(const_cast<void*>(rec)); }
  bool IsYamlKey() const { return !key.empty(); }
};

struct RecordInfo {
  std::string typeName;  // e.g. "FerrowHost"
  std::vector<FieldInfo> fields;

  const FieldInfo* FieldByKey(const std::string& key) const;
  const FieldInfo* FieldByName(const std::string& name) const;
};

// Whether a field's value is the zero value of its kind: empty text, false, an
// absent switch, an absent list, or a record whose fields are all zero.
bool IsZeroField(const void* rec, const FieldInfo& field);
bool IsZeroRecord(const void* rec, const RecordInfo& info);

// The text form of a field's value for messages: text as it stands, booleans as
// "true"/"false", an absent switch as "", records and lists as "".
std::string FieldValueText(const void* rec, const FieldInfo& field);

template <class T>
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string typeName) { info_.typeName = std::move(typeName); }

  RecordBuilder& Text(std::string name, std::string key, std::string T::*m, const std::string& rules = "") {
    return Add(std::move(name), std::move(key), FieldKind::Text, rules, Member(m));
  }
  RecordBuilder& Bool(std::string name, std::string key, bool T::*m, const std::string& rules = "") {
    return Add(std::move(name), std::move(key), FieldKind::Bool, rules, Member(m));
  }
  RecordBuilder& OptBool(std::string name, std::string key, std::optional<bool> T::*m,
                         const std::string& rules = "") {
    return Add(std::move(name), std::move(key), FieldKind::OptBool, rules, Member(m));
  }
  template <class R>
  RecordBuilder& Record(std::string name, std::string key, R T::*m, const std::string& rules = "") {
    Add(std::move(name), std::move(key), FieldKind::Record, rules, Member(m));
    info_.fields.back().record = &RecordOf<R>();
    return *this;
  }
  template <class R>
  RecordBuilder& List(std::string name, std::string key, std::optional<std::vector<R>> T::*m,
                      const std::string& rules = "") {
    Add(std::move(name), std::move(key), FieldKind::List, rules, Member(m));
    FieldInfo& f = info_.fields.back();
    f.record = &RecordOf<R>();
    using L = std::optional<std::vector<R>>;
    f.list.present = [](const void* l) { return static_cast<const L*>(l)->has_value(); };
    f.list.makePresent = [](void* l) {
      L* list = static_cast<L*>(l);
      if (!list->has_value()) list->emplace();
    };
    f.list.size = [](const void* l) {
      const L* list = static_cast<const L*>(l);
      return list->has_value() ? (*list)->size() : size_t{0};
    };
    f.list.append = [](void* l) -> void* {
      L* list = static_cast<L*>(l);
      if (!list->has_value()) list->emplace();
      (*list)->emplace_back();
      return &(*list)->back();
    };
    f.list.at = [](const void* l, size_t i) -> const void* { return &(**static_cast<const L*>(l))[i]; };
    return *this;
  }

  RecordInfo Build() { return std::move(info_); }

 private:
  template <class M>
  static std::function<void*(void*)> Member(M T::*m) {
    return [m](void* rec) -> void* { return &(static_cast<T*>(rec)->*m); };
  }
  RecordBuilder& Add(std::string name, std::string key, FieldKind kind, const std::string& rules,
                     std::function<void*(void*)> member) {
    FieldInfo f;
    f.name = std::move(name);
    f.key = std::move(key);
    f.kind = kind;
    f.rules = ParseRules(rules);
    f.member = std::move(member);
    info_.fields.push_back(std::move(f));
    return *this;
  }

  RecordInfo info_;
};

// Tables of the library records that every manifest holds: `permissions` with
// its four classes `docker`, `file_operations`, `system`, `network`, each with the
// switch `no_sudo`.
template <>
const RecordInfo& RecordOf<lib::CommandPermission>();
template <>
const RecordInfo& RecordOf<lib::Permissions>();

}  // namespace quarn::manifest

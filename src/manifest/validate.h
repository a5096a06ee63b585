// The declarative validator of the manifest records and the first-failure
// message of the manifest packages.
//
// The validator walks a record's fields in declaration order, depth first: each
// field's rules (schema.h) in the order written, then, for a nested record, its
// fields (a record whose own `required` rule failed is not entered), for a list
// with `dive` each item, and after the fields the record-level rule registered
// for the record type. Every failure is collected in the order met as (field
// name, rule tag, value).
//
// Rules:
//   required          text not empty; list present (an explicitly empty list passes);
//                     record not all-empty; switch true
//   omitempty         an empty value skips the field's later rules
//   required_with=F…  an empty value fails when one of the sibling fields F is not empty
//                     (and otherwise skips the later rules)
//   required_without=F…  an empty value fails when one of the siblings F is empty
//                     (and otherwise skips the later rules)
//   oneof=a b         the value is one of the words
//   url               a URL with a scheme and a host
//   ip                an IPv4 or IPv6 address
//   hostname          RFC 952: a letter first, then letters, digits, hyphens and dots,
//                     a letter or digit last
//   a|b               either check passes; the tag is "a|b"
//   dive              validate each item of a list
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "manifest/schema.h"

namespace quarn::manifest {

struct ValidationFailure {
  std::string Field;  // record field name, or the name a record-level rule reported ("HostInfo.SshPort")
  std::string Tag;    // rule tag: "required", "ip|hostname", "port", ...
  std::string Value;  // the field's value as text
  bool operator==(const ValidationFailure&) const = default;
};

// Collects the failures of a record-level rule.
class FailureReporter {
 public:
  void Report(std::string field, std::string tag, std::string value = "") {
    failures_.push_back({std::move(field), std::move(tag), std::move(value)});
  }
  const std::vector<ValidationFailure>& Failures() const { return failures_; }

 private:
  std::vector<ValidationFailure> failures_;
};

class Validator {
 public:
  template <class T>
  void RegisterRecordRule(std::function<void(const T&, FailureReporter&)> rule) {
    recordRules_[&RecordOf<T>()] = [rule = std::move(rule)](const void* rec, FailureReporter& r) {
      rule(*static_cast<const T*>(rec), r);
    };
  }

  template <class T>
  std::vector<ValidationFailure> Validate(const T& rec) const {
    return ValidateRecord(&rec, RecordOf<T>());
  }

  std::vector<ValidationFailure> ValidateRecord(const void* rec, const RecordInfo& info) const;

 private:
  void Walk(const void* rec, const RecordInfo& info, FailureReporter& out) const;
  std::map<const RecordInfo*, std::function<void(const void*, FailureReporter&)>> recordRules_;
};

// The value checks behind the rules url, ip and hostname.
bool IsIPAddress(const std::string& text);
bool IsHostnameRFC952(const std::string& text);
bool IsURLWithHost(const std::string& text);

// A field name as messages show it: an underscore between every lower-case letter
// or digit and the upper-case letter after it, then lower case
// ("FerrowConfigId" -> "ferrow_config_id", "HostInfo.SshKeyPath" -> "host_info.ssh_key_path").
std::string FieldNameInMessages(const std::string& name);

// One row of a message table: the tag, the field name in messages it applies to
// ("" = any field) and the message. In the message the first %s is the field
// name and a second %s the field's value.
struct MessageRow {
  std::string Tag;
  std::string Field;
  std::string Format;
};

struct MessagePolicy {
  // Rows in the order they are tried; the first matching row gives the message.
  std::vector<MessageRow> Rows;
  // The fallback for a tag without a row of its own.
  std::string Fallback = "the %s field seems to have an incorrect value of: %s";
  // Field names for which a failure with tag "invalid" counts; on other fields it is passed over.
  std::set<std::string> InvalidCounts;
};

// The rows shared by the five manifests, to be tried after a product's own rows:
// ip, url, port, oneof, hostname, ip|hostname, required, invalid_path.
std::vector<MessageRow> CommonMessageRows();

inline constexpr const char* IncorrectDataPrefix = "Incorrect data in manifest: ";

// The error of the first failure that counts, as "Incorrect data in manifest: "
// and its message (the value shown through console::EscapeControls, so that no
// control character of it reaches the console or a log); nil when there is none.
Error FirstFailureError(const std::vector<ValidationFailure>& failures, const MessagePolicy& policy);

}  // namespace quarn::manifest

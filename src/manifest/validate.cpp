/*
 * Checks manifest records against the per-field rules in their RecordInfo, then turns the first
 * failure that counts into a user-facing error. Walk runs each field's rules until one fails or
 * ends the field. It then descends into nested records and, with dive, list items, and finally
 * calls any rule registered for the record type. One FailureReporter gathers everything, so
 * failures keep walk order. FirstFailureError maps a failure's tag and message-style field name to
 * a format through the policy rows.
 */
#include "manifest/validate.h"

#include <arpa/inet.h>

#include <cctype>

#include <re2/re2.h>

#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "quarnLib/url.h"

namespace quarn::manifest {
namespace {

bool Contains(const std::vector<std::string>& words, const std::string& w) {
  for (const std::string& x : words) {
    if (x == w) return true;
  }
  return false;
}

// The result of one value check of a rule alternative.
bool CheckValue(const RuleCheck& check, const std::string& value) {
  // Words are compared exactly and case-sensitively.
  if (check.name == "oneof") return Contains(check.params, value);
  if (check.name == "url") return IsURLWithHost(value);
  if (check.name == "ip") return IsIPAddress(value);
  if (check.name == "hostname") return IsHostnameRFC952(value);
  // An unknown check never passes, so that a mistyped rule shows up in tests.
  return false;
}

bool SiblingZero(const void* rec, const RecordInfo& info, const std::string& name) {
  const FieldInfo* f = info.FieldByName(name);
  // A sibling name the record lacks counts as zero, so it never triggers required_with and always
  // triggers required_without.
  return f == nullptr || IsZeroField(rec, *f);
}

int CountVerbs(const std::string& format) {
  int n = 0;
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] == '%' && format[i + 1] == 's') ++n;
  }
  return n;
}

}  // namespace

bool IsIPAddress(const std::string& text) {
  // The length cap bounds the input before inet_pton; the 16-byte buffer holds an IPv6 address.
  if (text.empty() || text.size() > 64) return false;
  unsigned char buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return true;
  // IPv6 parsing is only tried when a colon is present.
  return text.find(':') != std::string::npos && inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool IsHostnameRFC952(const std::string& text) {
  // A letter first, then letters, digits, hyphens and dots, a letter or digit last.
  static const RE2 pattern(R"(^[a-zA-Z]([a-zA-Z0-9.\-]*[a-zA-Z0-9])?$)");
  return RE2::FullMatch(text, pattern);
}

bool IsURLWithHost(const std::string& text) {
  return lib::IsURL(text).IsURL;
}

std::string FieldNameInMessages(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // An upper-case letter after another upper-case letter gets no underscore: "IPAddr" becomes
    // "ipaddr".
    if (i > 0 && std::isupper(c)) {
      unsigned char p = static_cast<unsigned char>(name[i - 1]);
      if (std::islower(p) || std::isdigit(p)) out += '_';
    }
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

std::vector<ValidationFailure> Validator::ValidateRecord(const void* rec, const RecordInfo& info) const {
  FailureReporter out;
  Walk(rec, info, out);
  return out.Failures();
}

void Validator::Walk(const void* rec, const RecordInfo& info, FailureReporter& out) const {
  for (const FieldInfo& field : info.fields) {
    const bool zero = IsZeroField(rec, field);
    bool failed = false;
    bool dive = false;
    for (const Rule& rule : field.rules) {
      // Each rule must have at least one alternative, since front() is read unconditionally.
      const RuleCheck& first = rule.alternatives.front();
      // Keyword rules are recognized only when they stand alone; in an "a|b" rule every name goes
      // to CheckValue.
      if (rule.alternatives.size() == 1) {
        if (first.name == "omitempty") {
          // Breaking here ends the field's rules without a failure, so a nested record or dived
          // list is still walked.
          if (zero) break;
          continue;
        }
        if (first.name == "dive") {
          dive = true;
          continue;
        }
        if (first.name == "required") {
          if (zero) {
            failed = true;
            out.Report(field.name, "required", FieldValueText(rec, field));
            break;
          }
          continue;
        }
        if (first.name == "required_with" || first.name == "required_without") {
          if (!zero) continue;
          bool needed = false;
          for (const std::string& sibling : first.params) {
            bool siblingZero = SiblingZero(rec, info, sibling);
            // For required_with=A B, an empty field with A set fails; for required_without=A B, an
            // empty field fails when A or B is empty.
            if (first.name == "required_with" ? !siblingZero : siblingZero) needed = true;
          }
          if (needed) {
            failed = true;
            out.Report(field.name, first.name, FieldValueText(rec, field));
          }
          // Both outcomes stop the field's rules, so an empty value never reaches the value
          // checks.
          break;
        }
      }
      // Unless omitempty came earlier, an empty value is checked too and fails url, ip and
      // hostname.
      const std::string value = FieldValueText(rec, field);
      bool pass = false;
      for (const RuleCheck& alt : rule.alternatives) {
        if (CheckValue(alt, value)) {
          pass = true;
          break;
        }
      }
      if (!pass) {
        failed = true;
        out.Report(field.name, rule.Tag(), value);
        break;
      }
    }
    // A field whose own rule failed is not descended into, which avoids a burst of follow-on
    // failures inside it.
    if (failed) continue;
    if (field.kind == FieldKind::Record) {
      Walk(field.In(rec), *field.record, out);
    } else if (field.kind == FieldKind::List && dive) {
      const void* list = field.In(rec);
      for (size_t i = 0; i < field.list.size(list); ++i) Walk(field.list.at(list, i), *field.record, out);
    }
  }
  auto rule = recordRules_.find(&info);
  // The record-level rule runs after all fields, even when some of them failed.
  if (rule != recordRules_.end()) rule->second(rec, out);
}

std::vector<MessageRow> CommonMessageRows() {
  return {
      {"ip", "", "the %s field of value: %s is not in valid IP address format"},
      {"url", "", "the %s field is not in valid URL format"},
      {"port", "",
       "the %s field contains an invalid value: %s. The port must be a numeric value between 1 and 65535."},
      {"oneof", "", "the %s field is not using a supported option"},
      {"hostname", "", "the %s field of value: %s is not in valid hostname format"},
      {"ip|hostname", "", "the %s field of value: %s is not in valid IP address or hostname format"},
      {"required", "", "the %s field must be populated"},
      {"invalid_path", "", "the value provided for %s field: %s is not a valid file path"},
  };
}

Error FirstFailureError(const std::vector<ValidationFailure>& failures, const MessagePolicy& policy) {
  for (const ValidationFailure& f : failures) {
    const std::string name = FieldNameInMessages(f.Field);
    // Failures tagged "invalid" count only for fields listed in InvalidCounts; every other tag
    // always counts.
    if (f.Tag == "invalid" && policy.InvalidCounts.count(name) == 0) continue;
    const std::string* format = &policy.Fallback;
    for (const MessageRow& row : policy.Rows) {
      // A row with an empty Field matches any field; the first match wins, so a product's rows
      // placed before CommonMessageRows override them.
      if (row.Tag == f.Tag && (row.Field.empty() || row.Field == name)) {
        format = &row.Format;
        break;
      }
    }
    std::string message;
    // The argument count follows the number of %s verbs, e.g. the "required" row has one, giving
    // "the host_info field must be populated".
    switch (CountVerbs(*format)) {
      case 0:
        message = *format;
        break;
      case 1:
        message = Sprintf(*format, name);
        break;
      default:
        message = Sprintf(*format, name, console::EscapeControls(f.Value, false));
        break;
    }
    return NewError(IncorrectDataPrefix + message);
  }
  // A default Error is nil; this is the result for an empty list or when every failure is passed
  // over.
  return Error();
}

}  // namespace quarn::manifest

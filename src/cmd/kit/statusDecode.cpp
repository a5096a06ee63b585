/*
 * Field decoders that fill a caller's variable or throw Failure with a message naming the field
 * and the JSON kind found. Document parses the text, runs a root decoder built from these
 * decoders, and turns any throw into an Error. A null value leaves every target untouched, so the
 * caller's defaults survive.
 */
#include "cmd/kit/statusDecode.h"

#include <cmath>
#include <exception>
#include <limits>

#include "common/format.h"

namespace quarn::cmd::decode {

namespace {

// ASCII only: other bytes, including UTF-8 sequences, pass through unchanged, so only ASCII member
// names match in any letter case.
std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Integers and fractions both read "number"; whatever is left over reads "null".
std::string kindWord(const Json& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// For example, a boolean in Labels.OrvaltVersion gives "cannot decode bool value into field
// Labels.OrvaltVersion of type string".
[[noreturn]] void wrongType(const std::string& field, const Json& v, const char* want) {
  throw Failure{Sprintf("cannot decode %s value into field %s of type %s", kindWord(v), field, want)};
}

}  // namespace

// Any parser exception, including one for text left after the value, becomes an error carrying the
// library's message.
Result<Json> Parse(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return NewError(e.what());
  }
}

void Text(const Json& v, const std::string& field, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) wrongType(field, v, "string");
  out = v.get<std::string>();
}

void Bool(const Json& v, const std::string& field, bool& out) {
  if (v.is_null()) return;
  if (!v.is_boolean()) wrongType(field, v, "bool");
  out = v.get<bool>();
}

void Int(const Json& v, const std::string& field, int64_t& out) {
  if (v.is_null()) return;
  // Unsigned is tested first because a non-negative literal above the int64 range is stored
  // unsigned, so 9223372036854775808 is rejected instead of wrapping negative.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw Failure{Sprintf("number out of range for field %s of type int", field)};
    }
    out = static_cast<int64_t>(u);
    return;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return;
  }
  if (v.is_number_float())
    throw Failure{Sprintf("cannot decode a fraction into field %s of type int", field)};
  wrongType(field, v, "int");
}

void Float(const Json& v, const std::string& field, double& out) {
  if (v.is_null()) return;
  if (!v.is_number()) wrongType(field, v, "float64");
  double d = v.get<double>();
  if (!std::isfinite(d)) throw Failure{Sprintf("number out of range for field %s of type float64", field)};
  out = d;
}

void Object(const Json& v, const std::string& field, const Handlers& handlers) {
  if (v.is_null()) return;
  if (!v.is_object()) wrongType(field, v, "object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    // Members are visited in document order, and a repeated name calls its handler again.
    auto h = handlers.find(lower(it.key()));
    if (h != handlers.end()) h->second(it.value());
  }
}

void Array(const Json& v, const std::string& field, const std::function<void(const Json&)>& element) {
  if (v.is_null()) return;
  if (!v.is_array()) wrongType(field, v, "array");
  for (const Json& e : v) element(e);
}

Error Document(const std::string& text, const std::string& what,
               const std::function<void(const Json&)>& decodeRoot) {
  Result<Json> parsed = Parse(text);
  const std::string lead = what.empty() ? "" : what + ": ";
  if (!parsed.ok()) return NewError(lead + parsed.error().Message());
  try {
    decodeRoot(*parsed);
  } catch (const Failure& f) {
    return NewError(lead + f.message);
  } catch (const std::exception& e) {
    return NewError(lead + e.what());
  }
  return Error();
}

}  // namespace quarn::cmd::decode

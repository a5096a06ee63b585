// Lenient, never wrong decoding of the JSON documents that product containers print:
// members are matched by name without regard to letter case (a later duplicate
// wins), unknown members are ignored, a missing or null member leaves its field at
// its zero value; a value of another JSON type, a fraction or an out-of-range
// number for an integer field, or anything after the document is an error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace quarn::cmd {

// A container's status word as read from its host; `error` says why reading it
// failed, and the word (for example "Down") is still what is shown then.
struct StatusReading {
  std::string status;
  Error error;
};

}  // namespace quarn::cmd

namespace quarn::cmd::decode {

using Json = nlohmann::ordered_json;

// Thrown by the field decoders below; Document() turns it into an error value.
struct Failure {
  std::string message;
};

// The whole text as one JSON value (blanks around it allowed, nothing else).
Result<Json> Parse(const std::string& text);

void Text(const Json& v, const std::string& field, std::string& out);
void Bool(const Json& v, const std::string& field, bool& out);
void Int(const Json& v, const std::string& field, int64_t& out);
void Float(const Json& v, const std::string& field, double& out);

// Handlers by member name in lower case.
using Handlers = std::map<std::string, std::function<void(const Json&)>>;
void Object(const Json& v, const std::string& field, const Handlers& handlers);
// Calls `element` for each element of an array (null: none).
void Array(const Json& v, const std::string& field, const std::function<void(const Json&)>& element);

// Parses `text` and runs `decodeRoot` on it; parse and decode failures become errors
// beginning with `what` and ": " ("invalid Pelmar diagnostics document: ..."; an empty
// `what`: the reason alone).
Error Document(const std::string& text, const std::string& what,
               const std::function<void(const Json&)>& decodeRoot);

}  // namespace quarn::cmd::decode

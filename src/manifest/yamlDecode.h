// Decoding of YAML documents into records through their field tables (schema.h).
//
// Strict decoding refuses a key that the record does not declare (fields that
// are no YAML keys, such as template controls, included), a key given twice in
// one mapping, and a value of the wrong kind. Lenient decoding passes over
// undeclared keys (their values are not looked at) but refuses repeated keys and
// wrong kinds of declared keys alike. Error texts name the line and the key path,
// never the value, since values can be secrets.
//
// A text value or key holding a control character other than a tab (written
// raw or as an escape such as "\0", "\n" or "\x1b") is refused, naming the
// line and key but not the character. A document of more than 100000 values
// (aliases counted as often as they are met) is refused.
//
// Scalars reach text fields exactly as written ("3.10" stays "3.10", "0" stays
// "0"); a null value (nothing, "~", "null") is empty; an absent or null list stays
// absent, distinct from an empty list "[]".
#pragma once

#include <string>

#include <yaml-cpp/yaml.h>

#include "common/error.h"
#include "manifest/schema.h"

namespace quarn::manifest {

enum class DecodeMode { Strict, Lenient };

// Decodes a whole document (the only one of the text) into `out`.
Error DecodeYaml(const std::string& text, void* out, const RecordInfo& info, DecodeMode mode);

// Decodes one mapping node into `out`; `path` names the node in messages ("" for the root).
Error DecodeYamlNode(const YAML::Node& node, void* out, const RecordInfo& info, DecodeMode mode,
                     const std::string& path);

template <class T>
Error DecodeStrict(const std::string& text, T& out) {
  return DecodeYaml(text, &out, RecordOf<T>(), DecodeMode::Strict);
}

template <class T>
Error DecodeLenient(const std::string& text, T& out) {
  return DecodeYaml(text, &out, RecordOf<T>(), DecodeMode::Lenient);
}

// Loads a YAML text into a node tree; a syntax error becomes "line %d, column %d: %s"
// with the reader's reason (without any part of the text it choked on). A text
// of more than one document, one with text the reader cannot place after its
// document (a stray comma), and one of more than 100000 values are refused.
Result<YAML::Node> LoadYaml(const std::string& text);

}  // namespace quarn::manifest

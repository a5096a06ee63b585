#include "manifest/yamlDecode.h"

#include <yaml-cpp/eventhandler.h>

#include <map>
#include <optional>
#include <sstream>

#include "common/format.h"
#include "common/strings.h"

namespace quarn::manifest {
namespace {

// A document may hold at most this many values (scalars, lists, mappings and
// aliases), counted as it is read and again as it is decoded (where an alias
// counts as often as it is met).
constexpr size_t kMaxValues = 100000;

const char* const kTooManyValues = "the document holds too many values";

struct TooManyValues {};

// Counts the values of one document as the reader meets them, and remembers
// where the document began.
class ValueCounter : public YAML::EventHandler {
 public:
  YAML::Mark start;

  void OnDocumentStart(const YAML::Mark& mark) override { start = mark; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override { Count(); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { Count(); }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {
    Count();
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    Count();
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    Count();
  }
  void OnMapEnd() override {}

 private:
  void Count() {
    if (++count_ > kMaxValues) throw TooManyValues{};
  }
  size_t count_ = 0;
};

// Reads the text's first document as events only and checks that nothing but
// comments and blank lines follows it: neither a second document nor text the
// reader cannot place (a comma outside any list, which the reader would
// otherwise report as an endless run of empty documents).
Error CheckSingleDocument(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  ValueCounter first;
  if (!parser.HandleNextDocument(first)) return Error();
  ValueCounter next;
  if (!parser.HandleNextDocument(next)) return Error();
  const size_t pos = static_cast<size_t>(next.start.pos);
  const int line = next.start.line + 1;
  if (text.compare(pos, 3, "---") == 0)
    return NewError(Sprintf("line %d: the file holds more than one YAML document", line));
  if (pos < text.size() && text[pos] == ',')
    return NewError(
        Sprintf("line %d, column %d: a comma outside of any [ ] or { } list", line, next.start.column + 1));
  return NewError(Sprintf("line %d, column %d: unexpected text after the end of the document", line,
                          next.start.column + 1));
}

int LineOf(const YAML::Node& node) {
  return node.Mark().line + 1;
}

std::string Join(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

std::string KindText(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      return "a mapping";
    case YAML::NodeType::Sequence:
      return "a list";
    case YAML::NodeType::Scalar:
      return "text";
    default:
      return "nothing";
  }
}

Error WrongKind(int line, const std::string& path, const std::string& needed, const YAML::Node& value) {
  return NewError(
      Sprintf("line %d: the value of %q must be %s, not %s", line, path, needed, KindText(value)));
}

// Plain (untagged or bool-tagged) true/false in the forms YAML's core schema knows.
std::optional<bool> BoolOf(const YAML::Node& value) {
  if (!value.IsScalar()) return std::nullopt;
  const std::string& tag = value.Tag();
  if (tag != "?" && tag != "tag:yaml.org,2002:bool") return std::nullopt;
  const std::string& s = value.Scalar();
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

class Decoder {
 public:
  explicit Decoder(DecodeMode mode) : mode_(mode) {}

  Error Mapping(const YAML::Node& node, void* out, const RecordInfo& info, const std::string& path,
                int line) {
    if (node.IsNull()) return Error();
    if (!node.IsMap()) {
      if (path.empty())
        return NewError(Sprintf("line %d: the document must be a mapping of keys", LineOf(node)));
      return WrongKind(line, path, "a mapping", node);
    }
    std::map<std::string, int> seen;
    for (const auto& pair : node) {
      const YAML::Node keyNode = pair.first;
      const YAML::Node value = pair.second;
      int keyLine = LineOf(keyNode);
      if (!keyNode.IsScalar()) {
        return NewError(Sprintf("line %d: a key in %s must be plain text", keyLine,
                                path.empty() ? std::string("the document") : Quote(path)));
      }
      const std::string key = keyNode.Scalar();
      if (HasControlCharacter(key)) {
        return NewError(Sprintf("line %d: a key in %s holds a control character", keyLine,
                                path.empty() ? std::string("the document") : Quote(path)));
      }
      const std::string keyPath = Join(path, key);
      auto [prev, inserted] = seen.emplace(key, keyLine);
      if (!inserted) {
        return NewError(
            Sprintf("line %d: key %q is repeated (first given at line %d)", keyLine, keyPath, prev->second));
      }
      const FieldInfo* field = info.FieldByKey(key);
      if (field == nullptr) {
        if (mode_ == DecodeMode::Lenient) continue;
        return NewError(Sprintf("line %d: unknown key %q", keyLine, keyPath));
      }
      if (Error err = Value(value, field->In(out), *field, keyPath, keyLine)) return err;
    }
    return Error();
  }

 private:
  Error Value(const YAML::Node& value, void* target, const FieldInfo& field, const std::string& path,
              int line) {
    if (++visited_ > kMaxValues) return NewError(kTooManyValues);
    switch (field.kind) {
      case FieldKind::Text: {
        auto* s = static_cast<std::string*>(target);
        if (value.IsNull()) {
          s->clear();
        } else if (value.IsScalar()) {
          // An escape in a quoted value ("\0", "\n", "\x1b") would carry the
          // character into host command lines, the console and the logs.
          if (HasControlCharacter(value.Scalar()))
            return NewError(Sprintf(
                "line %d: the value of %q holds a control character; only a tab is allowed", line, path));
          *s = value.Scalar();
        } else {
          return WrongKind(line, path, "text", value);
        }
        return Error();
      }
      case FieldKind::Bool: {
        auto* b = static_cast<bool*>(target);
        if (value.IsNull()) {
          *b = false;
          return Error();
        }
        std::optional<bool> v = BoolOf(value);
        if (!v) return WrongKind(line, path, "true or false", value);
        *b = *v;
        return Error();
      }
      case FieldKind::OptBool: {
        auto* b = static_cast<std::optional<bool>*>(target);
        if (value.IsNull()) {
          b->reset();
          return Error();
        }
        std::optional<bool> v = BoolOf(value);
        if (!v) return WrongKind(line, path, "true or false", value);
        *b = *v;
        return Error();
      }
      case FieldKind::Record:
        return Mapping(value, target, *field.record, path, line);
      case FieldKind::List: {
        if (value.IsNull()) return Error();
        if (!value.IsSequence()) return WrongKind(line, path, "a list", value);
        field.list.makePresent(target);
        size_t index = 0;
        for (const auto& entry : value) {
          const YAML::Node item = entry;
          const std::string itemPath = path + "[" + std::to_string(index) + "]";
          if (!item.IsNull() && !item.IsMap()) return WrongKind(LineOf(item), itemPath, "a mapping", item);
          void* elem = field.list.append(target);
          if (Error err = Mapping(item, elem, *field.record, itemPath, LineOf(item))) return err;
          ++index;
        }
        return Error();
      }
    }
    return Error();
  }

  DecodeMode mode_;
  size_t visited_ = 0;
};

}  // namespace

Result<YAML::Node> LoadYaml(const std::string& text) {
  try {
    // The reader's all-documents call never returns on some one-character
    // slips, so the text is read as one document after a first pass that
    // refuses anything following it and counts its values.
    if (Error err = CheckSingleDocument(text)) return err;
    return YAML::Load(text);
  } catch (const TooManyValues&) {
    return NewError(kTooManyValues);
  } catch (const YAML::Exception& e) {
    // The reader's reason may end in a piece of the text ("unknown escape
    // character: x"); keep only the reason itself.
    std::string reason = e.msg;
    size_t colon = reason.find(':');
    if (colon != std::string::npos) reason = reason.substr(0, colon);
    if (reason.empty()) reason = "invalid YAML";
    return NewError(Sprintf("line %d, column %d: %s", e.mark.line + 1, e.mark.column + 1, reason));
  }
}

Error DecodeYamlNode(const YAML::Node& node, void* out, const RecordInfo& info, DecodeMode mode,
                     const std::string& path) {
  Decoder decoder(mode);
  try {
    return decoder.Mapping(node, out, info, path, LineOf(node));
  } catch (const YAML::Exception& e) {
    return NewError(Sprintf("line %d: %s", e.mark.line + 1, "unreadable YAML node"));
  }
}

Error DecodeYaml(const std::string& text, void* out, const RecordInfo& info, DecodeMode mode) {
  Result<YAML::Node> root = LoadYaml(text);
  if (!root.ok()) return root.error();
  return DecodeYamlNode(*root, out, info, mode, "");
}

}  // namespace quarn::manifest

/*
 * Rewrites JSON entry texts into one fixed style. Each text is parsed through the library's SAX
 * interface into a Node tree by TreeBuilder, which also enforces the nesting limit, and write then
 * prints that tree with four-blank indentation and keys in byte order. Numbers travel as text, so
 * big integers survive unchanged and other numbers get one canonical form. QuoteJSONString escapes
 * every string and key, checking UTF-8 with utf8Length. FormatCmdOutputJSON wraps the reformatted
 * entries in the command document, and CheckJSONDepth gives a cheap depth test on raw text without
 * parsing it.
 */
#include "cmd/cli/jsonOutput.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/format.h"

namespace quarn::cmd {

namespace {

// A generic JSON value as read from an entry text. Numbers keep the text they are
// written with.
struct Node {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // Number: its output text; String: the value
  // Array elements in order; members holds object entries with repeated keys included, and write
  // drops all but the last of each.
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;  // in document order; sorted when written
};

Error depthError() {
  return NewError(Sprintf("JSON nesting deeper than %d levels", MaxJSONDepth));
}

// Shortest round-trip text of a double in the document's number style.
std::string doubleText(double v) {
  // to_chars without a precision gives the shortest text that reads back as the same double, and
  // 64 bytes hold any such text.
  char buf[64];
  const double a = std::fabs(v);
  // Zero and magnitudes in [1e-6, 1e21) use plain decimals, so 0.5 gives "0.5" and 100.0 gives
  // "100". Other values use exponent form, so 1e21 gives "1e+21".
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1e-07" -> "1e-7"
    const size_t n = s.size();
    // Only a one-digit negative exponent written with a leading zero is shortened; "1e-300" and
    // positive exponents such as "1e+21" stay as they are.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// True when a number literal has no fraction or exponent, e.g. "123456789012345678901234567890".
// Such text is kept verbatim instead of being rounded through a double.
bool isIntegerLiteral(const std::string& s) {
  return !s.empty() && s.find_first_of(".eE") == std::string::npos;
}

// Builds a Node tree from the parser's events.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  Error error;

  bool null() override { return add(Node{}); }
  bool boolean(bool val) override {
    Node n;
    n.kind = Node::Kind::Bool;
    n.boolean = val;
    return add(std::move(n));
  }
  // Integers that fit in 64 bits arrive already converted, and to_string gives their plain decimal
  // form.
  bool number_integer(number_integer_t val) override { return addNumber(std::to_string(val)); }
  bool number_unsigned(number_unsigned_t val) override { return addNumber(std::to_string(val)); }
  bool number_float(number_float_t val, const string_t& literal) override {
    // An integer too long for 64 bits is still an integer: keep it as written.
    if (isIntegerLiteral(literal)) return addNumber(literal);
    if (!std::isfinite(val)) {
      error = NewError(Sprintf("number %s is out of range", literal));
      return false;
    }
    return addNumber(doubleText(val));
  }
  bool string(string_t& val) override {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(val);
    return add(std::move(n));
  }
  bool binary(binary_t&) override {
    error = NewError("unexpected binary value");
    return false;
  }
  bool start_object(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Object;
    return open(std::move(n));
  }
  // The key is held until the member's value arrives through add or open, which move it into the
  // object's member list.
  bool key(string_t& val) override {
    pendingKey_ = std::move(val);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Array;
    return open(std::move(n));
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // An error already set by this builder, such as the depth error, is kept instead of being
    // replaced by the parser's report.
    if (!error) error = NewError(ex.what());
    return false;
  }

 private:
  bool addNumber(std::string text) {
    Node n;
    n.kind = Node::Kind::Number;
    n.text = std::move(text);
    return add(std::move(n));
  }
  // Places a finished value into its parent (or as the root).
  bool add(Node n) {
    // With no open container the value is the whole document, e.g. a bare 42 or "x".
    if (stack_.empty()) {
      root = std::move(n);
      return true;
    }
    Node& parent = *stack_.back();
    if (parent.kind == Node::Kind::Array) {
      parent.items.push_back(std::move(n));
    } else {
      // Inside an object the value pairs with the key seen just before it.
      parent.members.emplace_back(std::move(pendingKey_), std::move(n));
    }
    return true;
  }
  bool open(Node n) {
    // This is checked before pushing, so at most MaxJSONDepth containers are ever open; the 65th
    // nested opening bracket fails the parse.
    if (stack_.size() >= static_cast<size_t>(MaxJSONDepth)) {
      error = depthError();
      return false;
    }
    Node* slot = nullptr;
    if (stack_.empty()) {
      root = std::move(n);
      slot = &root;
    } else {
      Node& parent = *stack_.back();
      if (parent.kind == Node::Kind::Array) {
        parent.items.push_back(std::move(n));
        slot = &parent.items.back();
      } else {
        parent.members.emplace_back(std::move(pendingKey_), std::move(n));
        slot = &parent.members.back().second;
      }
    }
    // The new container receives the following values until its end event pops it.
    stack_.push_back(slot);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  // Pointers stay valid: a container's own vector only grows while it is the top
  // of the stack, and the pointers below point into vectors that no longer grow.
  std::vector<Node*> stack_;
  std::string pendingKey_;
};

// Returns the tree, or the builder's own error when it stopped the parse, or a generic error when
// the parser failed without one.
Result<Node> parse(const std::string& text) {
  TreeBuilder b;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &b);
  } catch (const nlohmann::json::exception& e) {
    return NewError(e.what());
  }
  if (!ok) return b.error ? b.error : NewError("invalid JSON");
  return std::move(b.root);
}

// Starts a new line indented by depth levels of four blanks; depth 2 gives eight.
void indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 4, ' ');
}

// Each container element goes on its own line one level deeper, and the closing bracket goes back
// to depth. The opening bracket continues the current line, because the caller has already placed
// the indentation.
void write(std::string& out, const Node& n, int depth) {
  switch (n.kind) {
    case Node::Kind::Null:
      out += "null";
      return;
    case Node::Kind::Bool:
      out += n.boolean ? "true" : "false";
      return;
    case Node::Kind::Number:
      out += n.text;
      return;
    case Node::Kind::String:
      out += QuoteJSONString(n.text);
      return;
    case Node::Kind::Array:
      if (n.items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ',';
        indent(out, depth + 1);
        write(out, n.items[i], depth + 1);
      }
      indent(out, depth);
      out += ']';
      return;
    case Node::Kind::Object: {
      // Sorted by key in byte order; of repeated keys the last one counts.
      std::vector<const std::pair<std::string, Node>*> sorted;
      for (const auto& m : n.members) sorted.push_back(&m);
      // stable_sort keeps equal keys in document order, so the last pointer of each run is the
      // last occurrence; {"a":1,"b":2,"a":3} writes "a": 3 and then "b": 2.
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const auto* a, const auto* b) { return a->first < b->first; });
      std::vector<const std::pair<std::string, Node>*> unique;
      for (size_t i = 0; i < sorted.size(); ++i) {
        if (i + 1 < sorted.size() && sorted[i + 1]->first == sorted[i]->first) continue;
        unique.push_back(sorted[i]);
      }
      // Only an object with no members at all reaches this.
      if (unique.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      for (size_t i = 0; i < unique.size(); ++i) {
        if (i) out += ',';
        indent(out, depth + 1);
        out += QuoteJSONString(unique[i]->first);
        out += ": ";
        write(out, unique[i]->second, depth + 1);
      }
      indent(out, depth);
      out += '}';
      return;
    }
  }
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8Length(std::string_view s, size_t i, uint32_t* cp) {
  // The caller passes i < s.size(); later bytes are read only after the length check below.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t len = 0;
  uint32_t v = 0;
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  // Lead bytes C0 and C1, and F5 upward, are refused.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    v = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, code points beyond 0x10FFFF and UTF-16
  // surrogates. E2 80 A8 decodes to 0x2028 with length 3.
  if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *cp = v;
  return len;
}

}  // namespace

// Counts open brackets outside strings. Inside a string a backslash skips the next character, so
// an escaped quote does not end the string. Closers at depth 0 are ignored, so "]][[" reaches
// depth 2.
Error CheckJSONDepth(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > MaxJSONDepth) return depthError();
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
    }
  }
  return Error();
}

std::string QuoteJSONString(const std::string& text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  // Walks the text one UTF-8 sequence at a time.
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t len = utf8Length(text, i, &cp);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (len == 1) {
      const char c = text[i];
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
          } else {
            out += c;
          }
      }
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  out += '"';
  return out;
}

// depth sets the indentation of the nested lines. The first line gets no indentation, so the
// caller positions it.
Result<std::string> ReformatJSON(const std::string& text, int depth) {
  Result<Node> n = parse(text);
  if (!n.ok()) return n.error();
  std::string out;
  write(out, *n, depth);
  return out;
}

std::string FormatCmdOutputJSON(const std::string& commandName, const std::vector<std::string>& entries,
                                const std::function<void(const Error&)>& onBadEntry) {
  std::vector<std::string> written;
  for (const std::string& e : entries) {
    // Entries sit inside the "values" list of the top object, two levels deep. That is why they
    // are reformatted at depth 2 and placed after eight blanks.
    Result<std::string> r = ReformatJSON(e, 2);
    if (!r.ok()) {
      // A bad entry is dropped instead of failing the document; with no callback it is dropped
      // silently.
      if (onBadEntry) onBadEntry(r.error());
      continue;
    }
    written.push_back(std::move(*r));
  }
  std::string out = "{\n    \"command\": " + QuoteJSONString(commandName) + ",\n    \"values\": ";
  // When there are no entries, or every entry was dropped, "values" is written as [].
  if (written.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (size_t i = 0; i < written.size(); ++i) {
      if (i) out += ',';
      out += "\n        ";
      out += written[i];
    }
    out += "\n    ]";
  }
  out += "\n}\n";
  return out;
}

// Finds the decimal exponent from the shortest scientific text. 1500000 gives "1.5e+06" with
// exponent 6, so the scientific text is returned. 12.5 gives "1.25e+01" with exponent 1 and falls
// back to the fixed text "12.5".
std::string Float32Text(float value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  const size_t e = sci.find('e');
  int exp = 0;
  if (e != std::string::npos)
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  // Zero and non-finite values always take the fixed branch.
  if (value != 0 && std::isfinite(value) && (exp < -4 || exp >= 6)) return sci;
  r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace quarn::cmd

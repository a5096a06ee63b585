/*
 * Turns view values into text that YAML reads back unchanged, and renders mustache templates with
 * those values. YamlValue first screens a value cheaply in PlainReadsBack, then round-trips it
 * through LoadYaml and the line pre-check, and falls back to YamlQuote when either test fails.
 * RenderTemplate parses, renders with escaping turned off, then strips blanks at the end of each
 * line. EmbeddedTemplate searches the generated table only when its header existed at build time.
 */
#include "manifest/template.h"

#include <set>

#include "common/format.h"
#include "manifest/yamlDecode.h"
#include "quarnLib/manifestCheck.h"

// The templates are embedded by src/manifest/embed.cmake as a generated header.
#if __has_include("manifest/embeddedTemplates.h")
#include "manifest/embeddedTemplates.h"
// Without this macro EmbeddedTemplate finds nothing and returns empty text for every name.
#define QUARN_MANIFEST_TEMPLATES_EMBEDDED 1
#endif

namespace quarn::manifest {
namespace {

bool IsControl(unsigned char c) {
  // Covers the C0 range and DEL; bytes from 0x80 up, such as UTF-8 sequences, are not treated as
  // controls here.
  return c < 0x20 || c == 0x7f;
}

bool PlainReadsBack(const std::string& v) {
  if (v.empty()) return true;
  for (unsigned char c : v) {
    if (IsControl(c)) return false;
  }
  if (v.front() == ' ' || v.back() == ' ') return false;
  // A value opening with one of these would start a quoted scalar, flow collection, anchor, alias,
  // tag, block scalar or comment.
  static const std::string indicators = "'\"[]{}&*!%@|>#`,";
  if (indicators.find(v.front()) != std::string::npos) return false;
  // "-", "?" or ":" alone or before a blank is read as a list item or mapping indicator; "-1" or
  // "-x" stays plain.
  if ((v.front() == '-' || v.front() == '?' || v.front() == ':') && (v.size() == 1 || v[1] == ' '))
    return false;
  if (v.find(": ") != std::string::npos || v.find(" #") != std::string::npos || v.back() == ':') return false;
  static const std::set<std::string> words = {"null", "Null", "NULL",  "~",     "true",
                                              "True", "TRUE", "false", "False", "FALSE"};
  // These spellings would decode as null or a bool, not as the text itself.
  if (words.count(v) != 0) return false;
  // Read it back as the decoder would.
  const std::string line = "k: " + v;
  Result<YAML::Node> doc = LoadYaml(line + "\n");
  if (!doc.ok()) return false;
  const YAML::Node& root = *doc;
  if (!root.IsMap() || root.size() != 1) return false;
  YAML::Node value;
  for (const auto& pair : root) value = pair.second;
  // Tag "?" marks an untagged plain scalar; comparing Scalar() with v catches any change the
  // reader made to the text.
  if (!value.IsScalar() || value.Tag() != "?" || value.Scalar() != v) return false;
  return lib::CheckSpace(line, 1, {}).IsNil();
}

}  // namespace

std::string YamlQuote(const std::string& value) {
  std::string out = "\"";
  for (unsigned char c : value) {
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
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (IsControl(c)) {
          // A control byte without a short escape becomes two hex digits, e.g. 0x1B gives \x1B.
          out += Sprintf("\\x%02X", static_cast<unsigned>(c));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string YamlValue(const std::string& value) {
  return PlainReadsBack(value) ? value : YamlQuote(value);
}

std::string DefaultValue(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

std::string TrimValue(const std::string& value) {
  const char* blanks = " \t\r\n\v\f";
  size_t b = value.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  size_t e = value.find_last_not_of(blanks);
  // For "  a b \n", b is 2 and e is 4, so the substring of length 3 is "a b".
  return value.substr(b, e - b + 1);
}

Result<std::string> RenderTemplate(const std::string& templateText, const TemplateData& view) {
  kainjow::mustache::mustache tmpl(templateText);
  if (!tmpl.is_valid()) return Errorf("failed to parse template: %w", NewError(tmpl.error_message()));
  // The identity escape inserts values verbatim; mustache's HTML escaping would turn & or < into
  // entities and break YAML values.
  tmpl.set_custom_escape([](const std::string& s) { return s; });
  std::string rendered = tmpl.render(view);
  // Render errors are only visible through is_valid after render, so validity is checked a second
  // time.
  if (!tmpl.is_valid()) return Errorf("failed to execute template: %w", NewError(tmpl.error_message()));
  std::string out;
  out.reserve(rendered.size());
  size_t start = 0;
  while (start < rendered.size()) {
    size_t nl = rendered.find('\n', start);
    size_t end = nl == std::string::npos ? rendered.size() : nl;
    size_t last = end;
    while (last > start && (rendered[last - 1] == ' ' || rendered[last - 1] == '\t')) --last;
    out.append(rendered, start, last - start);
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

std::string EmbeddedTemplate(const std::string& name) {
#ifdef QUARN_MANIFEST_TEMPLATES_EMBEDDED
  for (const embedded::Template& t : embedded::Templates) {
    // The table holds raw bytes with an explicit size, so the copy does not depend on a
    // terminator.
    if (name == t.name) return std::string(reinterpret_cast<const char*>(t.data), t.size);
  }
#else
  (void)name;
#endif
  return "";
}

}  // namespace quarn::manifest

/*
 * Turns a manifest template's comments into per-key hints and supplies small form and title
 * helpers. ExtractComments deletes template tags, uses a YAML load only as a gate, then scans the
 * stripped text line by line. A stack of open keys and their columns builds dotted paths, comment
 * lines above a key gather into a block, and the key's trailing comment is the fallback.
 * CleanComment reduces each block to one line. The title helpers pick a file name from the
 * manifest paths, or from the path argument checked with stat.
 */
#include "gui/tui.h"

#include <re2/re2.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <optional>
#include <utility>

#include "manifest/yamlDecode.h"

namespace quarn::gui {

namespace {

// Strips spaces, tabs and carriage returns from both ends; an all-blank string gives "", so
// callers can test emptiness directly.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// rfind starting at position 0 can only match at index 0, so this is a prefix test that never
// scans the rest of the string.
bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The key of a block-mapping line ("key: ..." or "key:"), its column and the rest
// of the line after the colon; nothing for other lines.
struct KeyLine {
  std::string key;
  int column = 0;
  std::string rest;
};

std::optional<KeyLine> ParseKey(const std::string& line, size_t from) {
  size_t i = from;
  if (i >= line.size()) return std::nullopt;
  std::string key;
  size_t end;
  if (line[i] == '"' || line[i] == '\'') {
    char q = line[i];
    size_t close = line.find(q, i + 1);
    if (close == std::string::npos) return std::nullopt;
    key = line.substr(i + 1, close - i - 1);
    end = close + 1;
    // A quoted key must be followed directly by its colon; otherwise the line is not a key line.
    if (end >= line.size() || line[end] != ':') return std::nullopt;
  } else {
    // List dashes are stripped by the caller before this call, so a '-' here means a plain scalar
    // rather than a key.
    if (line[i] == '#' || line[i] == '-' || line[i] == '[' || line[i] == '{') return std::nullopt;
    end = i;
    while (true) {
      end = line.find(':', end);
      if (end == std::string::npos) return std::nullopt;
      if (end + 1 == line.size() || line[end + 1] == ' ' || line[end + 1] == '\t') break;
      ++end;
    }
    key = Trim(line.substr(i, end - i));
    // A " #" inside the key means the colon came after an inline comment, as in "foo # a: b", so
    // the line is rejected.
    if (key.empty() || key.find(" #") != std::string::npos) return std::nullopt;
  }
  // The column is the key's start offset, which ExtractComments compares to decide nesting.
  return KeyLine{key, static_cast<int>(i), line.substr(end + 1)};
}

// The comment at the end of a value ("value  # comment"), quotes respected.
std::string LineComment(const std::string& rest) {
  // A quoted value is skipped first, with backslash escapes only inside double quotes, so a '#'
  // inside quotes is never taken. Example: ` "a#b"  # hint` gives " hint". An unterminated quote
  // leaves nothing to scan and gives "".
  size_t i = rest.find_first_not_of(" \t");
  if (i == std::string::npos) return "";
  if (rest[i] == '"' || rest[i] == '\'') {
    char q = rest[i];
    size_t j = i + 1;
    while (j < rest.size()) {
      if (q == '"' && rest[j] == '\\') {
        j += 2;
        continue;
      }
      if (rest[j] == q) break;
      ++j;
    }
    i = j + 1;
  }
  for (size_t j = i; j < rest.size(); ++j) {
    // As in YAML, '#' starts a comment only at the start or after a blank, so "a#b" holds none.
    if (rest[j] == '#' && (j == 0 || rest[j - 1] == ' ' || rest[j - 1] == '\t')) return rest.substr(j + 1);
  }
  return "";
}

}  // namespace

std::string CleanComment(const std::string& comment) {
  static const RE2 keyLine("^[a-zA-Z_][a-zA-Z0-9_]*:");
  size_t start = 0;
  // The condition is <= so that a trailing empty segment after a final newline is still examined;
  // the break on a missing newline ends the loop.
  while (start <= comment.size()) {
    size_t nl = comment.find('\n', start);
    std::string line = Trim(comment.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    size_t hashes = line.find_first_not_of('#');
    // The hashes are removed between two trims, so "  ##  text" becomes "text". Example: "#
    // api_port: 80\n# The API port" skips the first line as a commented-out key and returns "The
    // API port".
    line = Trim(hashes == std::string::npos ? "" : line.substr(hashes));
    bool skip = line.empty() || StartsWith(line, "THE FOLLOWING") || StartsWith(line, "######") ||
                StartsWith(line, "For information specific") || StartsWith(line, "For authentication info") ||
                RE2::PartialMatch(line, keyLine);
    if (!skip) return line;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return "";
}

PlaceholderMap ExtractComments(const std::string& templateText) {
  PlaceholderMap out;
  std::string text = templateText;
  static const RE2 action("\\{\\{[^}]*\\}\\}");
  // The lines are scanned in this same stripped text, so key columns agree with what was parsed.
  RE2::GlobalReplace(&text, action, "");
  Result<YAML::Node> root = manifest::LoadYaml(text);
  // The parsed tree serves only as a gate: only a non-empty mapping root goes on to the line scan.
  if (!root.ok() || !root->IsMap() || root->size() == 0) return out;
  struct Open {
    int column;
    std::string path;
  };
  // Open keys, innermost last, each with its column and full dotted path.
  std::vector<Open> stack;
  std::string block;  // the comment lines directly above the current line
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    // Drops the '\r' of CRLF line ends so it never reaches keys or comments.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) {
      // A blank line breaks the link between a comment block and the next key.
      block.clear();
      continue;
    }
    if (line[first] == '#') {
      if (!block.empty()) block += '\n';
      block += line.substr(first);
      continue;
    }
    size_t keyAt = first;
    bool item = false;
    // Skips one or more "- " markers, so "- - key: v" still finds its key; `item` records that the
    // key sits in a list.
    while (keyAt < line.size() && line[keyAt] == '-' &&
           (keyAt + 1 == line.size() || line[keyAt + 1] == ' ')) {
      item = true;
      keyAt = line.find_first_not_of(' ', keyAt + 1);
      if (keyAt == std::string::npos) break;
    }
    std::optional<KeyLine> k;
    if (keyAt != std::string::npos) k = ParseKey(line, keyAt);
    // Non-key lines such as plain list scalars reset the block, so their comments are never
    // attached to a later key.
    if (!k) {
      block.clear();
      continue;
    }
    // A list item's keys belong to the key that opened the list, even at its column.
    const int dash = static_cast<int>(first);
    // Items are compared by dash column. Example: "  hosts:" at column 2, then "  - address:" with
    // its dash at 2, pops only entries deeper than 2, giving "...hosts.address". Then "    port:"
    // at column 4 pops address (4 >= 4) but keeps hosts, giving "...hosts.port".
    while (!stack.empty() && (item ? stack.back().column > dash : stack.back().column >= k->column))
      stack.pop_back();
    std::string path = stack.empty() ? k->key : stack.back().path + "." + k->key;
    std::string comment = block;
    if (comment.empty()) comment = LineComment(k->rest);
    // A key whose path already has a hint, or that has no comment, is still pushed so its children
    // nest correctly. CleanComment may return "", and that is stored too.
    if (!comment.empty() && out.find(path) == out.end()) out[path] = CleanComment(comment);
    stack.push_back({k->column, path});
    block.clear();
  }
  return out;
}

Style PlaceholderStyle() {
  return Style{}.Fg(colors::DarkGray);
}

InputField& AddFieldWithDefault(Form& form, const std::string& label, const std::string& value,
                                const std::string& placeholder,
                                std::function<void(const std::string&)> changed) {
  InputField& f = form.AddInputField(label + ":", value);
  f.SetFieldWidth(0);
  if (!placeholder.empty()) {
    f.SetPlaceholder(placeholder);
    f.SetPlaceholderStyle(PlaceholderStyle());
  }
  f.SetChangedFunc(std::move(changed));
  return f;
}

TextLine& AddLabel(Form& form, const std::string& text) {
  return form.AddTextLine(text);
}

void StyleLastDropDown(Form& form) {
  // dynamic_cast gives null when the last item is not a DropDown, making the call a no-op.
  auto* d = dynamic_cast<DropDown*>(form.ItemAt(form.ItemCount() - 1));
  if (d == nullptr) return;
  d->SetListStyles(Style{}.Bg(colors::Black), Style{}.Fg(colors::White).Bg(colors::Black),
                   Style{}.Fg(colors::Black).Bg(colors::Green).Bold());
}

std::string BaseName(const std::string& path) {
  // Either separator counts. Example: "a/b\\c.yml" gives "c.yml"; a path ending in a separator
  // gives "".
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool LastElementHasExtension(const std::string& path) {
  return BaseName(path).find('.') != std::string::npos;
}

std::string ResolveManifestTitleFilename(const std::string& pathArg,
                                         const std::vector<std::string>& manifestPaths,
                                         const std::string& defaultFilename) {
  // A non-empty first manifest path wins over any path argument.
  if (!manifestPaths.empty() && !manifestPaths.front().empty()) return BaseName(manifestPaths.front());
  if (pathArg.empty()) return defaultFilename;
  struct stat st {};
  if (::stat(pathArg.c_str(), &st) != 0) {
    // A path that cannot be looked up is judged by its extension: "out/new.yml" gives "new.yml",
    // while "out/newdir" gives the default.
    return LastElementHasExtension(pathArg) ? BaseName(pathArg) : defaultFilename;
  }
  // An existing folder gives the default; any other existing entry gives its base name.
  if (S_ISDIR(st.st_mode)) return defaultFilename;
  return BaseName(pathArg);
}

}  // namespace quarn::gui

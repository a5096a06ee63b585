/*
 * Prepares text for remote shells. ShellQuote wraps anything outside a small set of characters in
 * single quotes, and ToRemotePath turns backslashes into slashes. QuoteRemotePattern quotes a path
 * but keeps each "*" in its last element active. SplitOptionWords splits an option string into
 * words with shell-like quoting and refuses control characters, operators and command
 * substitution.
 */
#include "quarnLib/shellQuote.h"

#include "common/format.h"
#include "common/strings.h"

namespace quarn::lib {

std::string ShellQuote(const std::string& value) {
  // An empty value becomes '' so it still reaches the command as one empty word.
  if (value.empty()) return "''";
  bool plain = true;
  for (char c : value) {
    if (IsAsciiLetter(c) || IsAsciiDigit(c)) continue;
    switch (c) {
      case '_':
      case '@':
      case '%':
      case '+':
      case '=':
      case ':':
      case ',':
      case '.':
      case '/':
      case '-':
        continue;
      default:
        plain = false;
    }
    if (!plain) break;
  }
  if (plain) return value;
  // Each single quote closes the quoted text, adds a double-quoted quote and reopens it: it's
  // becomes 'it'"'"'s'.
  return "'" + ReplaceAll(value, "'", "'\"'\"'") + "'";
}

std::string ToRemotePath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string QuoteRemotePattern(const std::string& path) {
  std::string p = ToRemotePath(path);
  size_t slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  if (last.find('*') == std::string::npos) return ShellQuote(p);
  std::string out;
  // The folder part is quoted whole, so a "*" there is literal; only the last element is split at
  // each "*". For example, /tmp/a b/x*.log gives '/tmp/a b'/'x'*'.log'.
  if (slash != std::string::npos) out = ShellQuote(p.substr(0, slash)) + "/";
  size_t start = 0;
  for (;;) {
    size_t star = last.find('*', start);
    std::string piece = last.substr(start, star == std::string::npos ? std::string::npos : star - start);
    if (!piece.empty()) out += "'" + ReplaceAll(piece, "'", "'\"'\"'") + "'";
    if (star == std::string::npos) break;
    out += "*";
    start = star + 1;
  }
  return out;
}

Result<std::vector<std::string>> SplitOptionWords(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  enum class Q { None, Single, Double } q = Q::None;
  auto refuse = [](const std::string& what) {
    return Errorf("%s is not allowed in an option string: it may only hold options", what);
  };
  // A line break inside quotes would reach the container's start line (and a
  // backslash before it would join "$" and "(" for a shell): refused anywhere,
  // like every other control character.
  if (text.find_first_of("\n\r") != std::string::npos) return refuse("a line break");
  if (HasControlCharacter(text)) return refuse("a control character");
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    // Inside single quotes every character is literal up to the closing quote, so the checks below
    // do not apply there.
    if (q == Q::Single) {
      if (c == '\'')
        q = Q::None;
      else
        cur += c;
      continue;
    }
    if (c == '`') return refuse("a backtick");
    // Backticks and "$(" are refused outside single quotes, including inside double quotes, where
    // a shell would still expand them.
    if (c == '$' && k + 1 < text.size() && text[k + 1] == '(') return refuse("command substitution");
    if (q == Q::Double) {
      if (c == '"') {
        q = Q::None;
      } else if (c == '\\' && k + 1 < text.size() &&
                 std::string("\\\"$`").find(text[k + 1]) != std::string::npos) {
        cur += text[++k];
      } else {
        cur += c;
      }
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
        if (inWord) words.push_back(cur);
        cur.clear();
        inWord = false;
        continue;
      case ';':
      case '|':
      case '&':
      case '<':
      case '>':
      case '(':
      case ')':
        // Shell operators outside quotes are refused, and the error names the operator in quotes.
        return refuse(Sprintf("%q", std::string(1, c)));
      case '\'':
        q = Q::Single;
        break;
      case '"':
        q = Q::Double;
        break;
      case '\\':
        if (k + 1 >= text.size()) return refuse("a trailing backslash");
        cur += text[++k];
        break;
      default:
        cur += c;
    }
    // Any quote or escape marks a word even when it adds no characters, so "" yields one empty
    // word.
    inWord = true;
  }
  if (q != Q::None) return NewError("an option string has an unclosed quote");
  if (inWord) words.push_back(cur);
  return words;
}

}  // namespace quarn::lib

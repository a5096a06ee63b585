/*
 * Expands environment references and a leading tilde in texts and paths. Each expander scans its
 * input once and looks each name up with getenv, so results follow the process environment at the
 * time of the call. ExpandShellEnvAndTilde runs the shell-style expander first and only then looks
 * at the tilde. ExpandLeadingTilde handles the tilde alone and takes the home folder from
 * WorkstationHomeDir instead of UserHomeDir.
 */
#include "common/env.h"

#include "common/strings.h"
#include "common/user.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace quarn {

namespace {

bool isShellSpecial(char c) {
  return std::strchr("*#$@!?-", c) != nullptr || (c >= '0' && c <= '9');
}
bool isAlphaNum(char c) {
  return c == '_' || std::isalnum(static_cast<unsigned char>(c));
}

}  // namespace

std::string ExpandEnvShellStyle(const std::string& s) {
  std::string out;
  size_t i = 0;
  auto lookup = [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return std::string(v ? v : "");
  };
  // i marks the start of the literal run not yet copied; each reference copies s[i, j) and then
  // moves i past the reference, so a trailing "$" is kept by the final append.
  for (size_t j = 0; j < s.size(); ++j) {
    if (s[j] != '$' || j + 1 >= s.size()) continue;
    out.append(s, i, j - i);
    std::string rest = s.substr(j + 1);
    std::string name;
    size_t w = 0;
    // Braced forms: "${#}" or "${1}" take one special character; otherwise the name runs to the
    // first "}", e.g. "${HOME}" gives name "HOME" and w = 6, consuming the braces.
    if (rest[0] == '{') {
      if (rest.size() > 2 && isShellSpecial(rest[1]) && rest[2] == '}') {
        name = rest.substr(1, 1);
        w = 3;
      } else {
        size_t close = rest.find('}', 1);
        if (close == std::string::npos) {
          w = 1;  // bad syntax: the "${" is eaten
        } else if (close == 1) {
          w = 2;  // "${}" is eaten
        } else {
          name = rest.substr(1, close - 1);
          w = close + 1;
        }
      }
    } else if (isShellSpecial(rest[0])) {
      name = rest.substr(0, 1);
      w = 1;
    } else {
      while (w < rest.size() && isAlphaNum(rest[w])) ++w;
      name = rest.substr(0, w);
    }
    // w > 0 with no name means "${" or "${}" was consumed and dropped; w == 0 means no reference,
    // so the "$" is copied and scanning resumes at the next character.
    if (name.empty() && w > 0) {
      // invalid syntax: eaten
    } else if (name.empty()) {
      out += '$';
    } else {
      out += lookup(name);
    }
    // j now points at the reference's last character and i just after it: for "a$HOME/b", j goes
    // from 1 to 5, i becomes 6, and "/b" is appended at the end.
    j += w;
    i = j + 1;
  }
  if (i < s.size()) out.append(s, i, std::string::npos);
  return out;
}

std::string ExpandWholeEnvReference(const std::string& text) {
  // Only a value that is exactly one braced reference counts: "${}" is too short and "x${A}" fails
  // the prefix test, so both come back unchanged.
  if (text.size() >= 4 && text.compare(0, 2, "${") == 0 && text.back() == '}') {
    const char* v = std::getenv(text.substr(2, text.size() - 3).c_str());
    return v ? v : "";
  }
  return text;
}

Result<std::string> ExpandShellEnvAndTilde(const std::string& path) {
  std::string p = ExpandEnvShellStyle(path);
  if (p.empty() || p[0] != '~') return p;
  // Environment expansion runs first, so a variable whose value begins with "~" is also
  // home-expanded; "~" and "~/x" pass, "~bob/x" is refused.
  if (p.size() > 1 && p[1] != '/' && p[1] != '\\') {
    return NewError("cannot expand user-specific home dir");
  }
  Result<std::string> home = UserHomeDir();
  if (!home.ok()) return home.error();
  return *home + p.substr(1);
}

std::string ExpandEnvNamesOnly(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '$' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    std::string name;
    size_t end = i + 1;
    // An unclosed "${" or an empty "${}" leaves the name empty, so the "$" is copied and the
    // braces pass through on later iterations.
    if (s[i + 1] == '{') {
      size_t close = s.find('}', i + 2);
      if (close != std::string::npos && close > i + 2) {
        name = s.substr(i + 2, close - i - 2);
        end = close + 1;
      }
    } else {
      // Digits may start a name here, so "$1x" looks up "1x".
      size_t j = i + 1;
      while (j < s.size() && (IsAsciiLetter(s[j]) || IsAsciiDigit(s[j]) || s[j] == '_')) ++j;
      name = s.substr(i + 1, j - i - 1);
      end = j;
    }
    if (name.empty()) {
      out.push_back(s[i]);
      continue;
    }
    const char* value = std::getenv(name.c_str());
    // An unset variable contributes nothing; i jumps to end - 1 so the loop step lands just after
    // the reference.
    if (value != nullptr) out += value;
    i = end - 1;
  }
  return out;
}

Result<std::string> ExpandLeadingTilde(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  if (path.size() > 1 && path[1] != '/' && path[1] != '\\') {
    return NewError("cannot expand user-specific home dir");
  }
  // Unlike ExpandShellEnvAndTilde, no environment expansion is done first.
  auto home = WorkstationHomeDir();
  if (!home) return home.error();
  return *home + path.substr(1);
}

}  // namespace quarn

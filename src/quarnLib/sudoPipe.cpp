/*
 * Rewrites command lines so that each sudo reads its password from standard input with an empty
 * prompt. Strips from output the lines sudo prints about its configuration file and Podman's
 * docker-emulation notice. The noise filter runs either over a whole text or over streamed chunks,
 * through a writer that buffers until a line feed arrives.
 */
#include "quarnLib/sudoPipe.h"

#include <re2/re2.h>

#include <cstring>

namespace quarn::lib {

SudoRewrite RewriteSudoCommand(const std::string& cmd) {
  SudoRewrite r;
  r.command.reserve(cmd.size() + 16);
  bool inSingle = false, inDouble = false, escaped = false;
  // A "sudo" counts only at the start of the text or after a blank, ';', '&', '|' or '(', so
  // "pseudo " and "xsudo " pass through unchanged.
  auto wordStart = [&](size_t i) {
    if (i == 0) return true;
    char p = cmd[i - 1];
    return p == ' ' || p == '\t' || p == '\n' || p == ';' || p == '&' || p == '|' || p == '(';
  };
  for (size_t i = 0; i < cmd.size(); ++i) {
    char c = cmd[i];
    if (inSingle) {
      if (c == '\'') inSingle = false;
      r.command += c;
      continue;
    }
    // The escape test comes before the double-quote test, so a backslash also shields the next
    // character inside double quotes; an escaped quote never changes the quoting state.
    if (escaped) {
      escaped = false;
      r.command += c;
      continue;
    }
    if (c == '\\') {
      escaped = true;
      r.command += c;
      continue;
    }
    if (inDouble) {
      if (c == '"') inDouble = false;
      r.command += c;
      continue;
    }
    if (c == '\'') {
      inSingle = true;
    } else if (c == '"') {
      inDouble = true;
    } else if (c == 's' && cmd.compare(i, 5, "sudo ") == 0 && wordStart(i)) {
      r.command += "sudo -S -p '' ";
      i += 4;
      ++r.occurrences;
      continue;
    }
    r.command += c;
  }
  return r;
}

// Surrounding ASCII whitespace is trimmed first, so an indented caret line still counts as noise;
// an empty or blank line never does.
bool IsSudoNoiseLine(const std::string& line) {
  size_t b = line.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return false;
  size_t e = line.find_last_not_of(" \t\r\n\v\f");
  std::string t = line.substr(b, e - b + 1);
  static const char* prefixes[] = {"/etc/sudoers", "Cmnd_Alias ", "User_Alias ", "Host_Alias ",
                                   "Runas_Alias "};
  for (const char* p : prefixes) {
    if (t.compare(0, std::strlen(p), p) == 0) return true;
  }
  return t == "^";
}

// Kept lines are rejoined with single line feeds, and a final empty piece is kept too, so "a\n"
// stays "a\n" and "x\n/etc/sudoers: y" becomes "x".
std::string StripSudoNoiseLines(const std::string& text) {
  std::string out;
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!IsSudoNoiseLine(line)) {
      if (!first) out += '\n';
      out += line;
      first = false;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Each completed line goes to the sink with its line feed. If the sink fails, Write returns at
// once, and the lines after the failed one stay in buf_.
bool sudoNoiseFilterWriter::Write(const std::string& data) {
  buf_ += data;
  size_t nl;
  while ((nl = buf_.find('\n')) != std::string::npos) {
    std::string line = buf_.substr(0, nl + 1);
    buf_.erase(0, nl + 1);
    if (!IsSudoNoiseLine(line) && !w_(line)) return false;
  }
  return true;
}

// Call this after the last Write so that a final line without a line feed reaches the sink. The
// sink's result is ignored and the buffer is always emptied.
void sudoNoiseFilterWriter::flush() {
  if (!buf_.empty() && !IsSudoNoiseLine(buf_)) w_(buf_);
  buf_.clear();
}

sudoNoiseFilterWriter NewSudoNoiseFilterWriter(sudoNoiseFilterWriter::Sink sink) {
  return sudoNoiseFilterWriter(std::move(sink));
}

// In multiline mode the pattern matches the whole line holding the notice, plus its line feed when
// one follows, so no blank line is left behind.
std::string FilterPodmanMessage(const std::string& text) {
  static const RE2 notice(
      "(?m)^.*Emulate Docker CLI using podman. Create /etc/containers/nodocker to quiet msg.*\n?");
  std::string out = text;
  RE2::GlobalReplace(&out, notice, "");
  return out;
}

}  // namespace quarn::lib

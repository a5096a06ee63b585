#include "common/format.h"

#include <fmt/printf.h>

#include <cstdio>

#include "common/strings.h"

namespace quarn {

// An empty list gives "[]"; items are joined by single spaces without quoting, so {"a b", "c"}
// reads "[a b c]".
FmtArg::FmtArg(const std::vector<std::string>& v) : kind(Kind::List) {
  text = "[";
  for (size_t k = 0; k < v.size(); ++k) {
    if (k) text += ' ';
    text += v[k];
  }
  text += "]";
}

std::string FmtArg::FloatText(double v) {
  // Shortest text that reads back as the same number, like a default float print.
  char buf[64];
  // Precision rises until the text reads back equal: 0.1 stops at "0.1", while 1.0/3 needs 16 or
  // 17 digits. NaN never compares equal, so it is printed at precision 17.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t k = 0; k < s.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(s[k]);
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
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::sprintf("\\x%02x", static_cast<unsigned>(c));
        } else if (c == 0xc2 && k + 1 < s.size() && static_cast<unsigned char>(s[k + 1]) <= 0x9f &&
                   static_cast<unsigned char>(s[k + 1]) >= 0x80) {
          out += fmt::sprintf("\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(s[++k])));
        } else if (char32_t cp = SeparatorOrDirectionControlAt(s, k); cp != 0) {
          out += fmt::sprintf("\\u%04x", static_cast<unsigned>(cp));
          // k skips the two following bytes, so with the loop step the whole three-byte sequence
          // is consumed.
          k += 2;
        } else {
          out += static_cast<char>(c);  // printable ASCII and UTF-8 bytes pass unchanged
        }
    }
  }
  out += '"';
  return out;
}

namespace {

std::string Pad(const std::string& spec, const std::string& text) {
  if (spec.empty()) return text;
  // spec is inserted into a %s conversion, so "-10" gives a left-justified field 10 wide.
  return fmt::sprintf("%" + spec + "s", text);
}

std::string FormatOne(char verb, const std::string& spec, const FmtArg& a) {
  using K = FmtArg::Kind;
  switch (verb) {
    case 'd':
      if (a.kind == K::Int) return fmt::sprintf("%" + spec + "lld", static_cast<long long>(a.i));
      if (a.kind == K::Uint) return fmt::sprintf("%" + spec + "llu", static_cast<unsigned long long>(a.u));
      // A floating value is truncated toward zero by the cast, so 2.7 prints as 2; texts,
      // booleans, lists and errors give "%!d(...)" around their text.
      if (a.kind == K::Float) return fmt::sprintf("%" + spec + "lld", static_cast<long long>(a.f));
      return "%!d(" + a.text + ")";
    case 'x':
    case 'X':
      if (a.kind == K::Int)
        return fmt::sprintf("%" + spec + std::string("ll") + verb, static_cast<long long>(a.i));
      if (a.kind == K::Uint)
        return fmt::sprintf("%" + spec + std::string("ll") + verb, static_cast<unsigned long long>(a.u));
      {
        std::string hex;
        // Non-integer arguments print each byte of their text as two hex digits: "hi" gives
        // "6869".
        for (unsigned char c : a.text) hex += fmt::sprintf(verb == 'x' ? "%02x" : "%02X", c);
        return Pad(spec, hex);
      }
    case 'f':
    case 'g':
    case 'e': {
      double v = a.kind == K::Float ? a.f : a.kind == K::Int ? double(a.i) : double(a.u);
      std::string s = spec;
      // %f with no precision gets ".6" appended to its spec, so "10" becomes "10.6"; %g and %e
      // keep the library default.
      if (verb == 'f' && s.find('.') == std::string::npos) s += ".6";
      return fmt::sprintf("%" + s + verb, v);
    }
    case 'q':
      return Pad(spec, Quote(a.text));
    case 't':
    case 's':
    case 'v':
    case 'w':
    default:
      // %s, %v, %t, %w and unknown verbs all print the argument's text, padded by spec.
      return Pad(spec, a.text);
  }
}

}  // namespace

std::string SprintfArgs(std::string_view format, const std::vector<FmtArg>& args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t k = 0; k < format.size(); ++k) {
    char c = format[k];
    if (c != '%') {
      out += c;
      continue;
    }
    // %% yields one "%" and consumes no argument.
    if (k + 1 < format.size() && format[k + 1] == '%') {
      out += '%';
      ++k;
      continue;
    }
    size_t j = k + 1;
    while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos) ++j;
    while (j < format.size() && (std::isdigit(static_cast<unsigned char>(format[j])) || format[j] == '.'))
      ++j;
    if (j >= format.size()) {
      out += format.substr(k);
      break;
    }
    std::string spec(format.substr(k + 1, j - k - 1));
    char verb = format[j];
    if (next < args.size()) {
      out += FormatOne(verb, spec, args[next++]);
    } else {
      // A verb without an argument prints "%!" and its letter followed by "(MISSING)"; arguments
      // beyond the verbs are not printed.
      out += std::string("%!") + verb + "(MISSING)";
    }
    k = j;
  }
  return out;
}

Error ErrorfArgs(std::string_view format, const std::vector<FmtArg>& args) {
  // Find the argument consumed by the first %w verb.
  Error cause;
  size_t argIndex = 0;
  // This scan must consume arguments in step with SprintfArgs: each verb takes one, %% takes none.
  // The first %w whose argument is a non-nil error ends the loop.
  for (size_t k = 0; k < format.size() && cause.IsNil(); ++k) {
    if (format[k] != '%') continue;
    if (k + 1 < format.size() && format[k + 1] == '%') {
      ++k;
      continue;
    }
    size_t j = k + 1;
    while (j < format.size() &&
           std::string_view("-+ #0.0123456789").find(format[j]) != std::string_view::npos)
      ++j;
    if (j >= format.size()) break;
    if (format[j] == 'w' && argIndex < args.size() && args[argIndex].kind == FmtArg::Kind::Err)
      cause = args[argIndex].err;
    ++argIndex;
    k = j;
  }
  std::string text = SprintfArgs(format, args);
  // Without such an argument the error has no cause.
  return cause.IsNil() ? Error(std::move(text)) : Error(std::move(text), cause);
}

}  // namespace quarn

/*
 * Reads URLs by the generic grammar. ParseURL splits off the fragment, then ParseWithoutFragment
 * takes the scheme, query, opaque part, authority and path in that order. ParseAuthority and
 * ParseHost check the userinfo, host and port, and Unescape checks and percent-decodes each piece
 * by rules that depend on its part, with ShouldEscape naming the characters each part may hold
 * raw. IsURL builds on ParseURL and accepts only URLs that have a scheme and a host and, when a
 * port is written, a port between 1 and 65535.
 */
#include "quarnLib/url.h"

#include <algorithm>

#include "common/format.h"
#include "common/strings.h"

namespace quarn::lib {

namespace {

// Selects the part of a URL being read: it decides which characters ShouldEscape lets stand raw
// and which escapes Unescape accepts.
enum class Encoding { Path, Host, Zone, Fragment };

bool IsHex(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int Unhex(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Letters and digits never need escaping. Hosts and zones also keep sub-delimiters, ':', brackets,
// '<', '>' and '"' raw, which returns before the reserved switch below, so only '/', '?' and '@'
// of that set need escaping there.
bool ShouldEscape(unsigned char c, Encoding mode) {
  if (IsAsciiLetter(static_cast<char>(c)) || IsAsciiDigit(static_cast<char>(c))) return false;
  if (mode == Encoding::Host || mode == Encoding::Zone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // Of the reserved characters, a path escapes only '?', since a raw '?' there would start the
      // query; a fragment escapes none of them.
      if (mode == Encoding::Path) return c == '?';
      if (mode == Encoding::Fragment) return false;
      break;
    default:
      break;
  }
  // Fragments also keep '!', '(', ')' and '*' raw; every character not allowed above needs
  // escaping.
  if (mode == Encoding::Fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Percent-decodes `s`; hosts may hold only escapes of non-ASCII bytes (and "%25"
// before a zone) and no character that needs escaping.
Result<std::string> Unescape(const std::string& s, Encoding mode) {
  // This first pass checks every escape and raw character before anything is decoded, so one bad
  // escape fails the whole piece and the decoding pass needs no checks.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Errorf("invalid URL escape %q", s.substr(i, 3));
      }
      std::string esc = s.substr(i, 3);
      // In a host only escapes of bytes 0x80 and above pass, plus "%25": "%c3" is accepted, while
      // "%41" is refused because its first hex digit is below 8.
      if (mode == Encoding::Host && Unhex(s[i + 1]) < 8 && esc != "%25") {
        return Errorf("invalid URL escape %q", esc);
      }
      // In a zone the decoded byte may be anything a host would hold raw, and also a space or '%';
      // "%20" passes, and "%2F" fails because a host must escape '/'.
      if (mode == Encoding::Zone) {
        unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        if (esc != "%25" && v != ' ' && ShouldEscape(v, Encoding::Host)) {
          return Errorf("invalid URL escape %q", esc);
        }
      }
      i += 3;
      continue;
    }
    // Raw bytes of 0x80 and above pass in hosts and zones; an ASCII character must be one that
    // ShouldEscape lets stand raw.
    if ((mode == Encoding::Host || mode == Encoding::Zone) && c < 0x80 && ShouldEscape(c, mode)) {
      return Errorf("invalid character %q in host name", std::string(1, static_cast<char>(c)));
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  // Every escape was checked in the first pass, so each '%' here is followed by two hex digits.
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 3;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(const std::string& port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // A lone ":" passes as an empty port, so "host:" is accepted.
  for (size_t i = 1; i < port.size(); ++i) {
    if (!IsAsciiDigit(port[i])) return false;
  }
  return true;
}

// A bracketed host is read up to its last ']'; the text after it may only be a port. With no
// bracket, only the text after the last ':' is checked as a port, so "h:abc" fails.
Result<std::string> ParseHost(const std::string& host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string::npos) return NewError("missing ']' in host");
    std::string colonPort = host.substr(close + 1);
    if (!ValidOptionalPort(colonPort)) return Errorf("invalid port %q after host", colonPort);
    // Example "[h%25z]:80": the zone "%25z" is decoded in Zone mode, and "[h" and "]:80" in Host
    // mode. The result "[h%z]:80" keeps its brackets and port.
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string::npos) {
      auto h1 = Unescape(host.substr(0, zone), Encoding::Host);
      if (!h1) return h1.error();
      auto h2 = Unescape(host.substr(zone, close - zone), Encoding::Zone);
      if (!h2) return h2.error();
      auto h3 = Unescape(host.substr(close), Encoding::Host);
      if (!h3) return h3.error();
      return *h1 + *h2 + *h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    // Only the last colon is looked at; the earlier colons pass Unescape because hosts keep ':'
    // raw.
    std::string colonPort = host.substr(colon);
    if (!ValidOptionalPort(colonPort)) return Errorf("invalid port %q after host", colonPort);
  }
  return Unescape(host, Encoding::Host);
}

// Only unreserved characters, sub-delimiters, ':', '%' and '@' pass. A '%' is not checked as an
// escape, and the userinfo is stored as written.
bool ValidUserinfo(const std::string& s) {
  for (char ch : s) {
    if (IsAsciiLetter(ch) || IsAsciiDigit(ch)) continue;
    switch (ch) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Error ParseAuthority(const std::string& authority, ParsedURL& url) {
  // The last '@' splits the userinfo from the host, so an '@' inside the userinfo stays with it.
  // The host is parsed first, so a bad host is reported before bad userinfo.
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  url.Host = *host;
  if (at != std::string::npos) {
    std::string userinfo = authority.substr(0, at);
    if (!ValidUserinfo(userinfo)) return NewError("net/url: invalid userinfo");
    url.User = userinfo;
    url.HasUser = true;
  }
  return Error();
}

// Control bytes are refused anywhere in the text, before any other rule.
Error ParseWithoutFragment(const std::string& raw, ParsedURL& url) {
  for (char c : raw) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return NewError("net/url: invalid control character in URL");
  }
  // Empty text yields an empty URL with no error, and "*" alone yields the path "*".
  if (raw.empty()) return Error();
  if (raw == "*") {
    url.Path.assign(1, '*');
    return Error();
  }
  // scheme
  std::string rest = raw;
  // A scheme is a leading letter followed by letters, digits, '+', '-' or '.', ended by ':'. A
  // leading digit or any other character ends the scan with no scheme, so "1a:b" gets none and
  // then fails the first-segment colon rule; ":x" fails with a missing scheme.
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (IsAsciiLetter(c)) continue;
    if (IsAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return NewError("missing protocol scheme");
      url.Scheme = ToLower(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    break;
  }
  // query
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.ForceQuery = true;
    rest.pop_back();
  } else if (size_t q = rest.find('?'); q != std::string::npos) {
    url.RawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // With a scheme, a rest that does not start with '/' is stored as Opaque and parsing stops
  // there, so "mailto:x" gives Opaque "x" and no host.
  if (rest.empty() || rest[0] != '/') {
    if (!url.Scheme.empty()) {
      url.Opaque = rest;
      return Error();
    }
    // Without a scheme, a colon before the first '/' would read as a scheme, so it is refused.
    size_t slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string::npos) {
      return NewError("first path segment in URL cannot contain colon");
    }
  }
  if ((!url.Scheme.empty() || rest.rfind("///", 0) != 0) && rest.rfind("//", 0) == 0) {
    std::string authority = rest.substr(2);
    rest.clear();
    if (size_t slash = authority.find('/'); slash != std::string::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error err = ParseAuthority(authority, url)) return err;
  }
  // Only the path is decoded here; the query stays raw, and the fragment is handled by ParseURL.
  auto path = Unescape(rest, Encoding::Path);
  if (!path) return path.error();
  url.Path = *path;
  return Error();
}

}  // namespace

// The port is removed first, then the brackets, so "[::1]:5000" gives "::1".
std::string ParsedURL::Hostname() const {
  std::string host = Host;
  size_t colon = host.rfind(':');
  if (colon != std::string::npos && ValidOptionalPort(host.substr(colon))) host = host.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// The digits after the last colon, or "" when that text is not a port; "host:" also gives "".
std::string ParsedURL::Port() const {
  size_t colon = Host.rfind(':');
  if (colon != std::string::npos && ValidOptionalPort(Host.substr(colon))) return Host.substr(colon + 1);
  return "";
}

// The fragment starts at the first '#', and errors from any part are wrapped together with the
// whole input text.
Result<ParsedURL> ParseURL(const std::string& text) {
  ParsedURL url;
  std::string rest = text;
  std::optional<std::string> fragment;
  if (size_t hash = text.find('#'); hash != std::string::npos) {
    rest = text.substr(0, hash);
    fragment = text.substr(hash + 1);
  }
  if (Error err = ParseWithoutFragment(rest, url)) return Errorf("parse %q: %w", text, err);
  if (fragment) {
    auto f = Unescape(*fragment, Encoding::Fragment);
    if (!f) return Errorf("parse %q: %w", text, f.error());
    url.Fragment = *f;
  }
  return url;
}

URLCheck IsURL(const std::string& text) {
  auto url = ParseURL(text);
  if (!url || url->Scheme.empty() || url->Host.empty()) return {};
  // A port, when one is written, names a real one.
  const std::string port = url->Port();
  // The port text holds only digits, so ParseInt fails only on overflow; "h:0" and "h:70000" are
  // refused by the range check.
  if (!port.empty()) {
    auto n = ParseInt(port);
    if (!n || *n < 1 || *n > 65535) return {};
  }
  return {true, url->Scheme == "http", url->Scheme == "https"};
}

}  // namespace quarn::lib

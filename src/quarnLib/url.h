// URLs read by the generic URL grammar, and the URL check of manifest fields.
#pragma once

#include <string>

#include "common/error.h"

namespace quarn::lib {

// A URL read by the generic URL grammar (scheme ":" ["//" authority] path ["?"
// query] ["#" fragment]). Scheme is lower-cased; Host keeps its port; Path, Query
// and Fragment are percent-decoded where the grammar decodes them.
struct ParsedURL {
  std::string Scheme;
  std::string Opaque;  // the rest of "scheme:rest" when rest does not begin with "/"
  std::string User;    // user info before "@", as written
  bool HasUser = false;
  std::string Host;      // host with port, e.g. "reg.example.com:5000" or "[::1]:5000"
  std::string Path;      // decoded
  std::string RawQuery;  // as written
  bool ForceQuery = false;
  std::string Fragment;  // decoded

  // The host without its port; an IPv6 literal without its brackets.
  std::string Hostname() const;
  // The port after the host, or "".
  std::string Port() const;
};

// Reads `text` as a URL; an error for text the grammar does not accept.
Result<ParsedURL> ParseURL(const std::string& text);

struct URLCheck {
  bool IsURL = false;
  bool IsHTTP = false;
  bool IsHTTPS = false;
};

// Whether `text` is a URL with a scheme and a host, and whether that scheme is
// http or https.
URLCheck IsURL(const std::string& text);

}  // namespace quarn::lib

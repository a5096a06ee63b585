// The user's known-hosts file and the host-key decision of an SSH handshake:
// a known key passes, a revoked one is refused, an unknown or changed one is
// shown with its fingerprint and kept when the user accepts it.
#pragma once

#include <libssh/libssh.h>

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace quarn::lib {

// The user's known-hosts file: the home folder joined with ".ssh/known_hosts".
Result<std::string> GetKnownHostsFile();

// A host name in the known-hosts form: bare for port 22, "[host]:port" otherwise.
std::string KnownHostsNormalize(const std::string& host, int port);

namespace detail {

enum class HostKeyState { Known, Unknown, Changed, Revoked };

struct HostKeyContext {
  bool check = true;  // off when HostKeyCheck is "0"
  std::string knownHostsPath;
  std::vector<std::string> lines;  // the file as read once at the start of the set-up
  std::string connAddr;            // the dialled address and port
  std::string host;
  int port = 22;
};

// The address and port of the connection's peer, or ("", 0).
std::pair<std::string, int> PeerAddress(ssh_session s);

// The host-key decision for the key offered in one handshake.
Error VerifyHostKey(ssh_session s, const HostKeyContext& ctx);

// Creates the known-hosts file (and its folder) when missing and reads it.
Result<std::vector<std::string>> PrepareKnownHosts(const std::string& path);

}  // namespace detail

}  // namespace quarn::lib

// The login chain of an SSH connection: key file, agent, passphrase-protected key,
// password; the first method that logs in wins, a refused host key ends the chain.
#pragma once

#include <chrono>
#include <string>

#include "common/error.h"
#include "quarnLib/knownHosts.h"
#include "quarnLib/sshSession.h"

namespace quarn::lib {

// "address:port", or "address:22" when `port` is empty (with a debug line).
std::string AddDefaultPort22IfNoUserDefinedPort(const std::string& address, const std::string& port);

// The connection timeout of the SSH handshake and login (30 s); tests shorten it.
int SSHConnectTimeoutSeconds();
void SetSSHConnectTimeoutForTest(int seconds);  // 0 restores the default

namespace detail {

// What the login chain works with: the host and port to dial, the user and the
// credentials to try, quiet mode (no prompts) and the host-key check.
struct LoginChainInput {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  bool quiet = false;
  std::string keyPath;
  std::string connAddr;
  const HostKeyContext* hostKey = nullptr;
  // A socket already connected to the host (the caller's, closed by it after the
  // session): the first handshake before `connectedSocketUntil` runs on it and sets it to
  // -1; later attempts (after a prompt, say) connect anew.
  int* connectedSocket = nullptr;
  std::chrono::steady_clock::time_point connectedSocketUntil;
};

// Key file, agent, passphrase-protected key, password: the first that logs in wins.
// A host key refused in any handshake ends the chain with that refusal.
Result<SessionPtr> CombinedAuthMethods(const LoginChainInput& login);

}  // namespace detail

}  // namespace quarn::lib

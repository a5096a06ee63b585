/*
 * Opens an authenticated libssh session by trying login methods in turn: the private key without a
 * passphrase, the ssh-agent, the key with a passphrase the user types, then a password. Each
 * method gets its own fresh connection from dial, which sets the session options and runs the
 * host-key decision. If that decision refuses the host, the chain stops and no later method is
 * tried. Passphrase and password prompts are taken under TakeConnectPrompt's lock, and in quiet
 * mode a needed prompt becomes a failure.
 */
#include "quarnLib/loginChain.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/fileio.h"
#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/connectPrompt.h"

namespace quarn::lib {

namespace {

constexpr int kDefaultConnectTimeoutSeconds = 30;

// The largest private key file read (an RSA key of 16,384 bits is about 13 KiB).
constexpr uint64_t kMaxPrivateKeyBytes = uint64_t{1} << 20;

std::atomic<int> connectTimeoutOverride{0};

}  // namespace

// A stored override above 0 wins; 0, the starting value, or a negative one gives 30 s.
int SSHConnectTimeoutSeconds() {
  int v = connectTimeoutOverride.load();
  return v > 0 ? v : kDefaultConnectTimeoutSeconds;
}
void SetSSHConnectTimeoutForTest(int seconds) {
  connectTimeoutOverride.store(seconds);
}

std::string AddDefaultPort22IfNoUserDefinedPort(const std::string& address, const std::string& port) {
  if (!port.empty()) {
    logging::FileLogger().Debug().Msgf("Using user defined SSH port %s to connect to %s ", port, address);
    return address + ":" + port;
  }
  logging::FileLogger().Debug().Msgf("Using default SSH port 22 to connect to %s ", address);
  return address + ":22";
}

namespace detail {

using logging::FileLogger;
using logging::MainLogger;

namespace {

// One attempt: a new TCP connection and SSH handshake with the host-key decision.
// `hostKeyRefused` is set when the handshake failed on the host key (changed,
// revoked, declined): no other login method may then be tried on that host.
Result<SessionPtr> dial(const LoginChainInput& login, const std::string& agentSocket = "",
                        bool* hostKeyRefused = nullptr) {
  SessionPtr s(ssh_new());
  if (!s) return NewError("cannot create an ssh session");
  bool processConfig = false;
  int nodelay = 1;
  long timeout = SSHConnectTimeoutSeconds();
  // Config processing is off, so the user's ssh config files cannot change the host, port, user or
  // other options set here.
  ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
  ssh_options_set(s.get(), SSH_OPTIONS_HOST, login.host.c_str());
  ssh_options_set(s.get(), SSH_OPTIONS_PORT_STR, login.port.c_str());
  ssh_options_set(s.get(), SSH_OPTIONS_USER, login.user.c_str());
  ssh_options_set(s.get(), SSH_OPTIONS_NODELAY, &nodelay);
  ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &timeout);
  // With no host-key context or with checking off, libssh is pointed at /dev/null rather than the
  // real known-hosts file.
  const std::string& kh =
      login.hostKey && login.hostKey->check ? login.hostKey->knownHostsPath : std::string("/dev/null");
  ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, kh.c_str());
  if (!agentSocket.empty()) ssh_options_set(s.get(), SSH_OPTIONS_IDENTITY_AGENT, agentSocket.c_str());
  // A socket connected in advance is handed over once, and only before its deadline; setting it to
  // -1 makes every later dial open its own connection.
  if (login.connectedSocket && *login.connectedSocket >= 0 &&
      std::chrono::steady_clock::now() < login.connectedSocketUntil) {
    ssh_options_set(s.get(), SSH_OPTIONS_FD, login.connectedSocket);  // libssh never closes it
    *login.connectedSocket = -1;
  }
  if (ssh_connect(s.get()) != SSH_OK) {
    return Errorf("dial tcp %s: %v", login.connAddr, SessionError(s.get()));
  }
  // The host-key decision runs after the handshake and before any authentication, so no credential
  // is sent to a host whose key is refused.
  if (login.hostKey) {
    if (Error e = VerifyHostKey(s.get(), *login.hostKey)) {
      if (hostKeyRefused) *hostKeyRefused = true;
      return Errorf("ssh: handshake failed: %w", e);
    }
  }
  return s;
}

Error authError(ssh_session s, int rc) {
  if (rc == SSH_AUTH_PARTIAL) return NewError("ssh: unable to authenticate: further authentication required");
  return Errorf("ssh: unable to authenticate: %v", SessionError(s));
}

// Serves as the import's auth callback when no passphrase is given. It only records that the key
// asked for one, and returning -1 makes the import fail.
int passphraseProbe(const char*, char*, size_t, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  return -1;
}

// Reads the private key; `needsPassphrase` tells an encrypted key read without one.
// The key file is read as the other files the commands read are: a regular file of
// bounded size, opened without blocking, so a pipe or a device named as the key
// cannot hold the connection.
Result<KeyPtr> loadPrivateKey(const std::string& path, const char* passphrase, bool* needsPassphrase) {
  Result<std::string> text = ReadRegularFile(path, kMaxPrivateKeyBytes);
  if (!text.ok()) return text.error();
  bool asked = false;
  ssh_key key = nullptr;
  int rc = passphrase ? ssh_pki_import_privkey_base64(text->c_str(), passphrase, nullptr, nullptr, &key)
                      : ssh_pki_import_privkey_base64(text->c_str(), nullptr, passphraseProbe, &asked, &key);
  // The key text is wiped as soon as the import is done, whether it succeeded or failed.
  explicit_bzero(text->data(), text->size());
  if (rc != SSH_OK || key == nullptr) {
    if (key) ssh_key_free(key);
    // Three failures are told apart: the key asked for a passphrase, a given passphrase did not
    // decode it, or the text is no usable key. Only the first sets needsPassphrase.
    if (asked) {
      if (needsPassphrase) *needsPassphrase = true;
      return NewError("ssh: this private key is passphrase protected");
    }
    if (passphrase) return NewError("ssh: cannot decode encrypted private key (wrong passphrase?)");
    return NewError("ssh: no key found or the key cannot be parsed");
  }
  return KeyPtr(key);
}

// Only checks that the agent socket accepts a connection; the descriptor is closed at once, and
// the session reaches the agent later through SSH_OPTIONS_IDENTITY_AGENT. A path too long for
// sun_path with its terminating NUL is refused.
Error connectAgentSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errorf("dial unix %s: %s", path, ErrnoText(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    close(fd);
    return Errorf("dial unix %s: path too long", path);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = errno;
  close(fd);
  if (rc != 0) return Errorf("dial unix %s: connect: %s", path, ErrnoText(err));
  return Error();
}

Result<std::string> PasswordMethod(const std::string& user, const std::string& password, bool quiet) {
  (void)user;
  // A configured password is used without prompting; the prompt lock is held only while the secret
  // is typed.
  if (!password.empty()) return password;
  if (quiet) return NewError("interactive ssh password prompts are disabled in quiet mode");
  Result<std::string> typed = [&] {
    std::unique_lock<std::mutex> prompt = TakeConnectPrompt();
    return PromptSecret("Enter SSH password: ");
  }();
  if (!typed.ok()) {
    MainLogger().Error().Msg("Error reading SSH password");
    return NewError("error reading SSH password");
  }
  return *typed;
}

// One login method on a fresh connection: the session when `auth` logs in, else why not.
template <typename Auth>
Result<SessionPtr> dialAndLogin(const LoginChainInput& login, const std::string& agentSocket,
                                bool* hostKeyRefused, Auth auth) {
  Result<SessionPtr> s = dial(login, agentSocket, hostKeyRefused);
  if (!s.ok()) return s.error();
  int rc = auth(s->get());
  if (rc == SSH_AUTH_SUCCESS) return std::move(s).value();
  return authError(s->get(), rc);
}

}  // namespace

Result<SessionPtr> CombinedAuthMethods(const LoginChainInput& login) {
  bool needsPassphrase = false;
  bool hostKeyRefused = false;

  FileLogger().Info().Msg("SSH: Trying private key authentication");
  // Only this first load sets needsPassphrase, which later decides whether the passphrase step
  // runs at all.
  Result<KeyPtr> key = loadPrivateKey(login.keyPath, nullptr, &needsPassphrase);
  if (!key.ok()) {
    FileLogger().Warn().Msgf("Error loading private key: %v", key.error());
  } else {
    Result<SessionPtr> s = dialAndLogin(login, "", &hostKeyRefused, [&](ssh_session ss) {
      return ssh_userauth_publickey(ss, nullptr, key->get());
    });
    if (s.ok()) return std::move(s).value();
    // A refused host key ends the chain here, as it also does after the agent and passphrase
    // attempts.
    if (hostKeyRefused) return s.error();
    FileLogger().Warn().Msgf("Private key authentication failed: %v", s.error());
  }

  FileLogger().Info().Msg("SSH: Trying ssh-agent authentication");
  const char* sock = std::getenv("SSH_AUTH_SOCK");
  if (sock == nullptr || *sock == '\0') {
    FileLogger().Warn().Msg("SSH_AUTH_SOCK not set, skipping ssh-agent authentication");
  } else if (Error e = connectAgentSocket(sock)) {
    FileLogger().Warn().Msgf("Error connecting to ssh-agent: %v", e);
  } else {
    Result<SessionPtr> s = dialAndLogin(login, sock, &hostKeyRefused,
                                        [](ssh_session ss) { return ssh_userauth_agent(ss, nullptr); });
    if (s.ok()) return std::move(s).value();
    if (hostKeyRefused) return s.error();
    FileLogger().Warn().Msgf("SSH agent authentication failed: %v", s.error());
  }

  // Runs only for an encrypted key and never in quiet mode; the typed passphrase is used for one
  // fresh load of the key.
  if (needsPassphrase) {
    if (login.quiet) {
      FileLogger().Warn().Msg(
          "SSH: Private key is passphrase-protected but interactive prompts are disabled in quiet mode");
    } else {
      FileLogger().Info().Msg("SSH: Trying private key with passphrase");
      Result<std::string> phrase = [&] {
        std::unique_lock<std::mutex> prompt = TakeConnectPrompt();
        return PromptSecret(Sprintf("Enter passphrase for SSH private key (%s): ", login.keyPath));
      }();
      if (!phrase.ok()) {
        FileLogger().Warn().Msgf("Error reading passphrase: %v", phrase.error());
      } else {
        Result<KeyPtr> pkey = loadPrivateKey(login.keyPath, phrase->c_str(), nullptr);
        if (!pkey.ok()) {
          FileLogger().Warn().Msgf("Error loading passphrase-protected key: %v", pkey.error());
        } else {
          Result<SessionPtr> s = dialAndLogin(login, "", &hostKeyRefused, [&](ssh_session ss) {
            return ssh_userauth_publickey(ss, nullptr, pkey->get());
          });
          if (s.ok()) return std::move(s).value();
          if (hostKeyRefused) return s.error();
          FileLogger().Warn().Msgf("Passphrase-protected key authentication failed: %v", s.error());
        }
      }
    }
  }

  FileLogger().Info().Msg("SSH: Trying password authentication");
  // In quiet mode with no stored password, this step fails before any connection is made.
  if (login.password.empty() && login.quiet) {
    return Errorf("password authentication failure: %w", PasswordMethod(login.user, "", true).error());
  }
  // The handshake (and its host-key decision) comes before the password prompt: a
  // password is never asked for a host whose key was refused.
  Result<SessionPtr> s = dial(login, "");
  if (!s.ok()) return Errorf("authentication failure: %w", s.error());
  Result<std::string> password = PasswordMethod(login.user, login.password, login.quiet);
  if (!password.ok()) return Errorf("password authentication failure: %w", password.error());
  int rc = ssh_userauth_password(s->get(), nullptr, password->c_str());
  if (rc != SSH_AUTH_SUCCESS) return Errorf("authentication failure: %w", authError(s->get(), rc));
  return std::move(s).value();
}

}  // namespace detail

}  // namespace quarn::lib

#include "quarnLib/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libssh/libssh.h>
#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/interactive_shell.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/utils.h"

extern char** environ;

namespace quarn::lib {

const Error ErrClientClosed("client is closed");

namespace {

using logging::FileLogger;
using logging::MainLogger;

constexpr int kDefaultConnectTimeoutSeconds = 30;
constexpr int kProbeTimeoutMs = 5000;
constexpr size_t kMaxLineLength = 64 * 1024;
constexpr size_t kCopyChunk = 256 * 1024;
constexpr size_t kReadChunk = 64 * 1024;

std::atomic<int> connectTimeoutOverride{0};

std::mutex& factoryMu() {
  static std::mutex m;
  return m;
}
ClientFactory& factoryOverride() {
  static ClientFactory f;
  return f;
}

// Console output of the streaming operations comes from more than one thread.
std::mutex& outMu() {
  static std::mutex m;
  return m;
}
void printOut(const std::string& text) {
  std::lock_guard<std::mutex> g(outMu());
  console::Out() << text;
  console::Out().flush();
}

// What starts a line printed over a spinner: a return and an erase on a
// terminal, nothing on piped or redirected output (where no spinner is drawn).
std::string overSpinner(const char* onTerminal) {
  return console::OutAnimates() ? onTerminal : "";
}

bool contains(const std::string& s, const std::string& sub) {
  return s.find(sub) != std::string::npos;
}

// Joins two parts of a remote path with one "/".
std::string joinRemote(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  std::string r = a;
  while (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.pop_back();
  return r + "/" + b;
}

std::string exitStatusText(int status) {
  return Sprintf("Process exited with status %d", status);
}

// Shell-style environment expansion anywhere in a text: $NAME, ${NAME} and the
// special one-character names; an unset variable gives an empty text.
bool isShellSpecial(char c) {
  return std::strchr("*#$@!?-", c) != nullptr || (c >= '0' && c <= '9');
}
bool isAlphaNum(char c) {
  return c == '_' || std::isalnum(static_cast<unsigned char>(c));
}

std::string expandEnvAnywhere(const std::string& s) {
  std::string out;
  size_t i = 0;
  auto lookup = [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return std::string(v ? v : "");
  };
  for (size_t j = 0; j < s.size(); ++j) {
    if (s[j] != '$' || j + 1 >= s.size()) continue;
    out.append(s, i, j - i);
    std::string rest = s.substr(j + 1);
    std::string name;
    size_t w = 0;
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
    if (name.empty() && w > 0) {
      // invalid syntax: eaten
    } else if (name.empty()) {
      out += '$';
    } else {
      out += lookup(name);
    }
    j += w;
    i = j + 1;
  }
  if (i < s.size()) out.append(s, i, std::string::npos);
  return out;
}

struct SessionDeleter {
  void operator()(ssh_session s) const {
    if (s == nullptr) return;
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionDeleter>;

struct KeyDeleter {
  void operator()(ssh_key k) const {
    if (k) ssh_key_free(k);
  }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyDeleter>;

Error sessionError(ssh_session s) {
  const char* e = s ? ssh_get_error(s) : nullptr;
  return NewError(e && *e ? e : "unknown ssh error");
}

}  // namespace

// ---- Factory seam, prompts lock, small helpers ------------------------------------

void SetClientFactoryForTest(ClientFactory factory) {
  std::lock_guard<std::mutex> g(factoryMu());
  factoryOverride() = std::move(factory);
}

std::mutex& connectPromptLock() {
  static std::mutex m;
  return m;
}

int SSHConnectTimeoutSeconds() {
  int v = connectTimeoutOverride.load();
  return v > 0 ? v : kDefaultConnectTimeoutSeconds;
}
void SetSSHConnectTimeoutForTest(int seconds) {
  connectTimeoutOverride.store(seconds);
}

std::string addDefaultPort22IfNoUserDefinedPort(const std::string& address, const std::string& port) {
  if (!port.empty()) {
    FileLogger().Debug().Msgf("Using user defined SSH port %s to connect to %s ", port, address);
    return address + ":" + port;
  }
  FileLogger().Debug().Msgf("Using default SSH port 22 to connect to %s ", address);
  return address + ":22";
}

std::string PoorMansExpandEnv(const std::string& text) {
  if (text.size() >= 4 && text.compare(0, 2, "${") == 0 && text.back() == '}') {
    const char* v = std::getenv(text.substr(2, text.size() - 3).c_str());
    return v ? v : "";
  }
  return text;
}

Result<std::string> userHomeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home);
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return NewError("unable to determine the home folder of the current user");
}

Result<std::string> ExpandKeyPath(const std::string& path) {
  std::string p = expandEnvAnywhere(path);
  if (p.empty() || p[0] != '~') return p;
  if (p.size() > 1 && p[1] != '/' && p[1] != '\\') {
    return NewError("cannot expand user-specific home dir");
  }
  Result<std::string> home = userHomeDir();
  if (!home.ok()) return home.error();
  return *home + p.substr(1);
}

Result<std::string> getKnownHostsFile() {
  Result<std::string> home = userHomeDir();
  if (!home.ok()) return home.error();
  return (std::filesystem::path(*home) / ".ssh" / "known_hosts").string();
}

std::string knownHostsNormalize(const std::string& host, int port) {
  if (port == 22) return host;
  return "[" + host + "]:" + std::to_string(port);
}

// ---- Sudo pipe and output filters --------------------------------------------------

SudoRewrite RewriteSudoCommand(const std::string& cmd) {
  SudoRewrite r;
  r.command.reserve(cmd.size() + 16);
  bool inSingle = false, inDouble = false, escaped = false;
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

bool isSudoNoiseLine(const std::string& line) {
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

std::string stripSudoNoiseLines(const std::string& text) {
  std::string out;
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!isSudoNoiseLine(line)) {
      if (!first) out += '\n';
      out += line;
      first = false;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

bool sudoNoiseFilterWriter::Write(const std::string& data) {
  buf_ += data;
  size_t nl;
  while ((nl = buf_.find('\n')) != std::string::npos) {
    std::string line = buf_.substr(0, nl + 1);
    buf_.erase(0, nl + 1);
    if (!isSudoNoiseLine(line) && !w_(line)) return false;
  }
  return true;
}

void sudoNoiseFilterWriter::flush() {
  if (!buf_.empty() && !isSudoNoiseLine(buf_)) w_(buf_);
  buf_.clear();
}

sudoNoiseFilterWriter newSudoNoiseFilterWriter(sudoNoiseFilterWriter::Sink sink) {
  return sudoNoiseFilterWriter(std::move(sink));
}

std::string FilterPodmanMessage(const std::string& text) {
  static const RE2 notice(
      "(?m)^.*Emulate Docker CLI using podman. Create /etc/containers/nodocker to quiet msg.*\n?");
  std::string out = text;
  RE2::GlobalReplace(&out, notice, "");
  return out;
}

namespace {

// The four steps that run a copied script: carriage returns removed (the
// redirections are the user's own in every case), moved back, made executable, run.
std::string scriptSteps(const std::string& p, const std::string& ptmp) {
  return "tr -d '\\r' < " + p + " > " + ptmp + " && mv " + ptmp + " " + p + " && chmod 0744 " + p;
}

// The steps under one sudo: a password-fed sudo reads its password once, before any
// redirection of the script's own input, and nothing of it is left for the script.
std::string scriptStepsUnderSudo(const std::string& p, const std::string& ptmp) {
  return "sudo sh -c " + ShellQuote(scriptSteps(p, ptmp) + " && " + p);
}

std::string scriptKind(const std::string& name) {
  if (name == constants::PerfTuneScriptName) return "performance tuning";
  if (name == constants::L3VpnScriptName) return "enabling L3 VPN";
  return "custom";
}

}  // namespace

std::string GeneratePerfScriptCmd(const std::string& sharedFolder, const std::string& scriptName,
                                  const ContainerHost& host) {
  std::string kind = scriptKind(scriptName);
  MainLogger().Debug().Msgf("Generating commands for %s script: %s", kind, scriptName);
  std::string path = ToRemotePath(joinRemote(joinRemote(sharedFolder, "tmp"), scriptName));
  std::string p = ShellQuote(path);
  std::string ptmp = ShellQuote(path + ".tmp");
  std::string line;
  if (host.Permissions.FileOperations.NoSudo) {
    line = scriptSteps(p, ptmp) + " && sudo " + p;
  } else {
    line = scriptStepsUnderSudo(p, ptmp);
  }
  MainLogger().Debug().Msgf("Generated %s script command (Windows): %s", kind, line);
  return line;
}

std::string GenerateExecScriptCmd(const std::string& scriptPath) {
  std::string path = ToRemotePath(scriptPath);
  return scriptStepsUnderSudo(ShellQuote(path), ShellQuote(path + ".tmp"));
}

// ---- Reachability probe ---------------------------------------------------------------

namespace {

Error probeTcp(const std::string& host, const std::string& port, const std::string& connAddr) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return Errorf("dial tcp %s: lookup %s: %s", connAddr, host, gai_strerror(rc));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeTimeoutMs);
  std::string lastErr = "i/o timeout";
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = "socket: " + ErrnoText(errno);
      continue;
    }
    bool ok = false;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
          lastErr = "i/o timeout";
          break;
        }
        pollfd pfd{fd, POLLOUT, 0};
        int pr = poll(&pfd, 1, static_cast<int>(left));
        if (pr < 0 && errno == EINTR) continue;
        if (pr == 0) {
          lastErr = "i/o timeout";
          break;
        }
        int soErr = 0;
        socklen_t len = sizeof soErr;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
        if (soErr == 0) {
          ok = true;
        } else {
          lastErr = "connect: " + ErrnoText(soErr);
        }
        break;
      }
    } else {
      lastErr = "connect: " + ErrnoText(errno);
    }
    close(fd);
    if (ok) {
      freeaddrinfo(res);
      return Error();
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  freeaddrinfo(res);
  return Errorf("dial tcp %s: %s", connAddr, lastErr);
}

// ---- Known hosts -----------------------------------------------------------------------

enum class HostKeyState { Known, Unknown, Changed, Revoked };

struct HostKeyContext {
  bool check = true;  // off when HostKeyCheck is "0"
  std::string knownHostsPath;
  std::vector<std::string> lines;  // the file as read once at the start of the set-up
  std::string connAddr;            // the dialled address and port
  std::string host;
  int port = 22;
};

std::pair<std::string, int> peerAddress(ssh_session s) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int fd = ssh_get_fd(s);
  if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {"", 0};
  char buf[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return {buf, ntohs(a->sin_port)};
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return {buf, ntohs(a->sin6_port)};
  }
  return {"", 0};
}

HostKeyState lookupHostKey(const std::vector<std::string>& lines, const std::vector<std::string>& names,
                           ssh_key key) {
  bool listed = false, known = false;
  for (std::string line : lines) {
    std::replace(line.begin(), line.end(), '\t', ' ');
    size_t b = line.find_first_not_of(' ');
    if (b == std::string::npos || line[b] == '#') continue;
    line.erase(0, b);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    bool revoked = false;
    if (line[0] == '@') {
      size_t sp = line.find(' ');
      if (sp == std::string::npos) continue;
      std::string marker = line.substr(0, sp);
      if (marker != "@revoked") continue;  // certificate authorities are not used here
      revoked = true;
      line.erase(0, line.find_first_not_of(' ', sp));
    }
    for (const std::string& name : names) {
      ssh_knownhosts_entry* entry = nullptr;
      int rc = ssh_known_hosts_parse_line(name.c_str(), line.c_str(), &entry);
      if (rc != SSH_OK || entry == nullptr) {
        if (entry) ssh_knownhosts_entry_free(entry);
        continue;
      }
      bool same = entry->publickey && ssh_key_cmp(entry->publickey, key, SSH_KEY_CMP_PUBLIC) == 0;
      ssh_knownhosts_entry_free(entry);
      if (revoked) {
        if (same) return HostKeyState::Revoked;
      } else {
        listed = true;
        known = known || same;
      }
      break;
    }
  }
  if (known) return HostKeyState::Known;
  return listed ? HostKeyState::Changed : HostKeyState::Unknown;
}

std::string keyFingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t hlen = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) != 0) return "";
  char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
  ssh_clean_pubkey_hash(&hash);
  std::string out = fp ? fp : "";
  if (fp) ssh_string_free_char(fp);
  return out;
}

Result<std::string> knownHostsLine(const std::vector<std::string>& names, ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || b64 == nullptr) {
    return NewError("cannot encode the host key");
  }
  std::string keyText = b64;
  ssh_string_free_char(b64);
  const char* type = ssh_key_type_to_char(ssh_key_type(key));
  std::string line;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k) line += ',';
    line += names[k];
  }
  return line + " " + (type ? type : "") + " " + keyText + "\n";
}

// Appends a host line; the file is created owner-only when missing.
bool appendKnownHost(const std::string& path, const std::string& line) {
  std::string text = line;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) {
    int rfd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (rfd >= 0) {
      char last = '\n';
      if (pread(rfd, &last, 1, st.st_size - 1) == 1 && last != '\n') text = "\n" + text;
      close(rfd);
    }
  }
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (close(fd) != 0) ok = false;
  return ok;
}

// The host-key decision for the key offered in one handshake.
Error verifyHostKey(ssh_session s, const HostKeyContext& ctx) {
  if (!ctx.check) return Error();
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK || raw == nullptr) {
    return Errorf("cannot read the host key: %v", sessionError(s));
  }
  KeyPtr key(raw);
  std::vector<std::string> names{knownHostsNormalize(ctx.host, ctx.port)};
  auto [peerIp, peerPort] = peerAddress(s);
  if (!peerIp.empty()) {
    std::string peerName = knownHostsNormalize(peerIp, peerPort);
    if (peerName != names[0]) names.push_back(peerName);
  }
  HostKeyState state = lookupHostKey(ctx.lines, names, key.get());
  if (state == HostKeyState::Known) return Error();
  if (state == HostKeyState::Revoked) return NewError("knownhosts: key is revoked");

  std::lock_guard<std::mutex> prompt(connectPromptLock());
  if (state == HostKeyState::Changed) {
    printOut(Sprintf("\nREMOTE HOST IDENTIFICATION HAS CHANGED for host %s! Please verify the fingerprint.\n",
                     ctx.connAddr));
  } else {
    printOut(Sprintf("\nThe authenticity of host '%s' can't be established.\n", ctx.connAddr));
  }
  printOut(Sprintf("Fingerprint of the host's key:%s\n", keyFingerprint(key.get())));
  if (acceptAllPrompts()) return NewError("host key verification failed. auto accept cancelled for security");
  FileLogger().Info().Msg("User prompt: untrusted host connection");
  Result<bool> answer = HandleUserPrompt("Do you want to continue connecting? (yes/no): ");
  if (!answer.ok()) {
    FileLogger().Info().Msg("User response could not be read for host key verification");
    return NewError(
        "host key verification failed. Reason: User response could not be read for host key verification");
  }
  if (!*answer) {
    FileLogger().Info().Msg("User has declined untrusted host connection");
    return NewError("host key verification failed. Reason:User declined");
  }
  struct stat st {};
  if (stat(ctx.knownHostsPath.c_str(), &st) != 0 && errno != ENOENT) {
    return Errorf("error while checking for known hosts file:%w", NewError(ErrnoText(errno)));
  }
  Result<std::string> line = knownHostsLine(names, key.get());
  if (line.ok() && appendKnownHost(ctx.knownHostsPath, *line)) {
    printOut(Sprintf("Added host %s to known_hosts\n", ctx.connAddr));
  } else {
    printOut(Sprintf("Failed to add host %s to known_hosts\n", ctx.connAddr));
  }
  return Error();
}

// Creates the known-hosts file (and its folder) when missing and reads it.
Result<std::vector<std::string>> prepareKnownHosts(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    fs::path dir = fs::path(path).parent_path();
    if (!fs::exists(dir, ec)) {
      // Each folder created on the way is owner-only.
      fs::path cur;
      for (const auto& part : dir) {
        cur /= part;
        if (fs::exists(cur, ec)) continue;
        if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
          return Errorf("error while creating .ssh directory: %w",
                        NewError(Sprintf("mkdir %s: %s", cur.string(), ErrnoText(errno))));
        }
      }
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) {
      return Errorf("error while creating known hosts file:%w",
                    NewError(Sprintf("open %s: %s", path, ErrnoText(errno))));
    }
    if (fd >= 0) {
      close(fd);
      MainLogger().Info().Msgf("\nCreated known hosts file: %s ", path);
    }
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Errorf("error while creating hostfilecallback:%w",
                  NewError(Sprintf("open %s: %s", path, ErrnoText(errno))));
  }
  std::string data;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  int readErr = n < 0 ? errno : 0;
  close(fd);
  if (readErr) {
    return Errorf("error while creating hostfilecallback:%w",
                  NewError(Sprintf("read %s: %s", path, ErrnoText(readErr))));
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    if (nl == std::string::npos) nl = data.size();
    lines.push_back(data.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// ---- Login chain -----------------------------------------------------------------------

struct LoginSpec {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  bool quiet = false;
  std::string keyPath;
  std::string connAddr;
  const HostKeyContext* hostKey = nullptr;
};

// One attempt: a new TCP connection and SSH handshake with the host-key decision.
// `hostKeyRefused` is set when the handshake failed on the host key (changed,
// revoked, declined): no other login method may then be tried on that host.
Result<SessionPtr> dial(const LoginSpec& spec, const std::string& agentSocket = "",
                        bool* hostKeyRefused = nullptr) {
  SessionPtr s(ssh_new());
  if (!s) return NewError("cannot create an ssh session");
  bool processConfig = false;
  int nodelay = 1;
  long timeout = SSHConnectTimeoutSeconds();
  ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
  ssh_options_set(s.get(), SSH_OPTIONS_HOST, spec.host.c_str());
  ssh_options_set(s.get(), SSH_OPTIONS_PORT_STR, spec.port.c_str());
  ssh_options_set(s.get(), SSH_OPTIONS_USER, spec.user.c_str());
  ssh_options_set(s.get(), SSH_OPTIONS_NODELAY, &nodelay);
  ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &timeout);
  const std::string& kh =
      spec.hostKey && spec.hostKey->check ? spec.hostKey->knownHostsPath : std::string("/dev/null");
  ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, kh.c_str());
  if (!agentSocket.empty()) ssh_options_set(s.get(), SSH_OPTIONS_IDENTITY_AGENT, agentSocket.c_str());
  if (ssh_connect(s.get()) != SSH_OK) {
    return Errorf("dial tcp %s: %v", spec.connAddr, sessionError(s.get()));
  }
  if (spec.hostKey) {
    if (Error e = verifyHostKey(s.get(), *spec.hostKey)) {
      if (hostKeyRefused) *hostKeyRefused = true;
      return Errorf("ssh: handshake failed: %w", e);
    }
  }
  return s;
}

Error authError(ssh_session s, int rc) {
  if (rc == SSH_AUTH_PARTIAL) return NewError("ssh: unable to authenticate: further authentication required");
  return Errorf("ssh: unable to authenticate: %v", sessionError(s));
}

int passphraseProbe(const char*, char*, size_t, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  return -1;
}

// Reads the private key; `needsPassphrase` tells an encrypted key read without one.
Result<KeyPtr> loadPrivateKey(const std::string& path, const char* passphrase, bool* needsPassphrase) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Errorf("open %s: %s", path, ErrnoText(errno));
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errorf("open %s: %s", path, ErrnoText(errno));
  close(fd);
  bool asked = false;
  ssh_key key = nullptr;
  int rc = passphrase ? ssh_pki_import_privkey_file(path.c_str(), passphrase, nullptr, nullptr, &key)
                      : ssh_pki_import_privkey_file(path.c_str(), nullptr, passphraseProbe, &asked, &key);
  if (rc != SSH_OK || key == nullptr) {
    if (key) ssh_key_free(key);
    if (asked) {
      if (needsPassphrase) *needsPassphrase = true;
      return NewError("ssh: this private key is passphrase protected");
    }
    if (passphrase) return NewError("ssh: cannot decode encrypted private key (wrong passphrase?)");
    return NewError("ssh: no key found or the key cannot be parsed");
  }
  return KeyPtr(key);
}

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

// Reads a secret after a prompt on the console (the prompt lock is the caller's).
Result<std::string> promptSecret(const std::string& prompt) {
  printOut(prompt);
  Result<std::string> r = console::ReadPassword();
  if (!console::StdinIsTerminal()) printOut("\n");
  return r;
}

Result<std::string> PasswordMethod(const std::string& user, const std::string& password, bool quiet) {
  (void)user;
  if (!password.empty()) return password;
  if (quiet) return NewError("interactive ssh password prompts are disabled in quiet mode");
  Result<std::string> typed = [&] {
    std::lock_guard<std::mutex> prompt(connectPromptLock());
    return promptSecret("Enter SSH password: ");
  }();
  if (!typed.ok()) {
    MainLogger().Error().Msg("Error reading SSH password");
    return NewError("error reading SSH password");
  }
  return *typed;
}

// One login method on a fresh connection: the session when `auth` logs in, else why not.
template <typename Auth>
Result<SessionPtr> dialAndLogin(const LoginSpec& spec, const std::string& agentSocket, bool* hostKeyRefused,
                                Auth auth) {
  Result<SessionPtr> s = dial(spec, agentSocket, hostKeyRefused);
  if (!s.ok()) return s.error();
  int rc = auth(s->get());
  if (rc == SSH_AUTH_SUCCESS) return std::move(s).value();
  return authError(s->get(), rc);
}

// Key file, agent, passphrase-protected key, password: the first that logs in wins.
// A host key refused in any handshake ends the chain with that refusal.
Result<SessionPtr> CombinedAuthMethods(const LoginSpec& spec) {
  bool needsPassphrase = false;
  bool hostKeyRefused = false;

  FileLogger().Info().Msg("SSH: Trying private key authentication");
  Result<KeyPtr> key = loadPrivateKey(spec.keyPath, nullptr, &needsPassphrase);
  if (!key.ok()) {
    FileLogger().Warn().Msgf("Error loading private key: %v", key.error());
  } else {
    Result<SessionPtr> s = dialAndLogin(spec, "", &hostKeyRefused, [&](ssh_session ss) {
      return ssh_userauth_publickey(ss, nullptr, key->get());
    });
    if (s.ok()) return std::move(s).value();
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
    Result<SessionPtr> s = dialAndLogin(spec, sock, &hostKeyRefused,
                                        [](ssh_session ss) { return ssh_userauth_agent(ss, nullptr); });
    if (s.ok()) return std::move(s).value();
    if (hostKeyRefused) return s.error();
    FileLogger().Warn().Msgf("SSH agent authentication failed: %v", s.error());
  }

  if (needsPassphrase) {
    if (spec.quiet) {
      FileLogger().Warn().Msg(
          "SSH: Private key is passphrase-protected but interactive prompts are disabled in quiet mode");
    } else {
      FileLogger().Info().Msg("SSH: Trying private key with passphrase");
      Result<std::string> phrase = [&] {
        std::lock_guard<std::mutex> prompt(connectPromptLock());
        return promptSecret(Sprintf("Enter passphrase for SSH private key (%s): ", spec.keyPath));
      }();
      if (!phrase.ok()) {
        FileLogger().Warn().Msgf("Error reading passphrase: %v", phrase.error());
      } else {
        Result<KeyPtr> pkey = loadPrivateKey(spec.keyPath, phrase->c_str(), nullptr);
        if (!pkey.ok()) {
          FileLogger().Warn().Msgf("Error loading passphrase-protected key: %v", pkey.error());
        } else {
          Result<SessionPtr> s = dialAndLogin(spec, "", &hostKeyRefused, [&](ssh_session ss) {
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
  if (spec.password.empty() && spec.quiet) {
    return Errorf("password authentication failure: %w", PasswordMethod(spec.user, "", true).error());
  }
  // The handshake (and its host-key decision) comes before the password prompt: a
  // password is never asked for a host whose key was refused.
  Result<SessionPtr> s = dial(spec, "");
  if (!s.ok()) return Errorf("authentication failure: %w", s.error());
  Result<std::string> password = PasswordMethod(spec.user, spec.password, spec.quiet);
  if (!password.ok()) return Errorf("password authentication failure: %w", password.error());
  int rc = ssh_userauth_password(s->get(), nullptr, password->c_str());
  if (rc != SSH_AUTH_SUCCESS) return Errorf("authentication failure: %w", authError(s->get(), rc));
  return std::move(s).value();
}

// ---- Remote command runs -----------------------------------------------------------------

using Sink = std::function<void(const char*, size_t)>;

// Raised by Close on another thread: the operation's pump wakes up, stops its
// remote commands and returns.
struct Interrupt {
  std::atomic<bool> flag{false};
  int fd = -1;
  Interrupt() { fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  ~Interrupt() {
    if (fd >= 0) close(fd);
  }
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;
  void Fire() {
    flag = true;
    uint64_t one = 1;
    ssize_t ignored = write(fd, &one, sizeof one);
    (void)ignored;
  }
};

// One exec channel on the connection. Its streams are read by the pump of the
// operation's own thread: a libssh session is never used from two threads at once.
class RemoteRun {
 public:
  RemoteRun(ssh_session s, const Interrupt* intr) : s_(s), intr_(intr) {}
  ~RemoteRun() {
    if (ch_) ssh_channel_free(ch_);
  }
  RemoteRun(const RemoteRun&) = delete;
  RemoteRun& operator=(const RemoteRun&) = delete;

  Error Open() {
    ch_ = ssh_channel_new(s_);
    if (ch_ == nullptr) return sessionError(s_);
    if (ssh_channel_open_session(ch_) != SSH_OK) {
      Error e = sessionError(s_);
      ssh_channel_free(ch_);
      ch_ = nullptr;
      return e;
    }
    return Error();
  }
  Error RequestPty(const std::string& term, int cols, int rows) {
    if (ssh_channel_request_pty_size(ch_, term.c_str(), cols, rows) != SSH_OK) return sessionError(s_);
    return Error();
  }
  Error Exec(const std::string& cmd) {
    if (ssh_channel_request_exec(ch_, cmd.c_str()) != SSH_OK) return sessionError(s_);
    return Error();
  }
  // Feeds `input` and closes the remote standard input.
  Error FeedAndClose(const std::string& input) {
    if (!input.empty()) {
      int w = ssh_channel_write(ch_, input.data(), static_cast<uint32_t>(input.size()));
      if (w == SSH_ERROR) return sessionError(s_);
    }
    if (ssh_channel_send_eof(ch_) != SSH_OK) return sessionError(s_);
    return Error();
  }
  Error Write(const char* data, size_t n) {
    if (ssh_channel_write(ch_, data, static_cast<uint32_t>(n)) == SSH_ERROR) return sessionError(s_);
    return Error();
  }

  // Reads what both streams hold without waiting; true when anything was read.
  bool Drain() {
    bool any = false;
    for (int st = 0; st < 2; ++st) {
      for (int rounds = 0; rounds < 16 && !done_[st]; ++rounds) {
        int n = ssh_channel_read_nonblocking(ch_, buf_, sizeof buf_, st);
        if (n > 0) {
          any = true;
          const Sink& sink = st == 0 ? onOut : onErr;
          if (sink) sink(buf_, static_cast<size_t>(n));
          continue;
        }
        if (n == SSH_EOF || (n == 0 && (ssh_channel_is_eof(ch_) || ssh_channel_is_closed(ch_)))) {
          if (n == SSH_EOF || ssh_channel_poll(ch_, st) <= 0) done_[st] = true;
        } else if (n < 0) {
          ioError = sessionError(s_);
          done_[0] = done_[1] = true;
        }
        break;
      }
    }
    return any;
  }
  bool OutputDone() const { return done_[0] && done_[1]; }
  bool Interrupted() const { return intr_ && intr_->flag; }
  const Interrupt* interrupt() const { return intr_; }

  // Stops a command that is still running: its process is sent SIGTERM and the
  // channel is closed when the run is freed.
  void Abort() {
    if (ch_ && !OutputDone()) ssh_channel_request_send_signal(ch_, "TERM");
    if (!ioError) ioError = ErrClientClosed;
    done_[0] = done_[1] = true;
  }

  // The exit status once the output has ended; an error without one.
  Result<int> ExitStatus() {
    if (ioError) return ioError;
    int rc = ssh_channel_get_exit_status(ch_);
    if (rc < 0) {
      if (ssh_is_connected(s_) == 0) return Errorf("connection lost: %v", sessionError(s_));
      return NewError("wait: remote command exited without exit status or exit signal");
    }
    return rc;
  }

  Sink onOut, onErr;
  Error ioError;

 private:
  ssh_session s_;
  const Interrupt* intr_;
  ssh_channel ch_ = nullptr;
  bool done_[2] = {false, false};
  char buf_[kReadChunk];
};

// Waits for data on the connection, for an interrupt (and on `extraFd` when given).
int waitReadable(ssh_session s, const Interrupt* intr, int extraFd, int timeoutMs,
                 bool* extraReady = nullptr) {
  pollfd fds[3];
  int n = 0;
  fds[n++] = pollfd{ssh_get_fd(s), POLLIN, 0};
  int extraAt = -1;
  if (extraFd >= 0) {
    extraAt = n;
    fds[n++] = pollfd{extraFd, POLLIN, 0};
  }
  if (intr && intr->fd >= 0) fds[n++] = pollfd{intr->fd, POLLIN, 0};
  int rc = poll(fds, static_cast<nfds_t>(n), timeoutMs);
  if (extraReady)
    *extraReady = extraAt >= 0 && rc > 0 && (fds[extraAt].revents & (POLLIN | POLLHUP | POLLERR));
  return rc;
}

// Pumps the runs until `run` has finished its output (or the client is closed).
void pumpUntilDone(ssh_session s, RemoteRun& run, std::vector<RemoteRun*> others = {}) {
  while (!run.OutputDone()) {
    if (run.Interrupted()) {
      run.Abort();
      for (RemoteRun* o : others) o->Abort();
      return;
    }
    bool any = run.Drain();
    for (RemoteRun* o : others) {
      if (!o->OutputDone()) any = o->Drain() || any;
    }
    if (!any && !run.OutputDone()) waitReadable(s, run.interrupt(), -1, 100);
  }
}

struct RunOutcome {
  Error openError;  // the channel could not be opened
  Error runError;   // the command could not be started or did not end with status 0
  int exitStatus = -1;
};

// Runs one command line to its end, feeding `input` on its standard input.
RunOutcome runRemote(ssh_session s, const Interrupt* intr, const std::string& cmd, const std::string& input,
                     Sink onOut, Sink onErr) {
  RunOutcome out;
  RemoteRun run(s, intr);
  if (Error e = run.Open()) {
    out.openError = e;
    return out;
  }
  run.onOut = std::move(onOut);
  run.onErr = std::move(onErr);
  if (Error e = run.Exec(cmd)) {
    out.runError = e;
    return out;
  }
  if (Error e = run.FeedAndClose(input)) {
    out.runError = e;
    return out;
  }
  pumpUntilDone(s, run);
  Result<int> status = run.ExitStatus();
  if (!status.ok()) {
    out.runError = status.error();
  } else {
    out.exitStatus = *status;
    if (*status != 0) out.runError = NewError(exitStatusText(*status));
  }
  return out;
}

// Splits a stream into lines (a carriage return before the line end dropped); a
// line longer than 64 KiB stops the output of that stream with an error entry.
class LineSplitter {
 public:
  LineSplitter(std::function<void(const std::string&)> onLine, std::string errorMessage)
      : onLine_(std::move(onLine)), errorMessage_(std::move(errorMessage)) {}
  void Feed(const char* p, size_t n) {
    if (failed_) return;
    buf_.append(p, n);
    size_t nl;
    while ((nl = buf_.find('\n')) != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      emit(line);
      if (failed_) {
        buf_.clear();
        return;
      }
    }
    if (buf_.size() > kMaxLineLength) {
      failed_ = true;
      buf_.clear();
      MainLogger().Error().Err(NewError("token too long")).Msg(errorMessage_);
    }
  }
  void Finish() {
    if (!failed_ && !buf_.empty()) emit(buf_);
    buf_.clear();
  }

 private:
  void emit(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLineLength) {
      failed_ = true;
      MainLogger().Error().Err(NewError("token too long")).Msg(errorMessage_);
      return;
    }
    onLine_(line);
  }
  std::function<void(const std::string&)> onLine_;
  std::string errorMessage_;
  std::string buf_;
  bool failed_ = false;
};

// "\rProcessing... c" every 100 ms until stopped; then the line is cleared and ended.
// Without a terminal "Processing..." is printed once instead.
class Spinner {
 public:
  void Start() {
    if (!console::OutAnimates()) {
      printOut("Processing...\n");
      return;
    }
    thread_ = std::thread([this] {
      const char chars[] = {'-', '\\', '|', '/'};
      size_t k = 0;
      std::unique_lock<std::mutex> l(mu_);
      while (!stop_) {
        l.unlock();
        printOut(Sprintf("\rProcessing... %c", chars[k++ % 4]));
        l.lock();
        cv_.wait_for(l, std::chrono::milliseconds(100), [this] { return stop_; });
      }
      l.unlock();
      printOut("\r\x1b[K\n");
    });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ~Spinner() { Stop(); }

 private:
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
};

// ---- Progress bar ----------------------------------------------------------------------------

std::string humanBytes(double v) {
  const char* units[] = {"B", "kB", "MB", "GB", "TB"};
  int u = 0;
  while (v >= 1000 && u < 4) {
    v /= 1000;
    ++u;
  }
  return u == 0 ? Sprintf("%d %s", static_cast<int64_t>(v), units[u]) : Sprintf("%.1f %s", v, units[u]);
}

// A byte progress bar on standard error: "Progress", the percentage, a bar over
// the console width, bytes done and total, and the rate; redrawn at most every 65 ms.
class ProgressBar {
 public:
  explicit ProgressBar(uint64_t total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  void Add(uint64_t n) {
    done_ += n;
    auto now = std::chrono::steady_clock::now();
    if (done_ < total_ && now - last_ < std::chrono::milliseconds(65)) return;
    last_ = now;
    draw(now);
    if (done_ >= total_ && !finished_) {
      finished_ = true;
      std::cerr << "\n" << std::flush;
    }
  }

 private:
  void draw(std::chrono::steady_clock::time_point now) {
    int width = 80;
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) width = ws.ws_col;
    double secs = std::chrono::duration<double>(now - start_).count();
    double pct = total_ ? 100.0 * static_cast<double>(done_) / static_cast<double>(total_) : 100.0;
    std::string head = Sprintf("Progress %3d%% |", static_cast<int>(pct));
    std::string tail = Sprintf("| (%s/%s, %s/s)", humanBytes(static_cast<double>(done_)),
                               humanBytes(static_cast<double>(total_)),
                               humanBytes(secs > 0 ? static_cast<double>(done_) / secs : 0));
    int barWidth = width - static_cast<int>(head.size() + tail.size()) - 1;
    std::string bar;
    if (barWidth > 0) {
      int filled = static_cast<int>(barWidth * pct / 100.0);
      for (int k = 0; k < barWidth; ++k) bar += k < filled ? "\u2588" : " ";
    }
    std::cerr << "\r" << head << bar << tail << std::flush;
  }
  uint64_t total_;
  uint64_t done_ = 0;
  bool finished_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

// ---- SSHClient ---------------------------------------------------------------------------------

struct SSHClient::Conn {
  SessionPtr session;
  int shutdownFd = -1;     // a second descriptor of the socket, to stop a blocked copy from Close
  Interrupt intr;          // raised by Close while an operation runs
  std::string remoteAddr;  // the peer's address and port
  ~Conn() {
    session.reset();
    if (shutdownFd >= 0) close(shutdownFd);
  }
};

class SSHClient::OpGuard {
 public:
  explicit OpGuard(SSHClient* c) : c_(c) {
    std::lock_guard<std::mutex> g(c->opMu_);
    ok_ = !c->closed_ && c->client_ != nullptr;
    if (ok_) ++c->activeOps_;
  }
  ~OpGuard() {
    if (!ok_) return;
    std::lock_guard<std::mutex> g(c_->opMu_);
    if (--c_->activeOps_ == 0) c_->opCv_.notify_all();
  }
  bool ok() const { return ok_; }
  ssh_session session() const { return c_->client_->session.get(); }
  const Interrupt* intr() const { return &c_->client_->intr; }
  // True when Close interrupted the operation.
  bool interrupted() const {
    std::lock_guard<std::mutex> g(c_->opMu_);
    return c_->closed_;
  }

 private:
  SSHClient* c_;
  bool ok_ = false;
};

SSHClient::SSHClient(const ContainerHost& host) : host_(host) {}

SSHClient::~SSHClient() {
  Close();
}

std::unique_ptr<SSHClient> SSHClient::ForTest(const ContainerHost& host, const std::string& sudoPassword,
                                              bool needsSudoPipe) {
  std::unique_ptr<SSHClient> c(new SSHClient(host));
  c->sudoPassword_ = sudoPassword;
  c->needsSudoPipe_ = needsSudoPipe;
  return c;
}

Result<std::unique_ptr<SSHClient>> NewSSHClient(const ContainerHost& host) {
  static std::once_flag initOnce;
  std::call_once(initOnce, [] { ssh_init(); });
  std::unique_ptr<SSHClient> c(new SSHClient(host));
  if (Error e = c->SshConnect()) return e;
  return c;
}

Error SSHClient::SshConnect() {
  std::string connAddr = addDefaultPort22IfNoUserDefinedPort(host_.Address, host_.SSHPort);
  std::string port = host_.SSHPort.empty() ? "22" : host_.SSHPort;

  if (Error e = probeTcp(host_.Address, port, connAddr)) {
    return Errorf("connectivity check failed: unable to reach %s: %w", connAddr, e);
  }
  FileLogger().Info().Msgf("Connectivity check passed for %s", connAddr);

  HostKeyContext hk;
  hk.check = host_.HostKeyCheck != "0";
  hk.connAddr = connAddr;
  hk.host = host_.Address;
  hk.port = std::atoi(port.c_str());
  if (hk.check) {
    Result<std::string> path = getKnownHostsFile();
    if (!path.ok()) return Errorf("error while getting known hosts file:%w", path.error());
    hk.knownHostsPath = *path;
    Result<std::vector<std::string>> lines = prepareKnownHosts(*path);
    if (!lines.ok()) return lines.error();
    hk.lines = std::move(*lines);
  }

  Result<std::string> keyPath = ExpandKeyPath(host_.SSHKeyPath);
  if (!keyPath.ok()) return Errorf("error while creating client config:%w", keyPath.error());

  LoginSpec spec;
  spec.host = host_.Address;
  spec.port = port;
  spec.user = PoorMansExpandEnv(host_.SSHUser);
  spec.password = PoorMansExpandEnv(host_.SSHPassword);
  spec.quiet = host_.SSHQuietMode;
  spec.keyPath = *keyPath;
  spec.connAddr = addDefaultPort22IfNoUserDefinedPort(host_.Address, host_.SSHPort);
  spec.hostKey = &hk;
  loginUser_ = spec.user;
  loginPassword_ = spec.password;

  Result<SessionPtr> session = CombinedAuthMethods(spec);
  if (!session.ok()) return Errorf("error while creating client config:%w", session.error());

  auto conn = std::make_unique<Conn>();
  conn->session = std::move(*session);
  int fd = ssh_get_fd(conn->session.get());
  if (fd >= 0) conn->shutdownFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  auto [peerIp, peerPort] = peerAddress(conn->session.get());
  conn->remoteAddr = peerIp.find(':') != std::string::npos ? "[" + peerIp + "]:" + std::to_string(peerPort)
                                                           : peerIp + ":" + std::to_string(peerPort);
  {
    std::lock_guard<std::mutex> g(opMu_);
    client_ = std::move(conn);
  }
  setupSudoAccess();
  return Error();
}

void SSHClient::setupSudoAccess() {
  OpGuard op(this);
  if (!op.ok()) return;
  ssh_session s = op.session();
  const std::string& addr = host_.Address;

  RunOutcome test = runRemote(s, op.intr(), "sudo -n true 2>/dev/null", "", nullptr, nullptr);
  if (test.openError) {
    FileLogger().Warn().Msgf("Could not test sudo access: %v", test.openError);
    return;
  }
  if (!test.runError && test.exitStatus == 0) {
    FileLogger().Info().Msgf("Passwordless sudo is available on %s", addr);
    return;
  }
  FileLogger().Info().Msgf("Passwordless sudo not available on %s. Will use sudo -S.", addr);
  needsSudoPipe_ = true;

  std::optional<std::string> cached = sudoPasswordCache().Get(addr);
  if (cached) {
    FileLogger().Info().Msgf("Using cached sudo password for host %s", addr);
  } else if (host_.SSHQuietMode) {
    MainLogger().Warn().Msg(
        "Passwordless sudo not available and quiet mode is enabled. Commands requiring sudo may fail.");
    needsSudoPipe_ = false;
    return;
  } else {
    std::lock_guard<std::mutex> prompt(connectPromptLock());
    // Another connection to the same host may have asked while this one waited.
    cached = sudoPasswordCache().Get(addr);
    if (cached) {
      FileLogger().Info().Msgf("Using cached sudo password for host %s", addr);
    } else {
      printOut(Sprintf("\nPasswordless sudo is not configured on %s.\n", addr));
      Result<std::string> typed = promptSecret(Sprintf("Enter sudo password for %s@%s: ", loginUser_, addr));
      if (!typed.ok()) {
        MainLogger().Warn().Msg("Could not read sudo password. Commands requiring sudo may fail.");
        needsSudoPipe_ = false;
        return;
      }
      cached = *typed;
    }
  }
  sudoPassword_ = *cached;
  sudoPasswordCache().Set(addr, sudoPassword_);

  std::string verifyErr;
  Sink keepErr = [&verifyErr](const char* p, size_t n) {
    if (verifyErr.size() < 4096) verifyErr.append(p, n);
  };
  RunOutcome verify = runRemote(s, op.intr(), "sudo -S -p '' true", sudoPassword_ + "\n", nullptr, keepErr);
  if (verify.openError) return;
  // The password was right but the user has no sudo rights: later commands keep
  // getting it, so that sudo itself says why they fail.
  bool rightsMissing = verifyErr.find("is not in the sudoers file") != std::string::npos;
  if (verify.runError && rightsMissing) {
    MainLogger().Warn().Msgf("Sudo password verification failed on %s. Commands requiring sudo may fail.",
                             addr);
  } else if (verify.runError) {
    MainLogger().Warn().Msgf("Sudo password verification failed on %s. Commands requiring sudo may fail.",
                             addr);
    // A wrong password is not kept for the run (the next connection asks again) and
    // is never fed to a later command on this connection.
    sudoPasswordCache().Erase(addr);
    sudoPassword_.clear();
    needsSudoPipe_ = false;
  } else {
    FileLogger().Info().Msgf("Sudo password verified successfully on %s", addr);
  }
}

SSHClient::SudoStdin SSHClient::prepareSudoStdin(const std::string& cmd) const {
  if (!needsSudoPipe_ || sudoPassword_.empty()) return {cmd, ""};
  SudoRewrite r = RewriteSudoCommand(cmd);
  if (r.occurrences == 0) return {cmd, ""};
  std::string input;
  for (int k = 0; k < r.occurrences; ++k) input += sudoPassword_ + "\n";
  return {r.command, input};
}

std::string SSHClient::redact(const std::string& text) const {
  std::string out = text;
  for (const std::string* secret : {&sudoPassword_, &loginPassword_}) {
    if (secret->empty()) continue;
    size_t pos = 0;
    while ((pos = out.find(*secret, pos)) != std::string::npos) {
      out.replace(pos, secret->size(), "****");
      pos += 4;
    }
  }
  return out;
}

std::string SSHClient::remoteAddress() const {
  return client_ ? client_->remoteAddr : host_.Address;
}

void SSHClient::Close() {
  std::unique_ptr<Conn> conn;
  {
    std::unique_lock<std::mutex> l(opMu_);
    if (closed_) return;
    closed_ = true;
    if (activeOps_ > 0 && client_) {
      // The operation stops its remote command and returns; a copy blocked in the
      // SCP exchange is cut off at the socket after a grace period.
      client_->intr.Fire();
      if (!opCv_.wait_for(l, std::chrono::seconds(3), [this] { return activeOps_ == 0; }) &&
          client_->shutdownFd >= 0) {
        shutdown(client_->shutdownFd, SHUT_RDWR);
      }
      opCv_.wait(l, [this] { return activeOps_ == 0; });
    }
    conn = std::move(client_);
  }
  conn.reset();
}

Error SSHClient::ExecCmd(const std::string& cmd) {
  OpGuard op(this);
  if (!op.ok()) return Errorf("failed to create ssh session: %w", ErrClientClosed);
  SudoStdin prepared = prepareSudoStdin(cmd);
  std::string remote = remoteAddress();
  auto logPiece = [this, &remote](const char* p, size_t n, const char* stream) {
    std::string piece(p, n);
    if (!piece.empty() && piece.back() == '\n') piece.pop_back();
    FileLogger().Log().Str("host", remote).Str("output", stream).Msg(redact(piece));
  };
  sudoNoiseFilterWriter filter([](const std::string& line) {
    std::cerr << line << std::flush;
    return static_cast<bool>(std::cerr);
  });
  RunOutcome out = runRemote(
      op.session(), op.intr(), prepared.command, prepared.input,
      [&](const char* p, size_t n) {
        std::cerr.write(p, static_cast<std::streamsize>(n));
        std::cerr.flush();
        logPiece(p, n, "stdout");
      },
      [&](const char* p, size_t n) {
        filter.Write(std::string(p, n));
        logPiece(p, n, "stderr");
      });
  filter.flush();
  if (out.openError) return Errorf("failed to create ssh session: %w", out.openError);
  if (op.interrupted()) return Errorf("failed to execute command: %w", ErrClientClosed);
  if (out.runError) return Errorf("failed to execute command: %w", out.runError);
  return Error();
}

CmdResult SSHClient::ExecCmdWithResult(const std::string& cmd) {
  OpGuard op(this);
  if (!op.ok()) return {"", Errorf("failed to create ssh session: %w", ErrClientClosed)};
  SudoStdin prepared = prepareSudoStdin(cmd);
  std::string output;
  Sink collect = [&output](const char* p, size_t n) { output.append(p, n); };
  RunOutcome out = runRemote(op.session(), op.intr(), prepared.command, prepared.input, collect, collect);
  if (out.openError) return {"", Errorf("failed to create ssh session: %w", out.openError)};
  output = stripSudoNoiseLines(output);
  if (contains(cmd, "docker")) output = FilterPodmanMessage(output);
  if (op.interrupted() && out.runError)
    return {output, Errorf("failed to execute command: %w", ErrClientClosed)};
  if (out.runError) return {output, Errorf("failed to execute command: %w", out.runError)};
  return {output, Error()};
}

Error SSHClient::ExecuteCmdWithContOutput(const std::string& cmd) {
  OpGuard op(this);
  if (!op.ok()) return ErrClientClosed;
  SudoStdin prepared = prepareSudoStdin(cmd);
  RunOutcome out = runRemote(
      op.session(), op.intr(), prepared.command, prepared.input,
      [](const char* p, size_t n) {
        std::lock_guard<std::mutex> g(outMu());
        console::Out().write(p, static_cast<std::streamsize>(n));
        console::Out().flush();
        if (!console::Out()) {
          console::Out().clear();
          MainLogger().Error().Err(NewError("write error")).Msg("Error copying remote command output");
        }
      },
      nullptr);
  if (out.openError) return out.openError;
  if (op.interrupted()) return ErrClientClosed;
  return out.runError;
}

Error SSHClient::ExecCmdWithStreaming(const std::string& cmd, const std::string& containerName,
                                      bool showLogs) {
  OpGuard op(this);
  if (!op.ok()) return Errorf("failed to create SSH session: %w", ErrClientClosed);
  ssh_session s = op.session();
  RemoteRun run(s, op.intr());
  if (Error e = run.Open()) return Errorf("failed to create SSH session: %w", e);
  SudoStdin prepared = prepareSudoStdin(cmd);

  LineSplitter outLines([](const std::string& l) { printOut(overSpinner("\r\x1b[K") + l + "\n"); },
                        "Error reading stdout");
  LineSplitter errLines([](const std::string& l) { printOut(l + "\n"); }, "Error reading stderr");
  run.onOut = [&](const char* p, size_t n) { outLines.Feed(p, n); };
  run.onErr = [&](const char* p, size_t n) { errLines.Feed(p, n); };
  if (Error e = run.Exec(prepared.command)) return Errorf("failed to start command: %w", e);
  if (Error e = run.FeedAndClose(prepared.input)) return Errorf("failed to start command: %w", e);

  std::string logsCmd = GetDockerCommand(host_) + " logs " + ShellQuote(containerName);
  std::unique_ptr<RemoteRun> logRun;
  LineSplitter logLines([](const std::string& l) { printOut(overSpinner("\r") + "[LOGS] " + l + "\n"); },
                        "Error reading docker logs");
  Spinner spinner;
  if (showLogs) {
    logRun = std::make_unique<RemoteRun>(s, op.intr());
    SudoStdin logPrepared = prepareSudoStdin(logsCmd);
    if (Error e = logRun->Open()) {
      MainLogger().Error().Err(e).Msg("Failed to create SSH session for fetching logs");
      logRun.reset();
    } else if (Error e2 = logRun->Exec(logPrepared.command)) {
      MainLogger().Error().Err(e2).Msg("Failed to start docker logs command");
      logRun.reset();
    } else {
      logRun->FeedAndClose(logPrepared.input);
      logRun->onOut = [&](const char* p, size_t n) { logLines.Feed(p, n); };
    }
  } else {
    spinner.Start();
  }
  printOut("\n");

  std::vector<RemoteRun*> others;
  if (logRun) others.push_back(logRun.get());
  pumpUntilDone(s, run, others);
  outLines.Finish();
  errLines.Finish();
  Result<int> status = run.ExitStatus();
  spinner.Stop();

  if (logRun) {
    // The one fetch started with the command is read to its end (bounded).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!logRun->OutputDone() && std::chrono::steady_clock::now() < until && !logRun->Interrupted()) {
      if (!logRun->Drain()) waitReadable(s, op.intr(), -1, 100);
    }
    logLines.Finish();
    if (logRun->ioError) MainLogger().Error().Err(logRun->ioError).Msg("Error reading docker logs");
    logRun.reset();
  }
  if (showLogs) {
    GetClock().SleepFor(std::chrono::seconds(5));
    CmdResult logs = ExecCmdWithResult(logsCmd);
    if (logs.error) {
      MainLogger().Error().Err(logs.error).Msg("Failed to fetch Docker logs after command completion");
    } else {
      printOut("[LOGS] Container logs while initializing:\n" + logs.output + "\n");
    }
  }
  if (!status.ok())
    return Errorf("command execution failed: %w", op.interrupted() ? ErrClientClosed : status.error());
  if (*status != 0) return Errorf("command execution failed: %w", NewError(exitStatusText(*status)));
  return Error();
}

Error SSHClient::ExecuteInteractiveCmd(const std::string& cmd) {
  OpGuard op(this);
  if (!op.ok()) return Errorf("failed to create SSH session: %w", ErrClientClosed);
  ssh_session s = op.session();
  RemoteRun run(s, op.intr());
  if (Error e = run.Open()) return Errorf("failed to create SSH session: %w", e);
  if (!console::StdinIsTerminal()) return NewError("stdin is not a terminal");
  Result<TerminalSize> size = GetTerminalSize();
  if (!size.ok()) return Errorf("failed to get size of pseudo terminal: %w", size.error());
  if (Error e = run.RequestPty("xterm", size->width, size->height)) {
    return Errorf("failed to request pseudo terminal: %w", e);
  }
  RawModeGuard raw;
  if (Error e = raw.MakeRaw(STDIN_FILENO)) return Errorf("failed to MakeRaw pseudo terminal: %w", e);
  if (Error e = run.Exec(cmd)) return Errorf("failed to start command: %w", e);

  auto writeAll = [](int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  };
  run.onOut = [&](const char* p, size_t n) { writeAll(STDOUT_FILENO, p, n); };
  run.onErr = [&](const char* p, size_t n) { writeAll(STDERR_FILENO, p, n); };
  bool stdinOpen = true;
  char keys[4096];
  while (!run.OutputDone()) {
    if (run.Interrupted()) {
      run.Abort();
      break;
    }
    bool any = run.Drain();
    if (run.OutputDone()) break;
    if (any) continue;
    bool keyReady = false;
    waitReadable(s, op.intr(), stdinOpen ? STDIN_FILENO : -1, 100, &keyReady);
    if (keyReady) {
      ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
      if (n > 0) {
        if (run.Write(keys, static_cast<size_t>(n))) stdinOpen = false;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        stdinOpen = false;
        run.FeedAndClose("");
      }
    }
  }
  Result<int> status = run.ExitStatus();
  raw.Restore();
  if (!status.ok())
    return Errorf("command execution failed: %w", op.interrupted() ? ErrClientClosed : status.error());
  if (*status == 0 || *status == 1) return Error();
  return Errorf("command execution failed with exit code %d: %w", *status, NewError(exitStatusText(*status)));
}

Error SSHClient::ExecScriptWithMode(const std::string& scriptName, bool l3Vpn) {
  std::string localPath = (std::filesystem::path(constants::ScriptsDir()) / scriptName).string();
  struct stat st {};
  if (stat(localPath.c_str(), &st) != 0) {
    Error err = Errorf("stat %s: %s", localPath, ErrnoText(errno));
    MainLogger().Error().Err(err).Msgf("The script '%s' was not found at: %s", scriptName, localPath);
    return err;
  }
  if (l3Vpn) {
    FileLogger().Info().Msgf("Executing script to enable l3 vpn - '%s' in remote host: %s", scriptName,
                             remoteAddress());
  } else {
    FileLogger().Info().Msgf("Executing performance tuning script - '%s' in remote host: %s", scriptName,
                             remoteAddress());
  }
  std::string shared = constants::GetSharedFolderAtRemote(host_.HostWorkingDir);
  std::string tmpDir = ToRemotePath(joinRemote(shared, "tmp"));
  std::string remoteScript = ToRemotePath(joinRemote(tmpDir, scriptName));

  Result<std::string> group = GetPrimaryGroup(*this, loginUser_);
  if (!group.ok()) return group.error();
  MainLogger().Debug().Msgf("Primary group of user %s: %s", loginUser_, *group);

  std::string mkdirCmd =
      Sprintf("%s -p %s && %s %s:%s %s", GetMkdirCommand(host_), ShellQuote(tmpDir), GetChownCommand(host_),
              ShellQuote(loginUser_), ShellQuote(*group), ShellQuote(tmpDir));
  MainLogger().Debug().Msgf("Creating remote directory with command: %s", mkdirCmd);
  CmdResult made = ExecCmdWithResult(mkdirCmd);
  if (made.error)
    MainLogger().Error().Msgf("Error while creating remote directory %s : %s", tmpDir, made.output);

  if (Error e = ScpCopy(localPath, remoteScript, false)) {
    return Errorf("failed to copy script '%s' to remote: %w", scriptName, e);
  }
  FileLogger().Info().Msgf("Executing script '%s' in remote host: %s", scriptName, remoteAddress());
  CmdResult run = ExecCmdWithResult(GeneratePerfScriptCmd(shared, scriptName, host_));
  if (!run.error) FileLogger().Info().Str("Execution output of script", run.output).Msg("");
  RemoveRemoteFilesCopied(*this, remoteScript);
  return run.error;
}

Error SSHClient::ExecScript(const std::string& scriptPath) {
  std::string path = ToRemotePath(scriptPath);
  FileLogger().Info().Msgf("Executing custom script file in remote host: %s in path:%s ", remoteAddress(),
                           path);
  CmdResult run = ExecCmdWithResult(GenerateExecScriptCmd(path));
  if (run.error) FileLogger().Error().Msgf("Error while executing custom script: %s", run.error.Message());
  FileLogger().Info().Str("Execution output of custom script ", run.output).Msg("");
  RemoveRemoteFilesCopied(*this, path);
  return run.error;
}

Error SSHClient::ExecCleanupScript(const std::string& scriptPath) {
  std::string path = ToRemotePath(scriptPath);
  std::string quoted = ShellQuote(path);
  CmdResult test =
      ExecCmdWithResult("test -f " + quoted + " && echo File exists || echo File does not exist ");
  if (test.error) {
    FileLogger().Error().Msgf("Error while checking for shared file:%s", path);
    return test.error;
  }
  if (!contains(test.output, "File exists")) {
    FileLogger().Info().Msg("Delete route script does not exist");
    return Error();
  }
  FileLogger().Info().Msgf("Executing cleanup script to revoke ip table changes in remote host: %s",
                           remoteAddress());
  CmdResult run = ExecCmdWithResult("sudo sh -c " + ShellQuote("chmod 0744 " + quoted + " && " + quoted));
  if (!run.error) FileLogger().Info().Str("Execution output of cleanup script ", run.output).Msg("");
  ExecCmd("sudo rm " + quoted);
  FileLogger().Debug().Msgf("Deleted %s in host", path);
  return Error();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

struct ScpDeleter {
  void operator()(ssh_scp scp) const {
    if (scp == nullptr) return;
    ssh_scp_close(scp);
    ssh_scp_free(scp);
  }
};
using ScpPtr = std::unique_ptr<ssh_scp_struct, ScpDeleter>;

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Error SSHClient::ScpCopy(const std::string& localPath, const std::string& remotePath, bool showProgress,
                         unsigned mode) {
  std::string remote = ToRemotePath(remotePath);
  FileLogger().Info().Msgf("Scp copy:Local path: %s Remote path:%s", localPath, remote);
  OpGuard op(this);
  if (!op.ok()) return Errorf("failed to connect to remote: %w", ErrClientClosed);
  ssh_session s = op.session();

  if ((mode & 077) == 0) {
    // The copy does not change the mode of a file that is already there: narrow it
    // first, so a secret never lands in a file others can read.
    std::string q = ShellQuote(remote);
    char octal[16];
    std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
    runRemote(s, op.intr(), "test ! -e " + q + " || chmod " + octal + " " + q, "", nullptr, nullptr);
  }

  ScpPtr scp(ssh_scp_new(s, SSH_SCP_WRITE, remote.c_str()));
  if (!scp || ssh_scp_init(scp.get()) != SSH_OK)
    return Errorf("failed to connect to remote: %w", sessionError(s));

  FdCloser file{open(localPath.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0)
    return Errorf("failed to read local file: %w",
                  NewError(Sprintf("open %s: %s", localPath, ErrnoText(errno))));
  struct stat st {};
  if (fstat(file.fd, &st) != 0) return Errorf("failed to read local file: %w", NewError(ErrnoText(errno)));
  uint64_t size = static_cast<uint64_t>(st.st_size);

  if (ssh_scp_push_file64(scp.get(), baseName(remote).c_str(), size, static_cast<int>(mode & 07777)) !=
      SSH_OK) {
    return Errorf("failed to copy file to remote: %w", sessionError(s));
  }
  std::unique_ptr<ProgressBar> bar;
  if (showProgress && console::AnimationAllowed(STDERR_FILENO)) bar = std::make_unique<ProgressBar>(size);
  std::vector<char> buf(kCopyChunk);
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = read(file.fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return Errorf("failed to copy file to remote: %w",
                    NewError(Sprintf("read %s: %s", localPath, ErrnoText(errno))));
    if (n == 0)
      return Errorf("failed to copy file to remote: %w", NewError("unexpected end of the local file"));
    if (ssh_scp_write(scp.get(), buf.data(), static_cast<size_t>(n)) != SSH_OK) {
      return Errorf("failed to copy file to remote: %w",
                    op.interrupted() ? ErrClientClosed : sessionError(s));
    }
    done += static_cast<uint64_t>(n);
    if (bar) bar->Add(static_cast<uint64_t>(n));
  }
  if (bar && size == 0) bar->Add(0);
  ssh_scp raw = scp.release();
  int closeRc = ssh_scp_close(raw);
  ssh_scp_free(raw);
  if (closeRc != SSH_OK) return Errorf("failed to copy file to remote: %w", sessionError(s));
  FileLogger().Info().Msgf("The file '%s' was copied to the remote host", localPath);
  return Error();
}

Error SSHClient::ScpCopyFromRemote(const std::string& localPath, const std::string& remotePath) {
  std::string remote = ToRemotePath(remotePath);
  FileLogger().Info().Msgf("Scp from remote: local path: %s, remote path: %s", localPath, remote);
  OpGuard op(this);
  if (!op.ok()) return Errorf("failed to connect to remote: %w", ErrClientClosed);
  ssh_session s = op.session();
  ScpPtr scp(ssh_scp_new(s, SSH_SCP_READ, remote.c_str()));
  if (!scp || ssh_scp_init(scp.get()) != SSH_OK)
    return Errorf("failed to connect to remote: %w", sessionError(s));

  FdCloser file{open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (file.fd < 0) {
    return Errorf("failed to read file from remote: %w",
                  NewError(Sprintf("open %s: %s", localPath, ErrnoText(errno))));
  }
  int req = ssh_scp_pull_request(scp.get());
  if (req == SSH_SCP_REQUEST_WARNING) {
    const char* w = ssh_scp_request_get_warning(scp.get());
    return Errorf("failed to copy file: %w", NewError(w ? w : "remote warning"));
  }
  if (req != SSH_SCP_REQUEST_NEWFILE) return Errorf("failed to copy file: %w", sessionError(s));
  uint64_t size = ssh_scp_request_get_size64(scp.get());
  if (ssh_scp_accept_request(scp.get()) != SSH_OK) return Errorf("failed to copy file: %w", sessionError(s));
  std::vector<char> buf(kCopyChunk);
  uint64_t done = 0;
  while (done < size) {
    int n =
        ssh_scp_read(scp.get(), buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done)));
    if (n == SSH_ERROR || n < 0) {
      return Errorf("failed to copy file: %w", op.interrupted() ? ErrClientClosed : sessionError(s));
    }
    if (n == 0) continue;
    const char* p = buf.data();
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      ssize_t w = write(file.fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0)
        return Errorf("failed to copy file: %w",
                      NewError(Sprintf("write %s: %s", localPath, ErrnoText(errno))));
      p += w;
      left -= static_cast<size_t>(w);
    }
    done += static_cast<uint64_t>(n);
  }
  ssh_scp_pull_request(scp.get());  // the end of the transfer
  int fd = file.fd;
  file.fd = -1;
  if (close(fd) != 0) return Errorf("failed to copy file: %w", NewError(ErrnoText(errno)));
  return Error();
}

#pragma GCC diagnostic pop

// ---- LocalClient --------------------------------------------------------------------------------

struct LocalClient::Cancel {
  int eventFd = -1;
  std::mutex mu;
  std::set<pid_t> running;
  bool closed = false;
  Cancel() { eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  ~Cancel() {
    if (eventFd >= 0) close(eventFd);
  }
};

namespace {

enum class Stdio { Null, Inherit, Pipe, ToStdout };

struct Child {
  pid_t pid = -1;
  int outFd = -1;  // read end of the standard output pipe
  int errFd = -1;  // read end of the standard error pipe
};

Result<std::string> findShell() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/sh";
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return NewError("exec: \"sh\": executable file not found in $PATH");
}

// Starts sh -c `cmd` with the given standard streams.
Result<Child> spawnShell(const std::string& cmd, Stdio in, Stdio out, Stdio err,
                         LocalClient::Cancel* cancel) {
  Result<std::string> sh = findShell();
  if (!sh.ok()) return sh.error();
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, execPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* p : {outPipe, errPipe, execPipe}) {
      for (int k = 0; k < 2; ++k) {
        if (p[k] >= 0) close(p[k]);
        p[k] = -1;
      }
    }
  };
  if ((out == Stdio::Pipe && pipe2(outPipe, O_CLOEXEC) != 0) ||
      (err == Stdio::Pipe && pipe2(errPipe, O_CLOEXEC) != 0) || pipe2(execPipe, O_CLOEXEC) != 0) {
    int e = errno;
    closeAll();
    return Errorf("pipe: %s", ErrnoText(e));
  }
  int devNull = -1;
  if (in == Stdio::Null || out == Stdio::Null || err == Stdio::Null) {
    devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  }
  std::string shell = *sh;
  const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};

  std::unique_lock<std::mutex> lock(cancel->mu, std::defer_lock);
  lock.lock();
  if (cancel->closed) {
    lock.unlock();
    closeAll();
    if (devNull >= 0) close(devNull);
    return ErrClientClosed;
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (in == Stdio::Null) dup2(devNull, STDIN_FILENO);
    if (out == Stdio::Null) dup2(devNull, STDOUT_FILENO);
    if (out == Stdio::Pipe) dup2(outPipe[1], STDOUT_FILENO);
    if (err == Stdio::Null) dup2(devNull, STDERR_FILENO);
    if (err == Stdio::Pipe) dup2(errPipe[1], STDERR_FILENO);
    if (err == Stdio::ToStdout) dup2(STDOUT_FILENO, STDERR_FILENO);
    // The command starts with the default signal handling, whatever this thread blocks.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGQUIT, SIGHUP}) signal(sig, SIG_DFL);
    execv(shell.c_str(), const_cast<char* const*>(argv));
    int e = errno;
    ssize_t ignored = write(execPipe[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  int forkErr = errno;
  if (pid > 0) cancel->running.insert(pid);
  lock.unlock();
  if (devNull >= 0) close(devNull);
  if (pid < 0) {
    closeAll();
    return Errorf("fork: %s", ErrnoText(forkErr));
  }
  close(execPipe[1]);
  execPipe[1] = -1;
  int childErr = 0;
  ssize_t n;
  while ((n = read(execPipe[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  close(execPipe[0]);
  execPipe[0] = -1;
  Child c;
  c.pid = pid;
  if (outPipe[1] >= 0) close(outPipe[1]);
  if (errPipe[1] >= 0) close(errPipe[1]);
  c.outFd = outPipe[0];
  c.errFd = errPipe[0];
  if (n > 0) {
    if (c.outFd >= 0) close(c.outFd);
    if (c.errFd >= 0) close(c.errFd);
    waitpid(pid, nullptr, 0);
    std::lock_guard<std::mutex> g(cancel->mu);
    cancel->running.erase(pid);
    return Errorf("fork/exec %s: %s", shell, ErrnoText(childErr));
  }
  return c;
}

// Waits until the child has ended without reaping it. When the client is closed
// meanwhile, a child that outlives its SIGTERM by 3 s is killed.
void awaitExit(pid_t pid, LocalClient::Cancel* cancel) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    bool cancelled = false;
    for (;;) {
      pollfd fds[2] = {{pidfd, POLLIN, 0}, {cancel->eventFd, POLLIN, 0}};
      int pr = poll(fds, cancelled ? 1 : 2, cancelled ? 3000 : -1);
      if (pr < 0 && errno == EINTR) continue;
      if (pr > 0 && (fds[0].revents & POLLIN)) break;
      if (!cancelled && pr > 0 && (fds[1].revents & POLLIN)) {
        cancelled = true;
        continue;
      }
      if (cancelled && pr == 0) {
        kill(pid, SIGKILL);
        cancelled = false;  // wait for the end without a further limit
        fds[1].fd = -1;
        while (poll(fds, 1, -1) < 0 && errno == EINTR) {
        }
        break;
      }
      if (pr < 0) break;
    }
    close(pidfd);
    return;
  }
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) break;
  }
}

// Waits for the child's end; the error of a non-zero exit status or a signal.
Error waitChild(pid_t pid, LocalClient::Cancel* cancel) {
  awaitExit(pid, cancel);
  {
    std::lock_guard<std::mutex> g(cancel->mu);
    cancel->running.erase(pid);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Errorf("wait: %s", ErrnoText(errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return Error();
    return Errorf("exit status %d", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return Errorf("signal: %s", name);
  }
  return NewError("wait: unknown status");
}

// Reads `fd` until its end or until the client is closed; closes it.
Error readAll(int fd, LocalClient::Cancel* cancel, const Sink& sink) {
  char buf[kReadChunk];
  Error err;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel->eventFd, POLLIN, 0}};
    int pr = poll(fds, 2, -1);
    if (pr < 0) {
      if (errno == EINTR) continue;
      err = Errorf("poll: %s", ErrnoText(errno));
      break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        if (sink) sink(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = Errorf("read: %s", ErrnoText(errno));
      break;
    }
    if (fds[1].revents & POLLIN) break;  // closed
  }
  close(fd);
  return err;
}

}  // namespace

LocalClient::LocalClient(const ContainerHost& host) : host_(host), cancel_(std::make_shared<Cancel>()) {}

LocalClient::~LocalClient() {
  Close();
}

std::unique_ptr<LocalClient> NewLocalClient(const ContainerHost& host) {
  return std::make_unique<LocalClient>(host);
}

void LocalClient::Close() {
  std::lock_guard<std::mutex> g(cancel_->mu);
  if (cancel_->closed) return;
  cancel_->closed = true;
  uint64_t one = 1;
  ssize_t ignored = write(cancel_->eventFd, &one, sizeof one);
  (void)ignored;
  for (pid_t pid : cancel_->running) kill(pid, SIGTERM);
}

Error LocalClient::ExecCmd(const std::string& cmd) {
  Result<Child> c = spawnShell(cmd, Stdio::Null, Stdio::Inherit, Stdio::Inherit, cancel_.get());
  if (!c.ok()) return Errorf("failed to execute command: %w", c.error());
  if (Error e = waitChild(c->pid, cancel_.get())) return Errorf("failed to execute command: %w", e);
  return Error();
}

CmdResult LocalClient::ExecCmdWithResult(const std::string& cmd) {
  Result<Child> c = spawnShell(cmd, Stdio::Null, Stdio::Pipe, Stdio::ToStdout, cancel_.get());
  if (!c.ok()) return {"", c.error()};
  std::string output;
  readAll(c->outFd, cancel_.get(), [&output](const char* p, size_t n) { output.append(p, n); });
  Error err = waitChild(c->pid, cancel_.get());
  if (contains(cmd, "docker")) output = FilterPodmanMessage(output);
  return {output, err};
}

Error LocalClient::ExecuteCmdWithContOutput(const std::string& cmd) {
  Result<Child> c = spawnShell(cmd, Stdio::Null, Stdio::Pipe, Stdio::Null, cancel_.get());
  if (!c.ok()) return c.error();
  Cancel* cancel = cancel_.get();
  int fd = c->outFd;
  std::thread copier([fd, cancel] {
    Error e = readAll(fd, cancel, [](const char* p, size_t n) {
      std::lock_guard<std::mutex> g(outMu());
      console::Out().write(p, static_cast<std::streamsize>(n));
      console::Out().flush();
    });
    if (e) printOut(Sprintf("Error copying command output: %v\n", e));
  });
  Error err = waitChild(c->pid, cancel);
  copier.join();
  return err;
}

Error LocalClient::ExecuteInteractiveCmd(const std::string& cmd) {
  Result<Child> c = spawnShell(cmd, Stdio::Inherit, Stdio::Inherit, Stdio::Inherit, cancel_.get());
  Error err = c.ok() ? waitChild(c->pid, cancel_.get()) : c.error();
  if (err) return Errorf("failed to execute command '%s': %w", cmd, err);
  return Error();
}

Error LocalClient::ExecCmdWithStreaming(const std::string& cmd, const std::string& containerName,
                                        bool showLogs) {
  Result<Child> c = spawnShell(cmd, Stdio::Null, Stdio::Pipe, Stdio::Pipe, cancel_.get());
  if (!c.ok()) return Errorf("failed to start command: %w", c.error());
  Cancel* cancel = cancel_.get();
  printOut("\n");
  auto reader = [cancel](int fd, std::function<void(const std::string&)> onLine, std::string errMsg) {
    return std::thread([fd, cancel, onLine = std::move(onLine), errMsg = std::move(errMsg)] {
      LineSplitter lines(onLine, errMsg);
      Error e = readAll(fd, cancel, [&lines](const char* p, size_t n) { lines.Feed(p, n); });
      lines.Finish();
      if (e) MainLogger().Error().Err(e).Msg(errMsg);
    });
  };
  std::thread outReader = reader(
      c->outFd, [](const std::string& l) { printOut(overSpinner("\r\x1b[K") + l + "\n"); },
      "Error reading stdout");
  std::thread errReader = reader(
      c->errFd, [](const std::string& l) { printOut(l + "\n"); }, "Error reading stderr");

  std::string logsCmd = GetDockerCommand(host_) + " logs " + ShellQuote(containerName);
  Spinner spinner;
  std::thread logThread;
  if (showLogs) {
    logThread = std::thread([logsCmd, cancel] {
      Result<Child> lc = spawnShell(logsCmd, Stdio::Null, Stdio::Pipe, Stdio::Null, cancel);
      if (!lc.ok()) {
        MainLogger().Error().Err(lc.error()).Msg("Failed to start docker logs command");
        return;
      }
      LineSplitter lines([](const std::string& l) { printOut(overSpinner("\r") + "[LOGS] " + l + "\n"); },
                         "Error reading docker logs");
      Error e = readAll(lc->outFd, cancel, [&lines](const char* p, size_t n) { lines.Feed(p, n); });
      lines.Finish();
      if (e) MainLogger().Error().Err(e).Msg("Error reading docker logs");
      waitChild(lc->pid, cancel);
    });
  } else {
    spinner.Start();
  }
  outReader.join();
  errReader.join();
  Error err = waitChild(c->pid, cancel);
  spinner.Stop();
  if (logThread.joinable()) logThread.join();
  if (showLogs) {
    GetClock().SleepFor(std::chrono::seconds(5));
    CmdResult logs = ExecCmdWithResult(logsCmd);
    if (logs.error) {
      MainLogger().Error().Err(logs.error).Msg("Failed to fetch Docker logs after command completion");
    } else {
      printOut("[LOGS] Container logs while initializing:\n" + logs.output + "\n");
    }
  }
  if (err) return Errorf("command execution failed: %w", err);
  return Error();
}

Error LocalClient::ExecScriptWithMode(const std::string& scriptName, bool l3Vpn) {
  std::string path = (std::filesystem::path(constants::ScriptsDir()) / scriptName).string();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    Error err = Errorf("stat %s: %s", path, ErrnoText(errno));
    MainLogger().Error().Err(err).Msgf("The script '%s' was not found at: %s", scriptName, path);
    return err;
  }
  if (l3Vpn) {
    FileLogger().Info().Msgf("Executing script to enable L3 VPN - '%s' in local host", scriptName);
  } else {
    FileLogger().Info().Msgf("Executing performance tuning script - '%s' in local host", scriptName);
  }
  std::string q = ShellQuote(path);
  CmdResult run = ExecCmdWithResult(GetFileCommand(host_, "chmod 0744 " + q) + " && sudo " + q);
  if (!run.error) FileLogger().Info().Str("Execution output of script", run.output).Msg("");
  return run.error;
}

Error LocalClient::ExecScript(const std::string& scriptPath) {
  FileLogger().Info().Msg("Executing custom script in local host");
  std::string q = ShellQuote(scriptPath);
  CmdResult run = ExecCmdWithResult("sudo chmod 0744 " + q + " && sudo " + q);
  if (!run.error) FileLogger().Info().Str("Execution output of custom script ", run.output).Msg("");
  ExecCmd("sudo rm " + q);
  FileLogger().Debug().Msgf("Deleted %s in localhost", scriptPath);
  return run.error;
}

Error LocalClient::ExecCleanupScript(const std::string& scriptPath) {
  struct stat st {};
  if (stat(scriptPath.c_str(), &st) != 0) return Error();
  FileLogger().Info().Msg("Executing script to cleanup any custom ip table changes in local host");
  std::string q = ShellQuote(scriptPath);
  CmdResult run = ExecCmdWithResult("sudo chmod 0744 " + q + " && sudo " + q);
  if (!run.error) FileLogger().Info().Str("Execution output of cleanup script ", run.output).Msg("");
  ExecCmd("sudo rm " + q);
  FileLogger().Debug().Msgf("Deleted %s in localhost", scriptPath);
  return run.error;
}

Error LocalClient::ScpCopy(const std::string&, const std::string&, bool, unsigned) {
  return Error();
}

Error LocalClient::ScpCopyFromRemote(const std::string&, const std::string&) {
  return Error();
}

// ---- Factory ------------------------------------------------------------------------------------

Result<std::unique_ptr<Client>> NewClient(const ContainerHost& host) {
  ClientFactory factory;
  {
    std::lock_guard<std::mutex> g(factoryMu());
    factory = factoryOverride();
  }
  // Called outside the lock: connections of several threads are made side by side.
  if (factory) return factory(host);
  if (host.IsLocalHost) return std::unique_ptr<Client>(NewLocalClient(host));
  Result<std::unique_ptr<SSHClient>> c = NewSSHClient(host);
  if (!c.ok()) return c.error();
  return std::unique_ptr<Client>(std::move(*c));
}

}  // namespace quarn::lib

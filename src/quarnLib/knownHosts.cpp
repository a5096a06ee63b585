/*
 * Checks an SSH server's host key against the lines of the user's known_hosts file, and on an
 * unknown or changed key asks the user before appending it. PrepareKnownHosts must run first: it
 * creates the file and its folders owner-only when missing, and returns the lines that
 * VerifyHostKey reads from ctx.lines. Host names are matched both as given and as the connected
 * peer's IP, in the bracketed form used for non-22 ports. The connect prompt lock serializes the
 * questions.
 */
#include "quarnLib/knownHosts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "common/console.h"
#include "common/env.h"
#include "common/format.h"
#include "common/user.h"
#include "logging/logging.h"
#include "quarnLib/connectPrompt.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/sshSession.h"

namespace quarn::lib {

Result<std::string> GetKnownHostsFile() {
  Result<std::string> home = UserHomeDir();
  if (!home.ok()) return home.error();
  return (std::filesystem::path(*home) / ".ssh" / "known_hosts").string();
}

std::string KnownHostsNormalize(const std::string& host, int port) {
  // For example, host "h" with port 2222 gives "[h]:2222", and port 22 gives "h" unchanged.
  if (port == 22) return host;
  return "[" + host + "]:" + std::to_string(port);
}

namespace detail {

using logging::FileLogger;
using logging::MainLogger;

std::pair<std::string, int> PeerAddress(ssh_session s) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int fd = ssh_get_fd(s);
  // An unreadable socket or an unknown address family gives an empty address and port 0, which
  // VerifyHostKey then ignores.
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

namespace {

// Tabs become spaces, and blank or "#" lines are skipped. Of the "@" markers, only "@revoked" is
// honoured; other marked lines are ignored. A revoked line carrying this key returns Revoked at
// once. Otherwise, a line for any name that matches the key gives Known, and lines for the names
// that match no key give Changed.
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
      // The marker and the spaces after it are dropped, leaving an ordinary host line to parse.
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
      // Once one name parses a line, the remaining names are not tried against that line.
      break;
    }
  }
  if (known) return HostKeyState::Known;
  // For example, one line for "h" with another key and no other lines gives Changed; no line for
  // any name gives Unknown.
  return listed ? HostKeyState::Changed : HostKeyState::Unknown;
}

std::string keyFingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t hlen = 0;
  // An empty fingerprint is returned when hashing fails. The hash and the fingerprint text are
  // both freed through libssh.
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) != 0) return "";
  char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
  ssh_clean_pubkey_hash(&hash);
  std::string out = fp ? fp : "";
  if (fp) ssh_string_free_char(fp);
  return out;
}

// Builds "name1,name2 <type> <base64>\n", listing every name the key was checked under.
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
      // If the file's last byte is not a newline, a newline is put before the new line, so the
      // entry starts on its own line.
      if (pread(rfd, &last, 1, st.st_size - 1) == 1 && last != '\n') text = "\n" + text;
      close(rfd);
    }
  }
  // O_APPEND adds to the end. The 0600 mode applies only when the file is created here.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write or a failing close both count as failure.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

// When ctx.check is false, every key is accepted without reading it.
Error VerifyHostKey(ssh_session s, const HostKeyContext& ctx) {
  if (!ctx.check) return Error();
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK || raw == nullptr) {
    return Errorf("cannot read the host key: %v", SessionError(s));
  }
  KeyPtr key(raw);
  std::vector<std::string> names{KnownHostsNormalize(ctx.host, ctx.port)};
  auto [peerIp, peerPort] = PeerAddress(s);
  if (!peerIp.empty()) {
    std::string peerName = KnownHostsNormalize(peerIp, peerPort);
    // The peer's IP name is added only when it differs from the given name, so an IP-addressed
    // host is not listed twice.
    if (peerName != names[0]) names.push_back(peerName);
  }
  HostKeyState state = lookupHostKey(ctx.lines, names, key.get());
  if (state == HostKeyState::Known) return Error();
  if (state == HostKeyState::Revoked) return NewError("knownhosts: key is revoked");

  // The prompt lock is held until return, so questions from concurrent connections do not
  // interleave.
  std::unique_lock<std::mutex> prompt = TakeConnectPrompt();
  if (state == HostKeyState::Changed) {
    console::Print(
        Sprintf("\nREMOTE HOST IDENTIFICATION HAS CHANGED for host %s! Please verify the fingerprint.\n",
                ctx.connAddr));
  } else {
    console::Print(Sprintf("\nThe authenticity of host '%s' can't be established.\n", ctx.connAddr));
  }
  console::Print(Sprintf("Fingerprint of the host's key:%s\n", keyFingerprint(key.get())));
  // With prompts set to auto-accept, an unknown or changed key is refused rather than accepted
  // silently.
  if (AcceptAllPrompts()) return NewError("host key verification failed. auto accept cancelled for security");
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
  // A missing file is fine here, because the append creates it; any other stat error aborts.
  if (stat(ctx.knownHostsPath.c_str(), &st) != 0 && errno != ENOENT) {
    return Errorf("error while checking for known hosts file:%w", NewError(ErrnoText(errno)));
  }
  Result<std::string> line = knownHostsLine(names, key.get());
  if (line.ok() && appendKnownHost(ctx.knownHostsPath, *line)) {
    console::Print(Sprintf("Added host %s to known_hosts\n", ctx.connAddr));
  } else {
    console::Print(Sprintf("Failed to add host %s to known_hosts\n", ctx.connAddr));
  }
  // The key is accepted for this connection even when saving it failed; only a message tells the
  // user.
  return Error();
}

// Ensures the known_hosts file exists, then reads it whole and splits it into lines for
// VerifyHostKey.
Result<std::vector<std::string>> PrepareKnownHosts(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    fs::path dir = fs::path(path).parent_path();
    if (!fs::exists(dir, ec)) {
      // Each folder created on the way is owner-only.
      fs::path cur;
      // Walks the folder path one component at a time, creating each missing one with mode 0700.
      // EEXIST is tolerated in case another process made it first.
      for (const auto& part : dir) {
        cur /= part;
        if (fs::exists(cur, ec)) continue;
        if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
          return Errorf("error while creating .ssh directory: %w",
                        NewError(Sprintf("mkdir %s: %s", cur.string(), ErrnoText(errno))));
        }
      }
    }
    // O_EXCL leaves an existing file untouched, and EEXIST from a concurrent creation is not an
    // error. O_NOFOLLOW refuses to open through a symlink at the file's own name.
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
  // Splits on "\n" only, so a final newline adds no empty line. Any "\r" left at line ends is
  // trimmed later by lookupHostKey.
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    if (nl == std::string::npos) nl = data.size();
    lines.push_back(data.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace detail

}  // namespace quarn::lib

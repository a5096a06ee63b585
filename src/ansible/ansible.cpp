#include "ansible/ansible.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <string_view>

#include "common/console.h"
#include "common/env.h"
#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/client.h"
#include "quarnLib/knownHosts.h"
#include "quarnLib/shellQuote.h"

extern char** environ;

namespace quarn::ansible {

namespace {

// ---- Inventory values -------------------------------------------------------------------

// Ansible reads the inventory with Python's splitlines(), which also ends a line at
// U+0085, U+2028 and U+2029; every other control character is refused as well.
bool hasLineBreakOrControl(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return true;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      return true;
    }
  }
  return false;
}

// Ansible evaluates template expressions inside inventory values (a lookup there runs
// commands on the workstation), so a value holding a marker is refused.
bool hasTemplateMarker(const std::string& s) {
  return s.find("{{") != std::string::npos || s.find("{%") != std::string::npos ||
         s.find("{#") != std::string::npos;
}

// Why `value` cannot be written into the inventory, or "" when it can.
std::string inventoryValueProblem(const std::string& value) {
  if (hasLineBreakOrControl(value)) return "it holds a line break or another control character";
  if (hasTemplateMarker(value)) return "it holds a template marker ({{, {% or {#)";
  return "";
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// A value that Ansible's INI reader takes back unchanged when it is only put in single
// quotes: after the shell-style split the reader tries the text as a Python literal,
// which a text of this form (a name, an attribute chain, a path) never is.
bool isPlainIniValue(const std::string& v) {
  if (v.empty()) return true;
  if (v == "True" || v == "False" || v == "None") return false;
  if (!isAsciiLetter(v[0]) && v[0] != '_' && v[0] != '/') return false;
  for (char c : v) {
    if (isAsciiLetter(c) || isAsciiDigit(c)) continue;
    if (std::strchr("_@%+=:,./-", c) == nullptr) return false;
  }
  return true;
}

// A value in Ansible's INI form: one shell-style single-quoted word. Any value beyond
// the plain form is written as a Python string literal inside the quotes, so that the
// reader's literal evaluation gives back exactly the text (never a number, a boolean or
// a list).
std::string quoteIniValue(const std::string& v) {
  std::string inner;
  if (isPlainIniValue(v)) {
    inner = v;
  } else {
    inner = "\"";
    for (char c : v) {
      if (c == '\\' || c == '"') inner += '\\';
      inner += c;
    }
    inner += "\"";
  }
  std::string out = "'";
  for (char c : inner) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// Host names and IPv4/IPv6 addresses; nothing that Ansible would read as a range, a
// port, a variable assignment or a comment beyond what an address holds.
bool isValidInventoryAddress(const std::string& a) {
  if (a.empty() || a[0] == '-') return false;
  for (char c : a) {
    if (isAsciiLetter(c) || isAsciiDigit(c) || c == '.' || c == '-' || c == '_' || c == ':') continue;
    return false;
  }
  return true;
}

// The SSH port to write: 0 when none is to be written (empty or 22), -1 when invalid.
int inventoryPort(const std::string& port) {
  if (port.empty()) return 0;
  if (port.size() > 5) return -1;
  int n = 0;
  for (char c : port) {
    if (!isAsciiDigit(c)) return -1;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 65535) return -1;
  return n == 22 ? 0 : n;
}

// ---- Files ----------------------------------------------------------------------------------

Error writeAll(int fd, const std::string& content, const std::string& path) {
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

// Creates (or empties) `path` with `mode` (before the file-creation mask) and writes
// `content`; `extraFlags` adds O_EXCL for files that must be new.
Error writeFile(const std::string& path, const std::string& content, mode_t mode, int extraFlags = 0,
                bool forceMode = false) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | extraFlags, mode);
  if (fd < 0) return PathError("open", path, errno);
  if (forceMode && ::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return PathError("chmod", path, err);
  }
  Error err = writeAll(fd, content, path);
  if (::close(fd) != 0 && !err) err = PathError("close", path, errno);
  return err;
}

// A new folder "frdeployer" followed by random digits in the system's temporary folder,
// readable by its owner only.
Result<std::string> makeTempDir() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return NewError(ec.message());
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<uint32_t> dist;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = (base / (std::string(TempDirPrefix) + std::to_string(dist(gen)))).string();
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return PathError("mkdir", path, errno);
  }
  return NewError("mkdir " + (base / TempDirPrefix).string() + "*: too many attempts");
}

// Removes the file it holds when it goes out of scope, however the run ended.
class ScopedFileRemoval {
 public:
  explicit ScopedFileRemoval(std::string path) : path_(std::move(path)) {}
  ~ScopedFileRemoval() {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      std::string why = ErrnoText(errno);
      logging::MainLogger().Warn().Str("file", path_).Msgf("failed to remove %s: %s", path_, why);
    }
  }
  ScopedFileRemoval(const ScopedFileRemoval&) = delete;
  ScopedFileRemoval& operator=(const ScopedFileRemoval&) = delete;

 private:
  std::string path_;
};

// The Vantor password reaches the container through a settings file of NAME=VALUE lines
// on the host, so it cannot hold a line break (that would end its line) or a NUL.
bool passwordFitsSettingsFile(const std::string& password) {
  return password.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

// ---- The playbook ------------------------------------------------------------------------------

// The Vantor password never appears on a command line on the host (its process list):
// it goes into a root-only settings file in a private folder that `docker run
// --env-file` reads and that is removed again right after the start.
constexpr const char* kPlaybook = R"YAML(---
# Installs or updates the Ferrow container "vpnserver" on every host of the group
# ferrow_server. Written by quarn; every task that handles a password keeps its
# arguments and results out of the output (no_log).
- name: Install/Update Ferrow Servers
  hosts: ferrow_server
  become: true
  gather_facts: false
  tasks:
    - name: upload ferrow image
      ansible.builtin.copy:
        src: "{{ fr_img_src_path }}"
        dest: /tmp/fr_image.tar.gz
        mode: "0600"

    # The archive is unpacked on the way in: Podman's docker emulation cannot load a
    # compressed archive itself. pipefail makes a broken archive fail the task.
    - name: load image into docker
      ansible.builtin.shell:
        cmd: set -o pipefail && gunzip -c /tmp/fr_image.tar.gz | docker image load
        executable: /bin/bash

    - name: stop existing container
      ansible.builtin.command:
        argv: [docker, stop, -t, "5", vpnserver]
      failed_when: false

    - name: remove existing container
      ansible.builtin.command:
        argv: [docker, rm, -f, vpnserver]
      failed_when: false

    # Podman refuses to mount a host folder that does not exist.
    - name: create ferrow log folder
      ansible.builtin.file:
        path: /var/log/morvane/ferrow/vpnd
        state: directory
        mode: "0755"

    - name: start ferrow server container
      block:
        - name: create private folder for the container settings
          ansible.builtin.tempfile:
            state: directory
            prefix: quarn-ferrow-
          register: fr_settings_dir

        - name: write container settings
          ansible.builtin.copy:
            content: "VANTOR_API_PASSWORD={{ vantor_pass }}\n"
            dest: "{{ fr_settings_dir.path }}/vantor.env"
            mode: "0600"
          no_log: true

        - name: start ferrow server container
          ansible.builtin.command:
            argv:
              - docker
              - run
              - -d
              - --name
              - vpnserver
              - --env-file
              - "{{ fr_settings_dir.path }}/vantor.env"
              - -e
              - "ORG_GROUP={{ vantor_og }}"
              - -e
              - "VANTOR_API_USER={{ vantor_user }}"
              - -e
              - "VANTOR_HOST={{ vantor_url }}"
              - -p
              - 8443:8443/tcp
              - -p
              - 8443:8443/udp
              - -p
              - 161:161/udp
              - -v
              - /var/log/morvane/ferrow/vpnd:/var/log/morvane/ferrow/vpnd
              - "{{ fr_image }}"
      always:
        - name: remove container settings
          ansible.builtin.file:
            path: "{{ fr_settings_dir.path }}"
            state: absent
          when: fr_settings_dir.path is defined

    - name: wait for ferrow server port
      ansible.builtin.wait_for:
        port: 8443
        delay: 5
)YAML";

// ---- Running ansible-playbook ----------------------------------------------------------------

// The child being waited for, for the forwarding signal handler.
std::atomic<pid_t> runningChild{0};

extern "C" void forwardSignalToChild(int sig) {
  pid_t pid = runningChild.load();
  if (pid > 0) ::kill(pid, sig);
}

// While the program runs: an interrupt from the terminal reaches the program itself
// (same process group) and is ignored here, so that this process lives on to clean up
// after it; a termination or hang-up sent to this process is passed on to the program.
class ChildSignalScope {
 public:
  ChildSignalScope() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGINT, &ign, &oldInt_);
    struct sigaction fwd {};
    fwd.sa_handler = forwardSignalToChild;
    sigemptyset(&fwd.sa_mask);
    fwd.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &fwd, &oldTerm_);
    ::sigaction(SIGHUP, &fwd, &oldHup_);
  }
  ~ChildSignalScope() {
    runningChild.store(0);
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGHUP, &oldHup_, nullptr);
  }
  ChildSignalScope(const ChildSignalScope&) = delete;
  ChildSignalScope& operator=(const ChildSignalScope&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldHup_ {};
};

// Passes complete lines to the console as they arrive.
class LineWriter {
 public:
  void Add(const char* data, size_t n) {
    buf_.append(data, n);
    size_t start = 0;
    for (size_t nl; (nl = buf_.find('\n', start)) != std::string::npos; start = nl + 1) {
      console::Out() << std::string_view(buf_).substr(start, nl - start) << '\n';
    }
    buf_.erase(0, start);
    console::Out().flush();
  }
  void Finish() {
    if (!buf_.empty()) console::Out() << buf_ << '\n';
    buf_.clear();
    console::Out().flush();
  }

 private:
  std::string buf_;
};

const char* exitStatusMeaning(int code) {
  switch (code) {
    case 1:
      return "error";
    case 2:
      return "one or more hosts failed";
    case 4:
      return "one or more hosts were unreachable or an input could not be parsed";
    case 5:
      return "bad or incomplete options";
    case 8:
      return "a task failure ended the play";
    case 99:
      return "interrupted by the user";
    case 250:
      return "unexpected error";
    default:
      return nullptr;
  }
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// ---- Inventory ----------------------------------------------------------------------------------

Result<std::string> InventoryHostLine(const lib::ContainerHost& host) {
  if (!isValidInventoryAddress(host.Address)) {
    return Errorf("invalid host address %q for the Ansible inventory", host.Address);
  }
  std::string user = ExpandWholeEnvReference(host.SSHUser);
  if (std::string why = inventoryValueProblem(user); !why.empty()) {
    return Errorf("invalid ssh user %q for host %s: %s", user, host.Address, why);
  }
  std::string line = host.Address + " ansible_user=" + quoteIniValue(user);
  if (!host.SSHKeyPath.empty()) {
    Result<std::string> key = ExpandShellEnvAndTilde(host.SSHKeyPath);
    if (!key.ok())
      return Errorf("invalid ssh key path %q for host %s: %w", host.SSHKeyPath, host.Address, key.error());
    if (std::string why = inventoryValueProblem(*key); !why.empty()) {
      return Errorf("invalid ssh key path %q for host %s: %s", *key, host.Address, why);
    }
    line += " ansible_ssh_private_key_file=" + quoteIniValue(*key);
  }
  int port = inventoryPort(host.SSHPort);
  if (port < 0) return Errorf("invalid ssh port %q for host %s", host.SSHPort, host.Address);
  if (port > 0) line += " ansible_port='" + std::to_string(port) + "'";
  return line;
}

Result<Inventory> HostsToInventory(const std::vector<lib::ContainerHost>& hosts) {
  // Every host line is checked before anything is created.
  std::string text = "[all]\n\n[ferrow_server]\n";
  for (const lib::ContainerHost& host : hosts) {
    Result<std::string> line = InventoryHostLine(host);
    if (!line.ok()) return line.error();
    text += *line + "\n";
  }

  Result<std::string> dir = makeTempDir();
  if (!dir.ok()) return Errorf("error creating temp dir: %w", dir.error());
  std::string path = (std::filesystem::path(*dir) / InventoryFileName).string();
  if (Error err = writeFile(path, text, 0666)) {
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    return Errorf("error creating inventory: %w", err);
  }
  return Inventory{*dir, path};
}

// ---- Playbook, variables, arguments -------------------------------------------------------------

const std::string& PlaybookText() {
  static const std::string text = kPlaybook;
  return text;
}

nlohmann::ordered_json ExtraVars(const lib::Vantor& vantor, const std::string& imageName,
                                 const std::string& imagePath) {
  auto plain = [](const std::string& v) { return nlohmann::ordered_json{{"__ansible_unsafe", v}}; };
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  vars["vantor_ferrow_config_id"] = plain(vantor.FerrowConfigId);
  vars["vantor_og"] = plain(vantor.GroupId);
  vars["vantor_user"] = plain(vantor.BasicAuth.Username);
  vars["vantor_pass"] = plain(vantor.BasicAuth.Password);
  vars["vantor_url"] = plain(vantor.Url);
  vars["vantor_obproxy_host"] = plain(vantor.OutboundProxy.ProxyHost);
  vars["vantor_obproxy_port"] = plain(vantor.OutboundProxy.ProxyPort);
  vars["vantor_obproxy_proxyuser"] = plain(vantor.OutboundProxy.ProxyUser);
  vars["vantor_obproxy_proxypass"] = plain(vantor.OutboundProxy.ProxyPassword);
  vars["fr_image"] = plain(imageName);
  vars["fr_img_src_path"] = plain(imagePath);
  return vars;
}

std::vector<std::string> PlaybookArgs(int forks, const std::string& inventoryPath,
                                      const std::string& extraVarsPath, const std::string& playbookPath) {
  std::vector<std::string> args{AnsiblePlaybookProgram};
  if (forks >= 1) {
    args.push_back("--forks");
    args.push_back(std::to_string(forks));
  }
  args.insert(args.end(), {"-i", inventoryPath, "-e", "@" + extraVarsPath, playbookPath});
  return args;
}

std::vector<std::pair<std::string, std::string>> PlaybookEnvironment(const std::string& knownHostsFile) {
  // The known-hosts path as one ssh configuration word (ssh splits the value at blanks
  // and expands "%" tokens), then as one word of the shell-style list Ansible splits.
  std::string sshWord = "\"";
  for (char c : knownHostsFile) {
    if (c == '\\' || c == '"') sshWord += '\\';
    if (c == '%') sshWord += '%';
    sshWord += c;
  }
  sshWord += "\"";
  // Ansible's own connection sharing first, then the host-key settings; ssh keeps the
  // first value it is given for an option, so nothing added later can loosen them.
  std::string sshArgs = "-C -o ControlMaster=auto -o ControlPersist=60s -o " +
                        lib::ShellQuote("UserKnownHostsFile=" + sshWord) + " -o StrictHostKeyChecking=yes";
  return {{"ANSIBLE_HOST_KEY_CHECKING", "True"}, {"ANSIBLE_SSH_ARGS", sshArgs}};
}

Error RunProgram(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env) {
  if (args.empty()) return NewError("no program to run");
  const std::string& name = args[0];

  // Everything the child needs is built before the fork.
  std::vector<std::string> envStrings;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view key = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& [k, v] : env) overridden = overridden || key == k;
    if (!overridden) envStrings.emplace_back(entry);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = args;
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0) return Errorf("failed to start %s: %s", name, ErrnoText(errno));
  int out[2] = {-1, -1};
  int status[2] = {-1, -1};  // carries the exec error, closed by a successful exec
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
    int err = errno;
    closeFd(devNull);
    closeFd(out[0]);
    closeFd(out[1]);
    return Errorf("failed to start %s: %s", name, ErrnoText(err));
  }

  ChildSignalScope signals;
  // A termination arriving before the child's id is known waits until it is.
  sigset_t held, previous;
  sigemptyset(&held);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous);
  pid_t pid = ::fork();
  if (pid > 0) runningChild.store(pid);
  if (pid != 0) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    int err = errno;
    for (int* fd : {&devNull, &out[0], &out[1], &status[0], &status[1]}) closeFd(*fd);
    return Errorf("failed to start %s: %s", name, ErrnoText(err));
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here to exec.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(devNull, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(out[1], 2) < 0) {
      int err = errno;
      (void)!::write(status[1], &err, sizeof err);
      ::_exit(127);
    }
    // Descriptors that other parts of the process opened without close-on-exec stay
    // out of the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execvpe(argv[0], argv.data(), envp.data());
    int err = errno;
    (void)!::write(status[1], &err, sizeof err);
    ::_exit(127);
  }
  closeFd(devNull);
  closeFd(out[1]);
  closeFd(status[1]);

  int execErr = 0;
  ssize_t got;
  do {
    got = ::read(status[0], &execErr, sizeof execErr);
  } while (got < 0 && errno == EINTR);
  closeFd(status[0]);
  if (got == static_cast<ssize_t>(sizeof execErr)) {
    closeFd(out[0]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Errorf("failed to start %s: %s", name, ErrnoText(execErr));
  }

  // Output until the program has ended and its pipe is drained; a process it left
  // behind holding the pipe (an ssh connection master, say) does not keep us waiting.
  LineWriter lines;
  char buf[8192];
  int wstatus = 0;
  bool exited = false;
  while (true) {
    pollfd pfd{out[0], POLLIN, 0};
    int r = ::poll(&pfd, 1, exited ? 0 : 200);
    if (r < 0 && errno != EINTR) break;
    if (r > 0) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0) {
        lines.Add(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) break;  // every writer gone
      if (errno != EINTR && errno != EAGAIN) break;
      continue;
    }
    if (exited) break;  // ended and nothing more to read right now
    pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) exited = true;
  }
  lines.Finish();
  closeFd(out[0]);
  if (!exited) {
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
  }

  if (WIFSIGNALED(wstatus)) return Errorf("%s was ended by signal %d", name, WTERMSIG(wstatus));
  int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (code == 0) return {};
  if (const char* meaning = exitStatusMeaning(code)) {
    return Errorf("%s failed with exit status %d (%s)", name, code, meaning);
  }
  return Errorf("%s failed with exit status %d", name, code);
}

// ---- The engine run -----------------------------------------------------------------------------

Error DeployAnsible(const std::vector<lib::ContainerHost>& hosts, const std::string& imagePath,
                    const std::string& imageName, int forks, const lib::Vantor& vantor) {
  // Checks that need nothing on disk come first, so that a refusal leaves nothing behind.
  if (!passwordFitsSettingsFile(vantor.BasicAuth.Password)) {
    return NewError(
        "the Vantor password cannot be handed to the container: it holds a line break or a NUL character");
  }
  Result<std::string> knownHosts = lib::GetKnownHostsFile();
  if (!knownHosts.ok()) return Errorf("error while getting known hosts file: %w", knownHosts.error());

  Result<Inventory> inv = HostsToInventory(hosts);
  if (!inv.ok()) return inv.error();

  std::string playbookPath = (std::filesystem::path(inv->TempDir) / PlaybookFileName).string();
  if (Error err = writeFile(playbookPath, PlaybookText(), 0664)) {
    return Errorf("failed to extract deployment playbook: %w", err);
  }

  // Ansible looks for a relative copy source beside the playbook, never in the working
  // folder the path was given for.
  std::string archive = imagePath;
  if (!archive.empty()) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(archive, ec);
    if (!ec) archive = abs.string();
  }
  std::string varsText;
  try {
    varsText =
        ExtraVars(vantor, imageName, archive).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return NewError("failed to write deployment variables: a value is not valid UTF-8 text");
  }
  std::string varsPath = (std::filesystem::path(inv->TempDir) / ExtraVarsFileName).string();
  ScopedFileRemoval removeVars(varsPath);
  if (Error err = writeFile(varsPath, varsText, 0600, O_EXCL, true)) {
    return Errorf("failed to write deployment variables: %w", err);
  }

  std::vector<std::string> args = PlaybookArgs(forks, inv->InventoryPath, varsPath, playbookPath);
  logging::MainLogger()
      .Debug()
      .Str("inventory", inv->InventoryPath)
      .Str("playbook", playbookPath)
      .Int("forks", forks)
      .Msg("Running ansible-playbook");
  return RunProgram(args, PlaybookEnvironment(*knownHosts));
}

}  // namespace quarn::ansible

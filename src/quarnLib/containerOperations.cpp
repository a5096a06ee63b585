/*
 * Runs docker commands on a host through a Client and interprets what comes back. Command lines
 * are built from parts with values shell-quoted. Docker's failure texts are sorted into known
 * situations by case-insensitive substring tests. Inspection output is decoded after any noise
 * before the JSON is cut away. Each per-host action opens its own client with OpenClient and
 * closes it through ClientCloser on every return. Log following holds FollowMutex, routes SIGINT
 * and SIGTERM into a pipe and streams the command on a thread, and when a signal arrives it
 * restores the handlers, sets the stopping flag, closes the client and joins the thread.
 */
#include "quarnLib/containerOperations.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <thread>

#include <re2/re2.h>

#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/quarnLib.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/shellQuote.h"

namespace quarn::lib {

using logging::AuditLogger;
using logging::FileLogger;
using logging::MainLogger;

namespace {

// Only ASCII capitals are lowered; every other byte, including those of multi-byte characters, is
// left as it is.
std::string ToLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Only the output is lowered, so every needle must already be lower case, as all the callers'
// needles are.
bool ContainsAny(const std::string& output, std::initializer_list<const char*> needles) {
  std::string lower = ToLower(output);
  for (const char* n : needles) {
    if (lower.find(n) != std::string::npos) return true;
  }
  return false;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Carriage returns go too, so a line that ends in "\r\n" compares equal to the bare text.
std::string TrimRight(std::string s) {
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

// Always yields at least one line: "" gives {""} and "a\n" gives {"a", ""}. A trailing line break
// therefore counts as an empty last line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// The columns of a table line: texts separated by runs of two or more blanks
// (a single blank belongs to the column, as in "MEM USAGE / LIMIT").
std::vector<std::string> SplitColumns(const std::string& line) {
  std::vector<std::string> cols;
  std::string s = TrimRight(line);
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  std::string cur;
  while (i < s.size()) {
    if (IsBlank(s[i])) {
      size_t j = i;
      while (j < s.size() && IsBlank(s[j])) ++j;
      // A single tab also ends a column, while a single space is kept. In "abc  1.5%  MEM USAGE /
      // LIMIT" the two-blank runs split it into "abc", "1.5%" and "MEM USAGE / LIMIT".
      if (j - i >= 2 || s[i] == '\t') {
        cols.push_back(cur);
        cur.clear();
      } else {
        cur += s[i];
      }
      i = j;
      continue;
    }
    cur += s[i++];
  }
  // Leading blanks are skipped and the trailing ones trimmed, and a separator run always ends at a
  // non-blank or at the end. So no column is ever empty.
  if (!cur.empty()) cols.push_back(cur);
  return cols;
}

// A dotted version part as an integer, as a decimal reader with an optional sign
// reads it: a part that is not a whole number is 0, one beyond the range is clamped.
long long VersionPart(const std::string& part) {
  if (part.empty()) return 0;
  const char* b = part.data();
  const char* e = b + part.size();
  bool negative = false;
  if (*b == '+' || *b == '-') {
    negative = *b == '-';
    ++b;
  }
  // A lone sign such as "-" reads as 0.
  if (b == e) return 0;
  unsigned long long v = 0;
  // The unsigned reader accepts no sign, so "--3" stops at the second "-" and is caught by the
  // next test.
  auto [ptr, ec] = std::from_chars(b, e, v);
  // Text after the digits spoils the whole part: "1rc" reads as 0, not 1.
  if (ptr != e) return 0;
  // The value 2^63 exceeds LLONG_MAX and is clamped; for "-9223372036854775808" the clamp gives
  // LLONG_MIN, which is the exact value.
  if (ec == std::errc::result_out_of_range || v > static_cast<unsigned long long>(LLONG_MAX)) {
    return negative ? LLONG_MIN : LLONG_MAX;
  }
  return negative ? -static_cast<long long>(v) : static_cast<long long>(v);
}

// Every separator makes a piece: "25.03" gives {"25", "03"}, "1." gives {"1", ""} and "" gives
// {""}.
std::vector<std::string> SplitOn(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = text.find(sep, start);
    if (p == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, p - start));
    start = p + 1;
  }
}

// An audit entry that carries the command's error: error level when there is one.
logging::Event AuditWithError(const Error& err) {
  logging::Event e = AuditLogger().WithLevel(err ? logging::Level::Error : logging::Level::Info);
  e.Err(err);
  return e;
}

void PrintOut(const std::string& text) {
  console::Print(text);
}

// ---- Waiting for SIGINT or SIGTERM --------------------------------------------------

std::atomic<int> gSignalPipeWrite{-1};

// Only errno-preserving, async-signal-safe work is done here: one byte holding the signal number
// is written. Because the pipe is non-blocking, a full pipe drops the byte instead of stalling the
// handler.
extern "C" void QuarnFollowSignalHandler(int signo) {
  int saved = errno;
  int fd = gSignalPipeWrite.load();
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(signo);
    ssize_t ignored = write(fd, &b, 1);
    (void)ignored;
  }
  errno = saved;
}

// While alive, SIGINT and SIGTERM are caught (at most one is kept) instead of taking
// their usual effect; the handlers found at the start are put back by Restore or
// the destructor.
class SignalSubscription {
 public:
  // When the pipe cannot be made, err_ is set, no handler is installed and Wait returns at once.
  // O_CLOEXEC keeps the pipe out of spawned processes.
  SignalSubscription() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
      err_ = Errorf("failed to create signal pipe: %s", std::strerror(errno));
      fds_[0] = fds_[1] = -1;
      return;
    }
    // Stored before the handlers are installed, so a signal arriving right after installation
    // already finds the pipe.
    gSignalPipeWrite.store(fds_[1]);
    struct sigaction sa {};
    sa.sa_handler = QuarnFollowSignalHandler;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted in other threads, such as the stream thread's
    // reads, resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    // Records only the installs that succeeded, so Restore puts back exactly the actions that were
    // replaced.
    installed_[0] = sigaction(SIGINT, &sa, &old_[0]) == 0;
    installed_[1] = sigaction(SIGTERM, &sa, &old_[1]) == 0;
  }
  ~SignalSubscription() { Restore(); }
  SignalSubscription(const SignalSubscription&) = delete;
  SignalSubscription& operator=(const SignalSubscription&) = delete;

  const Error& error() const { return err_; }

  // Blocks until one of the two signals has arrived.
  void Wait() {
    // Without a pipe there is nothing to wait on.
    if (fds_[0] < 0) return;
    while (true) {
      struct pollfd p {};
      p.fd = fds_[0];
      p.events = POLLIN;
      int n = poll(&p, 1, -1);
      // The handler itself may interrupt poll, and its byte is then read on the next round.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      unsigned char b = 0;
      ssize_t r = read(fds_[0], &b, 1);
      if (r == 1) return;
      // EAGAIN covers a wake-up whose byte is already gone.
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // End of file or any other read or poll error also ends the wait, without a signal.
      return;
    }
  }

  // Idempotent through restored_, so an explicit Restore followed by the destructor does the work
  // once. The old handlers come back before the pipe is cleared and closed, so a later signal
  // takes its usual effect.
  void Restore() {
    if (restored_) return;
    restored_ = true;
    if (installed_[0]) sigaction(SIGINT, &old_[0], nullptr);
    if (installed_[1]) sigaction(SIGTERM, &old_[1], nullptr);
    gSignalPipeWrite.store(-1);
    for (int& fd : fds_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

 private:
  // fds_[0] is the read end polled by Wait and fds_[1] the write end used by the handler.
  int fds_[2] = {-1, -1};
  // The actions in place before the subscription, index 0 for SIGINT and 1 for SIGTERM, matching
  // installed_.
  struct sigaction old_[2]{};
  bool installed_[2] = {false, false};
  bool restored_ = false;
  Error err_;
};

// One log follower at a time owns the signal handlers.
std::mutex& FollowMutex() {
  // A function-local static, so the mutex is built on first use.
  static std::mutex mu;
  return mu;
}

}  // namespace

const Error ErrClientNotCreated("client could not be created");
const Error ErrContainerNotDeployed("container not deployed");
const Error ErrContainerNotRunning("container not running");

Error ClientNotCreated(const Error& cause) {
  // A cause without an error still gives a marked error, with the text "failed".
  return Error(cause ? cause.Message() : std::string("failed"), ErrClientNotCreated);
}

Result<std::unique_ptr<Client>> OpenClient(const ContainerHost& host) {
  Result<std::unique_ptr<Client>> client = NewClient(host);
  // On success the client is handed back untouched.
  if (client.ok()) return client;
  PrintOut(Sprintf("Failed to create client: %v\n", client.error()));
  FileLogger().Error().Err(client.error()).Str("host", host.Address).Msg("Failed to create client");
  return ClientNotCreated(client.error());
}

// ---- Command lines -------------------------------------------------------------

CmdBuilder& CmdBuilder::Cmd(const std::string& base) {
  cmd_ = base;
  return *this;
}

// Replaces any earlier arguments instead of adding to them. An empty list leaves two blanks
// between the base and the redirections in Build.
CmdBuilder& CmdBuilder::Args(const std::vector<std::string>& words) {
  args_.clear();
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) args_ += ' ';
    args_ += words[i];
  }
  return *this;
}

CmdBuilder& CmdBuilder::Stdout(const std::string& target) {
  redirectStdout_ = true;
  stdoutTarget_ = target;
  return *this;
}

CmdBuilder& CmdBuilder::Stderr(const std::string& target) {
  redirectStderr_ = true;
  stderrTarget_ = target;
  return *this;
}

// Standard output always comes before standard error, whatever the order of the calls. For
// example, Cmd("docker").Args({"ps", "-a"}) with no redirection builds "docker ps -a ".
std::string CmdBuilder::Build() const {
  std::string line = cmd_ + " " + args_ + " ";
  if (redirectStdout_) line += ">" + ShellQuote(stdoutTarget_) + " ";
  if (redirectStderr_) line += "2>" + ShellQuote(stderrTarget_) + " ";
  return line;
}

std::string GenerateAddHostLines(const std::vector<HostEntry>& entries) {
  std::string out;
  for (const HostEntry& e : entries) {
    // The whole option, prefix included, goes through ShellQuote, so a name or address with blanks
    // stays one word. No entries give "".
    out += ShellQuote("--add-host=" + e.HostName + ":" + e.IpAddress) + " ";
  }
  return out;
}

// ---- Output classifiers ------------------------------------------------------------

bool CheckIfContainerNotDeployed(const std::string& output) {
  // Empty output counts as "not deployed", so every caller that tests this first treats silence
  // that way.
  return output.empty() || ContainsAny(output, {"no such container", "no such object"});
}

bool CheckIfContainerNotRunning(const std::string& output) {
  return ContainsAny(output, {"not running", "container state improper"});
}

bool CheckIfDockerRunningError(const std::string& output) {
  return ContainsAny(output, {"cannot connect to the docker daemon"});
}

bool CheckIfDockerPermissionsError(const std::string& output) {
  return ContainsAny(output, {"permission denied while trying to connect to the docker daemon socket",
                              "permission denied while trying to connect to the docker api"});
}

bool CheckIfConnectionDown(const std::string& errorText) {
  return ContainsAny(errorText, {"failed to connect", "timeout"});
}

// The unreachable-daemon text is tested first, so an output holding both texts logs only
// DockerNotRunningMessage.
bool LogDockerDaemonError(const CmdResult& res) {
  if (CheckIfDockerRunningError(res.output)) {
    MainLogger().Error().Err(res.error).Msg(DockerNotRunningMessage);
  } else if (CheckIfDockerPermissionsError(res.output)) {
    MainLogger().Error().Err(res.error).Msg(DockerPermissionMessage);
  } else {
    return false;
  }
  return true;
}

bool CheckCmdExecErrors(const std::string& output) {
  return ContainsAny(output,
                     {"no such container", "not running", "no such object", "container state improper"});
}

bool CheckIfInitializing(const std::string& output) {
  return output.empty() ||
         ContainsAny(output, {"missing", "empty file", "unable to read stat file from vpnd"});
}

// The order decides overlapping texts: an output with both "no such container" and "not running"
// is NotDeployed, and so is empty output.
int CheckContainerState(const std::string& output) {
  if (CheckIfContainerNotDeployed(output)) return ContainerStateNotDeployed;
  if (CheckIfContainerNotRunning(output)) return ContainerStateNotRunning;
  if (CheckIfDockerRunningError(output)) return ContainerStateDockerDown;
  if (CheckIfDockerPermissionsError(output)) return ContainerStateNoPermission;
  return ContainerStateOther;
}

std::string TrimSudoNoise(const std::string& output) {
  // Cuts off whatever a sudo prompt or warning prints before the JSON document.
  size_t p = output.find_first_of("{[");
  return p == std::string::npos ? output : output.substr(p);
}

// ---- Inspection ------------------------------------------------------------------------

Result<std::vector<ContainerInspect>> GetContainerInfo(Client& client, const std::string& containerName,
                                                       const ContainerHost& host) {
  std::string cmd = GetDockerCommand(host) + " inspect " + ShellQuote(containerName);
  FileLogger().Info().Msgf("Running docker command: %s", cmd);
  CmdResult res = client.ExecCmdWithResult(cmd);
  if (res.error) {
    FileLogger().Info().Str("docker inspect " + containerName, res.output).Send();
    // The command's own error is replaced only when the output names the unreachable daemon and
    // holds none of the container errors.
    if (CheckCmdExecErrors(res.output) || !CheckIfDockerRunningError(res.output)) return res.error;
    return NewError("docker not running in remote host");
  }
  return DecodeContainerInspect(TrimSudoNoise(res.output));
}

Result<bool> CheckContainerRunning(Client& client, const std::string& containerName,
                                   const ContainerHost& host) {
  Result<std::vector<ContainerInspect>> info = GetContainerInfo(client, containerName, host);
  if (!info.ok()) return info.error();
  if (info->empty()) return Errorf("no container %s found in docker inspect output", containerName);
  // Only the first inspected container is looked at.
  return info->front().State.IsRunning;
}

Result<bool> CheckContainerExited(Client& client, const std::string& containerName,
                                  const ContainerHost& host) {
  Result<std::vector<ContainerInspect>> info = GetContainerInfo(client, containerName, host);
  if (!info.ok()) return info.error();
  if (info->empty()) return Errorf("no container %s found in docker inspect output", containerName);
  const ContainerInspect& c = info->front();
  FileLogger().Debug().Msgf("Exit code: %d Restart count: %d", c.State.ExitCode, c.RestartCount);
  // A container that has restarted counts as exited even when its last exit code is 0.
  return c.State.ExitCode != 0 || c.RestartCount > 0;
}

Result<bool> CheckImageLoaded(Client& client, const std::string& imageRef) {
  ContainerHost host = client.GetHost();
  // Each output line is then "repository:tag", compared below with `imageRef`.
  std::string cmd = GetDockerCommand(host) + " image ls --format {{.Repository}}:{{.Tag}}";
  FileLogger().Info().Msgf("Running docker command: %s", cmd);
  CmdResult res = client.ExecCmdWithResult(cmd);
  if (res.error) {
    // This one test keeps docker's own capitals.
    if (res.output.find("Cannot connect to the Docker daemon") != std::string::npos) {
      return NewError("docker not running in remote host");
    }
    if (CheckIfDockerPermissionsError(res.output)) {
      logging::LogConsoleError(std::string(DockerPermissionMessage) + " on " + host.Address);
      return NewError("insufficient permissions to access docker daemon");
    }
    return res.error;
  }
  // With `imageRef` "ferrow:25.03", the lines "ferrow:25.03" and "localhost/ferrow:25.03" match,
  // but "reg/ferrow:25.03" does not.
  std::string podmanLocal = "localhost/" + imageRef;
  for (std::string line : SplitLines(res.output)) {
    line = TrimRight(line);
    size_t b = 0;
    while (b < line.size() && IsBlank(line[b])) ++b;
    // Blanks are trimmed on both sides before the exact comparison.
    line = line.substr(b);
    if (line == imageRef || line == podmanLocal) return true;
  }
  // Also reached on empty output.
  return false;
}

std::string ReadImageVersion(Client& client, const std::string& imageRef) {
  std::string cmd = GetDockerCommand(client.GetHost()) + " inspect " + ShellQuote(imageRef);
  CmdResult res = client.ExecCmdWithResult(cmd);
  if (res.error) {
    FileLogger().Info().Msgf("Error executing command: %v\n", res.error);
    return "";
  }
  Result<std::vector<ImageInspect>> images = DecodeImageInspect(TrimSudoNoise(res.output));
  if (!images.ok()) {
    FileLogger().Info().Msgf("Error parsing docker inspect output: %v\n", images.error());
    return "";
  }
  if (images->empty() || images->front().RepoTags.empty()) {
    FileLogger().Info().Msg("No RepoTags found for the image.");
    return "";
  }
  // The tag follows the last ":" after the last "/", so a registry port
  // ("registry:5000/ferrow:25.03.0.1") is not taken for the tag.
  const std::string& repoTag = images->front().RepoTags.front();
  size_t slash = repoTag.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t colon = repoTag.rfind(':');
  // In "registry:5000/ferrow" the last ":" (8) lies before the name start (14), so the reference
  // has no tag and gives "".
  if (colon == std::string::npos || colon < nameStart) return "";
  std::string tag = repoTag.substr(colon + 1);
  static const RE2 kVersion(R"(^(\d{2}\.\d{2}))");
  std::string version;
  if (RE2::PartialMatch(tag, kVersion, &version)) return version;
  FileLogger().Info().Msg("No version number found in the tag.");
  return "";
}

int CompareVersions(const std::string& a, const std::string& b) {
  std::vector<std::string> pa = SplitOn(a, '.');
  std::vector<std::string> pb = SplitOn(b, '.');
  // Example: "25.03" against "25.3" compares 25 with 25 and 3 with 3 and gives 0. "25.03" against
  // "25.03.0" is equal on the common parts and then -1 by length.
  size_t n = std::min(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    long long x = VersionPart(pa[i]);
    long long y = VersionPart(pb[i]);
    if (x < y) return -1;
    if (x > y) return 1;
  }
  if (pa.size() < pb.size()) return -1;
  if (pa.size() > pb.size()) return 1;
  return 0;
}

// `stats` comes by value, so Version keeps the caller's value. The header line is not checked, and
// lines after the second and columns after the eighth are ignored.
Result<DockerStats> ParseDockerStats(const std::string& output, DockerStats stats) {
  std::vector<std::string> lines = SplitLines(output);
  // "header\n" passes this test as two lines, but its empty second line then fails the column
  // count.
  if (lines.size() < 2) return NewError("invalid docker stats output");
  std::vector<std::string> cols = SplitColumns(lines[1]);
  if (cols.size() < 8) return NewError("invalid docker stats output");
  stats.ContainerID = cols[0];
  stats.Name = cols[1];
  stats.CPU = cols[2];
  stats.Memory = cols[3];
  stats.MemPercent = cols[4];
  stats.NetIO = cols[5];
  stats.BlockIO = cols[6];
  stats.PIDs = cols[7];
  return stats;
}

// ---- Per-host actions ------------------------------------------------------------------

Error DestroySingleHost(const std::string& containerName, int stopTimeoutSeconds, const ContainerHost& host) {
  // Checked before any connection is opened.
  if (stopTimeoutSeconds < 0) {
    return Errorf("invalid stop timeout %d: value must be >= 0", stopTimeoutSeconds);
  }
  Result<std::unique_ptr<Client>> client = OpenClient(host);
  if (!client.ok()) return client.error();
  // Closes the client on every return below.
  ClientCloser closer(**client);
  std::string name = ContainerDisplayName(containerName);
  FileLogger().Info().Msgf("Executing destroy command for %s container on host: %s", name, host.Address);

  std::string docker = GetDockerCommand(host);
  std::string quoted = ShellQuote(containerName);
  // Joined with ";" so rm runs even when stop fails. The output holds both commands' texts, and
  // the shell's status is rm's.
  std::string cmd = Sprintf("%s stop -t %d %s; %s rm %s", docker, stopTimeoutSeconds, quoted, docker, quoted);
  CmdResult res = (*client)->ExecCmdWithResult(cmd);
  FileLogger().Info().Str("destroy", res.output).Send();

  // Tested first, so empty output counts as "not deployed" and returns no error.
  if (CheckIfContainerNotDeployed(res.output)) {
    PrintOut(Sprintf("%s container was not deployed on %s\n", name, host.Address));
    AuditLogger().Info().Msgf("Destroy command not executed. %s container was not deployed on %s", name,
                              host.Address);
    return Error();
  }
  // Only the daemon cases and success are audited here; any other failure is just returned.
  if (LogDockerDaemonError(res)) {
    AuditWithError(res.error).Msgf("Destroy command not executed on %s", host.Address);
  } else if (!res.error) {
    AuditLogger().Info().Msgf("%s container was successfully destroyed on %s", name, host.Address);
    MainLogger().Info().Msgf("%s container was successfully destroyed on %s", name, host.Address);
  }
  return res.error;
}

Error ExecStopCmdOnSingleHost(const std::string& containerName, const ContainerHost& host) {
  Result<std::unique_ptr<Client>> client = OpenClient(host);
  if (!client.ok()) return client.error();
  ClientCloser closer(**client);
  std::string name = ContainerDisplayName(containerName);
  FileLogger().Info().Str("Executing stop command on host", host.Address).Send();

  CmdResult res = (*client)->ExecCmdWithResult(GetDockerCommand(host) + " stop " + ShellQuote(containerName));
  FileLogger().Info().Str("stop", res.output).Send();

  if (CheckIfContainerNotRunning(res.output)) {
    PrintOut(Sprintf("%s container was already stopped on %s\n", name, host.Address));
    AuditLogger().Info().Msgf("Stop command not executed. %s container was already stopped on %s", name,
                              host.Address);
    // The marked error is returned only when the command failed; a "not running" text on success
    // gives no error.
    return res.error ? Error(res.error.Message(), ErrContainerNotRunning) : Error();
  } else if (CheckIfContainerNotDeployed(res.output)) {
    PrintOut(Sprintf("%s container was not deployed on %s\n", name, host.Address));
    AuditLogger().Info().Msgf("Stop command not executed. %s container was not deployed on %s", name,
                              host.Address);
    return res.error ? Error(res.error.Message(), ErrContainerNotDeployed) : Error();
  } else if (LogDockerDaemonError(res)) {
    AuditWithError(res.error).Msgf("Stop command not executed on %s", host.Address);
  } else if (!res.error) {
    MainLogger().Info().Msgf("%s container was successfully stopped on %s", name, host.Address);
    AuditLogger().Info().Msgf("%s container was successfully stopped on %s", name, host.Address);
  }
  return res.error;
}

Error RestartCmd(DeployEngine engine, const std::vector<ContainerHost>& hosts,
                 const std::string& containerName) {
  switch (engine) {
    case DeployEngine::SSH:
      return ExecRestartCmdBySSH(hosts, containerName);
    case DeployEngine::Ansible:
      MainLogger().Warn().Msg("Ansible engine is yet to be supported");
      return NewError("deployment type not supported");
  }
  // Reached only for a value outside the enumerators.
  return NewError("deployment type not supported");
}

// Every host is tried even after a failure. Failures are only logged, and the result is always no
// error.
Error ExecRestartCmdBySSH(const std::vector<ContainerHost>& hosts, const std::string& containerName) {
  for (const ContainerHost& host : hosts) {
    if (Error err = ExecRestartCmdOnSingleHost(containerName, host)) {
      MainLogger().Error().Err(err).Msgf("failed to restart container on %s", host.Address);
    }
  }
  return Error();
}

Error ExecRestartCmdOnSingleHost(const std::string& containerName, const ContainerHost& host) {
  Result<std::unique_ptr<Client>> client = OpenClient(host);
  if (!client.ok()) return client.error();
  ClientCloser closer(**client);
  std::string name = ContainerDisplayName(containerName);
  FileLogger().Info().Str("Executing restart command on host", host.Address).Send();

  CmdResult res =
      (*client)->ExecCmdWithResult(GetDockerCommand(host) + " restart " + ShellQuote(containerName));
  // Success returns before the output is logged.
  if (!res.error) {
    MainLogger().Info().Msgf("%s container was successfully restarted on %s", name, host.Address);
    AuditLogger().Info().Msgf("%s container was successfully restarted on %s", name, host.Address);
    return Error();
  }
  FileLogger().Info().Str("restart", res.output).Send();
  // Unlike the not-deployed case below, this case returns the command's error unmarked.
  if (CheckIfContainerNotRunning(res.output)) {
    MainLogger().Info().Msgf("%s container was not running on %s\n", name, host.Address);
    AuditLogger().Info().Msgf("Restart command was not executed. %s container was not running on %s", name,
                              host.Address);
  } else if (CheckIfContainerNotDeployed(res.output)) {
    MainLogger().Info().Msgf("%s container was not deployed on %s\n", name, host.Address);
    AuditLogger().Info().Msgf("Restart command was not executed. %s container was not deployed on %s", name,
                              host.Address);
    return Error(res.error.Message(), ErrContainerNotDeployed);
  } else if (LogDockerDaemonError(res)) {
    AuditLogger().Error().Err(res.error).Msgf("Restart command not executed on %s", host.Address);
  } else {
    AuditLogger().Error().Err(res.error).Msgf("Restart command failed on %s", host.Address);
  }
  return res.error;
}

Error FollowContainerLogs(const std::string& containerName, const ContainerHost& host) {
  MainLogger().Info().Msgf("Follow logs of %s container from %s", ContainerDisplayName(containerName),
                           host.Address);
  // The stream starts with the last 500 lines and then follows new output.
  return FollowCommandOutput(
      GetDockerCommand(host) + " logs --follow --tail 500 " + ShellQuote(containerName), host);
}

Error FollowCommandOutput(const std::string& cmd, const ContainerHost& host) {
  Result<std::unique_ptr<Client>> opened = OpenClient(host);
  if (!opened.ok()) return opened.error();
  // Owned here from now on; the thread only borrows it.
  std::unique_ptr<Client> client = std::move(opened).value();

  // Held for the whole follow, so a second follower waits for the first to end. It is taken only
  // after the client is open.
  std::lock_guard<std::mutex> one(FollowMutex());
  SignalSubscription signals;
  if (signals.error()) {
    // With no handlers installed there is no way to stop the stream, so the client is closed and
    // the error returned.
    client->Close();
    return signals.error();
  }
  // A plain pointer is enough for the thread, because the client outlives it: the join comes
  // before the unique_ptr is destroyed.
  Client* c = client.get();
  // Set before the client is closed: the stream then ends because the user asked
  // for it, which is no error to report.
  std::atomic<bool> stopping{false};
  std::thread stream([c, cmd, &stopping] {
    Error err = c->ExecuteCmdWithContOutput(cmd);
    if (err && !stopping.load()) MainLogger().Error().Err(err).Msg("Error executing command in host");
  });
  // Waits for a signal even when the stream has already ended on its own.
  signals.Wait();
  // Restored before the shutdown steps, so a second SIGINT during them takes its usual effect.
  signals.Restore();
  stopping.store(true);
  client->Close();  // ends the remote command and so the stream thread
  stream.join();
  // Once the subscription stands, the result is always no error; stream errors are only logged.
  return Error();
}

void GetDockerLogs(Client& client, const std::string& logFilePath, const std::string& bundleName,
                   const std::string& containerName, const ContainerHost& host) {
  std::string logPath = ToRemotePath(logFilePath);
  std::string archive = logPath + ".tar.gz";
  size_t slash = logPath.rfind('/');
  // "app.log" gives directory "." and name "app.log", "/app.log" gives "/", and "/var/log/app.log"
  // gives "/var/log". tar then runs in that directory, so the archive holds only the file name.
  std::string logDir = slash == std::string::npos ? "." : (slash == 0 ? "/" : logPath.substr(0, slash));
  std::string logName = slash == std::string::npos ? logPath : logPath.substr(slash + 1);

  // The steps are chained with "&&", so "File exists" is printed only when the log, the archive
  // and the test all succeed. "2>&1" puts the container's standard error into the same file.
  std::string cmd = Sprintf(
      "%s logs %s > %s 2>&1 && tar -C %s -czf %s %s && test -f %s && echo File exists || echo File does not "
      "exist",
      GetDockerCommand(host), ShellQuote(containerName), ShellQuote(logPath), ShellQuote(logDir),
      ShellQuote(archive), ShellQuote(logName), ShellQuote(archive));
  CmdResult res = client.ExecCmdWithResult(cmd);
  if (res.error) {
    MainLogger().Error().Err(res.error).Msg("Error while running docker logs in remote host");
    return;
  }
  if (res.output.find("File exists") == std::string::npos) {
    MainLogger().Info().Msg("Container logs could not be retrieved");
    return;
  }

  // The name is built from the host's address: it must stay one file name in LogsDir.
  const std::string localName = AddIPAddressToFilename(bundleName, host.Address);
  if (localName.empty() || localName == "." || localName == ".." ||
      localName.find_first_of("/\\") != std::string::npos) {
    MainLogger()
        .Error()
        .Err(Errorf("invalid file name %q for the logs folder", localName))
        .Msg("log bundle copy error");
    // The remote files are removed even when the bundle name is refused.
    RemoveRemoteFilesCopied(client, logPath);
    RemoveRemoteFilesCopied(client, archive);
    return;
  }
  // The local file sits directly in LogsDir under the checked name.
  std::string localFile = (std::filesystem::path(constants::LogsDir()) / localName).string();
  Error copyErr;
  if (host.IsLocalHost) {
    FileLogger().Info().Msg("Copy container logs in localhost ");
    // The archive just made, whatever name the bundle takes locally (Orvalt's
    // console log orvalt.log becomes the bundle orvalt-pe.log.tar.gz).
    copyErr = client.ExecCmd(GetCpCommand(host) + " " + ShellQuote(archive) + " " + ShellQuote(localFile));
  } else {
    copyErr = client.ScpCopyFromRemote(localFile, archive);
  }
  // Both remote files are removed whether or not the copy succeeded.
  RemoveRemoteFilesCopied(client, logPath);
  RemoveRemoteFilesCopied(client, archive);
  if (copyErr) {
    MainLogger().Error().Err(copyErr).Msg("log bundle copy error");
    return;
  }
  MainLogger().Info().Msgf("Container logs from %s downloaded at: %s", host.Address, localFile);
}

}  // namespace quarn::lib

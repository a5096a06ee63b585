// Docker-level operations on one host: container command lines, the classifiers
// that turn docker's failure texts into known situations, container and image
// inspection, and the per-host stop, destroy, restart, log following and log
// bundle download.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::lib {

// ---- Command lines -------------------------------------------------------------

// A container command line in parts: base command, argument text and optional
// redirections of standard output and standard error.
class CmdBuilder {
 public:
  CmdBuilder& Cmd(const std::string& base);
  // The words joined with one blank; callers quote values themselves.
  CmdBuilder& Args(const std::vector<std::string>& words);
  // Redirections; the targets are shell-quoted when the line is built.
  CmdBuilder& Stdout(const std::string& target);
  CmdBuilder& Stderr(const std::string& target);

  // "<base> <args> " then ">target " and "2>target " when set; always ends with a blank.
  std::string Build() const;

 private:
  std::string cmd_;
  std::string args_;
  bool redirectStdout_ = false;
  std::string stdoutTarget_;
  bool redirectStderr_ = false;
  std::string stderrTarget_;
};

// "--add-host=<name>:<address> " for each entry, concatenated; each option is one
// shell word (quoted when it holds anything beyond the plain characters).
std::string GenerateAddHostLines(const std::vector<HostEntry>& entries);

// ---- Output classifiers (letter case ignored) ------------------------------------

// The two fixed messages for a docker daemon that cannot be reached or refuses the user.
inline constexpr const char* DockerNotRunningMessage =
    "Check if docker is installed and running on the remote host";
inline constexpr const char* DockerPermissionMessage =
    "Please ensure the Linux user is added to the docker group or has sufficient permissions to access the "
    "Docker daemon socket";

// Empty, or "no such container" / "no such object".
bool CheckIfContainerNotDeployed(const std::string& output);
// "not running" / "container state improper".
bool CheckIfContainerNotRunning(const std::string& output);
// "cannot connect to the docker daemon".
bool CheckIfDockerRunningError(const std::string& output);
// "permission denied while trying to connect to the docker daemon socket" / "... docker api".
bool CheckIfDockerPermissionsError(const std::string& output);
// A connection error text of a host that is down: "failed to connect" or "timeout"
// (the SSH library writes "Timeout connecting to ...", the probe "i/o timeout").
bool CheckIfConnectionDown(const std::string& errorText);

// When `res.output` tells of a docker daemon that cannot be reached or refuses the user,
// logs the fixed message of the case with `res.error` to the main log; whether it did.
bool LogDockerDaemonError(const CmdResult& res);
// "no such container", "not running", "no such object" or "container state improper".
bool CheckCmdExecErrors(const std::string& output);
// Empty, or "missing", "empty file", "unable to read stat file from vpnd".
bool CheckIfInitializing(const std::string& output);

// The situations CheckContainerState tells apart, in the order they are tested.
inline constexpr int ContainerStateOther = 0;
inline constexpr int ContainerStateNotDeployed = 1;
inline constexpr int ContainerStateNotRunning = 2;
inline constexpr int ContainerStateDockerDown = 3;
inline constexpr int ContainerStateNoPermission = 4;
int CheckContainerState(const std::string& output);

// The output from its first "{" or "[" on (all of it when it holds neither).
std::string TrimSudoNoise(const std::string& output);

// ---- Inspection (on the caller's open client) -------------------------------------

// `docker inspect <name>` decoded; "docker not running in remote host" when the
// daemon cannot be reached, else the command's error.
Result<std::vector<ContainerInspect>> GetContainerInfo(Client& client, const std::string& containerName,
                                                       const ContainerHost& host);
// Whether the container runs. An inspection that lists no container is an error.
Result<bool> CheckContainerRunning(Client& client, const std::string& containerName,
                                   const ContainerHost& host);
// Whether the container exited with a non-zero code or has restarted; the error
// when it cannot be inspected (also when the inspection lists no container).
Result<bool> CheckContainerExited(Client& client, const std::string& containerName,
                                  const ContainerHost& host);
// Whether `imageRef` (repository:tag) is among the host's images. Podman lists an
// image loaded from an archive as "localhost/<repository>:<tag>"; that counts too.
Result<bool> CheckImageLoaded(Client& client, const std::string& imageRef);
// The leading "NN.NN" of the image's tag (the text after the last ":" that follows
// the last "/" of its first repository tag), or "" when it cannot be told.
std::string ReadImageVersion(Client& client, const std::string& imageRef);
// -1, 0 or 1 by the dotted parts compared as integers (a part that is not a number
// counts as 0); with equal common parts the text with more parts is the greater.
int CompareVersions(const std::string& a, const std::string& b);

// The data line of `docker stats --no-stream` for one container.
struct DockerStats {
  std::string ContainerID;  // "CONTAINER ID"
  std::string Name;         // "NAME"
  std::string Version;      // not read from the table: left as the caller set it
  std::string CPU;          // "CPU %"
  std::string Memory;       // "MEM USAGE / LIMIT"
  std::string MemPercent;   // "MEM %"
  std::string NetIO;        // "NET I/O"
  std::string BlockIO;      // "BLOCK I/O"
  std::string PIDs;         // "PIDS"
  bool operator==(const DockerStats&) const = default;
};

// Fills `stats` from the second line of the output, whose columns are separated by
// two or more blanks. Fewer than two lines, or a data line of fewer than eight
// columns, give "invalid docker stats output".
Result<DockerStats> ParseDockerStats(const std::string& output, DockerStats stats);

// ---- Per-host actions (each opens and closes its own client) ----------------------

// The mark of a connection failure that was already shown as "Failed to create
// client: %v" (the error keeps the failure's own text): whoever logs the host's
// failure afterwards need not repeat the cause.
extern const Error ErrClientNotCreated;
// The marks of a stop or restart refused because the host has no such container, and
// of a stop refused because the container was not running (the error keeps the
// command's own text).
extern const Error ErrContainerNotDeployed;
extern const Error ErrContainerNotRunning;

// `cause`, a connection failure its caller has just shown in its own words, marked
// with ErrClientNotCreated as OpenClient marks its own.
Error ClientNotCreated(const Error& cause);

// Opens the host's client. A failure is shown once, as "Failed to create client: %v"
// and a line break on standard output, written to the main log, and returned
// marked with ErrClientNotCreated.
Result<std::unique_ptr<Client>> OpenClient(const ContainerHost& host);

Error DestroySingleHost(const std::string& containerName, int stopTimeoutSeconds, const ContainerHost& host);
Error ExecStopCmdOnSingleHost(const std::string& containerName, const ContainerHost& host);
Error RestartCmd(DeployEngine engine, const std::vector<ContainerHost>& hosts,
                 const std::string& containerName);
Error ExecRestartCmdBySSH(const std::vector<ContainerHost>& hosts, const std::string& containerName);
Error ExecRestartCmdOnSingleHost(const std::string& containerName, const ContainerHost& host);

// Streams the container's log to the console until SIGINT or SIGTERM arrives (also
// after the stream has ended on its own); the process's own handlers of the two
// signals are restored before it returns.
Error FollowContainerLogs(const std::string& containerName, const ContainerHost& host);
// The same for any streaming command line: opens the host's client, copies the
// command's output to the console until SIGINT or SIGTERM, then closes the client.
Error FollowCommandOutput(const std::string& cmd, const ContainerHost& host);

// Writes the container's log to `logFilePath` on the host, packs it into
// `logFilePath`.tar.gz and downloads that as LogsDir/<bundleName with the host's
// address>. Reports failures through the logs only.
void GetDockerLogs(Client& client, const std::string& logFilePath, const std::string& bundleName,
                   const std::string& containerName, const ContainerHost& host);

}  // namespace quarn::lib

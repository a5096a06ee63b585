/*
 * Runs command lines for the workstation host as sh -c children. Each Exec method chooses how the
 * child's stdin, stdout and stderr are wired, and how the output reaches the caller or the
 * console. All of them share one ShellCancel: SpawnShell registers each child in it, ReadAll and
 * WaitChild watch its event descriptor, and Close marks it closed, wakes those waits and sends
 * SIGTERM to the registered children. After Close a spawn returns ErrClientClosed. The destructor
 * calls Close, so children still running get SIGTERM when the client is destroyed.
 */
#include "quarnLib/localClient.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/clock.h"
#include "common/console.h"
#include "common/format.h"
#include "common/strings.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/commandOutput.h"
#include "quarnLib/hostCommands.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/sudoPipe.h"

namespace quarn::lib {

using namespace detail;
using logging::FileLogger;
using logging::MainLogger;

LocalClient::LocalClient(const ContainerHost& host) : host_(host), cancel_(std::make_shared<Cancel>()) {}

LocalClient::~LocalClient() {
  Close();
}

std::unique_ptr<LocalClient> NewLocalClient(const ContainerHost& host) {
  return std::make_unique<LocalClient>(host);
}

// The closed flag makes repeated calls do nothing. Writing 1 to the eventfd leaves it readable for
// good, since nothing reads it back, so every current and later poll in ReadAll and the exit wait
// sees the cancel. The lock keeps SpawnShell from forking between the flag being set and the kill
// loop.
void LocalClient::Close() {
  std::lock_guard<std::mutex> g(cancel_->mu);
  if (cancel_->closed) return;
  cancel_->closed = true;
  uint64_t one = 1;
  ssize_t ignored = write(cancel_->eventFd, &one, sizeof one);
  (void)ignored;
  for (pid_t pid : cancel_->running) kill(pid, SIGTERM);
}

// Stdin is /dev/null and both output streams are this process's own, so the output goes straight
// to the terminal and only the exit status comes back.
Error LocalClient::ExecCmd(const std::string& cmd) {
  Result<Child> c = SpawnShell(cmd, Stdio::Null, Stdio::Inherit, Stdio::Inherit, cancel_.get());
  if (!c.ok()) return Errorf("failed to execute command: %w", c.error());
  if (Error e = WaitChild(c->pid, cancel_.get())) return Errorf("failed to execute command: %w", e);
  return Error();
}

// Stderr is joined to the stdout pipe, so the text holds both streams. The pipe is read to its end
// before the wait, so a child with much output cannot stall on a full pipe. The output comes back
// with the exit error even when the command fails. It is filtered whenever the command line
// contains docker anywhere.
CmdResult LocalClient::ExecCmdWithResult(const std::string& cmd) {
  Result<Child> c = SpawnShell(cmd, Stdio::Null, Stdio::Pipe, Stdio::ToStdout, cancel_.get());
  if (!c.ok()) return {"", c.error()};
  std::string output;
  ReadAll(c->outFd, cancel_.get(), [&output](const char* p, size_t n) { output.append(p, n); });
  Error err = WaitChild(c->pid, cancel_.get());
  if (Contains(cmd, "docker")) output = FilterPodmanMessage(output);
  return {output, err};
}

Error LocalClient::ExecuteCmdWithContOutput(const std::string& cmd) {
  Result<Child> c = SpawnShell(cmd, Stdio::Null, Stdio::Pipe, Stdio::Null, cancel_.get());
  if (!c.ok()) return c.error();
  Cancel* cancel = cancel_.get();
  int fd = c->outFd;
  // Stderr is discarded. This thread copies stdout to the console as it arrives while the caller's
  // thread waits for the exit; the join follows the wait, so a copy error is printed before
  // returning.
  std::thread copier([fd, cancel] {
    Error e = ReadAll(fd, cancel, [](const char* p, size_t n) { console::Write(std::string_view(p, n)); });
    if (e) console::Print(Sprintf("Error copying command output: %v\n", e));
  });
  Error err = WaitChild(c->pid, cancel);
  copier.join();
  return err;
}

Error LocalClient::ExecuteInteractiveCmd(const std::string& cmd) {
  Result<Child> c = SpawnShell(cmd, Stdio::Inherit, Stdio::Inherit, Stdio::Inherit, cancel_.get());
  Error err = c.ok() ? WaitChild(c->pid, cancel_.get()) : c.error();
  if (err) return Errorf("failed to execute command '%s': %w", cmd, err);
  return Error();
}

Error LocalClient::ExecCmdWithStreaming(const std::string& cmd, const std::string& containerName,
                                        bool showLogs) {
  Result<Child> c = SpawnShell(cmd, Stdio::Null, Stdio::Pipe, Stdio::Pipe, cancel_.get());
  if (!c.ok()) return Errorf("failed to start command: %w", c.error());
  Cancel* cancel = cancel_.get();
  console::Print("\n");
  // Each pipe gets its own thread that splits the bytes into lines: stdout lines go through
  // PrintOver, stderr lines through Print.
  auto reader = [cancel](int fd, std::function<void(const std::string&)> onLine, std::string errMsg) {
    return std::thread([fd, cancel, onLine = std::move(onLine), errMsg = std::move(errMsg)] {
      LineSplitter lines(onLine, errMsg);
      Error e = ReadAll(fd, cancel, [&lines](const char* p, size_t n) { lines.Feed(p, n); });
      lines.Finish();
      if (e) MainLogger().Error().Err(e).Msg(errMsg);
    });
  };
  std::thread outReader = reader(
      c->outFd, [](const std::string& l) { console::PrintOver(l + "\n"); }, "Error reading stdout");
  std::thread errReader = reader(
      c->errFd, [](const std::string& l) { console::Print(l + "\n"); }, "Error reading stderr");

  std::string logsCmd = GetDockerCommand(host_) + " logs " + ShellQuote(containerName);
  console::Spinner spinner(ProcessingSpinner());
  std::thread logThread;
  // With showLogs the spinner stays off, and a thread runs the logs command once, printing each
  // line with a [LOGS] prefix.
  if (showLogs) {
    logThread = std::thread([logsCmd, cancel] {
      Result<Child> lc = SpawnShell(logsCmd, Stdio::Null, Stdio::Pipe, Stdio::Null, cancel);
      if (!lc.ok()) {
        MainLogger().Error().Err(lc.error()).Msg("Failed to start docker logs command");
        return;
      }
      LineSplitter lines([](const std::string& l) { console::PrintFromLineStart("[LOGS] " + l + "\n"); },
                         "Error reading docker logs");
      Error e = ReadAll(lc->outFd, cancel, [&lines](const char* p, size_t n) { lines.Feed(p, n); });
      lines.Finish();
      if (e) MainLogger().Error().Err(e).Msg("Error reading docker logs");
      WaitChild(lc->pid, cancel);
    });
  } else {
    spinner.Start();
  }
  outReader.join();
  errReader.join();
  Error err = WaitChild(c->pid, cancel);
  spinner.Stop();
  if (logThread.joinable()) logThread.join();
  // After a 5 s pause the container's logs are fetched again in one piece and printed as a block.
  // A failure there is only logged: the returned error comes from the main command alone.
  if (showLogs) {
    GetClock().SleepFor(std::chrono::seconds(5));
    CmdResult logs = ExecCmdWithResult(logsCmd);
    if (logs.error) {
      MainLogger().Error().Err(logs.error).Msg("Failed to fetch Docker logs after command completion");
    } else {
      console::Print("[LOGS] Container logs while initializing:\n" + logs.output + "\n");
    }
  }
  if (err) return Errorf("command execution failed: %w", err);
  return Error();
}

Error LocalClient::ScpCopy(const std::string&, const std::string&, bool, unsigned) {
  return Error();
}

Error LocalClient::ScpCopyFromRemote(const std::string&, const std::string&) {
  return Error();
}
}  // namespace quarn::lib

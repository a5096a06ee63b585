/*
 * Starts command lines as sh -c children, reads their output pipes and collects their exit, all of
 * which a ShellCancel can stop. SpawnShell forks under the cancel's mutex and records the child in
 * running. WaitChild first waits for the end without reaping, then drops the pid from running,
 * then reaps, so Close never signals a pid that has already been reaped. Reads and waits also poll
 * the cancel's eventfd, so closing the client ends reads at once and kills a child that outlives
 * its SIGTERM by 3 s.
 */
#include "quarnLib/localShell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/format.h"
#include "quarnLib/client.h"

namespace quarn::lib::detail {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

// Searches PATH for an executable regular file named sh; an empty entry means the current folder.
// Example: PATH "/usr/bin::/bin" tries /usr/bin/sh, ./sh and /bin/sh in that order. Without PATH,
// /usr/bin:/bin is searched.
Result<std::string> findShell() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/sh";
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return NewError("exec: \"sh\": executable file not found in $PATH");
}

}  // namespace

Result<Child> SpawnShell(const std::string& cmd, Stdio in, Stdio out, Stdio err, ShellCancel* cancel) {
  Result<std::string> sh = findShell();
  if (!sh.ok()) return sh.error();
  // execPipe reports a failed exec. Its write end is close-on-exec, so a successful exec closes it
  // and the parent reads end of file, while a failed one first writes errno.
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

  // Checking closed and forking under one lock means Close either finds the pid in running or this
  // call finds closed and starts nothing.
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
    // This comes after stdout is set up, so stderr follows stdout to wherever it now points.
    if (err == Stdio::ToStdout) dup2(STDOUT_FILENO, STDERR_FILENO);
    // The command starts with the default signal handling, whatever this thread blocks.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signal dispositions survive exec, so these are reset too.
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
  // The parent's copy of the write end must close first, or the read below would never see end of
  // file.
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
  // The exec failed: the read ends are closed, the child is reaped and unregistered, and the errno
  // it sent is reported.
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

namespace {

// Waits until the child has ended without reaping it. When the client is closed
// meanwhile, a child that outlives its SIGTERM by 3 s is killed.
void awaitExit(pid_t pid, ShellCancel* cancel) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    bool cancelled = false;
    for (;;) {
      pollfd fds[2] = {{pidfd, POLLIN, 0}, {cancel->eventFd, POLLIN, 0}};
      // Once cancelled, the eventfd stays readable, so only the pidfd is polled, with a 3 s limit;
      // a timeout sends SIGKILL.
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
  // Without pidfd support the wait cannot be cancelled. waitid with WNOWAIT blocks until the end
  // and leaves the reaping to WaitChild.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) break;
  }
}

}  // namespace

Error WaitChild(pid_t pid, ShellCancel* cancel) {
  awaitExit(pid, cancel);
  {
    std::lock_guard<std::mutex> g(cancel->mu);
    cancel->running.erase(pid);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Errorf("wait: %s", ErrnoText(errno));
  }
  // Example: exit code 2 gives "exit status 2"; a child ended by a signal gives "signal: " and its
  // strsignal text with the first letter lowered.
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

Error ReadAll(int fd, ShellCancel* cancel, const ShellSink& sink) {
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
    // POLLHUP and POLLERR also lead to a read, so the pipe's end shows up as a read of 0 and ends
    // the loop. Data still waiting is read before the cancel is checked.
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
  // The descriptor is closed on every path; the caller must not close it again.
  close(fd);
  return err;
}
}  // namespace quarn::lib::detail

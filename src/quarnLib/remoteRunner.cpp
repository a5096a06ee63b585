/*
 * Runs one remote command on a fresh exec channel and pumps its output on the calling thread.
 * RunRemote opens the channel, starts the command, feeds and closes standard input, and then pumps
 * until both streams end. Its outcome tells a channel that never opened apart from a run that
 * failed or exited non-zero.
 */
#include "quarnLib/remoteRunner.h"

#include <poll.h>

#include "common/format.h"

namespace quarn::lib::detail {

std::string ExitStatusText(int status) {
  return Sprintf("Process exited with status %d", status);
}

int WaitReadable(ssh_session s, const Interrupt* intr, int extraFd, int timeoutMs, bool* extraReady) {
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

void PumpUntilDone(ssh_session s, RemoteRun& run, std::vector<RemoteRun*> others) {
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
    // The run waits only when no run produced data; the 100 ms cap and the interrupt eventfd bound
    // how late an interrupt is noticed.
    if (!any && !run.OutputDone()) WaitReadable(s, run.interrupt(), -1, 100);
  }
}

RunOutcome RunRemote(ssh_session s, const Interrupt* intr, const std::string& cmd, const std::string& input,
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
  PumpUntilDone(s, run);
  Result<int> status = run.ExitStatus();
  if (!status.ok()) {
    out.runError = status.error();
  } else {
    out.exitStatus = *status;
    // A non-zero status is recorded and also becomes the run error; status 2 gives "Process exited
    // with status 2".
    if (*status != 0) out.runError = NewError(ExitStatusText(*status));
  }
  return out;
}
}  // namespace quarn::lib::detail

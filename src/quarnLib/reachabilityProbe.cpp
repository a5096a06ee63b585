/*
 * Opens the TCP connection that the reachability check and then the SSH session use. The host and
 * port are resolved, and each address is tried in turn with a non-blocking connect, with one 5 s
 * deadline covering all attempts together. The first connected socket is returned and becomes the
 * caller's to close; otherwise the error names the last failure recorded.
 */
#include "quarnLib/reachabilityProbe.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/format.h"

namespace quarn::lib::detail {

namespace {

constexpr int kProbeTimeoutMs = 5000;

}  // namespace

Result<int> ProbeTcp(const std::string& host, const std::string& port, const std::string& connAddr) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return Errorf("dial tcp %s: lookup %s: %s", connAddr, host, gai_strerror(rc));
  // The deadline is fixed once, before the loop, so later addresses get only the time the earlier
  // ones left; "i/o timeout" stays the error when no attempt records another.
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
      // A connect in progress finishes when the socket becomes writable; the remaining time is
      // recomputed on each pass, so a poll cut short by a signal (EINTR) resumes with less time
      // rather than the full wait.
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
        // Writability only says the attempt has ended; SO_ERROR tells success (0) from a refused
        // or unreachable connect.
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
    if (ok) {
      freeaddrinfo(res);
      // The SSH session's small packets go out at once (the session option does not
      // reach a socket handed to it).
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    close(fd);
    // Once the shared deadline has passed, the remaining addresses are not tried.
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  freeaddrinfo(res);
  return Errorf("dial tcp %s: %s", connAddr, lastErr);
}
}  // namespace quarn::lib::detail

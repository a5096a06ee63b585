/*
 * Copies single files over the SCP interface of libssh, with its deprecation warnings silenced
 * around the code. ScpPush opens a local regular file, announces its name, size and permission
 * bits, and streams it in 256 KiB chunks. It then closes the SCP handle explicitly to learn
 * whether the remote side accepted the file. ScpPull accepts one incoming file and writes exactly
 * the announced size to a truncated local file. Both hold the SCP handle and the descriptor in
 * RAII holders, so early returns free them. Both report ErrClientClosed instead of the session
 * error when `interrupted` says Close cut the transfer.
 */
#include "quarnLib/scpCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/console.h"
#include "common/fileio.h"
#include "common/format.h"
#include "logging/logging.h"
#include "quarnLib/client.h"
#include "quarnLib/sshSession.h"

namespace quarn::lib::detail {

using logging::FileLogger;

namespace {

constexpr size_t kCopyChunk = 256 * 1024;

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Frees an SCP handle on early returns; the success path releases it first so that the close
// result can be checked.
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

// Returns the text after the last "/", or the whole path when there is none: "/tmp/a.log" gives
// "a.log". The push announces the file under this name.
std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Error ScpPush(ssh_session s, const std::string& localPath, const std::string& remote, bool showProgress,
              unsigned mode, const std::function<bool()>& interrupted) {
  // The local file first: only a regular file is sent (a named pipe or a device
  // would hold the copy or never end it), and the remote side is not touched for it.
  Result<ReadableFile> opened = OpenRegularFile(localPath, UINT64_MAX);
  if (!opened.ok()) return Errorf("failed to read local file: %w", opened.error());
  FdCloser file{opened->Release()};
  uint64_t size = opened->size();

  ScpPtr scp(ssh_scp_new(s, SSH_SCP_WRITE, remote.c_str()));
  if (!scp || ssh_scp_init(scp.get()) != SSH_OK)
    return Errorf("failed to connect to remote: %w", SessionError(s));

  // Only the permission bits (07777) are sent: mode 0100644 is announced as 0644.
  if (ssh_scp_push_file64(scp.get(), baseName(remote).c_str(), size, static_cast<int>(mode & 07777)) !=
      SSH_OK) {
    return Errorf("failed to copy file to remote: %w", SessionError(s));
  }
  std::unique_ptr<console::ProgressBar> bar;
  // The bar is drawn only when standard error allows animation, so redirected output carries no
  // progress lines.
  if (showProgress && console::AnimationAllowed(STDERR_FILENO))
    bar = std::make_unique<console::ProgressBar>(size);
  std::vector<char> buf(kCopyChunk);
  uint64_t done = 0;
  while (done < size) {
    // Each read asks for at most what remains of the announced size, which the remote side expects
    // exactly. A file that shrinks after opening ends in the "unexpected end" error instead of a
    // short copy.
    ssize_t n = read(file.fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return Errorf("failed to copy file to remote: %w",
                    NewError(Sprintf("read %s: %s", localPath, ErrnoText(errno))));
    if (n == 0)
      return Errorf("failed to copy file to remote: %w", NewError("unexpected end of the local file"));
    if (ssh_scp_write(scp.get(), buf.data(), static_cast<size_t>(n)) != SSH_OK) {
      return Errorf("failed to copy file to remote: %w", interrupted() ? ErrClientClosed : SessionError(s));
    }
    done += static_cast<uint64_t>(n);
    if (bar) bar->Add(static_cast<uint64_t>(n));
  }
  // An empty file sends no chunk; adding 0 still updates the bar once.
  if (bar && size == 0) bar->Add(0);
  // The handle is released so the deleter does not close it a second time, and the close result
  // then reports whether the copy succeeded.
  ssh_scp raw = scp.release();
  int closeRc = ssh_scp_close(raw);
  ssh_scp_free(raw);
  if (closeRc != SSH_OK) return Errorf("failed to copy file to remote: %w", SessionError(s));
  FileLogger().Info().Msgf("The file '%s' was copied to the remote host", localPath);
  return Error();
}

Error ScpPull(ssh_session s, const std::string& localPath, const std::string& remote,
              const std::function<bool()>& interrupted) {
  ScpPtr scp(ssh_scp_new(s, SSH_SCP_READ, remote.c_str()));
  if (!scp || ssh_scp_init(scp.get()) != SSH_OK)
    return Errorf("failed to connect to remote: %w", SessionError(s));

  // The local file is created or truncated before the remote request is read, so a failed pull can
  // leave an empty or partial file.
  FdCloser file{open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (file.fd < 0) {
    return Errorf("failed to read file from remote: %w",
                  NewError(Sprintf("open %s: %s", localPath, ErrnoText(errno))));
  }
  // The first request must announce a file; a remote warning is returned with its own text.
  int req = ssh_scp_pull_request(scp.get());
  if (req == SSH_SCP_REQUEST_WARNING) {
    const char* w = ssh_scp_request_get_warning(scp.get());
    return Errorf("failed to copy file: %w", NewError(w ? w : "remote warning"));
  }
  if (req != SSH_SCP_REQUEST_NEWFILE) return Errorf("failed to copy file: %w", SessionError(s));
  // The announced size bounds the loop: exactly that many bytes are read and written.
  uint64_t size = ssh_scp_request_get_size64(scp.get());
  if (ssh_scp_accept_request(scp.get()) != SSH_OK) return Errorf("failed to copy file: %w", SessionError(s));
  std::vector<char> buf(kCopyChunk);
  uint64_t done = 0;
  while (done < size) {
    int n =
        ssh_scp_read(scp.get(), buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done)));
    if (n == SSH_ERROR || n < 0) {
      return Errorf("failed to copy file: %w", interrupted() ? ErrClientClosed : SessionError(s));
    }
    // A read of zero bytes is retried without being counted.
    if (n == 0) continue;
    const char* p = buf.data();
    size_t left = static_cast<size_t>(n);
    // write may take fewer bytes than it was given, so the rest of the chunk goes out in further
    // calls.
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
  // Reads the end-of-transfer request after the data; its result is not checked.
  ssh_scp_pull_request(scp.get());  // the end of the transfer
  int fd = file.fd;
  file.fd = -1;
  // The descriptor is closed here so that a close error fails the pull; the holder is emptied
  // first so it does not close the descriptor again.
  if (close(fd) != 0) return Errorf("failed to copy file: %w", NewError(ErrnoText(errno)));
  return Error();
}

#pragma GCC diagnostic pop

}  // namespace quarn::lib::detail

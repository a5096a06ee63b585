// Copies one large file to a host with the tool's ScpCopy and with OpenSSH's
// `scp -O` in the same run, and prints both throughputs, their ratio and the peak
// memory of this (the copying) process.
//
//   scp_bench --host ADDR --user USER --key KEYFILE [--port 22] [--size-mib 512]
//             [--known-hosts FILE] [--remote-dir DIR] [--rounds 3]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quarnLib/client.h"
#include "quarnLib/shellQuote.h"
#include "quarnLib/sshClient.h"

namespace fs = std::filesystem;
using quarn::lib::ContainerHost;

namespace {

// Defaults apply when a flag is absent; host, user and key have none, so parse refuses to go on
// without them.
struct Options {
  std::string host, user, key, port = "22", knownHosts, remoteDir = "/tmp";
  int sizeMiB = 512;
  int rounds = 3;
};

// Prints the synopsis and ends the process with status 2 for any malformed command line.
[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: scp_bench --host ADDR --user USER --key KEYFILE [--port N] [--size-mib N]\n"
               "                 [--known-hosts FILE] [--remote-dir DIR] [--rounds N]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    // Consumes the word after the flag as its value; a flag at the end of the line with nothing
    // after it ends in usage.
    auto next = [&]() -> std::string {
      if (k + 1 >= argc) usage();
      return argv[++k];
    };
    if (a == "--host")
      o.host = next();
    else if (a == "--user")
      o.user = next();
    else if (a == "--key")
      o.key = next();
    else if (a == "--port")
      o.port = next();
    else if (a == "--size-mib")
      o.sizeMiB = std::atoi(next().c_str());
    else if (a == "--known-hosts")
      o.knownHosts = next();
    else if (a == "--remote-dir")
      o.remoteDir = next();
    else if (a == "--rounds")
      o.rounds = std::atoi(next().c_str());
    else
      usage();
  }
  // atoi gives 0 for non-numeric text, so "--rounds x" is refused here just like 0 or a negative
  // count.
  if (o.host.empty() || o.user.empty() || o.key.empty() || o.sizeMiB <= 0 || o.rounds <= 0) usage();
  return o;
}

// A file of incompressible bytes, written in small pieces.
void makeFile(const std::string& path, int sizeMiB) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    std::perror("open");
    std::exit(1);
  }
  // A fixed seed gives the same bytes every run, and the 64-bit generator output leaves nothing
  // for compression to shrink.
  std::mt19937_64 rng(42);
  std::vector<uint64_t> block(1 << 14);  // 128 KiB
  // The target is in bytes: 512 MiB is 512 << 20 = 536870912 bytes, or 4096 writes of one
  // 131072-byte block; widening to int64_t keeps the shift from overflowing int at 2048 MiB and
  // above.
  for (int64_t done = 0; done < static_cast<int64_t>(sizeMiB) << 20;) {
    for (auto& v : block) v = rng();
    ssize_t w = write(fd, block.data(), block.size() * sizeof(uint64_t));
    if (w <= 0) {
      std::perror("write");
      std::exit(1);
    }
    done += w;
  }
  fsync(fd);
  close(fd);
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// OpenSSH scp in the legacy SCP protocol; returns the elapsed seconds or a negative value.
double runOpenSsh(const Options& o, const std::string& local, const std::string& remote) {
  // -O selects the legacy protocol, -q hides the progress meter, -B forbids prompts, and
  // IdentitiesOnly limits login to the given key.
  std::vector<std::string> args = {"scp",  "-O", "-q",  "-B", "-P",
                                   o.port, "-i", o.key, "-o", "IdentitiesOnly=yes"};
  if (o.knownHosts.empty()) {
    args.insert(args.end(), {"-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null"});
  } else {
    args.insert(args.end(), {"-o", "UserKnownHostsFile=" + o.knownHosts, "-o", "StrictHostKeyChecking=yes"});
  }
  args.push_back(local);
  args.push_back(o.user + "@" + o.host + ":" + remote);
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay alive until execvp has run.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The clock starts before fork, so this figure includes process start, connection setup and
  // login; ScpCopy's timing does not, because its client is connected beforehand.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp("scp", argv.data());
    // Reached only when execvp fails, for example with no scp on PATH; status 127 makes the caller
    // see a failure.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double t = seconds(std::chrono::steady_clock::now() - start);
  // A nonzero exit or death by signal gives -1, which main treats as a failed round.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  std::string tmpl = (fs::temp_directory_path() / "scp-bench-XXXXXX").string();
  // mkdtemp fills in XXXXXX in place and creates an owner-only folder; every local file lives
  // under it.
  std::string dir = mkdtemp(tmpl.data());
  std::string local = dir + "/payload.bin";
  makeFile(local, o.sizeMiB);

  ContainerHost host;
  host.Address = o.host;
  host.SSHPort = o.port;
  host.SSHUser = o.user;
  host.SSHKeyPath = o.key;
  host.SSHQuietMode = true;
  if (o.knownHosts.empty()) {
    host.HostKeyCheck = "0";
  } else {
    // The tool reads the user's known-hosts file: give it a home holding this one.
    fs::create_directories(dir + "/home/.ssh");
    fs::copy_file(o.knownHosts, dir + "/home/.ssh/known_hosts");
    // setenv changes HOME for the whole process, so the scp children started later inherit it too.
    setenv("HOME", (dir + "/home").c_str(), 1);
  }
  // With no agent socket, neither the client nor the scp children can use agent keys; only --key
  // is used.
  unsetenv("SSH_AUTH_SOCK");

  quarn::Result<std::unique_ptr<quarn::lib::SSHClient>> client = quarn::lib::NewSSHClient(host);
  if (!client.ok()) {
    std::fprintf(stderr, "connect: %s\n", client.error().Message().c_str());
    return 1;
  }
  std::string remoteOurs = o.remoteDir + "/scp-bench-ours.bin";
  std::string remoteRef = o.remoteDir + "/scp-bench-openssh.bin";
  double mib = o.sizeMiB;
  std::vector<double> ours, ref;
  // Each round copies with ScpCopy first and then with scp, so both tools see similar conditions;
  // a failure of either ends the run with status 1.
  for (int r = 0; r < o.rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    quarn::Error e = (*client)->ScpCopy(local, remoteOurs, false);
    double t = seconds(std::chrono::steady_clock::now() - start);
    if (e) {
      std::fprintf(stderr, "ScpCopy: %s\n", e.Message().c_str());
      return 1;
    }
    // MiB over seconds: 512 MiB in 4.0 s gives 128.0 MiB/s.
    ours.push_back(mib / t);
    double rt = runOpenSsh(o, local, remoteRef);
    if (rt < 0) {
      std::fprintf(stderr, "scp -O failed\n");
      return 1;
    }
    ref.push_back(mib / rt);
    std::printf("round %d: ScpCopy %.1f MiB/s, scp -O %.1f MiB/s\n", r + 1, ours.back(), ref.back());
  }
  // cmp exits nonzero when the two remote copies differ or one is missing, and the result then
  // carries an error.
  quarn::lib::CmdResult sums =
      (*client)->ExecCmdWithResult("cmp " + quarn::lib::ShellQuote(remoteOurs) + " " +
                                   quarn::lib::ShellQuote(remoteRef) + " && echo same");
  (*client)->ExecCmdWithResult("rm -f " + quarn::lib::ShellQuote(remoteOurs) + " " +
                               quarn::lib::ShellQuote(remoteRef));
  (*client)->Close();

  // RUSAGE_SELF counts this process only, not the scp children; on Linux ru_maxrss is in KiB,
  // hence the division by 1024.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::sort(ours.begin(), ours.end());
  std::sort(ref.begin(), ref.end());
  // With an even count this takes the upper of the two middle values: 4 rounds use index 2.
  double oursMed = ours[ours.size() / 2], refMed = ref[ref.size() / 2];
  std::printf("file: %d MiB, rounds: %d (median)\n", o.sizeMiB, o.rounds);
  std::printf("ScpCopy:  %.1f MiB/s\n", oursMed);
  std::printf("scp -O:   %.1f MiB/s\n", refMed);
  std::printf("ratio:    %.2f (goal >= 0.90)\n", oursMed / refMed);
  std::printf("peak RSS: %.1f MiB (goal < 32 MiB)\n", ru.ru_maxrss / 1024.0);
  std::printf("copies identical: %s\n", sums.error ? "NO" : "yes");
  // Removes the payload and, when one was made, the private home holding the known_hosts copy.
  fs::remove_all(dir);
  return sums.error ? 1 : 0;
}

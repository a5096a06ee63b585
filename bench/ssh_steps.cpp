// Where one host's connection time goes: the steps the tool's SSH client takes, each timed on
// its own with libssh (the same session options as the client): the reachability probe, the TCP
// connect, the handshake, the host-key check, the key login, then one exec channel per command
// (channel open, and exec to exit status). Prints the median of each step over the rounds.
// Usage: ssh_steps --host ADDR --port N --user U --key FILE --known-hosts FILE [--rounds N]
//                  [--cmd LINE]...   (default: the commands of one host's status)
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from a to b as a double, so sub-millisecond steps still show.
double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Every failure ends the whole run with status 1, before any table is printed.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "ssh_steps: %s\n", what.c_str());
  std::exit(1);
}

// Tries each resolved address in turn and keeps the first that connects; if resolution fails, or
// no address connects, the run ends.
int tcpConnect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) die("cannot resolve " + host);
  int fd = -1;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd >= 0 && connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
    if (fd >= 0) close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) die("cannot connect to " + host + ":" + port);
  int one = 1;  // as the client's SSH_OPTIONS_NODELAY
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

struct Options {
  std::string host, port = "22", user, key, knownHosts;
  int rounds = 5;
  std::vector<std::string> cmds;
};

// Steps in the order they are printed, and their times of every round.
std::vector<std::string> order;
// Keyed by step name; each round adds one value to each step it ran.
std::map<std::string, std::vector<double>> times;

// A name seen for the first time is appended to order, so the table follows the order the steps
// ran in rather than the map's alphabetical order.
void record(const std::string& step, double ms) {
  if (!times.count(step)) order.push_back(step);
  times[step].push_back(ms);
}

// Each step runs from the previous timestamp: the probe is t0 to t1, the real connect t1 to t2,
// and so on.
void oneRound(const Options& o, ssh_key key) {
  Clock::time_point t0 = Clock::now();
  // The probe connection is opened and closed at once, costing one extra TCP setup before the real
  // one.
  close(tcpConnect(o.host, o.port));
  Clock::time_point t1 = Clock::now();
  record("reachability probe (extra TCP connection)", msBetween(t0, t1));

  int fd = tcpConnect(o.host, o.port);
  Clock::time_point t2 = Clock::now();
  record("TCP connect", msBetween(t1, t2));

  // SSH_OPTIONS_FD gives libssh the socket that is already connected, so the handshake step leaves
  // out TCP setup; with config processing off, local ssh config files cannot change these options.
  ssh_session s = ssh_new();
  bool processConfig = false;
  int nodelay = 1;
  long timeout = 30;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
  ssh_options_set(s, SSH_OPTIONS_HOST, o.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT_STR, o.port.c_str());
  ssh_options_set(s, SSH_OPTIONS_USER, o.user.c_str());
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, o.knownHosts.c_str());
  ssh_options_set(s, SSH_OPTIONS_FD, &fd);
  if (ssh_connect(s) != SSH_OK) die(std::string("handshake: ") + ssh_get_error(s));
  Clock::time_point t3 = Clock::now();
  record("SSH handshake (banner, key exchange)", msBetween(t2, t3));

  if (ssh_session_is_known_server(s) != SSH_KNOWN_HOSTS_OK) die("host key not known");
  Clock::time_point t4 = Clock::now();
  record("host-key check", msBetween(t3, t4));

  // A null user name makes libssh use the session's SSH_OPTIONS_USER.
  if (ssh_userauth_publickey(s, nullptr, key) != SSH_AUTH_SUCCESS)
    die(std::string("login: ") + ssh_get_error(s));
  Clock::time_point t5 = Clock::now();
  record("key login", msBetween(t4, t5));

  for (size_t i = 0; i < o.cmds.size(); ++i) {
    const std::string name = "cmd " + std::to_string(i + 1) + " ";
    Clock::time_point c0 = Clock::now();
    ssh_channel ch = ssh_channel_new(s);
    if (!ch || ssh_channel_open_session(ch) != SSH_OK) die(std::string("channel: ") + ssh_get_error(s));
    Clock::time_point c1 = Clock::now();
    if (ssh_channel_request_exec(ch, o.cmds[i].c_str()) != SSH_OK)
      die(std::string("exec: ") + ssh_get_error(s));
    // Sending EOF at once lets a command that reads stdin see end of input instead of waiting.
    ssh_channel_send_eof(ch);
    char buf[16384];
    // Drains stdout (stream 0) and then stderr (stream 1) until each read returns 0 or an error;
    // the data is thrown away.
    for (int st = 0; st < 2; ++st) {
      while (ssh_channel_read(ch, buf, sizeof buf, st) > 0) {
      }
    }
    // Waiting for the exit status makes exec-to-exit end once the command has finished; the value
    // itself is not used.
    ssh_channel_get_exit_status(ch);
    Clock::time_point c2 = Clock::now();
    ssh_channel_close(ch);
    ssh_channel_free(ch);
    // Recorded after close and free, which fall outside both timed spans.
    record(name + "channel open", msBetween(c0, c1));
    record(name + "exec to exit: " + o.cmds[i], msBetween(c1, c2));
  }
  Clock::time_point d0 = Clock::now();
  ssh_disconnect(s);
  ssh_free(s);
  record("disconnect", msBetween(d0, Clock::now()));
  // total runs from before the probe to after the disconnect, so it includes the probe's extra
  // connection.
  record("total", msBetween(t0, Clock::now()));
}

// Sorts a copy; with an even count it picks the upper middle value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Options come as flag-value pairs; --cmd may be repeated, and each use adds one command in
  // order.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--host")
      o.host = v;
    else if (k == "--port")
      o.port = v;
    else if (k == "--user")
      o.user = v;
    else if (k == "--key")
      o.key = v;
    else if (k == "--known-hosts")
      o.knownHosts = v;
    else if (k == "--rounds")
      o.rounds = std::max(1, std::atoi(v.c_str()));
    else if (k == "--cmd")
      o.cmds.push_back(v);
    else
      die("unknown option " + k);
  }
  if (o.host.empty() || o.user.empty() || o.key.empty() || o.knownHosts.empty()) die("missing options");
  if (o.cmds.empty()) {
    o.cmds = {"sudo -n true 2>/dev/null", "hostname -f",
              "sudo docker exec -i vpnserver ./vpnreport stat --json"};
  }
  ssh_init();
  ssh_key key = nullptr;
  Clock::time_point k0 = Clock::now();
  // The key is read once, outside the rounds, so its cost is printed on its own and left out of
  // every round's total.
  if (ssh_pki_import_privkey_file(o.key.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
    die("cannot read key");
  std::printf("key file read: %.1f ms (once)\n", msBetween(k0, Clock::now()));
  for (int r = 0; r < o.rounds; ++r) oneRound(o, key);
  std::printf("One host's connection, median of %d rounds (ms):\n", o.rounds);
  // Steps print in first-seen order with their medians; with 5 rounds that is the third smallest
  // value.
  for (const std::string& step : order) std::printf("  %8.1f  %s\n", median(times[step]), step.c_str());
  ssh_key_free(key);
  return 0;
}

# Shared definitions of the test-host harness (sourced by up, down, host-init and the image build).
# Everything the harness creates on the machine is named here, so that down can find it again.

QH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
QH_REPO="$(cd "$QH_DIR/../.." && pwd)"
QH_STATE="$QH_DIR/state"        # gitignored; survives down only for the caches below
# The hosts get private /tmp, /var/tmp, /var/log, /home and /run: a checkout below one of them would hide the
# state from the hosts, so its state lives under /var/lib instead, reached through the link tests/hosts/state.
case "$(realpath -m "$QH_DIR")/" in
/tmp/* | /var/tmp/* | /var/log/* | /home/* | /run/* | /dev/shm/* | /etc/docker/*)
  QH_STATE="/var/lib/quarn-test-hosts/$(realpath -m "$QH_DIR" | sha1sum | cut -c1-12)"
  if [ "$(id -u)" = 0 ] && [ ! -e "$QH_DIR/state" ] || [ -L "$QH_DIR/state" ]; then
    mkdir -p "$QH_STATE" && chmod 700 "$QH_STATE" /var/lib/quarn-test-hosts 2>/dev/null
    ln -sfn "$QH_STATE" "$QH_DIR/state" 2>/dev/null || true
  fi
  ;;
esac
QH_RUN="$QH_STATE/run"          # everything of one up; removed by down
QH_CACHE="$QH_STATE/cache"      # image build cache and registry storage; kept by down
QH_SYS="$QH_STATE/system"       # records of changes to the machine that down must undo
QH_ENV_FILE="$QH_STATE/env"
# Only one set of test hosts can exist on a machine (fixed names and addresses): this file names the
# state folder of the checkout that owns them.
QH_OWNER_FILE=/run/quarn-test-hosts.owner

QH_BRIDGE=qbr0
QH_NET_PREFIX=10.77.7
QH_BRIDGE_ADDR="$QH_NET_PREFIX.1"
QH_HOSTS=(qh1 qh2 qh3)
declare -A QH_ADDR=([qh1]="$QH_NET_PREFIX.11" [qh2]="$QH_NET_PREFIX.12" [qh3]="$QH_NET_PREFIX.13")
declare -A QH_VETH=([qh1]=qv1 [qh2]=qv2 [qh3]=qv3)
declare -A QH_ENGINE=([qh1]=docker [qh2]=docker [qh3]=podman)
QH_REGISTRY="$QH_BRIDGE_ADDR:5000"

QH_USER_SUDO=qsudo      # NOPASSWD sudo
QH_USER_PWSUDO=qpwsudo  # sudo asks for the password
QH_USER_DOCKER=qdocker  # no sudo, member of the docker group
QH_USERS=("$QH_USER_SUDO" "$QH_USER_PWSUDO" "$QH_USER_DOCKER")
QH_GECOS="quarn test host user"
QH_SUDOERS=/etc/sudoers.d/quarn-test-hosts

# cgroup parents (cgroup v1 hierarchies) of the engines; removed by down once empty
QH_CGROUPS=(quarn-qh1 quarn-qh2 quarn-qh3 quarn-local)

qh_log() { printf '[hosts] %s\n' "$*" >&2; }
qh_die() {
  printf '[hosts] ERROR: %s\n' "$*" >&2
  exit 1
}

# The workstation's (root) network namespace: the one up and down run in. PID 1's namespace links are
# not always readable, so up refuses to run inside a named namespace instead.
qh_root_netns() {
  [ -z "$(ip netns identify "$$" 2>/dev/null)" ] || return 1
  readlink /proc/self/ns/net
}

# Route guard: no traffic to a test address unless the kernel sends it over our bridge.
qh_route_ok() { ip route get "$1" 2>/dev/null | grep -q "dev $QH_BRIDGE"; }
qh_route_guard() { qh_route_ok "$1" || qh_die "route guard: $1 is not reached through $QH_BRIDGE"; }

# The root namespace's firewall rules (without counters) and forwarding switches: up records them before
# it starts anything and checks that they are unchanged once everything runs.
qh_firewall_snapshot() {
  local t
  for t in iptables-save ip6tables-save; do
    echo "--- $t"
    { "$t" 2>/dev/null || true; } | { grep -v '^#' || true; } | sed 's/\[[0-9]*:[0-9]*\]//g'
  done
  if command -v nft >/dev/null; then
    echo "--- nft"
    nft list ruleset 2>/dev/null || true
  fi
  echo "--- forwarding"
  for t in net.ipv4.ip_forward net.ipv4.conf.all.forwarding net.ipv6.conf.all.forwarding; do
    echo "$t=$(sysctl -n "$t" 2>/dev/null || echo absent)"
  done
}
# --- processes, by PID file ("PID STARTTIME"), never by name ---------------------------------------
qh_pid_starttime() { awk '{ sub(/^.*\) /, ""); print $20 }' "/proc/$1/stat" 2>/dev/null; }
qh_pid_state() { awk '/^State:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }

# qh_pid_write FILE PID: remember a process together with its start time (guards against PID reuse).
qh_pid_write() { echo "$2 $(qh_pid_starttime "$2")" >"$1"; }

# qh_pid_read FILE: prints the PID when that very process still lives (zombies count as gone).
qh_pid_read() {
  local pid start
  [ -f "$1" ] || return 1
  read -r pid start <"$1" || return 1
  [ -n "$pid" ] && [ -e "/proc/$pid" ] || return 1
  [ "$(qh_pid_starttime "$pid")" = "$start" ] || return 1
  case "$(qh_pid_state "$pid")" in Z | X | "") return 1 ;; esac
  echo "$pid"
}

qh_pid_alive() { qh_pid_read "$1" >/dev/null; }

# qh_pid_stop FILE [SECONDS]: TERM, wait, then KILL; removes the file.
qh_pid_stop() {
  local file="$1" secs="${2:-5}" pid i
  if pid="$(qh_pid_read "$file")"; then
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < secs * 10; i++)); do
      qh_pid_alive "$file" || break
      sleep 0.1
    done
    if pid="$(qh_pid_read "$file")"; then
      kill -KILL "$pid" 2>/dev/null || true
      for ((i = 0; i < 50; i++)); do
        qh_pid_alive "$file" || break
        sleep 0.1
      done
    fi
  fi
  rm -f "$file"
}

# qh_wait_for SECONDS CMD...: polls CMD every 0.1 s.
qh_wait_for() {
  local secs="$1" i
  shift
  for ((i = 0; i < secs * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# A random secret of letters and digits (no blanks, no shell-special characters).
qh_secret() { openssl rand -base64 48 | tr -dc 'A-Za-z0-9' | head -c "${1:-24}"; }

# qh_keygen_passphrase FILE COMMENT: an ed25519 key protected by the passphrase in $QH_SECRET,
# typed into ssh-keygen's terminal prompt so that it never appears on a command line.
qh_keygen_passphrase() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, pty, select, sys, time
path, comment = sys.argv[1], sys.argv[2]
secret = os.environ["QH_SECRET"].encode() + b"\n"
pid, fd = pty.fork()
if pid == 0:
    os.execvp("ssh-keygen", ["ssh-keygen", "-q", "-t", "ed25519", "-C", comment, "-f", path])
# ssh-keygen asks twice and flushes pending input before each prompt: answer each prompt on its own.
buf, answered = b"", 0
deadline = time.time() + 20
while time.time() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.5)
    if not ready:
        continue
    try:
        data = os.read(fd, 1024)
    except OSError:
        break
    if not data:
        break
    buf += data
    if answered < 2 and b"passphrase" in buf.lower() and buf.rstrip().endswith(b":"):
        os.write(fd, secret)
        answered += 1
        buf = b""
else:
    os.kill(pid, 9)
_, status = os.waitpid(pid, 0)
sys.exit(0 if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0 and answered == 2 else 1)
PY
}

# qh_other_owner: prints the state folder of another checkout whose hosts are up (nothing when free).
qh_other_owner() {
  local other
  [ -f "$QH_OWNER_FILE" ] || return 0
  other="$(cat "$QH_OWNER_FILE")"
  [ "$other" != "$QH_STATE" ] || return 0
  local h
  for h in "${QH_HOSTS[@]}" local; do
    if qh_pid_alive "$other/run/$h/init.pid"; then
      echo "$other"
      return 0
    fi
  done
}

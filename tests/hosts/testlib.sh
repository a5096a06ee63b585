# Helpers for bash host tests (source it). Loads the state file, gives the test a private HOME with the
# test known-hosts file, and wraps the OpenSSH client for the three ways of logging in.
#
#   . tests/hosts/testlib.sh
#   qh_test_init            # loads state/env (fails in CI, skips locally when the hosts are down)
#   qh_ssh_key   USER ADDR CMD...    # plain key
#   qh_ssh_agent USER ADDR CMD...    # the agent's key
#   qh_ssh_pass  USER ADDR CMD...    # passphrase-protected key (passphrase through SSH_ASKPASS)
#   qh_ssh_pw    USER ADDR CMD...    # password (sshpass, password through the environment)
#   qh_scp_key   USER ADDR SRC DST   # copy a local file to the host
#   qh_check NAME CMD...             # runs CMD, prints "ok"/"FAIL", counts failures
#   qh_test_done                     # exit status of the test

QH_TESTLIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$QH_TESTLIB_DIR/lib.sh"

QH_SKIP_CODE=77 # CTest's SKIP_RETURN_CODE for host tests
qh_failures=0
qh_checks=0

qh_test_init() {
  local env="${QUARN_HOSTS_ENV:-$QH_ENV_FILE}"
  if [ ! -r "$env" ]; then
    if [ "${CI:-}" = true ]; then
      echo "FAIL: test hosts are not up ($env missing); run tests/hosts/up" >&2
      exit 1
    fi
    echo "SKIP: test hosts are not up ($env missing); run tests/hosts/up" >&2
    exit "$QH_SKIP_CODE"
  fi
  set -a
  # shellcheck disable=SC1090
  . "$env"
  set +a
  # A private home: the tool and ssh read and write only here, never the real user's files.
  QH_TEST_HOME="$(mktemp -d "${TMPDIR:-/tmp}/quarn-hosttest.XXXXXX")"
  trap 'rm -rf "$QH_TEST_HOME"' EXIT
  export HOME="$QH_TEST_HOME"
  mkdir -m 700 "$HOME/.ssh"
  cp "$QH_KNOWN_HOSTS" "$HOME/.ssh/known_hosts"
  chmod 600 "$HOME/.ssh/known_hosts"
  unset SSH_AUTH_SOCK
  local i addr
  for ((i = 1; i <= QH_HOST_COUNT; i++)); do
    addr="QH_HOST${i}_ADDR"
    qh_route_ok "${!addr}" || {
      echo "FAIL: route guard: ${!addr} is not reached through $QH_BRIDGE" >&2
      exit 1
    }
  done
}

# Options shared by every ssh call: only the test known-hosts file, strict checking, no user config.
qh__opts() {
  o=(-F /dev/null -o StrictHostKeyChecking=yes -o "UserKnownHostsFile=$HOME/.ssh/known_hosts"
    -o GlobalKnownHostsFile=/dev/null -o ConnectTimeout=10 -o LogLevel=ERROR -o ControlMaster=no
    -o ControlPath=none)
}

# Batch-mode key login: AGENT is "none" or the agent's socket, KEY the key file (or its public half).
qh__ssh_identity() { # AGENT KEY USER ADDR CMD...
  local agent="$1" key="$2" u="$3" a="$4"
  shift 4
  local o
  qh__opts
  ssh "${o[@]}" -o BatchMode=yes -o IdentitiesOnly=yes -o IdentityAgent="$agent" \
    -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no -i "$key" "$u@$a" "$@"
}
qh_ssh_key() { qh__ssh_identity none "$QH_KEY_PLAIN" "$@"; }
qh_ssh_agent() { qh__ssh_identity "$QH_AGENT_SOCK" "$QH_KEY_AGENT_PUB" "$@"; }
qh_ssh_pass() {
  local u="$1" a="$2"
  shift 2
  local o
  qh__opts
  QH_ASKPASS_SECRET="$QH_KEY_PASS_PASSPHRASE" SSH_ASKPASS="$QH_TESTLIB_DIR/askpass" \
    SSH_ASKPASS_REQUIRE=force DISPLAY=none \
    ssh "${o[@]}" -o IdentitiesOnly=yes -o IdentityAgent=none -o NumberOfPasswordPrompts=1 \
    -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no -i "$QH_KEY_PASS" "$u@$a" "$@"
}
qh_password_of() { # USER
  case "$1" in
  "$QH_USER_SUDO") echo "$QH_USER_SUDO_PASSWORD" ;;
  "$QH_USER_PWSUDO") echo "$QH_USER_PWSUDO_PASSWORD" ;;
  "$QH_USER_DOCKER") echo "$QH_USER_DOCKER_PASSWORD" ;;
  *) return 1 ;;
  esac
}
qh_ssh_pw() {
  local u="$1" a="$2"
  shift 2
  local o
  qh__opts
  SSHPASS="$(qh_password_of "$u")" sshpass -e ssh "${o[@]}" -o PubkeyAuthentication=no \
    -o IdentityAgent=none -o PreferredAuthentications=password -o NumberOfPasswordPrompts=1 \
    "$u@$a" "$@"
}
qh_scp_key() {
  local u="$1" a="$2"
  local o
  qh__opts
  scp -q "${o[@]}" -o BatchMode=yes -o IdentitiesOnly=yes -o IdentityAgent=none -i "$QH_KEY_PLAIN" \
    "$3" "$u@$a:$4"
}

qh_check() {
  local name="$1" out
  shift
  qh_checks=$((qh_checks + 1))
  if out="$("$@" 2>&1)"; then
    echo "ok   $name"
  else
    qh_failures=$((qh_failures + 1))
    echo "FAIL $name"
    [ -n "$out" ] && printf '%s\n' "$out" | tail -n 20 | sed 's/^/     | /'
  fi
  return 0
}

qh_test_done() {
  echo "$((qh_checks - qh_failures))/$qh_checks checks passed"
  [ "$qh_failures" = 0 ]
}

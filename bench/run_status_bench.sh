#!/usr/bin/env bash
# Times the read-only commands over the test hosts in one run and prints the figures and the goals:
#   `quarn ferrow status` and `quarn ferrow list -a` over 1 and 3 hosts (median of ROUNDS runs each),
#   OpenSSH (ControlMaster off, one connection per host) running the remote commands status runs,
#   an Ansible ad-hoc run of the same query over the 3 hosts, and the peak memory of a 3-host status.
# A stand-in Ferrow container is started on every host first and removed at the end.
# Usage: bench/run_status_bench.sh [BUILD_DIR] [ROUNDS]
# Needs the test hosts (tests/hosts/up) and a release build folder; takes the host lock
# (/tmp/quarn-hosts.lock) for the whole run.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
rounds="${2:-5}"
env_file="$repo/tests/hosts/state/env"
[ -f "$env_file" ] || { echo "test hosts are not up: run tests/hosts/up" >&2; exit 1; }
# shellcheck disable=SC1090
. "$env_file"

if [ -z "${QUARN_BENCH_LOCKED:-}" ]; then
  QUARN_BENCH_LOCKED=1 exec flock /tmp/quarn-hosts.lock "$0" "$@"
fi

build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
[ "$build_type" = "Release" ] || echo "warning: $build is a '$build_type' build, not Release" >&2
cmake --build "$build" --target quarn -j4 >/dev/null
bin="$build/quarn"
[ -x "$bin" ] || { echo "quarn was not built in $build" >&2; exit 1; }

work="$(mktemp -d /var/tmp/quarn-status-bench.XXXXXX)"
mkdir -p "$work/home/.ssh" "$work/install/logs" "$work/ansible-cp"
chmod 700 "$work/home" "$work/home/.ssh"
cp "$QH_KNOWN_HOSTS" "$work/home/.ssh/known_hosts"
cp "$bin" "$work/install/quarn"
export HOME="$work/home"
unset SSH_AUTH_SOCK

addrs=("$QH_HOST1_ADDR" "$QH_HOST2_ADDR" "$QH_HOST3_ADDR")
ssh_opts=(-F /dev/null -o ControlMaster=no -o ControlPath=none -o StrictHostKeyChecking=yes
  -o UserKnownHostsFile="$HOME/.ssh/known_hosts" -o GlobalKnownHostsFile=/dev/null
  -o IdentitiesOnly=yes -o BatchMode=yes -i "$QH_KEY_PLAIN" -p "${QH_SSH_PORT:-22}" -l "$QH_USER_SUDO")
on_host() { ssh "${ssh_opts[@]}" "$1" "$2"; }

started=()  # hosts where this run started the container
pulled=()   # hosts that did not hold the image before
cleanup() {
  for a in "${started[@]}"; do on_host "$a" "sudo docker rm -f vpnserver" >/dev/null 2>&1 || true; done
  for a in "${pulled[@]}"; do on_host "$a" "sudo docker rmi $QH_IMAGE_FERROW" >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the stand-in containers ----------------------------------------------------------------
for a in "${addrs[@]}"; do
  if on_host "$a" "sudo docker inspect vpnserver" >/dev/null 2>&1; then
    echo "a vpnserver container already exists on $a: not touching it" >&2
    exit 1
  fi
  on_host "$a" "sudo docker image inspect $QH_IMAGE_FERROW" >/dev/null 2>&1 || pulled+=("$a")
  started+=("$a")
  on_host "$a" "sudo docker run -d --name vpnserver --net=none $QH_IMAGE_FERROW" >/dev/null 2>&1
done
for a in "${addrs[@]}"; do
  for _ in $(seq 100); do
    on_host "$a" "sudo docker exec vpnserver ./vpnreport stat --json" 2>/dev/null | grep -q '"serviceStatus": "up"' && break
    sleep 0.1
  done
done

write_manifest() {  # FILE ADDRESS...
  local file="$1"
  shift
  {
    printf 'version: "4.0.0.1162"\nvantor:\n  url: https://vantor.example.com\n  ferrow_config_id: cfg-1\n'
    printf '  group_id: grp-1\n  admin:\n    oauth:\n      client_id: cid\n      client_secret: s3cret\n'
    printf '      token_service_url: https://auth.example.com/token\n'
    printf 'ferrow_server:\n  image_name: %s\n  ssh_login_credentials:\n    ssh_user: %s\n' "$QH_IMAGE_FERROW" "$QH_USER_SUDO"
    printf '    ssh_key_path: %s\n    ssh_port: %s\n' "$QH_KEY_PLAIN" "${QH_SSH_PORT:-22}"
    printf '  container_logging:\n    max_size: "10M"\n    max_num_files: "5"\n  hosts:\n'
    for a in "$@"; do printf '    - address: %s\n      server_role: 0\n      host_base_dir: /tmp\n' "$a"; done
    printf '  perf_tune: 0\n'
  } >"$file"
}
write_manifest "$work/m1.yml" "${addrs[0]}"
write_manifest "$work/m3.yml" "${addrs[@]}"

printf '[all]\n' >"$work/inventory.ini"
for a in "${addrs[@]}"; do printf '%s\n' "$a" >>"$work/inventory.ini"; done

# The remote commands of one host's status, as the tool runs them (sudo check, host name, document).
status_query="docker exec -i vpnserver ./vpnreport stat --json"
openssh_cmds="sudo -n true 2>/dev/null; hostname -f; sudo $status_query"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Median wall time in ms of ROUNDS runs of the command; a failing run fails the benchmark
# unless ALLOW_FAIL is set (status exits 1 when a host fails).
median_ms() {
  local times=() t0 t1
  for _ in $(seq "$rounds"); do
    t0=$(now_ms)
    "$@" >"$work/last.out" 2>"$work/last.err" || {
      echo "failed: $*" >&2
      cat "$work/last.err" >&2
      exit 1
    }
    t1=$(now_ms)
    times+=($((t1 - t0)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p"
}

quarn_run() { "$work/install/quarn" ferrow "$@" -q; }
openssh_hosts() { for a in "$@"; do on_host "$a" "$openssh_cmds" >/dev/null; done; }
ansible_run() {
  # A fresh control folder per run: no connection is kept from the previous one.
  rm -rf "$work/ansible-cp" && mkdir -p "$work/ansible-cp"
  ANSIBLE_HOST_KEY_CHECKING=True ANSIBLE_SSH_CONTROL_PATH_DIR="$work/ansible-cp" ANSIBLE_NOCOLOR=1 \
    ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_LOCAL_TEMP="$work/ansible-tmp" \
    ansible all -i "$work/inventory.ini" -u "$QH_USER_SUDO" --private-key "$QH_KEY_PLAIN" \
    --ssh-extra-args="-o UserKnownHostsFile=$HOME/.ssh/known_hosts -o GlobalKnownHostsFile=/dev/null" \
    -b -m command -a "$status_query"
}

# One warm-up of each, so that no figure pays for a first image lookup or a cold cache.
quarn_run status -m "$work/m3.yml" >/dev/null 2>&1 || true
quarn_run list -a -m "$work/m3.yml" >/dev/null 2>&1 || true

status1=$(median_ms quarn_run status -m "$work/m1.yml")
grep -q "Status: Running" "$work/last.out" || { echo "1-host status did not show Running" >&2; cat "$work/last.out" >&2; exit 1; }
status3=$(median_ms quarn_run status -m "$work/m3.yml")
[ "$(grep -c 'Status: Running' "$work/last.out")" = 3 ] || { echo "3-host status did not show 3 Running" >&2; cat "$work/last.out" >&2; exit 1; }
list1=$(median_ms quarn_run list -a -m "$work/m1.yml")
list3=$(median_ms quarn_run list -a -m "$work/m3.yml")
openssh1=$(median_ms openssh_hosts "${addrs[0]}")
openssh3=$(median_ms openssh_hosts "${addrs[@]}")
ansible3=$(median_ms ansible_run)

# Where one host's time goes: the tool's own timing lines of a 1-host status (main log), then
# the same steps one by one with libssh.
rm -rf "$work/install/logs" && mkdir -p "$work/install/logs"
t0=$(now_ms)
quarn_run status -m "$work/m1.yml" >/dev/null 2>&1
t1=$(now_ms)
echo "One 1-host status ($((t1 - t0)) ms), the client's timing lines:"
cat "$work"/install/logs/* 2>/dev/null | grep -o 'SSH timing [^"]*' | sed 's/^/  /' || true
cmake --build "$build" --target ssh_steps -j4 >/dev/null
"$build/bench/ssh_steps" --host "${addrs[0]}" --port "${QH_SSH_PORT:-22}" --user "$QH_USER_SUDO" \
  --key "$QH_KEY_PLAIN" --known-hosts "$HOME/.ssh/known_hosts" --rounds "$rounds" | sed 's/^/  /'

/usr/bin/time -v "$work/install/quarn" ferrow status -m "$work/m3.yml" -q >/dev/null 2>"$work/time.err"
rss_kib=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.err")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
goal() {  # NAME VALUE LIMIT UNIT
  local verdict
  verdict=$(awk -v v="$2" -v l="$3" 'BEGIN { print (v <= l) ? "met" : "not met" }')
  printf '  %-40s %8s%s  (goal <= %s%s)  %s\n' "$1" "$2" "$4" "$3" "$4" "$verdict"
}

echo "Figures (median of $rounds, ms):"
printf '  %-40s %8d\n' "quarn ferrow status, 1 host" "$status1" "quarn ferrow status, 3 hosts" "$status3" \
  "quarn ferrow list -a, 1 host" "$list1" "quarn ferrow list -a, 3 hosts" "$list3" \
  "OpenSSH same commands, 1 host" "$openssh1" "OpenSSH same commands, 3 hosts in turn" "$openssh3" \
  "Ansible ad-hoc, 3 hosts" "$ansible3"
printf '  %-40s %8.1f\n' "peak memory, 3-host status (MiB)" "$(awk -v k="$rss_kib" 'BEGIN { print k / 1024 }')"
echo "Goals:"
goal "3-host status / 1-host status" "$(ratio "$status3" "$status1")" 1.3 "x"
goal "3-host list -a / 1-host list -a" "$(ratio "$list3" "$list1")" 1.3 "x"
goal "1-host status / OpenSSH 1 host" "$(ratio "$status1" "$openssh1")" 1.2 "x"
goal "3-host status / Ansible 3 hosts" "$(ratio "$status3" "$ansible3")" 0.25 "x"
goal "peak memory of 3-host status" "$(awk -v k="$rss_kib" 'BEGIN { printf "%.1f", k / 1024 }')" 32 " MiB"

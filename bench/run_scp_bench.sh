#!/usr/bin/env bash
# Runs scp_bench against the first test host: the tool's ScpCopy and OpenSSH `scp -O` copy the same
# 512 MiB file to the same host in one run. Usage: bench/run_scp_bench.sh [BUILD_DIR] [SIZE_MIB]
# Needs the test hosts (tests/hosts/up) and a build folder configured with the bench subdirectory.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
size="${2:-512}"
env_file="$repo/tests/hosts/state/env"
[ -f "$env_file" ] || { echo "test hosts are not up: run tests/hosts/up" >&2; exit 1; }
# shellcheck disable=SC1090
. "$env_file"
cmake --build "$build" --target scp_bench -j"$(nproc)" >/dev/null
bin="$(find "$build" -name scp_bench -type f -perm -u+x | head -n1)"
[ -n "$bin" ] || { echo "scp_bench was not built" >&2; exit 1; }
exec "$bin" --host "$QH_HOST1_ADDR" --port "${QH_SSH_PORT:-22}" --user "$QH_USER_SUDO" --key "$QH_KEY_PLAIN" \
  --known-hosts "$QH_KNOWN_HOSTS" --remote-dir /tmp --size-mib "$size" --rounds 3

#!/bin/bash
# Diagnostic bundle: run from the container's working folder, leaves ferrow_snap.tar.gz there.
# FERROW_SNAP_FAIL=1 makes it fail.
set -euo pipefail
[ "${FERROW_SNAP_FAIL:-0}" != 1 ] || {
  echo "ferrow_snap: snapshot failed" >&2
  exit 1
}
vpnd=/opt/morvane/ferrow/vpnd
out="$PWD/ferrow_snap.tar.gz"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/ferrow_snap"
cp -a /var/log/morvane/ferrow/vpnd "$tmp/ferrow_snap/logs" 2>/dev/null || true
cp -a "$vpnd/run" "$tmp/ferrow_snap/run" 2>/dev/null || true
"$vpnd/bin/vpnreport" stat --text >"$tmp/ferrow_snap/report.txt" 2>&1 || true
"$vpnd/bin/vpnreport" stat --json >"$tmp/ferrow_snap/stat.json" 2>&1 || true
tar -C "$tmp" -czf "$out" ferrow_snap
echo "Snapshot created: $out"

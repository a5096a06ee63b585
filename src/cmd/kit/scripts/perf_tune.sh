#!/bin/bash
# Raises the network and file-system limits of a deployment host, for the running
# system and persistently. Safe to run again: every step sets the same values.
set -uo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

SETTINGS=(
  "net.core.somaxconn=65535"
  "net.ipv4.tcp_max_tw_buckets=1440000"
  "net.ipv4.ip_local_port_range=1024 65535"
  "net.ipv4.tcp_fin_timeout=15"
  "net.ipv4.tcp_window_scaling=1"
  "net.ipv4.tcp_max_syn_backlog=32400"
  "net.ipv4.tcp_tw_reuse=0"
  "net.ipv4.tcp_syncookies=1"
  "net.core.rmem_max=16777216"
  "net.core.wmem_max=16777216"
  "fs.file-max=10000000"
)

for setting in "${SETTINGS[@]}"; do
  $SUDO sysctl -w "$setting"
done

if [ -f /etc/sysctl.conf ]; then
  $SUDO sysctl -p
fi

$SUDO mkdir -p /etc/sysctl.d
{
  echo "# Custom settings for container deployment"
  printf '%s\n' "${SETTINGS[@]}"
} | $SUDO tee /etc/sysctl.d/ferrow.conf >/dev/null

$SUDO sysctl --system
echo "Configuration changes applied and made persistent."

#!/bin/bash
# Prepares a host for layer-3 VPN: the tun module loaded now and at boot, IP
# forwarding on now and persistently, and forwarded packets accepted. Safe to run
# again: nothing is added twice.
set -uo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

if grep -q '^tun ' /proc/modules 2>/dev/null; then
  echo "tun module already loaded"
else
  echo "tun module not loaded. Loading tun module..."
  if ! $SUDO modprobe tun; then
    echo "ERROR: Failed to load tun module"
    exit 1
  fi
  echo "tun module loaded successfully"
  echo "Configuring tun module to load on boot..."
  $SUDO mkdir -p /etc/modules-load.d
  if ! grep -qx 'tun' /etc/modules-load.d/tun.conf 2>/dev/null; then
    echo "tun" | $SUDO tee -a /etc/modules-load.d/tun.conf >/dev/null
  fi
  echo "tun module configured for persistent loading"
fi

$SUDO sysctl -w net.ipv4.ip_forward=1
if [ -f /etc/sysctl.conf ]; then
  $SUDO sysctl -p
fi

$SUDO mkdir -p /etc/sysctl.d
printf '%s\n' "# Custom settings for enabling L3 VPN " "net.ipv4.ip_forward=1" |
  $SUDO tee /etc/sysctl.d/l3vpn.conf >/dev/null

$SUDO sysctl --system
echo "Configuration changes for enabling L3 VPN applied and made persistent."

if $SUDO iptables -C FORWARD -j ACCEPT 2>/dev/null; then
  exit 0
fi
$SUDO iptables -A FORWARD -j ACCEPT

#!/bin/bash
# Prepares a host for the Dovrel container: its group and account, the shared
# folders of the SSH user and the base folder that the container owns.
#
# Run as root (sudo). By hand it takes two arguments:
#   setup_host_for_dovrel.sh HOST_WORKING_DIR SSH_USER
# Running it again changes nothing.
set -eu

if [ "$(id -u)" -ne 0 ]; then
  echo "This script must be run as root or with sudo privileges."
  exit 1
fi

if [ "$#" -ge 2 ]; then
  BASE_DIR="$1/var/lib/quarn/dovrel"
  SSH_USER="$2"
  WORKING_DIR="$1"
else
  BASE_DIR="/var/lib/quarn/dovrel"
  SSH_USER="SSH_USER_PLACEHOLDER"
  WORKING_DIR="$(dirname "$(dirname "$(dirname "$(dirname "$BASE_DIR")")")")"
fi

SSH_GROUP="$(id -gn "$SSH_USER")"

echo "Base directory: $BASE_DIR"
echo "SSH user: $SSH_USER"
echo "SSH user's group: $SSH_GROUP"

if ! groupadd -g 1370 dovrel-group 2>/dev/null; then
  echo "Group dovrel-group already exists"
fi
if ! useradd -u 1370 -g 1370 -m dovrel-user 2>/dev/null; then
  echo "User dovrel-user already exists"
fi
usermod -aG dovrel-group "$SSH_USER"

# Only folders made here are given to the SSH user: a folder that was there
# before (the working folder may be / or /var) keeps its owner.
for dir in "$WORKING_DIR/var" "$WORKING_DIR/var/lib" "$WORKING_DIR/var/lib/quarn"; do
  if [ ! -e "$dir" ]; then
    mkdir "$dir"
    chown "$SSH_USER":"$SSH_GROUP" "$dir"
  fi
done

mkdir -p "$BASE_DIR/logs"
# -P: links inside the tree are changed themselves, never followed.
chown -R -h -P dovrel-user:dovrel-group "$BASE_DIR"
chmod 775 "$BASE_DIR" "$BASE_DIR/logs"
chmod g+s "$BASE_DIR"

echo "Setup script for Dovrel completed successfully!"

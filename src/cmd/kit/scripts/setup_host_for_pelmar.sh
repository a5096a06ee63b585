#!/bin/bash
# Prepares a host for the Pelmar container: its groups and account, the folder
# tree of its mounts, the redirection of the API port to the container's port
# 11443, and the script that removes that redirection again.
#
# Run as root (sudo). By hand it takes three arguments:
#   setup_host_for_pelmar.sh HOST_WORKING_DIR SSH_USER API_PORT
# Running it again changes nothing.
set -eu

if [ "$#" -ge 3 ]; then
  BASE_DIR="$1/var/lib/quarn/pelmar"
  SSH_USER="$2"
  API_PORT="$3"
else
  BASE_DIR="HOST_WORKING_DIR_PLACEHOLDER/var/lib/quarn/pelmar"
  SSH_USER="SSH_USER_PLACEHOLDER"
  API_PORT="API_PORT_PLACEHOLDER"
fi

case "$API_PORT" in
  '' | *[!0-9]*)
    echo "Invalid API port: $API_PORT" >&2
    exit 1
    ;;
esac

REDIRECT_TO_PORT=11443
REVOKE_SCRIPT="$BASE_DIR/revoke_port_redirect.sh"

echo "Base directory: $BASE_DIR"
echo "SSH user: $SSH_USER"
echo "API port: $API_PORT"

if ! groupadd -g 1050 grppelmar 2>/dev/null; then
  echo "Group grppelmar already exists"
fi
if ! groupadd -g 1051 usrpelmar 2>/dev/null; then
  echo "Group usrpelmar already exists"
fi
if ! useradd -u 1050 -g 1051 -G 100,1050 usrpelmar 2>/dev/null; then
  echo "User usrpelmar already exists"
fi

mkdir -p "$BASE_DIR/logs" "$BASE_DIR/keystore" "$BASE_DIR/config" "$BASE_DIR/launcher" \
  "$BASE_DIR/statistics" "$BASE_DIR/tmp" "$BASE_DIR/script"

cd "$BASE_DIR"
# -h: a link in the folder is changed itself, never what it points to.
chown -h usrpelmar:grppelmar -- ./*
chown -h usrpelmar:users launcher
chown -h 1000:users logs
chmod 770 logs

chmod g+w launcher
if ! usermod -aG users "$SSH_USER"; then
  echo "Note: could not add $SSH_USER to the group users"
fi
chmod 755 "$BASE_DIR"

if iptables -t nat -C PREROUTING -p tcp --dport "$API_PORT" -j REDIRECT --to-ports "$REDIRECT_TO_PORT" 2>/dev/null; then
  echo "Port redirection $API_PORT -> $REDIRECT_TO_PORT already exists"
else
  iptables -t nat -A PREROUTING -p tcp --dport "$API_PORT" -j REDIRECT --to-ports "$REDIRECT_TO_PORT"
  echo "Port redirection $API_PORT -> $REDIRECT_TO_PORT added"
fi

# Written anew as a new file (noclobber), never through a link left in its place.
rm -f -- "$REVOKE_SCRIPT"
(
  set -C
  cat >"$REVOKE_SCRIPT" <<REVOKE
#!/bin/bash
# Removes the port redirection set up for the Pelmar container.
set -u
API_PORT=$API_PORT
echo "Removing port redirection \$API_PORT -> $REDIRECT_TO_PORT"
while iptables -t nat -C PREROUTING -p tcp --dport "\$API_PORT" -j REDIRECT --to-ports $REDIRECT_TO_PORT 2>/dev/null; do
  if ! iptables -t nat -D PREROUTING -p tcp --dport "\$API_PORT" -j REDIRECT --to-ports $REDIRECT_TO_PORT; then
    echo "ERROR: failed to delete iptables rule (port \$API_PORT -> $REDIRECT_TO_PORT). Rule may still exist." >&2
    exit 1
  fi
done
echo "Port redirection removed"
REVOKE
)
chmod 755 "$REVOKE_SCRIPT"
chown -h "$SSH_USER":users "$REVOKE_SCRIPT"

echo "Setup completed successfully!"

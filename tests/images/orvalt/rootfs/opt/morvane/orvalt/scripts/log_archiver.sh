#!/bin/bash
# Orvalt log archiver stand-in: packs the engine's logs into logs_archive/ and prints the archive's name
# as the last word of its last line. Switches (`docker run -e`):
#   ORVALT_ARCHIVE_NAME=TEXT  the name printed (a file is made only when it is a plain file name)
#   ORVALT_ARCHIVE_FAIL=1     the archiver fails (status 1)
base=/opt/morvane/orvalt
archives="$base/logs_archive"
echo "Orvalt log archiver"
if [ "${ORVALT_ARCHIVE_FAIL:-0}" = 1 ]; then
  echo "log_archiver: unable to create the archive" >&2
  exit 1
fi
name="${ORVALT_ARCHIVE_NAME:-orvalt_logs_$(date -u +%Y%m%d%H%M%S).tar.gz}"
mkdir -p "$archives"
echo "Collecting logs from $base/logs"
if [[ "$name" =~ ^[A-Za-z0-9._-]+$ ]]; then
  tar -czf "$archives/$name" -C "$base" logs || exit 1
fi
echo
echo "Archive created: $name"

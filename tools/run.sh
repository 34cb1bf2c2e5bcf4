#!/usr/bin/env bash
# Installs, builds and starts the service below a private prefix inside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash tools/install-deps.sh
bash tools/build.sh

prefix="$root/.prefix"
mkdir -p "$prefix/etc/korvelsync" "$prefix/run" "$prefix/media"
# The first-run marker makes the service create its storage folder.
[ -d "$prefix/media/KORVELSyncStorage" ] || touch build/bin/www/fr.dat

pidfile="$prefix/run/korvelsync.pid"
if [ -s "$pidfile" ]; then
  old=$(cat "$pidfile")
  # Only an instance started under this prefix is stopped (the binary may have been rebuilt since).
  if tr '\0' '\n' < "/proc/$old/environ" 2>/dev/null | grep -qx "KORVELSYNC_PREFIX=$prefix"; then
    kill "$old"
    for _ in $(seq 50); do kill -0 "$old" 2>/dev/null || break; sleep 0.1; done
  fi
fi

# Started from a script the service is not a process-group leader, so it can become a session leader.
KORVELSYNC_PREFIX="$prefix" nohup "$root/build/bin/korvelsyncd" >/dev/null 2>&1 &
for _ in $(seq 50); do [ -s "$pidfile" ] && [ "$(cat "$pidfile")" = "$!" ] && break; sleep 0.1; done

echo "korvelsyncd running, pid $(cat "$pidfile" 2>/dev/null || echo '?')"
echo "log:           $root/build/bin/KRZadivUzedSvc.log"
echo "configuration: $prefix/etc/korvelsync/config.cfg"

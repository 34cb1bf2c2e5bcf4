#!/usr/bin/env bash
# Installs what building and running the service need, builds the service alone, starts it
# below a private prefix inside the checkout and says where its page is and how to log in.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash tools/install-deps.sh
bash tools/build.sh --service

prefix="$root/.prefix"
config="$prefix/etc/korvelsync"
mkdir -p "$config" "$prefix/run" "$prefix/media"
# The first-run marker makes the service create its storage folder.
[ -d "$prefix/media/KORVELSyncStorage" ] || touch build/bin/www/fr.dat

# The service's launcher, as the installed unit runs it: an instance started earlier under this
# prefix is stopped first (the binary may have been rebuilt since).
export KORVELSYNC_PREFIX="$prefix"
launcher=build/bin/korvelsync-launch
out="$prefix/run/korvelsyncd.out"
"$launcher" stop
if ! "$launcher" start </dev/null >"$out" 2>&1; then
  cat "$out" >&2
  tail -n 20 build/bin/KRZadivUzedSvc.log >&2 || true
  exit 1
fi
pidfile="$prefix/run/korvelsync.pid"

# A value of a settings file: file, namespace, name, default.
setting() {
  local value=""
  [ -f "$1" ] && value=$(awk -v ns="[$2]" -v end="[/$2]" -v name="{$3}" '
    $1 == ns { inside = 1; next }
    $1 == end { inside = 0 }
    inside && $1 == name && $2 == "=" { v = $3; gsub(/"/, "", v); print v; exit }' "$1")
  echo "${value:-$4}"
}

echo "korvelsyncd running, pid $(cat "$pidfile" 2>/dev/null || echo '?')"
echo "log:           $root/build/bin/KRZadivUzedSvc.log"
echo "configuration: $config/config.cfg"
scheme=http
port=$(setting "$config/config.cfg" HttpServer HttpPort 8084)
if [ "$(setting "$config/config.cfg" HttpServer UseHttpSSL 0)" = 1 ]; then
  scheme=https
  port=$(setting "$config/config.cfg" HttpServer HttpsPort 8085)
fi
address=$(hostname -I 2>/dev/null | awk '{ print $1 }')
echo "page:          ${address:+$scheme://$address:$port/  and  }$scheme://127.0.0.1:$port/"
if grep -aq '{AdminName} = "[^"]' "$config/config.cfg" 2>/dev/null; then
  echo "login:         the administrator name and password set on the page"
else
  # The installation may name its own default login in install.cfg.
  name=$(setting "$config/install.cfg" Install DefaultAdminName "")
  password=quib
  [ -z "$name" ] || password=$(setting "$config/install.cfg" Install DefaultAdminPwd quib)
  echo "login:         ${name:-chief} / $password (the default)"
  echo "Change this login on the page before anyone else on the network uses it."
fi

#!/usr/bin/env bash
# Installs what building and running the service need, builds the service alone, starts it
# below a private prefix inside the checkout and says where its page is and how to log in.
# Each step says what it does; what the install and the build print goes to build/run.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mkdir -p build
output=build/run.log
: >"$output"

# Runs a step with its output in build/run.log; when it fails, shows the end of that.
step() {
  local what=$1
  shift
  echo "$what (output in $root/$output)"
  if ! "$@" >>"$output" 2>&1; then
    echo "Failed: $what. The end of $root/$output:" >&2
    tail -n 20 "$output" >&2
    exit 1
  fi
}
step "Installing what the service needs" bash tools/install-deps.sh
step "Building the service" bash tools/build.sh --service

prefix="$root/.prefix"
config="$prefix/etc/korvelsync"
log="$root/build/bin/KRZadivUzedSvc.log"
mkdir -p "$config" "$prefix/run" "$prefix/media"
# The first-run marker makes the service create its storage folder.
[ -d "$prefix/media/KORVELSyncStorage" ] || touch build/bin/www/fr.dat

# The service's launcher, as the installed unit runs it: an instance started earlier under this
# prefix is stopped first (the binary may have been rebuilt since).
echo "Starting the service"
export KORVELSYNC_PREFIX="$prefix"
launcher=build/bin/korvelsync-launch
out="$prefix/run/korvelsyncd.out"
"$launcher" stop
logged=$(stat -c %s "$log" 2>/dev/null || echo 0)
if ! "$launcher" start </dev/null >"$out" 2>&1; then
  cat "$out" >&2
  tail -n 20 "$log" >&2 || true
  exit 1
fi
pidfile="$prefix/run/korvelsync.pid"
pid=$(cat "$pidfile" 2>/dev/null || echo '?')

# A value of a settings file: file, namespace, name, default.
setting() {
  local value=""
  [ -f "$1" ] && value=$(awk -v ns="[$2]" -v end="[/$2]" -v name="{$3}" '
    $1 == ns { inside = 1; next }
    $1 == end { inside = 0 }
    inside && $1 == name && $2 == "=" { v = $3; gsub(/"/, "", v); print v; exit }' "$1")
  echo "${value:-$4}"
}

# True when process $1 listens on TCP port $2.
listens() {
  local inode
  for inode in $(awk -v port=":$(printf '%04X' "$2")" \
    'substr($2, length($2) - 4) == port && $4 == "0A" { print $10 }' /proc/net/tcp /proc/net/tcp6 2>/dev/null); do
    ls -l "/proc/$1/fd" 2>/dev/null | grep -q "socket:\[$inode\]" && return 0
  done
  return 1
}

# The web server has started, or failed to, once the service logs that its listener runs.
started_up() {
  tail -c +"$((logged + 1))" "$log" 2>/dev/null | grep -q "Listener thread is initiated successfully."
}
for _ in $(seq 300); do
  started_up && break
  sleep 0.1
done

scheme=http
port=$(setting "$config/config.cfg" HttpServer HttpPort 8084)
if [ "$(setting "$config/config.cfg" HttpServer UseHttpSSL 0)" = 1 ]; then
  scheme=https
  port=$(setting "$config/config.cfg" HttpServer HttpsPort 8085)
fi
served=0
if [ "$pid" != '?' ] && listens "$pid" "$port"; then
  served=1
fi

echo "korvelsyncd running, pid $pid"
echo "configuration: $config/config.cfg"
if ((served)); then
  address=$(hostname -I 2>/dev/null | awk '{ print $1 }')
  echo "page:          ${address:+$scheme://$address:$port/  and  }$scheme://127.0.0.1:$port/"
else
  # The web server's own line of this start says what it could not serve and why.
  why=$(tail -c +"$((logged + 1))" "$log" 2>/dev/null | grep -a -o -m 1 'Web server could not serve.*' || true)
  echo "page:          not served: korvelsyncd does not listen on $scheme port $port; the log says ${why:-why}"
fi
if grep -aq '{AdminName} = "[^"]' "$config/config.cfg" 2>/dev/null; then
  echo "login:         the administrator name and password set on the page"
else
  # The installation may name its own default login in install.cfg.
  name=$(setting "$config/install.cfg" Install DefaultAdminName "")
  password=quib
  [ -z "$name" ] || password=$(setting "$config/install.cfg" Install DefaultAdminPwd quib)
  echo "login:         ${name:-chief} / $password (the default: change it on the page before anyone else on the network uses it)"
fi
echo "log:           $log"
echo "stop:          KORVELSYNC_PREFIX=$prefix $root/$launcher stop"
if ((served)); then
  echo "next:          open the page and log in; the phone app asks for the PIN shown there"
else
  echo "next:          set right what the log says, then run tools/run.sh again"
fi
((served))

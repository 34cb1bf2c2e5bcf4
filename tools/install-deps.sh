#!/usr/bin/env bash
# Installs the Debian packages that building and running the service need, only those still
# missing, and fetches the civetweb source package into third_party/ when it is not there yet.
# With --tests it also installs what the tests and benchmarks need: their packages and the
# browser tests' npm packages.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
with_tests=0
[ "${1:-}" = "--tests" ] && with_tests=1

service_packages=(
  build-essential cmake dpkg-dev
  libboost-dev libboost-filesystem-dev libboost-system-dev libboost-date-time-dev libboost-locale-dev
  libutfcpp-dev libqrencode-dev libssl-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-videoio-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libblkid-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  # Phone-sized photos are written, and the marker walk checked, with libjpeg and libpng.
  libjpeg62-turbo-dev libpng-dev
  libvips-tools
  # The small-photos benchmark's second baseline: rsync --fsync to a daemon on 127.0.0.1.
  rsync
  chromium
  # The openssl command reads certificates and shakes hands; zbarimg decodes QR pictures.
  openssl zbar-tools
  # Check the Debian package and rotate the installed log.
  lintian logrotate
  # An XFS image on loop devices stands in for a drive that comes back under another number.
  xfsprogs
)

packages=("${service_packages[@]}")
missing=()
if ((with_tests)); then
  packages+=("${test_packages[@]}")
  # Node.js runs the browser tests; npm comes with some builds of it and separately with Debian's.
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# civetweb is compiled from Debian's source package (the binary package loads OpenSSL 1.1 names).
if ! compgen -G "$root/third_party/civetweb-*/src/civetweb.c" >/dev/null; then
  if ! apt-get indextargets --format '$(TARGET_OF) $(RELEASE) $(COMPONENT)' | grep -qx 'deb-src bookworm main'; then
    echo "Adding the deb-src index for bookworm main"
    # The same mirror that the machine's binary packages of bookworm main come from.
    mirror=$(apt-get indextargets --format '$(TARGET_OF) $(RELEASE) $(COMPONENT) $(URI)' |
      awk '$1 == "deb" && $2 == "bookworm" && $3 == "main" { print $4; exit }' | sed 's|/dists/.*||')
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
      "$mirror" /usr/share/keyrings/debian-archive-keyring.gpg >/etc/apt/sources.list.d/bookworm-src.sources
    apt-get update -qq
  elif ! apt-cache showsrc civetweb 2>/dev/null | grep -q '^Package: civetweb'; then
    apt-get update -qq
  fi
  mkdir -p "$root/third_party"
  (cd "$root/third_party" && apt-get source -qq civetweb)
fi

((with_tests)) || exit 0

# The browser tests' npm packages, as pinned in their lock file; installed again when the lock
# file differs from the one they were installed from.
browser_tests="$root/tests/web/browser"
if ! cmp -s "$browser_tests/package-lock.json" "$browser_tests/node_modules/.installed-lock.json"; then
  echo "Installing the browser tests' npm packages"
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$browser_tests/package-lock.json" "$browser_tests/node_modules/.installed-lock.json"
fi

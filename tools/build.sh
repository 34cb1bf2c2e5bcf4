#!/usr/bin/env bash
# Configures and builds the project in Release into build/: with --service only the service
# (korvelsyncd, www/ and the launcher, which need no test dependency), otherwise everything,
# the tests too.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --service ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF >/dev/null
  cmake --build build -j"$(nproc)" --target korvel_service
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=ON >/dev/null
  cmake --build build -j"$(nproc)"
fi

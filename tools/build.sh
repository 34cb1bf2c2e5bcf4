#!/usr/bin/env bash
# Configures and builds the project, each kind of build in a folder of its own:
#   (nothing)   Release, everything with the tests, into build/
#   --service   Release, only the service (korvelsyncd, www/ and the launcher, which need no
#               test dependency), into build/
#   --debug     Debug, everything with the tests, into build-debug/
#   --sanitize  RelWithDebInfo with AddressSanitizer and UndefinedBehaviorSanitizer: the service
#               and what runs under them (the fuzz corpus tests and the server tests, labelled
#               fuzz and server), into build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."
configure() {
  local folder=$1
  shift
  cmake -S . -B "$folder" "$@" >/dev/null
}
case "${1:-}" in
  --service)
    configure build -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF
    cmake --build build -j"$(nproc)" --target korvel_service
    ;;
  --debug)
    configure build-debug -DCMAKE_BUILD_TYPE=Debug -DKORVEL_TESTS=ON
    cmake --build build-debug -j"$(nproc)"
    ;;
  --sanitize)
    configure build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_TESTS=ON -DKORVEL_SANITIZE=ON
    cmake --build build-sanitize -j"$(nproc)" --target korvel_service korvel_sanitizer_tests
    ;;
  "")
    configure build -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=ON
    cmake --build build -j"$(nproc)"
    ;;
  *)
    echo "usage: $0 [--service | --debug | --sanitize]" >&2
    exit 2
    ;;
esac

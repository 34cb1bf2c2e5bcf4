#!/usr/bin/env bash
# Configures and builds the project, each kind of build in a folder of its own:
#   (nothing)        Release, everything with the tests, into build/
#   --service        Release, only the service (korvelsyncd, www/ and the launcher, which need no
#                    test dependency), into build/
#   --debug          Debug, everything with the tests, into build-debug/
#   --debug-package  Debug, the service and the tests of its install and package (labelled
#                    dist), into build-debug/
#   --sanitize       RelWithDebInfo with AddressSanitizer, UndefinedBehaviorSanitizer and the
#                    assertions of the standard library and Boost, everything with the tests,
#                    into build-sanitize/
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
  --debug-package)
    configure build-debug -DCMAKE_BUILD_TYPE=Debug -DKORVEL_TESTS=ON
    cmake --build build-debug -j"$(nproc)" --target korvel_service dist_install_test dist_run_script_test
    ;;
  --sanitize)
    configure build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_TESTS=ON -DKORVEL_SANITIZE=ON
    cmake --build build-sanitize -j"$(nproc)"
    ;;
  "")
    configure build -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=ON
    cmake --build build -j"$(nproc)"
    ;;
  *)
    echo "usage: $0 [--service | --debug | --debug-package | --sanitize]" >&2
    exit 2
    ;;
esac

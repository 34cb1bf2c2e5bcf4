#!/usr/bin/env bash
# Installs everything the builds and the tests need, then runs every test twice: once in
# Release, as the service is installed, and once with assertions on: under AddressSanitizer,
# UndefinedBehaviorSanitizer and the assertions of the standard library and Boost or, for the
# tests of the install and the package (a package of sanitized programs is not the one
# shipped), in Debug. Each stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
stage() {
  echo "== $1"
  SECONDS=0
}
took() {
  echo "== took ${SECONDS} s"
}
# Twice as many tests as cores at once: most of them spend their time waiting on the service,
# its timers and other processes.
run_tests() {
  local folder=$1
  shift
  ctest --test-dir "$folder" --output-on-failure -j"$((2 * $(nproc)))" --timeout 300 "$@"
}
# The times of the first run's tests let the second run start its longest tests first.
reuse_test_times() {
  mkdir -p "$2/Testing/Temporary"
  cp "$1/Testing/Temporary/CTestCostData.txt" "$2/Testing/Temporary/" 2>/dev/null || true
}

stage "Installing what the builds and tests need"
bash tools/install-deps.sh --tests
took
stage "Release build"
bash tools/build.sh
took
stage "Release, every test"
run_tests build
took
stage "Build with the sanitizers and assertions"
bash tools/build.sh --sanitize
took
stage "Sanitizers and assertions, every test but those of the install and the package"
reuse_test_times build build-sanitize
run_tests build-sanitize -LE dist
took
stage "Debug build of the service and the tests of its install and package"
bash tools/build.sh --debug-package
took
stage "Debug, the tests of the install and the package"
reuse_test_times build build-debug
run_tests build-debug -L dist
took

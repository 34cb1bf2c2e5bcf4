#!/usr/bin/env bash
# Installs everything the builds and the tests need, then builds and tests three ways: Release
# with every test, Debug with every test, and with the sanitizers the fuzz corpora and the
# server tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --tests
run_tests() {
  ctest --test-dir "$@" --output-on-failure -j"$(nproc)" --timeout 300
}
echo "== Release build, every test"
bash tools/build.sh
run_tests build
echo "== Debug build, every test"
bash tools/build.sh --debug
run_tests build-debug
echo "== AddressSanitizer and UndefinedBehaviorSanitizer build, the fuzz corpora and the server tests"
bash tools/build.sh --sanitize
run_tests build-sanitize -L "fuzz|server"

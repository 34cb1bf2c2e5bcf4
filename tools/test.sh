#!/usr/bin/env bash
# Installs everything the build and the tests need, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --tests
bash tools/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300

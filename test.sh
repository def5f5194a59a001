#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./tools/setup.sh
(cd build && ctest --output-on-failure --timeout 900 -j "$(nproc)")
# The Windows build and its tests under Wine.
./tools/build-windows.sh --test

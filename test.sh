#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./tools/setup.sh
(cd build && ctest --output-on-failure --timeout 900 -j "$(nproc)")
# The tests that need no GPU again under AddressSanitizer with UndefinedBehaviorSanitizer, and the
# threaded ones under ThreadSanitizer, each in a build folder of its own; any report fails.
./tools/sanitized-tests.sh address
./tools/sanitized-tests.sh thread
# The Windows build and its tests under Wine.
./tools/build-windows.sh --test

#!/usr/bin/env bash
# Sets up (first run installs packages and wgpu-native), builds the program alone (not the tests)
# and starts Morvelle.
set -euo pipefail
cd "$(dirname "$0")"
./tools/setup.sh morvelle
exec ./build/morvelle

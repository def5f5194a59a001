#!/usr/bin/env bash
# Sets up (first run installs packages and wgpu-native), builds and starts Morvelle.
set -euo pipefail
cd "$(dirname "$0")"
./tools/setup.sh
exec ./build/morvelle

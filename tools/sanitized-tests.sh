#!/usr/bin/env bash
# Builds and runs the tests that need no GPU under a sanitizer, in a build folder of their own:
#   tools/sanitized-tests.sh address [ctest arguments]   AddressSanitizer + UndefinedBehaviorSanitizer, build-asan/
#   tools/sanitized-tests.sh thread  [ctest arguments]   ThreadSanitizer on the threaded parts, build-tsan/
# Any report fails the test that made it. Expects the packages of tools/setup.sh.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

case "${1:-}" in
  address) dir=build-asan ;;
  thread) dir=build-tsan ;;
  *)
    echo "usage: $0 address|thread [ctest arguments]" >&2
    exit 2
    ;;
esac
sanitizer="$1"
shift

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DMORVELLE_SANITIZE="$sanitizer" -DMORVELLE_BUILD_BENCH=OFF
fi
cmake --build "$dir"
cd "$dir"
ctest --output-on-failure --timeout 900 -j "$(nproc)" "$@"

#!/usr/bin/env bash
# Install the packages, build everything and run the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TALWICK_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
TALWICK_BUILD_DIR="$build" "$root/scripts/build.sh"
# Tests must not see a plug-in installed in the real home folder, nor write
# there: give them a home of their own.
export HOME="$build/test-home"
rm -rf "$HOME" && mkdir -p "$HOME"
cd "$build"
ctest --output-on-failure -j "${TALWICK_JOBS:-$(nproc)}" --timeout 900

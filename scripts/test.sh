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
# Nor read presets, settings or amp models installed for the real user or
# the machine.
export TALWICK_USER_DATA_DIR="$HOME/user-data" TALWICK_SYSTEM_DATA_DIR="$HOME/system-data"
rm -rf "$HOME" && mkdir -p "$HOME"
cd "$build"
ctest --output-on-failure -j "${TALWICK_JOBS:-$(nproc)}" --timeout 900

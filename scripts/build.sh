#!/usr/bin/env bash
# Configure and build everything (plug-in formats, talwick, tests,
# benchmarks) in Release into build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TALWICK_BUILD_DIR:-$root/build}"
jobs="${TALWICK_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build" -j "$jobs"

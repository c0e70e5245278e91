#!/usr/bin/env bash
# Build every test executable with AddressSanitizer and UndefinedBehaviorSanitizer
# in a build folder of its own (build-sanitize/, or TALWICK_SANITIZE_DIR) and
# run the whole suite there. Any sanitizer report fails the run. JUCE is
# compiled with the sanitizers too, so the first build takes a while.
# Extra arguments go to CMake: -DTALWICK_WITH_PLUGIN=OFF checks the engine and
# DSP libraries alone in a few minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TALWICK_SANITIZE_DIR:-$root/build-sanitize}"
jobs="${TALWICK_JOBS:-$(nproc)}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

# The test executables run during the build too (test discovery), so the
# sanitizer settings hold for both steps.
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"

launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# RelWithDebInfo: optimised enough to run the suite in reasonable time,
# with line numbers in every report, and without the link-time optimisation
# of the Release plug-in.
cmake -S "$root" -B "$build" "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DTALWICK_BENCH=OFF -DTALWICK_FUZZ=OFF "$@"
cmake --build "$build" -j "$jobs"

# Tests never touch the real home folder.
export HOME="$build/test-home"
rm -rf "$HOME" && mkdir -p "$HOME"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 1800

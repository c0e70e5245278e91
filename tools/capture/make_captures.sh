#!/usr/bin/env bash
# Rebuilds the four factory amp captures from scratch: builds the offline LV2
# host and the command line, writes the capture input, renders it through
# each simulation listed in captures.json, trains one model per capture,
# checks every export against the engine and cuts the test clips.
#
# Needs Debian's guitarix-lv2, lilv (liblilv-dev, lv2-dev), python3-numpy and
# python3-torch. Training is niced and single-threaded; each model stops after
# TRAIN_MINUTES of CPU time (default 15). CI does not run this.
#
# One run of this script does not reproduce the shipped quality. The shipped
# files were refined after their first run: Clean and Edge were continued from
# their own exports with `train.py train ... --init MODEL.nam --lr 0.002
# --batch 4 --segment 8192 --eval-every 0.5 --probe-seconds 10` (Edge twice,
# the second time with --lr 0.0007), and a continued run only ever keeps a model
# that beats its start on the whole held-out part. Each file's metadata holds
# its total `training_cpu_minutes` and its `validation_esr`; compare a rebuild
# against those, and continue it the same way to get there.
#
#   tools/capture/make_captures.sh [build-dir]
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
WORK="${WORK:-$BUILD/captures}"
PYTHON="${PYTHON:-/usr/bin/python3}"
TRAIN_MINUTES="${TRAIN_MINUTES:-15}"
MODELS="$ROOT/resources/models"
CLIPS="$ROOT/tests/captures/data"
HERE="$ROOT/tools/capture"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$BUILD" -j2 --target talwick_capture_render talwick
RENDER="$BUILD/tools/talwick_capture_render"
TALWICK="$BUILD/tools/talwick"

mkdir -p "$WORK" "$MODELS" "$CLIPS"
"$PYTHON" "$HERE/make_signal.py" "$WORK/input.wav" "$WORK/split.json"

# One line per capture: type, file name, plug-in URI, settings.
"$PYTHON" - "$HERE/captures.json" > "$WORK/captures.txt" <<'PY'
import json, sys
for c in json.load(open(sys.argv[1]))["captures"]:
    settings = " ".join(f"{k}={v}" for k, v in c["controls"].items())
    print("\t".join([c["type"], c["file"], c["plugin"], settings]))
PY

while IFS=$'\t' read -r type file plugin settings; do
    echo "== $type: $plugin $settings"
    # shellcheck disable=SC2086 # the settings are separate words on purpose
    "$RENDER" "$plugin" "$WORK/input.wav" "$WORK/$type.wav" $settings
    nice -n 19 "$PYTHON" "$HERE/train.py" train "$WORK/input.wav" "$WORK/$type.wav" "$WORK/split.json" \
        "$WORK/$type.nam" --name "TALWICK $type" --source "$plugin $settings" \
        --minutes "$TRAIN_MINUTES" --segment 8192 --batch 4 --eval-every 0.5 | tee "$WORK/$type.log"
    "$PYTHON" "$HERE/finish.py" "$WORK/$type.nam" "$WORK/input.wav" "$WORK/$type.wav" "$WORK/split.json" \
        "$CLIPS" "$(echo "$type" | tr '[:upper:]' '[:lower:]')" --talwick "$TALWICK" | tee -a "$WORK/$type.log"
    cp "$WORK/$type.nam" "$MODELS/$file"
done < "$WORK/captures.txt"

echo "Captures written to $MODELS; clips to $CLIPS"
echo "These are first runs: the shipped captures were continued from their exports with train.py --init (see the top of this script)."

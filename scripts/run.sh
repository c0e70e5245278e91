#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: install the packages, build
# Release, install the VST3 into ~/.vst3 and the LV2 into ~/.lv2, then render
# the built-in demo signal through a factory program and print the summary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TALWICK_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
TALWICK_BUILD_DIR="$build" "$root/scripts/build.sh"
"$root/scripts/install-models.sh"

artefacts="$build/plugin/Talwick_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/TALWICK.vst3" "$HOME/.lv2/TALWICK.lv2"
cp -r "$artefacts/VST3/TALWICK.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/TALWICK.lv2" "$HOME/.lv2/"
echo "Installed $HOME/.vst3/TALWICK.vst3 and $HOME/.lv2/TALWICK.lv2"

talwick="$build/tools/talwick"
out="$build/demo"
mkdir -p "$out"
"$talwick" demo "$out/demo-in.wav"
echo "Rendering the demo signal through \"Bell Cathedral\" (program 7) with Tape:"
"$talwick" render "$out/demo-in.wav" "$out/demo-out.wav" --program 7 --set heatMode=2 --set heat=60
echo "Wrote $out/demo-out.wav"

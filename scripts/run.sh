#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: install the packages, build
# Release, install the VST3 into ~/.vst3, the LV2 into ~/.lv2 and the talwick
# command line where a shell finds it, then render the built-in demo signal
# through a factory program and end with a short summary.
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

# talwick goes to /usr/local/bin for root and to ~/.local/bin (which Debian's
# login profile puts on the PATH once it exists) for anyone else.
if [ "$(id -u)" -eq 0 ]; then bin="/usr/local/bin"; else bin="$HOME/.local/bin"; fi
bin="${TALWICK_BIN_DIR:-$bin}"
mkdir -p "$bin"
install -m 755 "$build/tools/talwick" "$bin/talwick"
talwick="$bin/talwick"

out="$build/demo"
mkdir -p "$out"
"$talwick" demo "$out/demo-in.wav" > /dev/null
summary="$("$talwick" render "$out/demo-in.wav" "$out/demo-out.wav" --program 7 --set heatMode=Tape --set heat=60 --summary)"

on_path="$(command -v talwick || true)"
echo
echo "TALWICK is built and installed:"
echo "  VST3        $HOME/.vst3/TALWICK.vst3"
echo "  LV2         $HOME/.lv2/TALWICK.lv2"
echo "  Standalone  $artefacts/Standalone/TALWICK"
echo "  talwick     $talwick"
if [ "$on_path" != "$talwick" ]; then
    echo "              (not on your PATH yet: log in again, or add $bin to PATH)"
fi
echo "The demo signal through \"Bell Cathedral\" with HEAT on Tape:"
echo "$summary" | sed 's/^/  /'

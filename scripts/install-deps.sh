#!/usr/bin/env bash
# Debian 12 packages the build, the tests and the benchmarks need. Safe to run
# again: apt-get skips what is already installed.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
packages=(cmake make g++ juce-modules-source libeigen3-dev nlohmann-json3-dev
          libgtest-dev libbenchmark-dev xvfb xauth x11-utils fonts-dejavu-core
          libcurl4-gnutls-dev python3 openssl)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

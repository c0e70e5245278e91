#!/usr/bin/env bash
# Installs the factory amp captures (resources/models/*.nam) where the Amp
# machine looks for models: the machine-wide models folder when run as root,
# the current user's otherwise. The folders follow the plug-in's own rules,
# including the TALWICK_SYSTEM_DATA_DIR and TALWICK_USER_DATA_DIR overrides.
# Files already there are replaced by the shipped ones of the same name;
# other model files are left alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
src="$root/resources/models"

if [ "$(id -u)" = "0" ]; then
    if [ -n "${TALWICK_SYSTEM_DATA_DIR:-}" ]; then
        base="$TALWICK_SYSTEM_DATA_DIR"
    elif [ "$(uname)" = "Darwin" ]; then
        base="/Library/Application Support/Orvastel/TALWICK"
    else
        base="/usr/share/Orvastel/TALWICK"
    fi
else
    if [ -n "${TALWICK_USER_DATA_DIR:-}" ]; then
        base="$TALWICK_USER_DATA_DIR"
    else
        # The plug-in takes the home folder from the user database, not $HOME.
        home="$(getent passwd "$(id -u)" 2>/dev/null | cut -d: -f6 || true)"
        home="${home:-$HOME}"
        if [ "$(uname)" = "Darwin" ]; then
            base="$home/Library/Application Support/Orvastel/TALWICK"
        elif [ -n "${XDG_DATA_HOME:-}" ] && [ "${XDG_DATA_HOME#/}" != "$XDG_DATA_HOME" ]; then
            base="$XDG_DATA_HOME/Orvastel/TALWICK"
        else
            base="$home/.local/share/Orvastel/TALWICK"
        fi
    fi
fi

dest="$base/Models"
mkdir -p "$dest"
shopt -s nullglob
files=("$src"/*.nam)
if [ ${#files[@]} -eq 0 ]; then
    echo "install-models.sh: no model files in $src" >&2
    exit 1
fi
for f in "${files[@]}"; do
    install -m 0644 "$f" "$dest/"
done
echo "Installed ${#files[@]} amp captures into $dest"

#!/usr/bin/env bash
# Opens the Standalone app on a virtual X display and checks that its main
# window appears and shows the editor. Exit 77 (skipped) without Xvfb.
set -u
app="$1"
if ! command -v Xvfb > /dev/null || ! command -v xwininfo > /dev/null; then
    echo "Xvfb or xwininfo missing (Debian: xvfb, x11-utils): skipped"
    exit 77
fi
work="$(mktemp -d)"
export HOME="$work/home"
mkdir -p "$HOME"
# The editor opens the news service: keep its files in the scratch folder,
# notices off, and the server on a closed loopback port.
export TALWICK_USER_DATA_DIR="$work/data"
export TALWICK_NEWS_SERVER="https://127.0.0.1:9"
mkdir -p "$TALWICK_USER_DATA_DIR"
echo '{"news": false, "analytics": false}' > "$TALWICK_USER_DATA_DIR/settings.json"

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
    echo "Xvfb did not start"; cat "$work/xvfb.log"; kill "$xvfb"; exit 1
fi
export DISPLAY=":$(cat "$work/display")"

"$app" > "$work/app.log" 2>&1 &
pid=$!
status=1
for _ in $(seq 150); do
    if ! kill -0 "$pid" 2> /dev/null; then
        echo "the app exited early"; cat "$work/app.log"; break
    fi
    # The app's window, at least as large as the editor's first size on this
    # 1600 x 1000 screen (1240 x 660).
    line="$(xwininfo -root -tree 2> /dev/null | grep '"TALWICK"' | head -1)"
    if [ -n "$line" ]; then
        size="$(echo "$line" | grep -oE '[0-9]+x[0-9]+\+' | head -1)"
        size="${size%+}"
        w="${size%x*}"; h="${size#*x}"
        if [ "${w:-0}" -ge 1240 ] && [ "${h:-0}" -ge 660 ]; then
            echo "window: $line"
            status=0
            break
        fi
    fi
    sleep 0.1
done
[ "$status" -ne 0 ] && xwininfo -root -tree 2> /dev/null | head -20
kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null
kill "$xvfb" 2> /dev/null; wait "$xvfb" 2> /dev/null
rm -rf "$work"
exit "$status"

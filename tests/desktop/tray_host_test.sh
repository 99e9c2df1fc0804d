#!/usr/bin/env bash
# Runs the tray test on a private X server with a real tray host (trayer),
# with its own config folder so the autostart entry stays in a temp folder.
set -euo pipefail
TEST="$1"
T="$(mktemp -d)"
cleanup() { kill "${TRAYER:-}" "${XVFB:-}" 2>/dev/null || true; rm -rf "$T"; }
trap cleanup EXIT
exec 5>"$T/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >"$T/xvfb.log" 2>&1 &
XVFB=$!
for _ in $(seq 50); do [ -s "$T/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$T/display")"
trayer --edge top --align right --width 10 --height 24 --transparent false >"$T/trayer.log" 2>&1 &
TRAYER=$!
sleep 1
mkdir -p "$T/config"
export XDG_CONFIG_HOME="$T/config" QT_QPA_PLATFORM=xcb
"$TEST"

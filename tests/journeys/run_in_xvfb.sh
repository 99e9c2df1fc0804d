#!/usr/bin/env bash
# Runs one program in an X server of its own (Xvfb on a free display) with
# throwaway config and data folders. Only the program sees the DISPLAY: the
# keyring of the test session must never find one.
set -euo pipefail
tmp="$(mktemp -d)"
# JOURNEY_SCREEN=<width>x<height>: a screen of that size (a small laptop, say).
Xvfb -displayfd 3 -screen 0 "${JOURNEY_SCREEN:-1600x1000}x24" -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
# Xvfb writes its display number once it accepts clients.
for _ in $(seq 200); do
  [ -s "$tmp/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    cat "$tmp/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
[ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
mkdir -p "$tmp/config" "$tmp/data" "$tmp/cache"
# JOURNEY_WM=<window manager>: the same journeys with a window manager
# placing and decorating the windows, as on a desktop.
if [ -n "${JOURNEY_WM:-}" ]; then
  DISPLAY=":$(head -1 "$tmp/display")" "$JOURNEY_WM" >"$tmp/wm.log" 2>&1 &
  sleep 0.5
fi
# JOURNEY_TRAY=1: a system tray on the desktop (trayer), as on most desktops.
if [ -n "${JOURNEY_TRAY:-}" ]; then
  DISPLAY=":$(head -1 "$tmp/display")" trayer --edge top --align right --width 10 --height 24 \
    --transparent false >"$tmp/trayer.log" 2>&1 &
  sleep 0.5
  # The free area leaves the tray's panel out, as a desktop's window manager
  # says it (without one, nobody would).
  if [ -z "${JOURNEY_WM:-}" ]; then
    size="${JOURNEY_SCREEN:-1600x1000}"
    DISPLAY=":$(head -1 "$tmp/display")" xprop -root -f _NET_WORKAREA 32c \
      -set _NET_WORKAREA "0, 24, ${size%x*}, $(( ${size#*x} - 24 ))"
  fi
fi
set +e
env DISPLAY=":$(head -1 "$tmp/display")" QT_QPA_PLATFORM=xcb \
  XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" "$@"
status=$?
set -e
exit "$status"

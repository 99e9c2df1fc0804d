#!/usr/bin/env bash
# Runs a benchmark inside a private session bus with an unlocked keyring, as
# the tests run, so that the credential store answers as on a desktop.
# Usage: bench/in_session.sh <program> [arguments...]
set -euo pipefail
if [ "${1:-}" != "--inside-session" ]; then
  unset DISPLAY WAYLAND_DISPLAY
  exec dbus-run-session -- "$0" --inside-session "$@"
fi
shift
TMP="$(mktemp -d)"
KEYRING_PID=""
cleanup() {
  if [ -n "$KEYRING_PID" ]; then kill "$KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT
mkdir -p "$TMP/runtime"
chmod 700 "$TMP/runtime"
export XDG_RUNTIME_DIR="$TMP/runtime"
eval "$(printf '%s' "dovrelai-bench" | gnome-keyring-daemon --unlock --components=secrets)"
KEYRING_PID="${GNOME_KEYRING_PID:-}"
"$@"

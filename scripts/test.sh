#!/usr/bin/env bash
# Installs what is missing, builds and runs every test headless, with a real
# Secret Service (gnome-keyring) on a private session bus.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${DOVRELAI_BUILD_DIR:-$ROOT/build}"
if [ "${1:-}" != "--inside-session" ]; then
  "$ROOT/scripts/setup.sh"
  "$ROOT/scripts/build.sh"
  # Without a display gnome-keyring never asks for a password on screen.
  unset DISPLAY WAYLAND_DISPLAY
  exec dbus-run-session -- "$ROOT/scripts/test.sh" --inside-session "$@"
fi
shift

TMP="$(mktemp -d)"
KEYRING_PID=""
cleanup() {
  if [ -n "$KEYRING_PID" ]; then kill "$KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT
mkdir -p "$TMP/runtime" "$TMP/data" "$TMP/home-config"
chmod 700 "$TMP/runtime"
export XDG_RUNTIME_DIR="$TMP/runtime" XDG_DATA_HOME="$TMP/data" XDG_CONFIG_HOME="$TMP/home-config"
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
eval "$(printf '%s' "dovrelai-test" | gnome-keyring-daemon --unlock --components=secrets)"
KEYRING_PID="${GNOME_KEYRING_PID:-}"
export GNOME_KEYRING_CONTROL 2>/dev/null || true
export DOVRELAI_REQUIRE_KEYRING=1

cd "$BUILD"
set +e
ctest --output-on-failure -j"${DOVRELAI_JOBS:-$(nproc)}" "$@" 2>&1 | tee "$TMP/ctest.log"
status=${PIPESTATUS[0]}
set -e
echo
grep -E "tests passed|tests failed" "$TMP/ctest.log" | tail -1
exit "$status"

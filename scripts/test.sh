#!/usr/bin/env bash
# Installs what is missing, builds and runs every test headless, with a real
# Secret Service (gnome-keyring) on a private session bus.
# --sanitize (first argument): the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, built in a folder of its own (build-asan/).
# Further arguments go to ctest.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${DOVRELAI_BUILD_DIR:-$ROOT/build}"
INSIDE=""
if [ "${1:-}" = "--inside-session" ]; then
  INSIDE=1
  shift
fi
SANITIZE=""
if [ "${1:-}" = "--sanitize" ]; then
  SANITIZE=1
  BUILD="$ROOT/build-asan"
  shift
fi
if [ -z "$INSIDE" ]; then
  "$ROOT/scripts/setup.sh"
  if [ -n "$SANITIZE" ]; then
    DOVRELAI_BUILD_DIR="$BUILD" "$ROOT/scripts/build.sh" -DDOVRELAI_SANITIZE=ON
  else
    "$ROOT/scripts/build.sh"
  fi
  # Without a display gnome-keyring never asks for a password on screen.
  unset DISPLAY WAYLAND_DISPLAY
  exec dbus-run-session -- "$ROOT/scripts/test.sh" --inside-session ${SANITIZE:+--sanitize} "$@"
fi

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
# Each test's one time limit is ctest's (longer under the sanitizers): the
# test library's own five minutes per test function ended a journey that a
# loaded machine under the sanitizers made slower, with "Received a fatal
# error".
export QTEST_FUNCTION_TIMEOUT=7200000
eval "$(printf '%s' "dovrelai-test" | gnome-keyring-daemon --unlock --components=secrets)"
KEYRING_PID="${GNOME_KEYRING_PID:-}"
export GNOME_KEYRING_CONTROL 2>/dev/null || true
export DOVRELAI_REQUIRE_KEYRING=1
if [ -n "$SANITIZE" ]; then
  # A test stops at its first report. The only suppressions are QuickJS's
  # own faults (quickjs.c) and leaks inside the web engine and the sound
  # back end's system libraries; everything of ours must run clean. A few
  # tests of the screens run without the leak check (dovrelai_sanitizer_env
  # in CMakeLists.txt says which and why).
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_odr_violation=2"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$ROOT/scripts/ubsan_quickjs.supp"
  export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan_system_libs.supp:print_suppressions=0"
fi

cd "$BUILD"
set +e
ctest --output-on-failure -j"${DOVRELAI_JOBS:-$(nproc)}" "$@" 2>&1 | tee "$TMP/ctest.log"
status=${PIPESTATUS[0]}
set -e
echo
grep -E "tests passed|tests failed" "$TMP/ctest.log" | tail -1
exit "$status"

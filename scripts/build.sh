#!/usr/bin/env bash
# Configures and builds into build/ (Ninja). Quick when nothing changed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${DOVRELAI_BUILD_DIR:-$ROOT/build}"
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Warnings are errors here (and so in scripts/test.sh and CI);
# DOVRELAI_WERROR=OFF turns that off for a tree.
WERROR="${DOVRELAI_WERROR:-ON}"
# A new tree compiles each library in batches and keeps line tables only
# (enough for a backtrace): half the time of a full build on two cores.
# DOVRELAI_UNITY_BUILD=OFF and DOVRELAI_DEBUG_FLAGS=-g suit a tree for
# editing and stepping through.
UNITY="${DOVRELAI_UNITY_BUILD:-ON}"
DEBUG_FLAGS="${DOVRELAI_DEBUG_FLAGS:--g1}"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${DOVRELAI_BUILD_TYPE:-Debug}" \
    -DDOVRELAI_WERROR="$WERROR" -DDOVRELAI_UNITY_BUILD="$UNITY" \
    -DCMAKE_CXX_FLAGS_DEBUG="$DEBUG_FLAGS" -DCMAKE_C_FLAGS_DEBUG="$DEBUG_FLAGS" \
    "${LAUNCHER[@]}" "$@" >/dev/null
elif ! grep -q "^DOVRELAI_WERROR:BOOL=$WERROR\$" "$BUILD/CMakeCache.txt"; then
  # A tree configured before the option, or with the other setting.
  cmake -S "$ROOT" -B "$BUILD" -DDOVRELAI_WERROR="$WERROR" >/dev/null
fi
cmake --build "$BUILD" -j"${DOVRELAI_JOBS:-$(nproc)}"

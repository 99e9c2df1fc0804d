#!/usr/bin/env bash
# Configures and builds into build/ (Ninja). Quick when nothing changed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${DOVRELAI_BUILD_DIR:-$ROOT/build}"
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${DOVRELAI_BUILD_TYPE:-Debug}" "${LAUNCHER[@]}" "$@" >/dev/null
fi
cmake --build "$BUILD" -j"${DOVRELAI_JOBS:-$(nproc)}"

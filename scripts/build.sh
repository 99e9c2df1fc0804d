#!/usr/bin/env bash
# Configures and builds into build/ (Ninja). Quick when nothing changed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${DOVRELAI_BUILD_DIR:-$ROOT/build}"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${DOVRELAI_BUILD_TYPE:-Debug}" "$@" >/dev/null
fi
cmake --build "$BUILD" -j"$(nproc)"

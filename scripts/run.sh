#!/usr/bin/env bash
# Installs what is missing, builds and starts DovrelAI.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh"
exec "${DOVRELAI_BUILD_DIR:-$ROOT/build}/src/dovrelai" "$@"

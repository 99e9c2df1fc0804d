#!/usr/bin/env bash
# Configures and builds into build/ (Ninja). Quick when nothing changed.
# Arguments go to cmake; on an existing tree they, and the variables below
# when set, configure it again, unless its cache already holds each of them.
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
else
  # An existing tree keeps what it was made with, save what is given now:
  # the warnings setting (a tree configured before the option, or with the
  # other one), the variables set explicitly, and the arguments.
  given=(-DDOVRELAI_WERROR="$WERROR")
  [ -n "${DOVRELAI_BUILD_TYPE:-}" ] && given+=(-DCMAKE_BUILD_TYPE="$DOVRELAI_BUILD_TYPE")
  [ -n "${DOVRELAI_UNITY_BUILD:-}" ] && given+=(-DDOVRELAI_UNITY_BUILD="$DOVRELAI_UNITY_BUILD")
  [ -n "${DOVRELAI_DEBUG_FLAGS:-}" ] \
    && given+=(-DCMAKE_CXX_FLAGS_DEBUG="$DOVRELAI_DEBUG_FLAGS" -DCMAKE_C_FLAGS_DEBUG="$DOVRELAI_DEBUG_FLAGS")
  given+=("$@")
  # The value the cache holds for a name ("NAME:TYPE=value"); fails when
  # it holds none.
  cached() {
    grep -q "^$1\(:[A-Z]*\)\?=" "$BUILD/CMakeCache.txt" || return 1
    sed -n "s/^$1\(:[A-Z]*\)\?=//p" "$BUILD/CMakeCache.txt" | head -n 1
  }
  # ON/TRUE/YES/Y/1 and OFF/FALSE/NO/N/0, in any case, each say the same.
  truth() {
    case "${1^^}" in
      ON | TRUE | YES | Y | 1) echo ON ;;
      OFF | FALSE | NO | N | 0) echo OFF ;;
      *) echo "$1" ;;
    esac
  }
  # Each -D given as two words counts as one.
  args=()
  pending=""
  for arg in "${given[@]}"; do
    if [ -n "$pending" ]; then
      args+=("-D$arg")
      pending=""
    elif [ "$arg" = "-D" ]; then
      pending=1
    else
      args+=("$arg")
    fi
  done
  stale=0
  new_type=0
  shared_given=0
  for arg in "${args[@]}"; do
    case "$arg" in
      -D*=*)
        definition="${arg#-D}"
        name="${definition%%=*}"
        name="${name%%:*}"
        value="${definition#*=}"
        [ "$name" = DOVRELAI_SHARED_LIBS ] && shared_given=1
        if ! held="$(cached "$name")"; then
          stale=1
        elif [ "$held" != "$value" ] && [ "$(truth "$held")" != "$(truth "$value")" ]; then
          stale=1
          [ "$name" = CMAKE_BUILD_TYPE ] && new_type=1
        fi
        ;;
      *)
        # Not a value cmake caches (-U, -W…): only a configure applies it.
        stale=1
        ;;
    esac
  done
  if [ "$stale" -eq 1 ]; then
    extra=()
    # The libraries' default (shared in a debug build) follows a new build
    # type, unless it is given too.
    if [ "$new_type" -eq 1 ] && [ "$shared_given" -eq 0 ]; then
      extra+=(-UDOVRELAI_SHARED_LIBS)
    fi
    cmake -S "$ROOT" -B "$BUILD" "${extra[@]}" "${args[@]}" >/dev/null
  fi
fi
cmake --build "$BUILD" -j"${DOVRELAI_JOBS:-$(nproc)}"

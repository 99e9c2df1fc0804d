#!/usr/bin/env bash
# Compiles each source of a batched (unity) build on its own, syntax only:
# a batch can hide a missing include (an earlier file of the batch brought
# the header in, or declared what the file uses), which the file-per-file
# tree for editing then fails on. The first file of each batch has nothing
# before it, so the batch compiles it as it stands; the others are checked
# here, with the commands of the built tree (scripts/build.sh) minus any
# precompiled header, so each file has only its own includes.
#   scripts/check_each_source.sh [build folder]
# DOVRELAI_JOBS sets the parallel compilers (all cores).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-${DOVRELAI_BUILD_DIR:-$ROOT/build}}" && pwd)"
JOBS="${DOVRELAI_JOBS:-$(nproc)}"
LIST="$(mktemp)"
trap 'rm -f "$LIST"' EXIT

# Each batch's command as the configure step wrote it (compile_commands.json,
# one "command" and one "file" line per entry; only read here, so a build
# may run beside this check).
batches=0
while IFS=$'\t' read -r command batch; do
  batches=$((batches + 1))
  # The compiler and its flags: no output, no precompiled header, no input.
  read -r -a words <<<"$command"
  flags=()
  skip=0
  for ((i = 0; i < ${#words[@]}; i++)); do
    word="${words[$i]}"
    if [ "$skip" -gt 0 ]; then
      skip=$((skip - 1))
      continue
    fi
    case "$word" in
      -Winvalid-pch) ;;
      -o | -c | -include) skip=1 ;;
      *) flags+=("$word") ;;
    esac
  done
  # Each file of the batch after the first, as the batch includes it.
  sed -n 's/^#include "\(.*\)"$/\1/p' "$batch" | tail -n +2 | while IFS= read -r source; do
    printf '%s\0' "${flags[*]} -fsyntax-only $source"
  done >>"$LIST"
done < <(awk '
  /^  "command": "/ { command = $0; sub(/^  "command": "/, "", command); sub(/",?$/, "", command) }
  /^  "file": ".*\/Unity\/unity_[0-9]+_cxx\.cxx",?$/ {
    file = $0; sub(/^  "file": "/, "", file); sub(/",?$/, "", file)
    gsub(/\\\\/, "\001", command); gsub(/\\"/, "\"", command); gsub(/\001/, "\\", command)
    print command "\t" file
  }' "$BUILD/compile_commands.json" | sort -t$'\t' -k2)

sources="$(tr -cd '\0' <"$LIST" | wc -c)"
if [ "$batches" -eq 0 ] || [ "$sources" -eq 0 ]; then
  echo "check_each_source: no batches in $BUILD (a tree built with DOVRELAI_UNITY_BUILD=ON)" >&2
  exit 1
fi
echo "check_each_source: $sources sources of $batches batches (each after the first), each on its own"
# A failing file prints its errors; xargs then exits non-zero.
xargs -0 -P "$JOBS" -n 1 sh -c 'eval "$0" || { echo "check_each_source: failed: ${0##* }" >&2; exit 255; }' <"$LIST"
echo "check_each_source: all $sources compile on their own"

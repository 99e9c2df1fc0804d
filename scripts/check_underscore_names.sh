#!/usr/bin/env bash
# A function's name takes no leading underscore, save the names listed in
# scripts/underscore_names.txt, which other parts of the system know them by.
# One grep and one awk over the whole tree: a process per match took minutes
# on a loaded machine.
# Usage: check_underscore_names.sh <src dir>
set -euo pipefail
SRC="${1:?usage: check_underscore_names.sh <src dir>}"
KEPT="$(dirname "${BASH_SOURCE[0]}")/underscore_names.txt"
# Each hit is "file:line:_name (" (grep -o prints one match a line).
{ grep -rnoE '\b_[a-z][A-Za-z0-9]+\s*\(' "$SRC" --include='*.h' --include='*.cpp' || true; } | awk -v prefix="$SRC/" '
  FILENAME == ARGV[1] { kept[$0] = 1; next }
  {
    name = $0
    sub(/^[^:]*:[0-9]+:/, "", name)
    sub(/[[:space:]]*\($/, "", name)
    if (name in kept) next
    hit = $0
    if (index(hit, prefix) == 1) hit = substr(hit, length(prefix) + 1)
    print "leading underscore: " hit
    faults++
  }
  END {
    if (faults > 0) {
      print faults " names with a leading underscore: name it as the code around it does (no underscore)"
      exit 1
    }
  }' "$KEPT" -

#!/usr/bin/env bash
# A function's name takes no leading underscore, save the names listed in
# scripts/underscore_names.txt, which other parts of the system know them by.
# Usage: check_underscore_names.sh <src dir>
set -euo pipefail
SRC="${1:?usage: check_underscore_names.sh <src dir>}"
KEPT="$(dirname "${BASH_SOURCE[0]}")/underscore_names.txt"
faults=0
while IFS= read -r hit; do
  name="$(sed -E 's/.*\b(_[a-z][A-Za-z0-9]+)\s*\(.*/\1/' <<<"${hit#*:*:}")"
  if grep -qxF -- "$name" "$KEPT"; then continue; fi
  echo "leading underscore: ${hit#"$SRC"/}"
  faults=$((faults + 1))
done < <(grep -rnoE '\b_[a-z][A-Za-z0-9]+\s*\(' "$SRC" --include='*.h' --include='*.cpp' || true)
if [ "$faults" -gt 0 ]; then
  echo "$faults names with a leading underscore: name it as the code around it does (no underscore)"
  exit 1
fi

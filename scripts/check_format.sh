#!/usr/bin/env bash
# Fails when a C++ source of the tree is not formatted as .clang-format says.
# With --fix, formats them in place instead.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>"${TMPDIR:-/tmp}/format-check.log"; then
  grep -E "^[^ ]+:[0-9]+:[0-9]+: error" "${TMPDIR:-/tmp}/format-check.log" | cut -d: -f1 | sort -u | sed 's/^/format: /' | head -50
  echo "format check: run scripts/check_format.sh --fix" >&2
  exit 1
fi
echo "format check: every source is formatted"

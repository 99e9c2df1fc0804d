#!/usr/bin/env bash
# One QuickJS per process: the QuickJS library alone defines the engine's
# symbols, its users load that one, and no library of ours carries a copy.
# Usage: one_quickjs_test.sh <quickjs library> <folder of our libraries> <users...>
set -euo pipefail
quickjs="$1" libs="$2"
shift 2
status=0
# grep reads all of its input: an early exit would fail the pipe (pipefail).
if [ "$(nm -D --defined-only "$quickjs" | grep -c ' JS_NewRuntime$')" != 1 ]; then
  echo "$quickjs does not define JS_NewRuntime"
  status=1
fi
for user in "$@"; do
  if [ "$(readelf -d "$user" | grep -c "(NEEDED).*\[$(basename "$quickjs")\]")" != 1 ]; then
    echo "$user does not load $(basename "$quickjs")"
    status=1
  fi
done
while IFS= read -r -d '' lib; do
  copies=$(nm -D --defined-only "$lib" | grep -cE ' (JS_|lre_)' || true)
  if [ "$copies" -gt 0 ]; then
    echo "$lib defines $copies QuickJS symbols: a copy of its own"
    status=1
  fi
done < <(find "$libs" -name '*.so' -print0)
exit "$status"

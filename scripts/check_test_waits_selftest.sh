#!/usr/bin/env bash
# The wait check must name a fixed wait, in either spelling, that gives no reason.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
T="$(mktemp -d)"; trap 'rm -rf "$T"' EXIT
for wait in 'QTest::qWait(50);' 'spinEventLoop(20);' 'QTest::qWait(Limits::SettleMs + 100);'; do
  rm -rf "$T/tests"; cp -r "$ROOT/tests" "$T/tests"
  printf 'void negativeCheck()\n{\n    %s\n}\n' "$wait" >> "$T/tests/core/tst_json.cpp"
  if "$ROOT/scripts/check_test_waits.sh" "$T/tests" >/dev/null; then
    echo "a fixed wait passed the wait check: $wait"; exit 1
  fi
done
echo "wait check self-test: every fault caught"

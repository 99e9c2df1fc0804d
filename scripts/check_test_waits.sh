#!/usr/bin/env bash
# A test's verdict never hangs on a wall-clock wait: a fixed wait in a test
# (QTest::qWait with a time, spinEventLoop) is named, unless the line before
# says why time passing is the test's input ("// The clock is the input:").
set -euo pipefail
DIR="${1:?usage: check_test_waits.sh <tests dir>}"
faults=0
while IFS= read -r hit; do
  file="${hit%%:*}"; rest="${hit#*:}"; line="${rest%%:*}"
  case "$file" in */common/coro_test.h) continue ;; esac
  if [ "$line" -gt 1 ] && sed -n "$((line - 1))p" "$file" | grep -q "The clock is the input:"; then
    continue
  fi
  echo "fixed wait in a test: $hit"
  faults=$((faults + 1))
done < <(grep -rnE 'QTest::qWait\([^0)]|QTest::qWait\(0[0-9]|spinEventLoop\(' "$DIR" --include='*.cpp' --include='*.h' || true)
if [ "$faults" -gt 0 ]; then
  echo "$faults fixed waits: wait for a state, or make the time pass by hand (tests/common/nothing_happens.h)"
  exit 1
fi
echo "no fixed waits in tests"

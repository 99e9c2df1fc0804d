#!/usr/bin/env bash
# The time-limit check must name a test added with no limit of its own, and
# pass once it has one.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
T="$(mktemp -d)"; trap 'rm -rf "$T"' EXIT
mkdir -p "$T/src"
project() {
  cat >"$T/src/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.25)
project(limits NONE)
enable_testing()
add_test(NAME limited COMMAND true)
set_tests_properties(limited PROPERTIES TIMEOUT 60)
add_test(NAME unlimited COMMAND true)
$1
END
  cmake -S "$T/src" -B "$T/build" >/dev/null
}
check() {
  cmake -DCTEST="$(command -v ctest)" -DBUILD="$T/build" -P "$ROOT/scripts/check_test_limits.cmake" >"$T/out" 2>&1
}
project ""
if check; then
  echo "a test with no time limit passed the time-limit check"; exit 1
fi
grep -q "^test with no time limit: unlimited$" "$T/out" || { cat "$T/out"; echo "the test with no limit was not named"; exit 1; }
if grep -q "^test with no time limit: limited$" "$T/out"; then
  cat "$T/out"; echo "a test with its limit was named"; exit 1
fi
project "set_tests_properties(unlimited PROPERTIES TIMEOUT 60)"
check || { cat "$T/out"; echo "tests that all have a limit failed the time-limit check"; exit 1; }
echo "time-limit check self-test: every fault caught"

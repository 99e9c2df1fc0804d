#!/usr/bin/env bash
# The per-file check must fail on a file that compiles in its batch only
# (an earlier file of the batch included a header it uses, or declared a
# name it uses), and pass once the file has its own include.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
T="$(mktemp -d)"; trap 'rm -rf "$T"' EXIT
mkdir -p "$T/src"
cat >"$T/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(batches CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
add_library(parts STATIC first.cpp second.cpp third.cpp)
set_target_properties(parts PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
EOF
printf '#include <string>\nstd::string first() { return "first"; }\n' >"$T/src/first.cpp"
printf 'namespace {\nint helper() { return 2; }\n}\nint second() { return helper(); }\n' >"$T/src/second.cpp"
# Uses std::string without <string> and the helper of second.cpp.
printf 'int third() { return int(std::string("3").size()) + helper(); }\n' >"$T/src/third.cpp"

# The configure step writes the batches and the compile commands the check
# reads; the check compiles each file itself, so the tree is never built.
check() {
  "$ROOT/scripts/check_each_source.sh" "$T/build" >"$T/out" 2>&1
}
cmake -S "$T/src" -B "$T/build" -G Ninja >/dev/null
if check; then
  echo "a file that compiles only in its batch passed the per-file check"; exit 1
fi
grep -q "failed: .*third.cpp" "$T/out" || { cat "$T/out"; echo "the failing file was not named"; exit 1; }
printf '#include <string>\nstatic int own() { return 1; }\nint third() { return int(std::string("3").size()) + own(); }\n' >"$T/src/third.cpp"
if ! check; then
  cat "$T/out"; echo "a file with its own includes failed the per-file check"; exit 1
fi
echo "per-file check self-test: the file that needs its batch caught"

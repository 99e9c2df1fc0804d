#!/usr/bin/env bash
# A test's verdict never hangs on a wall-clock wait: a fixed wait in a test
# (QTest::qWait with a time, spinEventLoop) is named, unless the line before
# says why time passing is the test's input ("// The clock is the input:").
# So is a limit given to the wait for a task (runTask, settle, runGeneration,
# await): the wait runs to the task's end, and ctest's limit is the one guard.
# A task the wait left behind at its limit ran on into the next test
# function, with the finished one's locals gone; so did a task whose
# continuation takes the test's locals by reference.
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

# Each call of a task's wait with a second argument, other than the caller's
# place handed on by a helper (where, std::source_location::current()); and
# each continuation of a task (.then) that takes the caller's locals by
# reference: when a check fails before the task ends, the function returns
# and the continuation writes a dead stack slot (a StartedTask holds such a
# task).
bounded="$(find "$DIR" \( -name '*.cpp' -o -name '*.h' \) ! -path '*/common/coro_test.h' -print0 | sort -z \
  | xargs -0 -r awk '
  BEGIN { quote = sprintf("%c", 39) }
  function report(file, text, at, shut,   before, line, call) {
    before = substr(text, 1, at)
    line = 1 + gsub(/\n/, "", before)
    call = substr(text, at, shut - at + 1)
    gsub(/[ \t]*\n[ \t]*/, " ", call)
    sub(/^[^A-Za-z]/, "", call)
    print "limit on the wait for a task: " file ":" line ": " call
  }
  # The calls in one file: the offset of each "(" and its closing one.
  function scan(file, text,   n, i, start, c, ch, depth, comma, shut, stop, delim, last, head) {
    n = length(text)
    i = 1
    while (match(substr(text, i), /(^|[^A-Za-z0-9_.>:])(runTask|settle|runGeneration|await)\(/)) {
      start = i + RSTART - 1
      i = start + RLENGTH
      # Inside a line comment: skip.
      head = substr(text, 1, start)
      sub(/.*\n/, "", head)
      if (index(head, "//")) continue
      depth = 1; comma = 0; shut = 0
      for (c = i; c <= n && !shut; c++) {
        ch = substr(text, c, 1)
        if (ch == "R" && substr(text, c + 1, 1) == "\"") {
          stop = index(substr(text, c + 2), "(")
          delim = ")" substr(text, c + 2, stop - 1) "\""
          stop = index(substr(text, c + 2 + stop), delim)
          if (stop == 0) break
          c = c + 2 + index(substr(text, c + 2), "(") + stop + length(delim) - 2
        } else if (ch == "\"" || ch == quote) {
          for (c++; c <= n && substr(text, c, 1) != ch; c++)
            if (substr(text, c, 1) == "\\") c++
        } else if (ch == "/" && substr(text, c + 1, 1) == "/") {
          stop = index(substr(text, c), "\n"); c += stop - 1
        } else if (ch == "/" && substr(text, c + 1, 1) == "*") {
          stop = index(substr(text, c + 2), "*/"); c += stop + 2
        } else if (ch == "(" || ch == "[" || ch == "{") {
          depth++
        } else if (ch == ")" || ch == "]" || ch == "}") {
          if (--depth == 0) shut = c
        } else if (ch == "," && depth == 1) {
          comma = c
        }
      }
      if (!shut || !comma) continue
      last = substr(text, comma + 1, shut - comma - 1)
      gsub(/^[ \t\n]+|[ \t\n]+$/, "", last)
      if (last == "where" || last ~ /source_location/) continue
      report(file, text, start, shut)
    }
  }
  function scanContinuations(file, text,   i, at, before) {
    i = 1
    while (match(substr(text, i), /\.then\([ \t\n]*\[[^]]*&/)) {
      at = i + RSTART - 1
      before = substr(text, 1, at)
      print "continuation takes locals by reference: " file ":" (1 + gsub(/\n/, "", before))
      i = at + RLENGTH
    }
  }
  FNR == 1 && NR > 1 { scan(previous, text); scanContinuations(previous, text) }
  FNR == 1 { text = ""; previous = FILENAME }
  { text = text $0 "\n" }
  END { if (NR > 0) { scan(previous, text); scanContinuations(previous, text) } }
')"
if [ -n "$bounded" ]; then
  echo "$bounded"
  faults=$((faults + $(printf '%s\n' "$bounded" | wc -l)))
fi
if [ "$faults" -gt 0 ]; then
  echo "$faults faults: wait for a state or the task's end (a task the test refers to in a StartedTask), or make the time pass by hand (tests/common/nothing_happens.h)"
  exit 1
fi
echo "no fixed waits in tests"

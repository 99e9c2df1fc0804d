# Sourced by the checks' self-tests: plants each fault, one at a time, in a
# fixture and fails unless the check names it. The fixture is the files the
# faults go into (and those --also names, which the check reads), copied
# from the folder with their paths: the check must pass on it as it stands,
# so what it names is the planted line. A copy of the whole folder per fault
# proved no more and took minutes on a loaded machine.
# Usage: planted_faults_are_named <check script> <folder> <what> [--also <file>]... 'file|line' ...
# (files relative to the folder; the line may hold \n).
planted_faults_are_named() {
  local check="$1" folder="$2" what="$3"; shift 3
  local root; root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  local files=()
  while [ "${1:-}" = "--also" ]; do
    files+=("$2"); shift 2
  done
  local fault
  for fault in "$@"; do files+=("${fault%%|*}"); done
  local tmp; tmp="$(mktemp -d)"
  local file line
  for file in "${files[@]}"; do
    mkdir -p "$tmp/fixture/$(dirname "$file")"
    cp "$root/$folder/$file" "$tmp/fixture/$file"
  done
  if ! "$root/scripts/$check" "$tmp/fixture" >"$tmp/out"; then
    cat "$tmp/out"; rm -rf "$tmp"
    echo "the fixture fails the check before a fault is planted"; return 1
  fi
  for fault in "$@"; do
    file="${fault%%|*}"; line="${fault#*|}"
    cp "$tmp/fixture/$file" "$tmp/kept"
    printf '%b\n' "$line" >> "$tmp/fixture/$file"
    if "$root/scripts/$check" "$tmp/fixture" >/dev/null; then
      rm -rf "$tmp"
      echo "$what passed the check: $line"; return 1
    fi
    mv "$tmp/kept" "$tmp/fixture/$file"
  done
  rm -rf "$tmp"
}

# Sourced by the checks' self-tests: plants each fault, one at a time, in a
# fresh copy of a folder and fails unless the check names it.
# Usage: planted_faults_are_named <check script> <folder> <what> 'file|line' ...
# (file relative to the folder; the line may hold \n).
planted_faults_are_named() {
  local check="$1" folder="$2" what="$3"; shift 3
  local root; root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  local tmp; tmp="$(mktemp -d)"
  local fault file line
  for fault in "$@"; do
    file="${fault%%|*}"; line="${fault#*|}"
    rm -rf "$tmp/copy"; cp -r "$root/$folder" "$tmp/copy"
    printf '%b\n' "$line" >> "$tmp/copy/$file"
    if "$root/scripts/$check" "$tmp/copy" >/dev/null; then
      rm -rf "$tmp"
      echo "$what passed the check: $line"; return 1
    fi
  done
  rm -rf "$tmp"
}

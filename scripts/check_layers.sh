#!/usr/bin/env bash
# Reads the layer table of src/README.md and fails when a file includes a
# header of a folder its own folder may not use (directly or through the
# folders it may use), when the table has a cycle, when a folder with
# sources has no row, or when files include each other in a cycle (a header
# and its source count as one: a.cpp including b.h while b.cpp includes a.h
# is a cycle).
# Usage: check_layers.sh <src-dir>
set -euo pipefail
SRC="${1:?usage: check_layers.sh <src-dir>}"
README="$SRC/README.md"
[ -f "$README" ] || { echo "layer check: $README missing"; exit 2; }
cd "$SRC"
FILES="$(mktemp)"; INCLUDES="$(mktemp)"
trap 'rm -f "$FILES" "$INCLUDES"' EXIT
find . \( -name '*.h' -o -name '*.cpp' \) | sed 's#^\./##' | sort > "$FILES"
# file:line of every quoted include, in one pass.
xargs -a "$FILES" -d '\n' grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' > "$INCLUDES" || true

awk '
function dirname(p,   i) { i = match(p, /\/[^\/]*$/); return i ? substr(p, 1, i - 1) : "." }
# Fills reach[f] with " a b c " (what f may use, itself included); 1 on a cycle.
function walk(f, path,   n, parts, i, u) {
  if (f in done) return 0
  n = split(uses[f], parts, " ")
  reach[f] = " " f " "
  for (i = 1; i <= n; i++) {
    u = parts[i]
    if (!(u in uses)) { print "layer check: row \x27" f "/\x27 uses \x27" u "/\x27, which has no row"; bad = 1; continue }
    if (index(path, " " u " ")) { print "layer check: the table has a cycle:" path u; return 1 }
    if (walk(u, path u " ")) return 1
    reach[f] = reach[f] reach[u]
  }
  done[f] = 1
  return 0
}
FILENAME == ARGV[1] {
  if ($0 ~ /^\| *`[^`]+\/` *\|/) {
    n = split($0, col, "|")
    f = col[2]; gsub(/[ `]/, "", f); sub(/\/$/, "", f)
    u = col[5]; list = ""
    while (match(u, /`[^`]+\/`/)) {
      d = substr(u, RSTART + 1, RLENGTH - 3); list = list " " d
      u = substr(u, RSTART + RLENGTH)
    }
    uses[f] = list
  }
  next
}
FILENAME == ARGV[2] && FNR == 1 {
  for (f in uses) if (!(f in done) && walk(f, " " f " ")) { cycle = 1; exit 1 }
}
FILENAME == ARGV[2] { exists[$0] = 1; next }
{
  file = $0; sub(/:.*/, "", file); sub(/^\.\//, "", file)
  inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
  if (!(inc in exists)) next
  d = dirname(file); id = dirname(inc)
  if (!(d in uses)) { if (!(d in norow)) { print "layer check: folder \x27" d "/\x27 of " file " has no row in src/README.md"; norow[d] = 1; bad = 1 }; next }
  if (!index(reach[d], " " id " ")) { print "layer check: " file " includes \"" inc "\", but \x27" d "/\x27 may not use \x27" id "/\x27"; bad = 1 }
}
END {
  if (cycle) exit 1
  if (!bad) print "layer check: every include looks down"
  exit bad
}' README.md "$FILES" "$INCLUDES"

awk '
function unit(p) { sub(/\.(h|cpp)$/, "", p); return p }
function visit(u,   n, parts, i, v, from, text, k) {
  state[u] = 1; depth++; stack[depth] = u
  n = split(adj[u], parts, " ")
  for (i = 1; i <= n; i++) {
    v = parts[i]
    if ((v in state) && state[v] == 1) {
      for (from = depth; stack[from] != v; from--) ;
      text = ""
      for (k = from; k <= depth; k++) text = text stack[k] " -> "
      print "layer check: files include each other in a cycle: " text v; bad = 1
    } else if (!(v in state)) visit(v)
  }
  state[u] = 2; depth--
}
FILENAME == ARGV[1] { exists[$0] = 1; next }
{
  file = $0; sub(/:.*/, "", file); sub(/^\.\//, "", file)
  inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
  if (!(inc in exists)) next
  a = unit(file); b = unit(inc)
  if (a == b || ((a, b) in edge)) next
  edge[a, b] = 1; adj[a] = adj[a] " " b
}
END {
  for (u in adj) if (!(u in state)) visit(u)
  if (!bad) print "layer check: no files include each other in a cycle"
  exit bad
}' "$FILES" "$INCLUDES"

#!/usr/bin/env bash
# Reads the layer table of src/README.md and fails when a file includes a
# header of a folder its own folder may not use (directly or through the
# folders it may use), when the table has a cycle, or when a folder with
# sources has no row.
# Usage: check_layers.sh <src-dir>
set -euo pipefail
SRC="${1:?usage: check_layers.sh <src-dir>}"
README="$SRC/README.md"
[ -f "$README" ] || { echo "layer check: $README missing"; exit 2; }

declare -A USES
# Rows look like: | `chat/` | `dovrelai_chat` | what it holds | `llm/`, `tools/` |
while IFS= read -r line; do
  folder=$(sed -E 's/^\| *`([^`]+)\/` *\|.*/\1/' <<<"$line")
  uses=$(awk -F'|' '{print $5}' <<<"$line" | grep -oE '`[^`]+/`' | tr -d '`' | sed 's#/$##' | tr '\n' ' ' || true)
  USES["$folder"]="$uses"
done < <(grep -E '^\| *`[^`]+/` *\|' "$README")

# Transitive closure of what each folder may use, and a cycle check.
declare -A CLOSURE
closure() {
  local f="$1" seen="$2" out="" u
  for u in ${USES[$f]:-}; do
    if [[ " $seen " == *" $u "* ]]; then echo "CYCLE:$seen $u"; return; fi
    if [ -z "${USES[$u]+x}" ]; then echo "UNKNOWN:$u"; return; fi
    out="$out $u $(closure "$u" "$seen $u")"
  done
  echo "$out"
}
status=0
for f in "${!USES[@]}"; do
  c=$(closure "$f" "$f")
  if [[ "$c" == *CYCLE:* || "$c" == *UNKNOWN:* ]]; then
    echo "layer check: table row '$f/': $(grep -oE '(CYCLE|UNKNOWN):[^ ]*( [^ ]*)*' <<<"$c" | head -1)"
    status=1
  fi
  CLOSURE["$f"]=" $f $c "
done

while IFS= read -r file; do
  rel="${file#$SRC/}"
  dir=$(dirname "$rel")
  if [ -z "${USES[$dir]+x}" ]; then
    echo "layer check: folder '$dir/' of $rel has no row in src/README.md"
    status=1
    continue
  fi
  while IFS= read -r inc; do
    [ -f "$SRC/$inc" ] || continue
    idir=$(dirname "$inc")
    if [[ "${CLOSURE[$dir]}" != *" $idir "* ]]; then
      echo "layer check: $rel includes \"$inc\", but '$dir/' may not use '$idir/'"
      status=1
    fi
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$file")
done < <(find "$SRC" -name '*.h' -o -name '*.cpp' | sort)

if [ "$status" -eq 0 ]; then echo "layer check: every include looks down"; fi
exit "$status"

#!/usr/bin/env bash
# Fails when a header named for a screen, a dialog or a widget
# (*_screen.h, *_dialog.h, *_widget.h) declares no class its name spells:
# a reader looking for a class opens the file named after it. Underscores
# and case do not count (palvaneai_plugin.h holds PalvaneAIPlugin).
# Usage: check_file_names.sh <src-dir>
set -euo pipefail
SRC="${1:?usage: check_file_names.sh <src-dir>}"
bad=0
while IFS= read -r header; do
  want="$(basename "$header" .h | tr -d '_' | tr '[:upper:]' '[:lower:]')"
  # Classes defined here, not those only declared ahead ("class X;").
  if ! grep -E '^(class|struct)[[:space:]]+[A-Za-z0-9_]+' "$header" | grep -v ';[[:space:]]*$' \
    | sed -E 's/^(class|struct)[[:space:]]+([A-Za-z0-9_]+).*/\2/' | tr '[:upper:]' '[:lower:]' \
    | grep -qx "$want"; then
    echo "file name check: ${header#"$SRC"/} declares no class named after the file"
    bad=1
  fi
done < <(find "$SRC" \( -name '*_screen.h' -o -name '*_dialog.h' -o -name '*_widget.h' \) | sort)
exit "$bad"

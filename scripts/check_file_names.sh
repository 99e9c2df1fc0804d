#!/usr/bin/env bash
# Fails when a header named for a screen, a dialog or a widget
# (*_screen.h, *_dialog.h, *_widget.h) declares no class its name spells:
# a reader looking for a class opens the file named after it. Underscores
# and case do not count (palvaneai_plugin.h holds PalvaneAIPlugin).
# One awk over all the headers.
# Usage: check_file_names.sh <src-dir>
set -euo pipefail
SRC="${1:?usage: check_file_names.sh <src-dir>}"
find "$SRC" \( -name '*_screen.h' -o -name '*_dialog.h' -o -name '*_widget.h' \) -print0 | sort -z \
  | xargs -0 -r awk -v prefix="$SRC/" '
  # Classes defined here, not those only declared ahead ("class X;").
  /^(class|struct)[[:space:]]+[A-Za-z0-9_]+/ && !/;[[:space:]]*$/ {
    name = $0
    sub(/^(class|struct)[[:space:]]+/, "", name)
    sub(/[^A-Za-z0-9_].*/, "", name)
    classes[FILENAME, tolower(name)] = 1
  }
  # Every header named, an empty one too: awk reads no line of it.
  END {
    for (i = 1; i < ARGC; i++) {
      header = ARGV[i]
      want = header
      sub(/.*\//, "", want)
      sub(/\.h$/, "", want)
      gsub(/_/, "", want)
      if (!((header, tolower(want)) in classes)) {
        if (index(header, prefix) == 1) header = substr(header, length(prefix) + 1)
        print "file name check: " header " declares no class named after the file"
        bad = 1
      }
    }
    exit bad
  }' || exit 1

#!/usr/bin/env bash
# The file name check must fail on a dialog whose file spells another name,
# on a dialog header whose class is named otherwise than its file, and on a
# screen's or a dialog's header with no class at all, an empty one too. The
# fixture is the two headers, which pass as they are.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
T="$(mktemp -d)"; trap 'rm -rf "$T"' EXIT
fixture() {
  rm -rf "$T/src"; mkdir -p "$T/src/ui/workflows" "$T/src/ui/settings"
  cp "$ROOT/src/ui/workflows/palvane_task_preferences_dialog.h" "$T/src/ui/workflows/"
  cp "$ROOT/src/ui/settings/location_settings_dialog.h" "$T/src/ui/settings/"
}
fixture
if ! "$ROOT/scripts/check_file_names.sh" "$T/src"; then
  echo "the fixture fails the file name check as it is"; exit 1
fi
mv "$T/src/ui/workflows/palvane_task_preferences_dialog.h" "$T/src/ui/workflows/palvaneai_task_preferences_dialog.h"
if "$ROOT/scripts/check_file_names.sh" "$T/src" >/dev/null; then
  echo "a dialog in a file named otherwise passed the file name check"; exit 1
fi
fixture
sed -i 's/^class LocationSettingsDialog /class PositionDialog /' "$T/src/ui/settings/location_settings_dialog.h"
if "$ROOT/scripts/check_file_names.sh" "$T/src" >/dev/null; then
  echo "a dialog header whose class has another name passed the file name check"; exit 1
fi
# A header of a screen's or a dialog's name with no class in it at all:
# empty (awk reads no line of it), or holding only a declaration ahead.
for planted in 'ui/workflows/planner_screen.h|' 'ui/settings/forward_dialog.h|#pragma once\n\nclass ForwardDialog;'; do
  fixture
  printf '%b' "${planted#*|}" >"$T/src/${planted%%|*}"
  if "$ROOT/scripts/check_file_names.sh" "$T/src" >"$T/out"; then
    echo "a header without its class passed the file name check: ${planted%%|*}"; exit 1
  fi
  grep -q "${planted%%|*} declares no class" "$T/out" || { cat "$T/out"; echo "${planted%%|*} was not named"; exit 1; }
done
echo "file name check self-test: every fault caught"

#!/usr/bin/env bash
# The file name check must fail on a dialog whose file spells another name,
# and on a dialog header whose class is named otherwise than its file.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
T="$(mktemp -d)"; trap 'rm -rf "$T"' EXIT
cp -r "$ROOT/src" "$T/file"
mv "$T/file/ui/workflows/palvane_task_preferences_dialog.h" "$T/file/ui/workflows/palvaneai_task_preferences_dialog.h"
if "$ROOT/scripts/check_file_names.sh" "$T/file" >/dev/null; then
  echo "a dialog in a file named otherwise passed the file name check"; exit 1
fi
cp -r "$ROOT/src" "$T/class"
sed -i 's/^class LocationSettingsDialog /class PositionDialog /' "$T/class/ui/settings/location_settings_dialog.h"
if "$ROOT/scripts/check_file_names.sh" "$T/class" >/dev/null; then
  echo "a dialog header whose class has another name passed the file name check"; exit 1
fi
echo "file name check self-test: every fault caught"

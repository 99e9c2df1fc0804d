#!/usr/bin/env bash
# The file name check must fail on a dialog whose file spells another name,
# and on a dialog header whose class is named otherwise than its file. The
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
echo "file name check self-test: every fault caught"

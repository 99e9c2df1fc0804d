#!/usr/bin/env bash
# The layer check must fail on an upward include, on one between folders
# nested in one path, on a cycle in the table and on files that include each
# other. The fixture is the table and the files the faults touch, which pass
# as they are.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
T="$(mktemp -d)"; trap 'rm -rf "$T"' EXIT
fixture() {
  rm -rf "$T/src"
  local file
  for file in README.md core/json.cpp chat/chat_service.h ui/chat/cards/message_cards.cpp \
    ui/chat/transcript/message_delegate.h core/logger.h core/logger.cpp core/run_aside.h core/run_aside.cpp; do
    mkdir -p "$T/src/$(dirname "$file")"
    cp "$ROOT/src/$file" "$T/src/$file"
  done
}
fixture
if ! "$ROOT/scripts/check_layers.sh" "$T/src" >"$T/out"; then
  cat "$T/out"; echo "the fixture fails the layer check as it is"; exit 1
fi
echo '#include "chat/chat_service.h"' >> "$T/src/core/json.cpp"
if "$ROOT/scripts/check_layers.sh" "$T/src" >/dev/null; then
  echo "an upward include passed the layer check"; exit 1
fi
# A folder nested in another's path is a layer of its own: the cards sit
# below the transcript although both are under ui/chat/.
fixture
echo '#include "ui/chat/transcript/message_delegate.h"' >> "$T/src/ui/chat/cards/message_cards.cpp"
if "$ROOT/scripts/check_layers.sh" "$T/src" >/dev/null; then
  echo "an upward include between folders of ui/chat/ passed the layer check"; exit 1
fi
fixture
sed -i -E 's/^(\| `core\/` .*\| )`core\/platform\/` \|$/\1`core\/platform\/`, `chat\/` |/' "$T/src/README.md"
if "$ROOT/scripts/check_layers.sh" "$T/src" >/dev/null; then
  echo "a cycle in the layer table passed the layer check"; exit 1
fi
# Two files of one folder that include each other's headers.
fixture
echo '#include "core/run_aside.h"' >> "$T/src/core/logger.cpp"
echo '#include "core/logger.h"' >> "$T/src/core/run_aside.cpp"
if "$ROOT/scripts/check_layers.sh" "$T/src" >/dev/null; then
  echo "files that include each other passed the layer check"; exit 1
fi
echo "layer check self-test: every fault caught"

#!/usr/bin/env bash
# The layer check must fail on an upward include and on a cycle in the table.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
T="$(mktemp -d)"; trap 'rm -rf "$T"' EXIT
cp -r "$ROOT/src" "$T/up"
echo '#include "chat/chat_service.h"' >> "$T/up/core/json.cpp"
if "$ROOT/scripts/check_layers.sh" "$T/up" >/dev/null; then
  echo "an upward include passed the layer check"; exit 1
fi
# A folder nested in another's path is a layer of its own: the cards sit
# below the transcript although both are under ui/chat/.
cp -r "$ROOT/src" "$T/nested"
echo '#include "ui/chat/transcript/message_delegate.h"' >> "$T/nested/ui/chat/cards/message_cards.cpp"
if "$ROOT/scripts/check_layers.sh" "$T/nested" >/dev/null; then
  echo "an upward include between folders of ui/chat/ passed the layer check"; exit 1
fi
cp -r "$ROOT/src" "$T/cycle"
sed -i -E 's/^(\| `core\/` .*\| )`core\/platform\/` \|$/\1`core\/platform\/`, `chat\/` |/' "$T/cycle/README.md"
if "$ROOT/scripts/check_layers.sh" "$T/cycle" >/dev/null; then
  echo "a cycle in the layer table passed the layer check"; exit 1
fi
# Two files of one folder that include each other's headers.
cp -r "$ROOT/src" "$T/files"
echo '#include "core/run_aside.h"' >> "$T/files/core/logger.cpp"
echo '#include "core/logger.h"' >> "$T/files/core/run_aside.cpp"
if "$ROOT/scripts/check_layers.sh" "$T/files" >/dev/null; then
  echo "files that include each other passed the layer check"; exit 1
fi
echo "layer check self-test: every fault caught"

#!/usr/bin/env bash
# The underscore check must name a method, a free function and a name that
# only begins like a kept one.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/planted_faults.sh"
faults=(
  'ui/settings/location_settings_dialog.h|class Extra {\n    void _refresh();\n};'
  'chat/text/reply_cleaning.cpp|static int _countLines(const QString &text) { return int(text.count(QLatin1Char(10))); }'
  'llm/generation_claude.h|void _generateWith(int provider);'
)
planted_faults_are_named check_underscore_names.sh src "a name with a leading underscore" "${faults[@]}"
echo "underscore check self-test: every fault caught"

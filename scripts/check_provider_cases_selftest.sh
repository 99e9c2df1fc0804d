#!/usr/bin/env bash
# The provider check must name a comparison, a switch and a field per provider.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
T="$(mktemp -d)"; trap 'rm -rf "$T"' EXIT
faults=(
  'modelsetup/llm_price_text.cpp|bool freeOfCharge(LLMProvider p) { return p == LLMProvider::ollama; }'
  'workflows/task_edit_rules.cpp|bool keyless(LLMProvider p) { return LLMProvider::claude != p; }'
  'chat/chat_state.cpp|int rank(LLMProvider p) { switch (p) { case LLMProvider::gemini: return 1; default: return 0; } }'
  'modelsetup/llm_config_model.h|struct Extra {\n    QString mistralKey;\n};'
  'llm/llm_connections.h|struct Held {\n    std::shared_ptr<int> claudeClient {};\n};'
)
for fault in "${faults[@]}"; do
  file="${fault%%|*}"; line="${fault#*|}"
  rm -rf "$T/src"; cp -r "$ROOT/src" "$T/src"
  printf '%b\n' "$line" >> "$T/src/$file"
  if "$ROOT/scripts/check_provider_cases.sh" "$T/src" >/dev/null; then
    echo "a provider special case passed the check: $line"; exit 1
  fi
done
echo "provider check self-test: every fault caught"

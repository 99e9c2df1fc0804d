#!/usr/bin/env bash
# The provider check must name a comparison, a switch and a field per provider.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/planted_faults.sh"
faults=(
  'modelsetup/llm_price_text.cpp|bool freeOfCharge(LLMProvider p) { return p == LLMProvider::ollama; }'
  'workflows/task_edit_rules.cpp|bool keyless(LLMProvider p) { return LLMProvider::claude != p; }'
  'chat/chat_state.cpp|int rank(LLMProvider p) { switch (p) { case LLMProvider::gemini: return 1; default: return 0; } }'
  'modelsetup/llm_config_model.h|struct Extra {\n    QString mistralKey;\n};'
  'llm/llm_connections.h|struct Held {\n    std::shared_ptr<int> claudeClient {};\n};'
)
planted_faults_are_named check_provider_cases.sh src "a provider special case" "${faults[@]}"
echo "provider check self-test: every fault caught"

#!/usr/bin/env bash
# The provider check must name a comparison, a switch and a field per
# provider, and outside llm/ a provider's name text compared and a named
# provider's row read.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/planted_faults.sh"
faults=(
  'modelsetup/llm_price_text.cpp|bool freeOfCharge(LLMProvider p) { return p == LLMProvider::ollama; }'
  'workflows/task_edit_rules.cpp|bool keyless(LLMProvider p) { return LLMProvider::claude != p; }'
  'chat/chat_state.cpp|int rank(LLMProvider p) { switch (p) { case LLMProvider::gemini: return 1; default: return 0; } }'
  'modelsetup/llm_config_model.h|struct Extra {\n    QString mistralKey;\n};'
  'llm/llm_connections.h|struct Held {\n    std::shared_ptr<int> claudeClient {};\n};'
  'ui/chat/connection_status_widget.cpp|bool isClaude(const QString &name) { return name == QStringLiteral("claude"); }'
  'workflows/task_edit_rules.cpp|bool isOpenAi(const QString &name) { return "openai" != name; }'
  'chat/chat_service.cpp|bool local(const QString &n) { return n.compare(QLatin1String("Ollama"), Qt::CaseInsensitive) == 0; }'
  'app/dovrelai_app.cpp|int r(const QString &n) { return QString::compare(n.trimmed(), "mistral"); }'
  'modelsetup/llm_config_model.cpp|QString d() { return LLMProviders::info(LLMProvider::gemini).defaultModel; }'
  'ui/settings/llm_config_dialog.cpp|QString u() { return LLMProviders::defaultUrl(LLMProvider::ollama); }'
)
planted_faults_are_named check_provider_cases.sh src "a provider special case" "${faults[@]}"
echo "provider check self-test: every fault caught"

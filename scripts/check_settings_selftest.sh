#!/usr/bin/env bash
# The settings check must name a parameter's, a sampling value's or a shared
# setting's key written by hand, in the preferences and in an agent's extras,
# and a model preference written outside the settings store.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/planted_faults.sh"
faults=(
  'modelsetup/llm_config_model.cpp|void f() { Platform::preferences().setValue(QStringLiteral("llm_use_safe_tool_call"), true); }'
  'llm/llm_settings_store.cpp|bool g() { return prefs().boolean(_getKey(QStringLiteral("llm2_enable_thinking")), true); }'
  'llm/llm_settings_store.cpp|bool h() { return prefs().boolean(QStringLiteral("use_native_tool_call"), true); }'
  'llm/llm_settings_store.cpp|void n() { storeSetting(m_llm1.maxTokens, 5, "llm_max_tokens"); }'
  'workflows/task_edit_state_save.cpp|void k(Json &e) { e["is_multimodal"] = true; }'
  'ui/settings/llm_config_advanced.cpp|void m() { Platform::preferences().setValue(QStringLiteral("llm_new_flag"), true); }'
  'llm/llm_settings_store.cpp|void s() { prefs().remove(_getKey(QStringLiteral("llm2_repeat_penalty"))); }'
  'modelsetup/llm_config_model.cpp|bool t() { return Platform::preferences().contains("llm_enable_2nd_stage_tool_filtering"); }'
  'workflows/task_edit_state_save.cpp|QString u() { return Platform::preferences().string(QStringLiteral("llm_tool_filtering_source")); }'
  'workflows/task_edit_state_load.cpp|void v() { Platform::preferences().remove(QStringLiteral("llm_top_k")); }'
)
planted_faults_are_named check_settings.sh src "a setting written by hand" --also llm/model_settings.h "${faults[@]}"
echo "settings check self-test: every fault caught"

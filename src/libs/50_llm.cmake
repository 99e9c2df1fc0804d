# Model providers: settings and connections of the language models, the
# provider clients, the OpenAI-protocol wrapper, tool schemas, prices and the
# tool-usage rule assets.
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
qt_add_resources(DOVRELAI_LLM_RESOURCES ${PROJECT_SOURCE_DIR}/assets/tool_usage_rules.qrc)
add_library(dovrelai_llm STATIC
  ${_d}/services/llm/llm_provider.h ${_d}/services/llm/llm_provider.cpp
  ${_d}/services/llm/llm_service_shared.h
  ${_d}/services/llm/provider_client.h ${_d}/services/llm/provider_client.cpp
  ${_d}/services/llm/openai_client.h ${_d}/services/llm/openai_client.cpp
  ${_d}/services/llm/anthropic_client.h ${_d}/services/llm/anthropic_client.cpp
  ${_d}/services/llm/gemini_client.h ${_d}/services/llm/gemini_client.cpp
  ${_d}/services/llm/ollama_client.h ${_d}/services/llm/ollama_client.cpp
  ${_d}/services/llm_service.h ${_d}/services/llm_service.cpp
  ${_d}/services/llm/llm_service_connections.cpp
  ${_d}/utils/openai_compat_http_client.h ${_d}/utils/openai_compat_http_client.cpp
  ${_d}/utils/tool_conversion.h ${_d}/utils/tool_conversion.cpp
  ${_d}/utils/model_pricing.h ${_d}/utils/model_pricing.cpp
  ${_d}/utils/live_pricing_service.h ${_d}/utils/live_pricing_service.cpp
  ${_d}/config/tool_usage_rules.h ${_d}/config/tool_usage_rules.cpp
  ${DOVRELAI_LLM_RESOURCES})
target_link_libraries(dovrelai_llm PUBLIC dovrelai_base dovrelai_models)
list(APPEND DOVRELAI_LIBRARIES dovrelai_llm)
# Gemini and local-model server generation paths.
target_sources(dovrelai_llm PRIVATE
  ${_d}/services/llm/generation_gemini.h ${_d}/services/llm/generation_gemini.cpp
  ${_d}/services/llm/generation_ollama.h ${_d}/services/llm/generation_ollama.cpp)
target_link_libraries(dovrelai_llm PUBLIC dovrelai_llmtext)
# Entry points, OpenAI, Claude, compatible-server and Mistral generation paths.
target_sources(dovrelai_llm PRIVATE
  ${_d}/services/llm/generation.cpp
  ${_d}/services/llm/generation_openai_wire.h
  ${_d}/services/llm/generation_openai_compat.cpp
  ${_d}/services/llm/generation_openai_claude.cpp)

# Localised texts and the plug-in framework (interfaces, plug-in records, manager).
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_core STATIC
  ${_d}/l10n/app_localizations.h ${_d}/l10n/app_localizations.cpp
  ${_d}/l10n/app_localizations_en.cpp ${_d}/l10n/app_localizations_de.cpp
  ${_d}/ai_chat_core/interfaces/auth_provider.h ${_d}/ai_chat_core/interfaces/auth_provider.cpp
  ${_d}/ai_chat_core/interfaces/mcp_provider.h ${_d}/ai_chat_core/interfaces/mcp_provider.cpp
  ${_d}/ai_chat_core/interfaces/project_plugin.h
  ${_d}/ai_chat_core/models/app_branding.h
  ${_d}/ai_chat_core/models/project_prompts.h ${_d}/ai_chat_core/models/project_prompts.cpp
  ${_d}/ai_chat_core/models/plugin_mcp_models.h ${_d}/ai_chat_core/models/plugin_mcp_models.cpp
  ${_d}/ai_chat_core/services/plugin_manager.h ${_d}/ai_chat_core/services/plugin_manager.cpp)
target_link_libraries(dovrelai_core PUBLIC dovrelai_base)
list(APPEND DOVRELAI_LIBRARIES dovrelai_core)

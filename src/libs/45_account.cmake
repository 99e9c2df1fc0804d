# The PalvaneAI account plug-in: login provider, account API, login card and
# prompt store (with its bundled prompt assets).
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_account STATIC
  ${_d}/account_plugin/palvaneai_plugin.h ${_d}/account_plugin/palvaneai_plugin.cpp
  ${_d}/account_plugin/auth/palvaneai_auth_provider.h ${_d}/account_plugin/auth/palvaneai_auth_provider.cpp
  ${_d}/account_plugin/services/palvaneai_api_service.h ${_d}/account_plugin/services/palvaneai_api_service.cpp
  ${_d}/account_plugin/utils/palvaneai_urls.h ${_d}/account_plugin/utils/palvaneai_urls.cpp
  ${_d}/account_plugin/config/palvaneai_prompts.h ${_d}/account_plugin/config/palvaneai_prompts.cpp
  ${_d}/account_plugin/widgets/login_card_parts.h ${_d}/account_plugin/widgets/login_card_parts.cpp
  ${_d}/account_plugin/widgets/palvaneai_login_widget.h ${_d}/account_plugin/widgets/palvaneai_login_widget.cpp
  ${PROJECT_SOURCE_DIR}/assets/palvaneai/palvaneai.qrc)
set_target_properties(dovrelai_account PROPERTIES AUTORCC ON)
target_link_libraries(dovrelai_account PUBLIC
  dovrelai_base dovrelai_core dovrelai_edition dovrelai_account_mcp Qt6::Widgets)
list(APPEND DOVRELAI_LIBRARIES dovrelai_account)

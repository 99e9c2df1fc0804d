# Application services shared by the screens: theme, language, location,
# tray, prompt templates, skills, task-server address.
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_appservices STATIC
  ${_d}/config/app_theme.h ${_d}/config/app_theme.cpp
  ${_d}/utils/platform/geolocation.h ${_d}/utils/platform/geolocation.cpp
  ${_d}/utils/platform/launch_at_login.h ${_d}/utils/platform/launch_at_login.cpp
  ${_d}/models/prompt_template.h ${_d}/models/prompt_template.cpp
  ${_d}/models/agent_skill.h ${_d}/models/agent_skill.cpp
  ${_d}/services/theme_service.h ${_d}/services/theme_service.cpp
  ${_d}/services/language_service.h ${_d}/services/language_service.cpp
  ${_d}/services/location_service.h ${_d}/services/location_service.cpp
  ${_d}/services/windows_tray_service.h ${_d}/services/windows_tray_service.cpp
  ${_d}/services/prompt_template_service.h ${_d}/services/prompt_template_service.cpp
  ${_d}/services/skill_service.h ${_d}/services/skill_service.cpp
  ${_d}/services/orvix_service.h ${_d}/services/orvix_service.cpp)
target_link_libraries(dovrelai_appservices PUBLIC dovrelai_base Qt6::Widgets Qt6::Positioning)
list(APPEND DOVRELAI_LIBRARIES dovrelai_appservices)

# Foundation: JSON, logging, platform layers and HTTP.
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
file(GLOB BASE_SOURCES CONFIGURE_DEPENDS
  ${_d}/utils/platform/platform.* ${_d}/utils/platform/preferences_store.*
  ${_d}/utils/platform/secure_store.* ${_d}/utils/platform/standard_folders.* ${_d}/utils/platform/url_opener.*
  ${_d}/utils/json.h ${_d}/utils/json.cpp
  ${_d}/utils/json_bounded.h ${_d}/utils/json_bounded.cpp
  ${_d}/utils/http_client.h ${_d}/utils/http_client.cpp
  ${_d}/utils/stream_parsers.h ${_d}/utils/stream_parsers.cpp
  ${_d}/utils/logger.h ${_d}/utils/logger.cpp
)
add_library(dovrelai_base STATIC ${BASE_SOURCES})
target_include_directories(dovrelai_base PUBLIC ${_d})
target_link_libraries(dovrelai_base PUBLIC
  Qt6::Core Qt6::Gui Qt6::Network Qt6::Widgets
  QCoro6::Core QCoro6::Network Qt6Keychain::Qt6Keychain nlohmann_json::nlohmann_json)
list(APPEND DOVRELAI_LIBRARIES dovrelai_base)

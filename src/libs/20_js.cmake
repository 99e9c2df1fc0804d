# The embedded JavaScript tool: the QuickJS runtime with its host functions,
# and the tool service on top of it.
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_js STATIC
  ${_d}/services/js_engine_native.h ${_d}/services/js_engine_native.cpp
  ${_d}/services/js_engine_service.h ${_d}/services/js_engine_service.cpp)
target_link_libraries(dovrelai_js PUBLIC dovrelai_base PRIVATE quickjs)
list(APPEND DOVRELAI_LIBRARIES dovrelai_js)

# Chat and tool records, the tool-server entry and the chat file.
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_models STATIC
  ${_d}/models/record_json.h
  ${_d}/models/mcp_models.h ${_d}/models/mcp_models.cpp
  ${_d}/models/chat_message.h ${_d}/models/chat_message.cpp
  ${_d}/services/chat_file.h ${_d}/services/chat_file.cpp)
target_link_libraries(dovrelai_models PUBLIC dovrelai_base dovrelai_core)
list(APPEND DOVRELAI_LIBRARIES dovrelai_models)

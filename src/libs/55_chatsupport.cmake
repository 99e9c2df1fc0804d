# Parts the chat engine builds on: chunked downloads through the tool
# servers, the save and open dialogs, and the tool selection (embeddings,
# then optionally a model).
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_chatsupport STATIC
  ${_d}/models/download_progress.h
  ${_d}/services/file_download_service.h ${_d}/services/file_download_service.cpp
  ${_d}/utils/platform/file_dialogs.h ${_d}/utils/platform/file_dialogs.cpp
  ${_d}/utils/tool_router.h ${_d}/utils/tool_router.cpp
  ${_d}/utils/llm_tool_selector.h ${_d}/utils/llm_tool_selector.cpp)
target_link_libraries(dovrelai_chatsupport PUBLIC dovrelai_base dovrelai_toolservers dovrelai_models
  Qt6::Widgets)
list(APPEND DOVRELAI_LIBRARIES dovrelai_chatsupport)

# Chat engine text work: reply cleaning, tool calls written as text, and the
# coercion and validation of tool arguments.
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_chattext STATIC
  ${_d}/models/llm_records.h
  ${_d}/services/chat/ecma_regex.h ${_d}/services/chat/ecma_regex.cpp
  ${_d}/services/chat/reply_cleaning.h ${_d}/services/chat/reply_cleaning.cpp
  ${_d}/services/chat/text_scan.h ${_d}/services/chat/text_scan.cpp
  ${_d}/services/chat/text_tool_calls.h ${_d}/services/chat/text_tool_calls.cpp
  ${_d}/services/chat/tool_argument_validation.h ${_d}/services/chat/tool_argument_validation.cpp)
target_link_libraries(dovrelai_chattext PUBLIC dovrelai_base dovrelai_models)
list(APPEND DOVRELAI_LIBRARIES dovrelai_chattext)

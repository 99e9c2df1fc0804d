# Chat engine text steps without state: tool-result filtering, the token
# optimiser and the two multi-step prompt formats.
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_chattext2 STATIC
  ${_d}/utils/text_trim.h
  ${_d}/utils/llm_token_optimizer.h ${_d}/utils/llm_token_optimizer.cpp
  ${_d}/services/chat/tool_result_filter.h ${_d}/services/chat/tool_result_filter.cpp
  ${_d}/models/sub_prompt_types.h ${_d}/models/sub_prompt_types.cpp)
target_link_libraries(dovrelai_chattext2 PUBLIC dovrelai_base dovrelai_models)
list(APPEND DOVRELAI_LIBRARIES dovrelai_chattext2)

# The chat engine's system prompt and the location message for providers
# without native tool calls. Of the model providers it reads only the
# provider enum, a header without code, so it does not link dovrelai_llm.
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_systemprompt STATIC
  ${_d}/services/chat/system_prompt.h ${_d}/services/chat/system_prompt.cpp)
target_link_libraries(dovrelai_systemprompt PUBLIC dovrelai_base dovrelai_core dovrelai_models
  dovrelai_appservices)
list(APPEND DOVRELAI_LIBRARIES dovrelai_systemprompt)

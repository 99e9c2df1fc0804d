# Model-provider text steps without connections: tool calls written in answer
# text, the tools prompt and the tool-result text a model sees.
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_llmtext STATIC
  ${_d}/models/llm_records.h
  ${_d}/services/llm_text/tool_call_extraction.h ${_d}/services/llm_text/tool_call_extraction.cpp
  ${_d}/services/llm_text/llm_shared_steps.h ${_d}/services/llm_text/llm_shared_steps.cpp)
target_link_libraries(dovrelai_llmtext PUBLIC dovrelai_base dovrelai_models)
list(APPEND DOVRELAI_LIBRARIES dovrelai_llmtext)

# The chat engine: the conversation, chat turns, model rounds, the tool loop
# and multi-step prompts.
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_chat STATIC
  ${_d}/services/chat_service.h ${_d}/services/chat_service.cpp ${_d}/services/chat_service_context.h
  ${_d}/services/chat/chat_turn.cpp
  ${_d}/services/chat/model_round.cpp
  ${_d}/services/chat/tool_loop.cpp
  ${_d}/services/chat/multi_step.cpp
  ${_d}/services/chat/direct_actions.cpp)
target_link_libraries(dovrelai_chat PUBLIC dovrelai_base dovrelai_models dovrelai_toolservers dovrelai_llm
  dovrelai_chattext dovrelai_chattext2 dovrelai_appservices dovrelai_systemprompt dovrelai_chatsupport)
list(APPEND DOVRELAI_LIBRARIES dovrelai_chat)

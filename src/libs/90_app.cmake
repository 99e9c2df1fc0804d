# The shell, the home screen, the composition root and the start-up sequence.
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_app STATIC
  ${_d}/dovrelai_app.h ${_d}/dovrelai_app.cpp
  ${_d}/app_startup.h ${_d}/app_startup.cpp
  ${_d}/screens/app_shell.h ${_d}/screens/app_shell.cpp
  ${_d}/screens/chat_screen.h ${_d}/screens/chat_screen.cpp)
target_link_libraries(dovrelai_app PUBLIC
  dovrelai_appservices dovrelai_account dovrelai_toolservers dovrelai_llm dovrelai_chat dovrelai_models
  dovrelai_core)
list(APPEND DOVRELAI_LIBRARIES dovrelai_app)

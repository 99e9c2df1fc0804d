# The edition's fixed cloud endpoints, each replaceable for tests and tools.
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_edition STATIC
  ${_d}/config/palvaneai_config.h ${_d}/config/palvaneai_config.cpp)
target_link_libraries(dovrelai_edition PUBLIC dovrelai_base)
list(APPEND DOVRELAI_LIBRARIES dovrelai_edition)

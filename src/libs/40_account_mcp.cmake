# The account's tool-server client (MCP over streamable HTTP).
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_account_mcp STATIC
  ${_d}/account_plugin/mcp/palvaneai_mcp_client.h ${_d}/account_plugin/mcp/palvaneai_mcp_client.cpp)
target_link_libraries(dovrelai_account_mcp PUBLIC dovrelai_base dovrelai_core dovrelai_models dovrelai_edition)
list(APPEND DOVRELAI_LIBRARIES dovrelai_account_mcp)

# The cloud tool-server clients (embedding, geocoding, PDF) and the manager
# that gathers every server's tools behind the built-in JavaScript tool.
set(_d ${CMAKE_CURRENT_SOURCE_DIR})
add_library(dovrelai_toolservers STATIC
  ${_d}/services/embedding_mcp_client.h ${_d}/services/embedding_mcp_client.cpp
  ${_d}/services/geocode_mcp_service.h ${_d}/services/geocode_mcp_service.cpp
  ${_d}/services/html2pdf_mcp_service.h ${_d}/services/html2pdf_mcp_service.cpp
  ${_d}/services/multi_mcp_manager.h ${_d}/services/multi_mcp_manager.cpp
  ${_d}/services/tool_server_http.h)
target_link_libraries(dovrelai_toolservers PUBLIC dovrelai_base dovrelai_models dovrelai_js
  PRIVATE ZLIB::ZLIB)
list(APPEND DOVRELAI_LIBRARIES dovrelai_toolservers)

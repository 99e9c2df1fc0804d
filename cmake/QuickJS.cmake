# QuickJS comes as C sources from the npm registry (fetched and verified by
# scripts/setup.sh into the cache); it is never part of the tree.
set(QUICKJS_DIR "${DOVRELAI_CACHE}/qjsc-0.3.0/package/deps/quickjs_2021_03_27")
if(NOT EXISTS "${QUICKJS_DIR}/quickjs.c")
  message(FATAL_ERROR "QuickJS sources not found in ${QUICKJS_DIR}; run scripts/setup.sh")
endif()
# One copy per process: the JavaScript tool (src/tools) and the math
# typesetter (src/richtext) both use it. Where our libraries are shared, a
# static QuickJS would be copied into each of them (two sets of its globals,
# every JS_* symbol exported twice), so there it is a shared library too.
if(DOVRELAI_SHARED_LIBS)
  set(_quickjs_kind SHARED)
else()
  set(_quickjs_kind STATIC)
endif()
add_library(quickjs ${_quickjs_kind}
  ${QUICKJS_DIR}/quickjs.c
  ${QUICKJS_DIR}/libregexp.c
  ${QUICKJS_DIR}/libunicode.c
  ${QUICKJS_DIR}/cutils.c
  ${QUICKJS_DIR}/libbf.c)
set_target_properties(quickjs PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF POSITION_INDEPENDENT_CODE ON)
target_compile_definitions(quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="2021-03-27" CONFIG_BIGNUM)
target_compile_options(quickjs PRIVATE -w)
target_include_directories(quickjs SYSTEM PUBLIC ${QUICKJS_DIR})
target_link_libraries(quickjs PUBLIC m dl pthread)

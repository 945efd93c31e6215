# QLSilenceSource.dll: the in-process COM server. The module's entry points, class table and
# registration records over the filter library; exports by name through the .def file only.
add_library(QLSilenceSource SHARED
    ${CMAKE_CURRENT_LIST_DIR}/QLSilenceSourceModule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QLSilenceSource.rc)
ql_module_exports(QLSilenceSource ${CMAKE_CURRENT_LIST_DIR}/QLSilenceSource.def)
set_target_properties(QLSilenceSource PROPERTIES PREFIX "" OUTPUT_NAME QLSilenceSource)
target_link_libraries(QLSilenceSource PRIVATE qlfilter)
# The version resource's numbers and texts; its comment names the architecture. Generated as a
# header because windres drops the quotes of a string given on its command line.
math(EXPR ql_bits "${CMAKE_SIZEOF_VOID_P} * 8")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/QLSilenceSourceVersion.h @ONLY CONTENT [[
#define QL_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define QL_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define QL_VERSION_PATCH @PROJECT_VERSION_PATCH@
#define QL_VERSION_TEXT "@PROJECT_VERSION_MAJOR@.@PROJECT_VERSION_MINOR@.@PROJECT_VERSION_PATCH@.0"
#define QL_COMMENTS_TEXT "For @ql_bits@-bit hosts (@QL_ARCHITECTURE@)"
]])
target_include_directories(QLSilenceSource PRIVATE ${CMAKE_CURRENT_BINARY_DIR})

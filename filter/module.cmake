# QLSilenceSource.dll: the in-process COM server. The module's entry points, class table and
# registration records over the filter library; exports by name through the .def file only.
add_library(QLSilenceSource SHARED
    ${CMAKE_CURRENT_LIST_DIR}/QLSilenceSourceModule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QLSilenceSettingsPage.rc)
ql_module_exports(QLSilenceSource ${CMAKE_CURRENT_LIST_DIR}/QLSilenceSource.def)
set_target_properties(QLSilenceSource PROPERTIES PREFIX "" OUTPUT_NAME QLSilenceSource)
target_link_libraries(QLSilenceSource PRIVATE qlfilter)
# The version resource; its comment names the architecture: a 64-bit host loads only the x64 DLL,
# a 32-bit host only the x86 one, and the file's properties say which one this is.
math(EXPR ql_bits "${CMAKE_SIZEOF_VOID_P} * 8")
ql_version_resource(QLSilenceSource DESCRIPTION "QL Silence Filter"
                    COMMENTS "For ${ql_bits}-bit hosts (${QL_ARCHITECTURE})")

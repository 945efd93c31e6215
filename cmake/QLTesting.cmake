# Google Test, built from Debian's sources with the cross toolchain, and a helper that adds one
# test executable whose cases CTest runs one process each (under Wine, through the emulator).
include(GoogleTest)

set(QL_GTEST_SOURCE /usr/src/googletest CACHE PATH "Google Test sources")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# ql_add_gtest(<name> SOURCES <files...> [LIBS <libs...>] [PROPERTIES <ctest properties...>])
function(ql_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} gmock gtest_main)
    # A case may start the first Wine process of the run; discovery gets room for that.
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 180
        PROPERTIES TIMEOUT 240 ${ARG_PROPERTIES})
endfunction()

# Google Test, built from Debian's sources with the cross toolchain, and a helper that adds one
# test executable whose cases CTest runs one process each (under Wine, through the emulator).
#
# The build lists each test program's cases (--gtest_list_tests, under Wine in the suite's prefix)
# right after linking it, and writes them to the file CTest reads: `ctest -N` and
# `ctest --print-labels` then name every case and label without starting Wine, and a run starts
# its first Wine program with the fixture below. So a build with the suite needs Wine (a release
# build, without it, does not); the list can never be older than the program it came from.
include(GoogleTest)

set(QL_GTEST_SOURCE /usr/src/googletest CACHE PATH "Google Test sources")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The suite's own Wine prefix, one per build directory: the tests register classes, switch the log
# on and create device entries, and must never do so in the user's prefix (QL_WINE_PREFIX, which
# scripts/demo.sh and docs/using.md's by-hand commands use). Baked into the emulator here, so that
# neither QL_WINE_PREFIX nor WINEPREFIX in the environment of ctest can redirect it.
set(QL_TEST_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(QL_WINE_RUN ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
# The program that keeps Wine's desktop up while the suite runs (tests/WineDesktopHolder.cpp):
# whichever program starts a prefix's server first, a case, the fixture or the build's listing
# of the cases, brings the desktop and the holder up with it (wine-run.sh --holder). Every test
# program is linked after it, so the build's listings, several at once, have it too.
set(QL_WINE_DESKTOP_HOLDER ${CMAKE_BINARY_DIR}/tests/ql_wine_desktop_holder.exe)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QL_WINE_RUN} --prefix ${QL_TEST_WINE_PREFIX} --holder
                                  ${QL_WINE_DESKTOP_HOLDER})

# A second prefix for the cases that switch the log on in the registry and serve its pipe. Both
# are prefix-wide: while the switch is on, every program of the prefix that loads the log (any
# case creating a filter) writes its records to that case's collector and holds one of the pipe's
# instances, so the case sees records it never wrote and its own writers find the pipe busy. In a
# prefix of their own these cases still run beside the rest of the suite. Their cases are listed
# in the first prefix (wine-run.sh --listing-prefix), so the build creates only that one.
set(QL_TEST_LOG_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix-log)
set(QL_LOG_WINE_EMULATOR ${QL_WINE_RUN} --prefix ${QL_TEST_LOG_WINE_PREFIX} --holder
                         ${QL_WINE_DESKTOP_HOLDER} --listing-prefix ${QL_TEST_WINE_PREFIX})

# The fixture every case that starts a Wine program requires: the prefix exists and one wine
# server with Wine's services is up before any case runs, so `ctest -j N` works from a cold build
# directory, whether or not the build's listings left a server running: CTest reads the lists from
# files and starts nothing before it.
set(QL_WINE_FIXTURE ql_wine)
set(QL_LOG_WINE_FIXTURE ql_wine_log)

# Each test program links against this file, written once and never touched again: a build
# directory that listed its cases when CTest ran (as the tree did before) links its programs once
# more, so that every list comes from the build, none from an older run of CTest.
set(QL_CASE_LISTING_MARK ${CMAKE_BINARY_DIR}/tests/ql-cases-listed-by-the-build.txt)
file(CONFIGURE OUTPUT ${QL_CASE_LISTING_MARK} CONTENT "POST_BUILD\n")

# The behaviour labels beside the folder labels (tests/BehaviourLabels.cmake, tests/README.md):
# read here for the tests added with add_test, and by CTest for the cases each program listed.
set(QL_BEHAVIOUR_LABELS_FILE ${PROJECT_SOURCE_DIR}/tests/BehaviourLabels.cmake)
include(${QL_BEHAVIOUR_LABELS_FILE})

# ql_requires_wine(<test names...>): for tests added with add_test that run a Wine program.
function(ql_requires_wine)
    set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED ${QL_WINE_FIXTURE})
endfunction()

# ql_add_gtest(<name> SOURCES <files...> [LIBS <libs...>] [RESOURCE_LOCKS <names...>]
#              [PROPERTIES <ctest properties...>] [LOG_PREFIX])
# LOG_PREFIX: the cases switch the log on; they run in the log's prefix (QL_TEST_LOG_WINE_PREFIX).
# RESOURCE_LOCKS: prefix-wide state every case of the executable touches (ql_log_settings,
# ql_log_pipe, ql_classes_root, ql_capture_devices, ql_timer): cases holding one of the same name
# never run side by side. PROPERTIES cannot carry a list value through discovery, hence the
# separate keyword.
function(ql_add_gtest name)
    cmake_parse_arguments(ARG "LOG_PREFIX" "" "SOURCES;LIBS;RESOURCE_LOCKS;PROPERTIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    add_dependencies(${name} ql_wine_desktop_holder)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${QL_CASE_LISTING_MARK})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    set(fixture ${QL_WINE_FIXTURE})
    if(ARG_LOG_PREFIX)
        # Read by gtest_discover_tests, for the build's listing and for every case.
        set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${QL_LOG_WINE_EMULATOR})
        set(fixture ${QL_LOG_WINE_FIXTURE})
    endif()
    # The first listing of a new build directory creates its prefix (10-20 s): room for that.
    gtest_discover_tests(${name}
        DISCOVERY_MODE POST_BUILD
        DISCOVERY_TIMEOUT 180
        PROPERTIES TIMEOUT 240 FIXTURES_REQUIRED ${fixture} ${ARG_PROPERTIES})
    # Read by CTest after the list of the build's cases, which it sets as <name>_TESTS.
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_behaviour_labels.cmake)
    file(CONFIGURE OUTPUT ${file} @ONLY CONTENT [[
include("@QL_BEHAVIOUR_LABELS_FILE@")
if(@name@_TESTS)
  ql_set_behaviour_labels(${@name@_TESTS})
endif()
]])
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
    if(ARG_RESOURCE_LOCKS)
        # Read by CTest after the list of the build's cases, which it sets as <name>_TESTS.
        set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_resource_locks.cmake)
        file(CONFIGURE OUTPUT ${file} @ONLY CONTENT [[
if(@name@_TESTS)
  set_tests_properties(${@name@_TESTS} PROPERTIES RESOURCE_LOCK "@ARG_RESOURCE_LOCKS@")
endif()
]])
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
    endif()
endfunction()

# Options that several targets of the tree need, each said once.

# ql_console_program(<target>): a console program whose entry point is wmain.
function(ql_console_program target)
    target_link_options(${target} PRIVATE -municode)
endfunction()

# ql_allow_c_formatting(<target> [PUBLIC|PRIVATE]): dshow.h pulls in strsafe.h, which would
# otherwise forbid the C library's formatting functions (swprintf, fwprintf ...). PUBLIC for a
# library whose users include dshow.h and format too.
function(ql_allow_c_formatting target)
    set(scope PRIVATE)
    if(ARGC GREATER 1)
        set(scope ${ARGV1})
    endif()
    target_compile_definitions(${target} ${scope} STRSAFE_NO_DEPRECATE)
endfunction()

# ql_built_file_paths(<target> [TARGETS <NAME> <built target>...] [FILES <NAME> <file>...]):
# defines each NAME as a string, the path of the built target's file (or of the file) relative to
# this folder's build directory, where the test programs lie. The program finds its siblings from
# its own location, wherever the build directory is. A built target also becomes a dependency.
function(ql_built_file_paths target)
    cmake_parse_arguments(ARG "" "" "TARGETS;FILES" ${ARGN})
    set(here ${CMAKE_CURRENT_BINARY_DIR})
    set(definitions)
    while(ARG_TARGETS)
        list(POP_FRONT ARG_TARGETS name built)
        list(APPEND definitions "${name}=\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${built}>,${here}>\"")
        add_dependencies(${target} ${built})
    endwhile()
    while(ARG_FILES)
        list(POP_FRONT ARG_FILES name file)
        file(RELATIVE_PATH relative ${here} ${file})
        list(APPEND definitions "${name}=\"${relative}\"")
    endwhile()
    target_compile_definitions(${target} PRIVATE ${definitions})
endfunction()

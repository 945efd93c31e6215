# ql_check_layer_links(<folder>...): the folders lowest layer first. Fails the configuration when a
# target of one folder links a target of a folder after it in the list: a layer reaches only down.
function(ql_check_layer_links)
    set(layers ${ARGN})
    foreach(folder IN LISTS layers)
        list(FIND layers ${folder} rank)
        ql_folder_targets(targets ${PROJECT_SOURCE_DIR}/${folder})
        foreach(target IN LISTS targets)
            ql_linked_targets(linked_targets ${target})
            foreach(linked IN LISTS linked_targets)
                get_target_property(linked_dir ${linked} SOURCE_DIR)
                file(RELATIVE_PATH linked_folder ${PROJECT_SOURCE_DIR} ${linked_dir})
                string(REGEX REPLACE "/.*" "" linked_folder "${linked_folder}")
                list(FIND layers "${linked_folder}" linked_rank)
                if(linked_rank GREATER rank)
                    message(FATAL_ERROR
                        "${target} (${folder}/) links ${linked} (${linked_folder}/), a layer above it")
                endif()
            endforeach()
        endforeach()
    endforeach()
endfunction()

# The targets a target links, privately or for its users: what the link checks judge. Plain
# library names (system libraries) are left out.
function(ql_linked_targets var target)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    set(linked_targets "")
    foreach(linked IN LISTS links interface_links)
        if(TARGET ${linked})
            list(APPEND linked_targets ${linked})
        endif()
    endforeach()
    set(${var} ${linked_targets} PARENT_SCOPE)
endfunction()

# The targets made in a folder and the folders below it.
function(ql_folder_targets var dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(child IN LISTS children)
        ql_folder_targets(child_targets ${child})
        list(APPEND targets ${child_targets})
    endforeach()
    set(${var} ${targets} PARENT_SCOPE)
endfunction()

# ql_check_alias_links(<folder>...): fails the configuration when a target of these folders links
# a library of the tree by its own name rather than its alias: each library ql_<name> is linked as
# ql::<name>, a name CMake knows only as a target, so a typo is an error, never a system library.
function(ql_check_alias_links)
    foreach(folder IN LISTS ARGN)
        ql_folder_targets(targets ${PROJECT_SOURCE_DIR}/${folder})
        foreach(target IN LISTS targets)
            ql_linked_targets(linked_targets ${target})
            foreach(linked IN LISTS linked_targets)
                get_target_property(aliased ${linked} ALIASED_TARGET)
                get_target_property(linked_dir ${linked} SOURCE_DIR)
                string(FIND "${linked_dir}/" "${PROJECT_SOURCE_DIR}/" in_tree)
                if(NOT aliased AND in_tree EQUAL 0)
                    message(FATAL_ERROR "${target} (${folder}/) links ${linked} by its name: link "
                                        "its alias (ql::<name> for ql_<name>)")
                endif()
            endforeach()
        endforeach()
    endforeach()
endfunction()

# ql_version_resource(<target> DESCRIPTION <text> [COMMENTS <text>]): gives the target's file a
# version resource (what Windows shows in the file's Properties, "Details"): the project version as
# numbers and text, the product, the company and the copyright, the description, and the file's
# internal and original names. A DLL is marked VFT_DLL, a program VFT_APP. Generated as a file:
# windres drops the quotes of a string given on its command line.
set(QL_PRODUCT_NAME "QL Silence Filter")
set(QL_COMPANY_NAME "Orvex Corporation")
set(QL_COPYRIGHT "Copyright (C) 2026 Orvex Corporation")

function(ql_version_resource target)
    cmake_parse_arguments(ARG "" "DESCRIPTION;COMMENTS" "" ${ARGN})
    get_target_property(type ${target} TYPE)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    if(type STREQUAL "SHARED_LIBRARY")
        set(file_type VFT_DLL)
        set(file_name ${name}.dll)
    else()
        set(file_type VFT_APP)
        set(file_name ${name}.exe)
    endif()
    set(comments "")
    if(ARG_COMMENTS)
        set(comments "            VALUE \"Comments\", \"${ARG_COMMENTS}\"")
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}Version.rc)
    file(CONFIGURE OUTPUT ${rc} @ONLY CONTENT [[
#include <winver.h>

VS_VERSION_INFO VERSIONINFO
FILEVERSION @PROJECT_VERSION_MAJOR@, @PROJECT_VERSION_MINOR@, @PROJECT_VERSION_PATCH@, 0
PRODUCTVERSION @PROJECT_VERSION_MAJOR@, @PROJECT_VERSION_MINOR@, @PROJECT_VERSION_PATCH@, 0
FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
FILEFLAGS 0
FILEOS VOS_NT_WINDOWS32
FILETYPE @file_type@
FILESUBTYPE VFT2_UNKNOWN
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "040904B0"
        BEGIN
@comments@
            VALUE "CompanyName", "@QL_COMPANY_NAME@"
            VALUE "FileDescription", "@ARG_DESCRIPTION@"
            VALUE "FileVersion", "@PROJECT_VERSION_MAJOR@.@PROJECT_VERSION_MINOR@.@PROJECT_VERSION_PATCH@.0"
            VALUE "InternalName", "@name@"
            VALUE "LegalCopyright", "@QL_COPYRIGHT@"
            VALUE "OriginalFilename", "@file_name@"
            VALUE "ProductName", "@QL_PRODUCT_NAME@"
            VALUE "ProductVersion", "@PROJECT_VERSION_MAJOR@.@PROJECT_VERSION_MINOR@.@PROJECT_VERSION_PATCH@.0"
        END
    END
    BLOCK "VarFileInfo"
    BEGIN
        VALUE "Translation", 0x409, 1200
    END
END
]])
    target_sources(${target} PRIVATE ${rc})
endfunction()

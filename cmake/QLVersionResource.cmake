# ql_version_resource(<target> DESCRIPTION <text> [COMMENTS <text>]): gives the target's file a
# version resource (what Windows shows in the file's Properties, "Details"): the release version
# (QL_VERSION) as numbers and text, the product, the company and the copyright, the description,
# and the file's internal and original names. A DLL is marked VFT_DLL, a program VFT_APP; a
# program also gets its application manifest (cmake/QLApplication.manifest). Generated as a file:
# windres drops the quotes of a string given on its command line.
set(QL_PRODUCT_NAME "QL Silence Filter")
set(QL_COMPANY_NAME "Orvex Corporation")
set(QL_COPYRIGHT "Copyright (C) 2026 Orvex Corporation")
# One version for everything a release holds: scripts/package.sh configures its release builds
# with the package's version, so the binaries say what the MSI and the zip's names say.
set(QL_VERSION "${PROJECT_VERSION}" CACHE STRING
    "The version the binaries' version resources carry (major.minor.patch)")
if(NOT QL_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "QL_VERSION ${QL_VERSION} is not major.minor.patch")
endif()
set(QL_VERSION_MAJOR ${CMAKE_MATCH_1})
set(QL_VERSION_MINOR ${CMAKE_MATCH_2})
set(QL_VERSION_PATCH ${CMAKE_MATCH_3})
set(QL_APPLICATION_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/QLApplication.manifest)

function(ql_version_resource target)
    cmake_parse_arguments(ARG "" "DESCRIPTION;COMMENTS" "" ${ARGN})
    get_target_property(type ${target} TYPE)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    set(manifest "")
    if(type STREQUAL "SHARED_LIBRARY")
        set(file_type VFT_DLL)
        set(file_name ${name}.dll)
    else()
        set(file_type VFT_APP)
        set(file_name ${name}.exe)
        # Resource 1 of type 24 (RT_MANIFEST) is the one Windows reads when the program starts.
        set(manifest "1 24 \"${QL_APPLICATION_MANIFEST}\"")
        set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}Version.rc APPEND PROPERTY
            OBJECT_DEPENDS ${QL_APPLICATION_MANIFEST})
    endif()
    set(comments "")
    if(ARG_COMMENTS)
        set(comments "            VALUE \"Comments\", \"${ARG_COMMENTS}\"")
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}Version.rc)
    file(CONFIGURE OUTPUT ${rc} @ONLY CONTENT [[
#include <winver.h>

@manifest@

VS_VERSION_INFO VERSIONINFO
FILEVERSION @QL_VERSION_MAJOR@, @QL_VERSION_MINOR@, @QL_VERSION_PATCH@, 0
PRODUCTVERSION @QL_VERSION_MAJOR@, @QL_VERSION_MINOR@, @QL_VERSION_PATCH@, 0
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
            VALUE "FileVersion", "@QL_VERSION_MAJOR@.@QL_VERSION_MINOR@.@QL_VERSION_PATCH@.0"
            VALUE "InternalName", "@name@"
            VALUE "LegalCopyright", "@QL_COPYRIGHT@"
            VALUE "OriginalFilename", "@file_name@"
            VALUE "ProductName", "@QL_PRODUCT_NAME@"
            VALUE "ProductVersion", "@QL_VERSION_MAJOR@.@QL_VERSION_MINOR@.@QL_VERSION_PATCH@.0"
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

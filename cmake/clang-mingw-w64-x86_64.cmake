# Cross-compiles for 64-bit Windows with Debian's clang and lld, against the same mingw-w64
# headers, C runtime and libstdc++ (posix threads variant) that the GCC toolchain file uses. The
# second compiler is here for its checks: the thread-safety analysis is switched on for every
# target, and the build must stay free of warnings.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The target triple, named here only: the compilers, the binary checks and the tests read it.
set(QL_TARGET_TRIPLE x86_64-w64-mingw32)
set(triple ${QL_TARGET_TRIPLE})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_RC_COMPILER ${triple}-windres)

# The sysroot keeps the build host's /usr/include out of the search path; only the mingw-w64
# headers and libraries are seen.
set(CMAKE_SYSROOT /usr/${triple})
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Clang does not find the cross GCC's libstdc++ on its own (it cannot parse the "12-posix"
# version folder), so its headers and libraries are named here.
set(QL_MINGW_GCC_DIR /usr/lib/gcc/${triple}/12-posix CACHE PATH "The mingw-w64 GCC whose libstdc++ clang uses")
set(libstdcxx_includes
    "-isystem ${QL_MINGW_GCC_DIR}/include/c++"
    "-isystem ${QL_MINGW_GCC_DIR}/include/c++/${triple}"
    "-isystem ${QL_MINGW_GCC_DIR}/include/c++/backward")
string(JOIN " " libstdcxx_includes ${libstdcxx_includes})

# GCC's mingw target predefines these two; clang does not. libstdc++ was built with them: type_info
# equality is out of line and compares names. Without them the C++20 header defines
# std::type_info::operator== inline, which lld then finds twice (the object's COMDAT copy and the
# plain definition in libstdc++.a's tinfo.o). Predefining them gives clang the ABI the library has,
# so the archive's one definition is used and no duplicate-symbol override is needed.
set(gcc_target_abi "-D__GXX_TYPEINFO_EQUALITY_INLINE=0 -D__GXX_MERGED_TYPEINFO_NAMES=0")

# A lock the analysis finds missing fails the build; other warnings are kept out by review.
set(thread_safety "-Wthread-safety -Werror=thread-safety")
set(CMAKE_C_FLAGS_INIT "${thread_safety}")
set(CMAKE_CXX_FLAGS_INIT "${libstdcxx_includes} ${gcc_target_abi} ${thread_safety}")

# The posix-threads libstdc++ calls winpthread, which clang's driver does not add by itself (the
# platform file resets the standard libraries, so it goes with the linker flags; lld resolves
# archives in any order). The top-level -static keeps it, libstdc++ and libgcc inside each binary.
set(link_flags "-fuse-ld=lld -L${QL_MINGW_GCC_DIR} -lpthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_flags}")

# scripts/tidy.sh reads the compile commands of this build.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

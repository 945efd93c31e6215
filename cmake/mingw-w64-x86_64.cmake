# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads variant).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The target triple, named here only: the compilers, the binary checks and the tests read it.
set(QL_TARGET_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QL_TARGET_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QL_TARGET_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QL_TARGET_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QL_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

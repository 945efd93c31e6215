// The two bitnesses the tree is built for, for tests that run one side's binaries or both.
#pragma once

namespace qltest {

enum class Bitness { x64, x86 };

// This test program's own.
inline constexpr Bitness kOwnBitness = sizeof(void*) == 8 ? Bitness::x64 : Bitness::x86;

// "x64" or "x86", as the build folders and the package name them.
inline const char* Name(Bitness bitness) {
    return bitness == Bitness::x64 ? "x64" : "x86";
}

}  // namespace qltest

// How long a test waits for what a working graph, thread or process does in well under a second:
// generous, so that only a hang reaches it, also on a loaded machine.
#pragma once

#include <windows.h>

namespace qltest {

inline constexpr DWORD kHangBoundMs = 20000;

}  // namespace qltest

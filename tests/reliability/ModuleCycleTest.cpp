// The DLL's life in a host, over and over, with the log off: loaded, its class object asked for,
// a filter made, streamed and released, unloaded. A run of cycles may leave behind no more
// handles and thread-local slots than the same cycles of a system module with a COM class,
// measured beside it. A module that kept a slot per load would end a host that loads it a
// thousand times; one that kept a handle per load would make the host grow without end.
#include "tests/common/TestFiles.h"
#include "tests/reliability/ModuleCycles.h"
#include "util/win/ComInit.h"

#include <gtest/gtest.h>

TEST(ReliabilityLeaks, ModuleCyclesLeaveNoMoreThanASystemModulesCycles) {
    ComInit com;
    ExpectModuleCyclesCostNoMoreThanTheReference(qltest::BuiltFile(QL_SILENCE_DLL_RELATIVE_PATH));
}

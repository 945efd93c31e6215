// The DLL's life in a host, over and over, with the log switched on and no collector listening:
// each load reads the switch at its first record and makes its one connection attempt, refused at
// once, so the log's own locks are built in every load. The cycles may leave behind no more than
// the same cycles of a system module.
#include "tests/common/TestFiles.h"
#include "tests/reliability/LoggingSwitchedOn.h"
#include "tests/reliability/ModuleCycles.h"
#include "util/win/ComInit.h"

#include <gtest/gtest.h>

TEST(ReliabilityLeaks, ModuleCyclesWithTheLogOnLeaveNoMoreThanASystemModulesCycles) {
    ComInit com;
    const LoggingSwitchedOn logging;
    ASSERT_TRUE(logging.Ok()) << "cannot switch the log on";
    ExpectModuleCyclesCostNoMoreThanTheReference(qltest::BuiltFile(QL_SILENCE_DLL_RELATIVE_PATH));
}

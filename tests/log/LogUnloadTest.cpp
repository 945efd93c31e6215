// The module's end of the collector's pipe across FreeLibrary: the real QLSilenceSource.dll,
// loaded, made to log and unloaded the way COM does it for a host.
#include <gtest/gtest.h>

#include <dshow.h>

#include <string>

#include "util/win/ComPtr.h"
#include "tests/log/LogTestSupport.h"
#include "tests/log/ModuleFilter.h"
#include "ids/QLSilenceSourceGuids.h"
#include "tests/common/TestFiles.h"

using namespace logtest;

namespace {

std::wstring ModulePath() {
    return qltest::BuiltFile(QL_SILENCE_DLL_RELATIVE_PATH);
}

}  // namespace

TEST(LogModuleUnload, ClosesThePipeSoEachLoadHasAConnectionOfItsOwn) {
    LoggingOn logging(0);  // the pipe only
    const std::wstring path = ModulePath();
    for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE("load " + std::to_string(load));
        HMODULE module = LoadLibraryW(path.c_str());
        ASSERT_TRUE(module) << "cannot load the module: " << GetLastError();
        const size_t before = logging.collector.Records().size();
        MakeAndReleaseFilter(module);
        ASSERT_TRUE(logging.collector.WaitForConnections(load));
        ASSERT_TRUE(logging.collector.WaitForCount(before + 1)) << "the filter logged nothing";
        EXPECT_EQ(load - 1, logging.collector.EndedConnections()) << "ended while loaded";

        ASSERT_TRUE(FreeLibrary(module));
        ASSERT_FALSE(GetModuleHandleW(path.c_str())) << "the module is still loaded";
        EXPECT_TRUE(logging.collector.WaitForEndedConnections(load))
            << "the collector's reader never saw the unloaded module's connection end";
    }
    EXPECT_EQ(2, logging.collector.Connections());
}

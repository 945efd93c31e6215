// Both DLLs registered at once in one prefix, each with its own bitness's regsvr32: each
// bitness's host finds and runs its own DLL, and taking one out leaves the other working.
#include <gtest/gtest.h>

#include "tests/sidebyside/SideBySideSupport.h"

#include <memory>

using namespace sidebyside;

namespace {

void ExpectBuilt(Side side) {
    for (const std::wstring& path : {DllPath(side), ProbePath(side)}) {
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(path.c_str()))
            << Narrow(path) << " is missing: build the " << Name(side) << " side first";
    }
}

}  // namespace

TEST(SideBySide, BothRegisteredEachBitnessHostRunsItsOwnDll) {
    for (Side side : kSides) ASSERT_NO_FATAL_FAILURE(ExpectBuilt(side));
    BothRegistered both;
    ASSERT_EQ("", both.Failure());

    // Each registry view names its own side's file: the 32-bit registration did not overwrite
    // the 64-bit one, nor the other way round.
    for (Side side : kSides) {
        const std::optional<std::wstring> server = RegisteredServer(side);
        ASSERT_TRUE(server) << Name(side) << " view has no class key";
        EXPECT_TRUE(SamePath(DllPath(side), *server))
            << Name(side) << " view names " << Narrow(*server);
    }

    // Both hosts at once, each loading the DLL of its bitness (a host cannot load the other).
    std::unique_ptr<ChildProcess> probes[2];
    for (Side side : kSides) {
        probes[static_cast<int>(side)] = std::make_unique<ChildProcess>(ProbeCommand(side, 1));
    }
    for (Side side : kSides) {
        ChildProcess& probe = *probes[static_cast<int>(side)];
        ASSERT_TRUE(probe.Started()) << Name(side);
        RunResult run{probe.Wait(), ""};
        run.output = probe.Output();
        EXPECT_TRUE(ProbeSucceeded(run)) << Name(side) << " probe:\n" << run.output;
    }
}

TEST(SideBySide, UnregisteringOneSideLeavesTheOtherWorking) {
    for (Side side : kSides) ASSERT_NO_FATAL_FAILURE(ExpectBuilt(side));
    for (Side removed : kSides) {
        SCOPED_TRACE(std::string("unregistering ") + Name(removed));
        const Side kept = Other(removed);
        BothRegistered both;
        ASSERT_EQ("", both.Failure());
        const RunResult unregister = Unregister(removed);
        ASSERT_EQ(0u, unregister.exitCode) << unregister.output;

        EXPECT_FALSE(ClassKeyExists(removed));
        const std::optional<std::wstring> server = RegisteredServer(kept);
        ASSERT_TRUE(server) << "the other view lost its class key";
        EXPECT_TRUE(SamePath(DllPath(kept), *server)) << Narrow(*server);

        const RunResult keptProbe = RunProgram(ProbeCommand(kept, 1));
        EXPECT_TRUE(ProbeSucceeded(keptProbe)) << Name(kept) << " probe:\n" << keptProbe.output;
        const RunResult removedProbe = RunProgram(ProbeCommand(removed, 1));
        EXPECT_TRUE(ProbeFoundNoFilter(removedProbe)) << Name(removed) << " probe:\n"
                                                      << removedProbe.output;
    }
}

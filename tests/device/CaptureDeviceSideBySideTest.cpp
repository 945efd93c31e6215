// Both bitnesses in one prefix: each qldevice writes the capture device entry of its own
// registry view, so a 64-bit recording program lists the entry of the 64-bit qldevice (which
// binds the 64-bit DLL) and a 32-bit program the other; taking one out leaves the other.
#include "util/win/ComInit.h"
#include "tests/device/DeviceTestSupport.h"

#include <gtest/gtest.h>

using namespace devicetest;

namespace {

constexpr char kInstalled[] = "capture device: installed: QL Silence Filter";
constexpr char kNotInstalled[] = "capture device: not installed";

class CaptureDeviceSideBySide : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com.Result()));
        for (const Side& side : {x64, x86}) ASSERT_EQ(RunRegsvr32(L"/s", side), 0u) << side.dll;
    }
    void TearDown() override {
        for (const Side& side : {x64, x86}) {
            EXPECT_EQ(RunQlDevice(L"remove", side).exitCode, 0u) << side.qldevice;
            EXPECT_EQ(RunRegsvr32(L"/u /s", side), 0u) << side.dll;
        }
        EXPECT_TRUE(ListSilenceDevices().empty());
    }

    // What each side's qldevice status says of its device entry.
    void ExpectInstalled(bool on64, bool on32) {
        const ProgramRun s64 = RunQlDevice(L"status", x64);
        const ProgramRun s32 = RunQlDevice(L"status", x86);
        EXPECT_TRUE(s64.Says(on64 ? kInstalled : kNotInstalled)) << s64.output;
        EXPECT_TRUE(s32.Says(on32 ? kInstalled : kNotInstalled)) << s32.output;
        // This test is a 64-bit program: it sees the 64-bit entry only.
        EXPECT_EQ(ListSilenceDevices().size(), on64 ? 1u : 0u);
    }

    ComInit com{COINIT_APARTMENTTHREADED};
    const Side x64 = OwnSide();
    const Side x86 = X86Side();
};

TEST_F(CaptureDeviceSideBySide, EachBitnessInstallsAndRemovesItsOwnDeviceEntry) {
    const ProgramRun install32 = RunQlDevice(L"install", x86);
    ASSERT_EQ(install32.exitCode, 0u) << install32.output;
    EXPECT_TRUE(install32.Says("as a 32-bit audio capture device")) << install32.output;
    ExpectInstalled(false, true);

    ASSERT_EQ(RunQlDevice(L"install", x64).exitCode, 0u);
    ExpectInstalled(true, true);

    ASSERT_EQ(RunQlDevice(L"remove", x86).exitCode, 0u);
    ExpectInstalled(true, false);

    // Unregistering the 32-bit DLL leaves the 64-bit entry; the 64-bit DLL's takes its own.
    ASSERT_EQ(RunQlDevice(L"install", x86).exitCode, 0u);
    EXPECT_EQ(RunRegsvr32(L"/u /s", x86), 0u);
    ExpectInstalled(true, false);
    EXPECT_EQ(RunRegsvr32(L"/u /s", x64), 0u);
    ExpectInstalled(false, false);
}

}  // namespace

// The clock's advise thread exists only once someone advises: counted from the system (a
// Toolhelp snapshot of the process's threads), not from the clock's own account.
#include "tests/clock/ClockTestSupport.h"
#include "tests/common/HangBound.h"
#include "tests/common/ProcessCounters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int kClocks = 8;
// Threads a helper of the platform's own may start or end while the test counts.
constexpr long kTransientThreads = 2;
constexpr REFERENCE_TIME kMs = 10000;

struct OwnedClock {
    ComPtr<IPersist> owner;
    ComPtr<IReferenceClock> clock;
};

std::vector<OwnedClock> MakeClocks() {
    std::vector<OwnedClock> clocks(kClocks);
    for (OwnedClock& c : clocks) {
        HRESULT hr = S_OK;
        c.owner = CClockOwner::Create(&hr);
        EXPECT_EQ(hr, S_OK);
        if (!c.owner) return {};
        EXPECT_EQ(c.owner->QueryInterface(IID_IReferenceClock, c.clock.PutVoid()), S_OK);
    }
    return clocks;
}

long Threads() {
    return ProcessCounters::Read().threads;
}

}  // namespace

TEST(PerfCounterClockThread, StartsAtTheFirstAdviseOnlyAndLeavesWithTheClock) {
    const ProcessCounters before = ProcessCounters::Read();
    ASSERT_GE(before.threads, 0);
    {
        std::vector<OwnedClock> clocks = MakeClocks();
        ASSERT_EQ(clocks.size(), size_t{kClocks});
        for (OwnedClock& c : clocks) {
            REFERENCE_TIME now = 0;
            EXPECT_TRUE(SUCCEEDED(c.clock->GetTime(&now)));
        }
        // Told the time, never advised: no clock has a thread.
        EXPECT_LE(Threads(), before.threads + kTransientThreads);

        // A one-shot advise each: a thread each.
        std::vector<CAMEvent> events(kClocks);
        UniqueHandle semaphore(::CreateSemaphoreW(nullptr, 0, 1000, nullptr));
        for (int i = 0; i < kClocks; ++i) {
            REFERENCE_TIME now = 0;
            ASSERT_TRUE(SUCCEEDED(clocks[i].clock->GetTime(&now)));
            DWORD_PTR cookie = 0;
            ASSERT_EQ(
                clocks[i].clock->AdviseTime(now, 5 * kMs, AsEvent(events[i].Handle()), &cookie),
                S_OK);
        }
        for (CAMEvent& event : events) ASSERT_TRUE(event.Wait(qltest::kHangBoundMs));
        EXPECT_GE(Threads(), before.threads + kClocks - kTransientThreads);

        // A later advise, periodic, is served by the thread the clock has.
        REFERENCE_TIME now = 0;
        ASSERT_TRUE(SUCCEEDED(clocks[0].clock->GetTime(&now)));
        DWORD_PTR periodic = 0;
        ASSERT_EQ(clocks[0].clock->AdvisePeriodic(now + kMs, kMs, AsSemaphore(semaphore.Get()),
                                                  &periodic),
                  S_OK);
        ASSERT_EQ(::WaitForSingleObject(semaphore.Get(), qltest::kHangBoundMs), WAIT_OBJECT_0);
        EXPECT_EQ(clocks[0].clock->Unadvise(periodic), S_OK);
        EXPECT_LE(Threads(), before.threads + kClocks + kTransientThreads);
    }
    // Released with their threads: the count comes back.
    const ProcessCounters after = SettledCounters(before);
    EXPECT_LE(std::labs(after.threads - before.threads), kTransientThreads)
        << "before " << before << ", after " << after;
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

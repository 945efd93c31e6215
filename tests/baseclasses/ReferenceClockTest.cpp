/*
 * Drives the base reference clock through construction, advises, time readings and timer
 * resolution, with start-ups that can be made to fail. An advise passes through the clock into a
 * schedule, either the clock's own, served by a thread that starts at the first advise, or one the
 * caller supplies and dispatches. The count of outstanding timer periods is shared by all clocks,
 * so tests take it before building a clock and check differences from that value.
 */
#include "tests/baseclasses/AdviseHandles.h"
#include "baseclasses/RefClock.h"
#include "baseclasses/Schedule.h"
#include "baseclasses/TimerPeriod.h"
#include "tests/common/HangBound.h"
#include "util/win/UniqueHandle.h"

#include <gtest/gtest.h>
#include <mmsystem.h>

#include <algorithm>
#include <memory>

namespace {

// The base on its own: its millisecond time source, and start-ups that fail on purpose.
class CTestBaseClock : public CBaseReferenceClock {
public:
    using CBaseReferenceClock::SetThreadStartFailsForTesting;
    using CBaseReferenceClock::StartupFault;
    CTestBaseClock(HRESULT* phr, StartupFault fault)
        : CBaseReferenceClock(L"test clock", nullptr, phr, nullptr, fault) {}
    // The clock only borrows the schedule, so the caller must keep it alive longer than the clock.
    CTestBaseClock(HRESULT* phr, CAMSchedule* schedule)
        : CBaseReferenceClock(L"test clock", nullptr, phr, schedule) {}
};
using Fault = CTestBaseClock::StartupFault;

struct StartupCase {
    Fault fault;
    HRESULT constructed;  // what construction reports
    LONG periodsHeld;     // timer period requests outstanding while the clock lives
};

}  // namespace

TEST(BaseReferenceClock, FailedStartupIsReportedAndRefusesAdvises) {
    const StartupCase cases[] = {
        {Fault::kNoSchedule, E_OUTOFMEMORY, 0},  // nothing requested, nothing started
        // The thread starts at the first advise, so only the advises learn that it cannot.
        {Fault::kNoThread, S_OK, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        const LONG periodsBefore = CTimerPeriod::Outstanding();
        {
            HRESULT hr = S_OK;
            CTestBaseClock clock(&hr, c.fault);
            EXPECT_EQ(hr, c.constructed);
            EXPECT_EQ(CTimerPeriod::Outstanding(), periodsBefore + c.periodsHeld);

            CAMEvent event;
            // Starts as 77 so that the zero expected below proves the refused call wrote it.
            DWORD_PTR cookie = 77;
            EXPECT_EQ(clock.AdviseTime(1, 1, AsEvent(event.Handle()), &cookie), E_FAIL);
            EXPECT_EQ(cookie, 0u);
            EXPECT_EQ(clock.AdvisePeriodic(1, 1, AsSemaphore(event.Handle()), &cookie), E_FAIL);
            // No advise was kept, so a cookie that matches nothing gives S_FALSE, not an error
            // code.
            EXPECT_EQ(clock.Unadvise(1), S_FALSE);
            REFERENCE_TIME now = 0;
            EXPECT_EQ(clock.GetTime(&now), S_OK);
            EXPECT_GT(now, 0);
        }
        EXPECT_EQ(CTimerPeriod::Outstanding(), periodsBefore);
    }
    // This is an absolute zero, not a difference, so no base object may be alive elsewhere in the
    // process here.
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

TEST(BaseReferenceClock, CallersScheduleGetsTheAdvisesAndNoThreadOrPeriod) {
    // Declared before the clock, and therefore destroyed after it.
    CAMSchedule schedule;
    ASSERT_TRUE(schedule.IsValid());
    const LONG periodsBefore = CTimerPeriod::Outstanding();
    HRESULT hr = S_OK;
    CTestBaseClock clock(&hr, &schedule);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(CTimerPeriod::Outstanding(), periodsBefore);

    CAMEvent event;
    DWORD_PTR cookie = 0;
    // Base time and offset add up to the due time: 400000 + 100000 = 500000 units of 100 ns, or 50
    // ms.
    ASSERT_EQ(clock.AdviseTime(400000, 100000, AsEvent(event.Handle()), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(schedule.GetNextAdviseTime(), 500000);
    // Nobody but the schedule's owner dispatches it.
    EXPECT_FALSE(event.Wait(50));
    // An advise is due once the time passed in reaches its due time; equality is enough.
    schedule.Advise(500000);
    EXPECT_TRUE(event.Check());

    UniqueHandle semaphore(::CreateSemaphoreW(nullptr, 0, 10, nullptr));
    ASSERT_EQ(clock.AdvisePeriodic(600000, 1000, AsSemaphore(semaphore.Get()), &cookie), S_OK);
    EXPECT_EQ(clock.Unadvise(cookie), S_OK);
    // Zero also shows that the one-shot advise left the schedule when it fired, as only the
    // periodic one was withdrawn.
    EXPECT_EQ(schedule.GetAdviseCount(), 0u);
}

TEST(BaseReferenceClock, DefaultTimeIsSystemMilliseconds) {
    HRESULT hr = S_OK;
    CTestBaseClock clock(&hr, Fault::kNone);
    ASSERT_EQ(hr, S_OK);
    // The cast comes before the multiplication: in 32 bits the product would wrap once timeGetTime
    // passed 429496 ms, about seven minutes.
    const REFERENCE_TIME before = static_cast<REFERENCE_TIME>(::timeGetTime()) * 10000;
    REFERENCE_TIME now = 0;
    ASSERT_TRUE(SUCCEEDED(clock.GetTime(&now)));
    const REFERENCE_TIME after = static_cast<REFERENCE_TIME>(::timeGetTime()) * 10000;
    EXPECT_EQ(now % 10000, 0);
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(BaseReferenceClock, TimerControlHoldsOneRoundedPeriod) {
    const LONG periodsBefore = CTimerPeriod::Outstanding();
    HRESULT hr = S_OK;
    // Held by pointer so that the test can destroy the clock and then check that its period was
    // given back.
    auto clock = std::make_unique<CTestBaseClock>(&hr, Fault::kNone);
    ASSERT_EQ(hr, S_OK);
    IReferenceClockTimerControl* control = clock.get();
    const REFERENCE_TIME minimum =
        static_cast<REFERENCE_TIME>(CTimerPeriod::DeviceMinimum()) * 10000;

    REFERENCE_TIME resolution = 0;
    EXPECT_EQ(control->GetDefaultTimerResolution(nullptr), E_POINTER);
    ASSERT_EQ(control->GetDefaultTimerResolution(&resolution), S_OK);
    EXPECT_EQ(resolution, minimum);
    EXPECT_EQ(CTimerPeriod::Outstanding(), periodsBefore + 1);

    // A request is cut down to whole milliseconds, so 59999 becomes 50000, and 1 is raised to the
    // device minimum. Zero gives the period back, and a second zero must not give it back twice.
    // The last step shows that a period can be taken again after that.
    const struct {
        REFERENCE_TIME requested, held;
        LONG outstanding;
    } steps[] = {{59999, 50000, 1}, {1, minimum, 1}, {0, 0, 0}, {0, 0, 0}, {30000, 30000, 1}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.requested);
        EXPECT_EQ(control->SetDefaultTimerResolution(s.requested), S_OK);
        ASSERT_EQ(control->GetDefaultTimerResolution(&resolution), S_OK);
        // Where the device minimum is coarser than the table's value, the minimum is expected
        // instead; a held value of 0 stays 0.
        EXPECT_EQ(resolution, std::max(s.held, s.held ? minimum : 0));
        EXPECT_EQ(CTimerPeriod::Outstanding(), periodsBefore + s.outstanding);
    }
    clock.reset();
    EXPECT_EQ(CTimerPeriod::Outstanding(), periodsBefore);
}

TEST(BaseReferenceClock, AdviseWhoseThreadCannotStartFailsAndTheNextTriesAgain) {
    HRESULT hr = S_OK;
    CTestBaseClock clock(&hr, Fault::kNoThread);
    ASSERT_EQ(hr, S_OK);
    REFERENCE_TIME now = 0;
    ASSERT_TRUE(SUCCEEDED(clock.GetTime(&now)));

    CAMEvent refused;
    DWORD_PTR refusedCookie = 77;
    EXPECT_EQ(clock.AdviseTime(now, 10000, AsEvent(refused.Handle()), &refusedCookie), E_FAIL);
    EXPECT_EQ(refusedCookie, 0u);

    // Lifts the fault on the same clock: a failed thread start must not be remembered, so the next
    // advise starts the thread.
    clock.SetThreadStartFailsForTesting(false);
    CAMEvent served;
    DWORD_PTR cookie = 0;
    // Thirty milliseconds ahead, 300000 units, which is later than the refused advise's due time
    // of now + 10000.
    const REFERENCE_TIME target = now + REFERENCE_TIME{30} * 10000;
    ASSERT_EQ(clock.AdviseTime(now, target - now, AsEvent(served.Handle()), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    ASSERT_TRUE(served.Wait(qltest::kHangBoundMs));
    REFERENCE_TIME fired = 0;
    ASSERT_TRUE(SUCCEEDED(clock.GetTime(&fired)));
    // An advise may be signalled late but not early.
    EXPECT_GE(fired, target);
    // The refused advise was due long before: it was never kept to be signalled later.
    EXPECT_FALSE(refused.Check());
}

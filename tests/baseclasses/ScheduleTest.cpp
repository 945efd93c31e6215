/*
 * Drives the advise schedule by hand, with no clock and no dispatcher thread, so time is just a
 * number passed to Advise and no test depends on real delays. Advise signals what is due up to
 * that time and returns the next due time, or kNever when nothing is left to fire. One-shots are
 * added with period 0 and set an event; periodic advises release a semaphore, whose count tells
 * how many periods were served.
 */
#include "baseclasses/Schedule.h"
#include "util/win/UniqueHandle.h"

#include <gtest/gtest.h>

namespace {

constexpr REFERENCE_TIME kNever = CAMSchedule::kNever;

UniqueHandle MakeSemaphore(LONG maximum = 1000) {
    return UniqueHandle(::CreateSemaphoreW(nullptr, 0, maximum, nullptr));
}

// Drains the semaphore and says how many releases it held.
int Releases(HANDLE semaphore) {
    // Each successful wait takes one count, so a second call in a row starts from an empty
    // semaphore.
    int count = 0;
    while (::WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++count;
    return count;
}

// Polls without blocking. On an auto-reset event a successful poll also clears it, which the
// dispatcher test needs between its steps.
bool Signalled(HANDLE event) {
    return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

class ScheduleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(schedule.IsValid()); }
    CAMSchedule schedule;
};

}  // namespace

TEST_F(ScheduleTest, FiresOneShotsInDueOrderAndDropsThem) {
    CAMEvent early(true), late(true);
    EXPECT_EQ(schedule.Advise(kNever - 1), kNever);  // empty
    // The later advise goes in first, so the firing order can only come from the due times.
    const DWORD_PTR lateCookie = schedule.AddAdviseEvent(3000, 0, late.Handle());
    const DWORD_PTR earlyCookie = schedule.AddAdviseEvent(1000, 0, early.Handle());
    ASSERT_NE(lateCookie, 0u);
    ASSERT_NE(earlyCookie, 0u);
    EXPECT_NE(lateCookie, earlyCookie);
    EXPECT_EQ(schedule.GetNextAdviseTime(), 1000);

    EXPECT_EQ(schedule.Advise(999), 1000);
    EXPECT_FALSE(Signalled(early.Handle()));

    EXPECT_EQ(schedule.Advise(1000), 3000);  // due exactly at the limit fires
    EXPECT_TRUE(Signalled(early.Handle()));
    EXPECT_FALSE(Signalled(late.Handle()));
    EXPECT_EQ(schedule.Unadvise(earlyCookie), S_FALSE);  // a fired one-shot is gone

    EXPECT_EQ(schedule.Advise(5000), kNever);
    EXPECT_TRUE(Signalled(late.Handle()));
    EXPECT_EQ(schedule.GetAdviseCount(), 0u);
}

TEST_F(ScheduleTest, WakesTheDispatcherOnlyForANewEarliestAdvise) {
    CAMEvent target;
    schedule.AddAdviseEvent(5000, 0, target.Handle());
    EXPECT_TRUE(Signalled(schedule.GetEvent()));  // first advise: the dispatcher waits forever
    // 9000 lies behind 5000, so a dispatcher already waiting for 5000 need not wake.
    schedule.AddAdviseEvent(9000, 0, target.Handle());
    EXPECT_FALSE(Signalled(schedule.GetEvent()));
    // 2000 comes before 5000; without a wake-up the dispatcher would sleep past it.
    schedule.AddAdviseEvent(2000, 0, target.Handle());
    EXPECT_TRUE(Signalled(schedule.GetEvent()));
}

TEST_F(ScheduleTest, UnadviseRemovesOnlyThatAdvise) {
    CAMEvent first(true), second(true);
    // Both share one due time, so removal has to go by cookie and not by time.
    const DWORD_PTR a = schedule.AddAdviseEvent(1000, 0, first.Handle());
    const DWORD_PTR b = schedule.AddAdviseEvent(1000, 0, second.Handle());
    EXPECT_EQ(schedule.Unadvise(a), S_OK);
    EXPECT_EQ(schedule.Unadvise(a), S_FALSE);
    EXPECT_EQ(schedule.Unadvise(0), S_FALSE);
    schedule.Advise(2000);
    EXPECT_FALSE(Signalled(first.Handle()));
    EXPECT_TRUE(Signalled(second.Handle()));
    EXPECT_EQ(schedule.Unadvise(b), S_FALSE);
}

TEST_F(ScheduleTest, PeriodicReleasesOncePerPeriodAndStaysOnItsGrid) {
    UniqueHandle semaphore = MakeSemaphore();
    // First due at 1000 and then every 100, which gives the grid 1000, 1100, 1200 and so on.
    const DWORD_PTR cookie = schedule.AddAdviseEvent(1000, 100, semaphore.Get());

    EXPECT_EQ(schedule.Advise(1000), 1100);
    EXPECT_EQ(Releases(semaphore.Get()), 1);
    // A pass between two grid points releases nothing and does not move the next one to 1150.
    EXPECT_EQ(schedule.Advise(1050), 1100);
    EXPECT_EQ(Releases(semaphore.Get()), 0);
    // A late pass counts every period it missed: 1100, 1200, 1300.
    EXPECT_EQ(schedule.Advise(1399), 1400);
    EXPECT_EQ(Releases(semaphore.Get()), 3);

    EXPECT_EQ(schedule.Unadvise(cookie), S_OK);
    EXPECT_EQ(schedule.Advise(5000), kNever);
    EXPECT_EQ(Releases(semaphore.Get()), 0);
}

TEST_F(ScheduleTest, PeriodicFarInThePastTakesOneStep) {
    // Ten million million periods behind: one pass, not one per period.
    UniqueHandle semaphore = MakeSemaphore(10);
    schedule.AddAdviseEvent(1, 1, semaphore.Get());
    // With a period of 1 each time up to now is a grid point, so the next one is now + 1.
    const REFERENCE_TIME now = 10000000000000;
    EXPECT_EQ(schedule.Advise(now), now + 1);
    EXPECT_GE(Releases(semaphore.Get()), 1);  // too many for the semaphore; it still gets one
}

TEST_F(ScheduleTest, PeriodicWhoseNextPeriodIsOutOfRangeStopsFiring) {
    UniqueHandle semaphore = MakeSemaphore();
    // The second period would fall at kNever + 5, past the end of the range, so the next due time
    // becomes kNever.
    const DWORD_PTR cookie = schedule.AddAdviseEvent(kNever - 5, 10, semaphore.Get());
    EXPECT_EQ(schedule.Advise(kNever - 5), kNever);
    EXPECT_EQ(Releases(semaphore.Get()), 1);
    // An advise due exactly at the limit normally fires; one parked at kNever must not, even when
    // the limit is kNever.
    EXPECT_EQ(schedule.Advise(kNever), kNever);
    EXPECT_EQ(Releases(semaphore.Get()), 0);
    EXPECT_EQ(schedule.Unadvise(cookie), S_OK);  // still registered, just never due
}

/*
 * Checks the performance-counter clock from three sides: its COM identity and lifetime inside an
 * owner, the times it reports, and the advises its thread serves. Tests on the owned fixture run
 * against the real counter and so assert only lower bounds and generous timeouts. Tests on the
 * scripted fixture set the counter themselves and can demand exact times and release counts. The
 * last test gives each reading thread a different counter offset and checks that time still never
 * runs backwards between them.
 */
#include "tests/clock/ClockTestSupport.h"
#include "tests/common/HangBound.h"
#include "baseclasses/TimerPeriod.h"
#include "util/win/UniqueHandle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

using qltest::kHangBoundMs;
constexpr REFERENCE_TIME kMs = 10000;
// Lower bounds on firing times in the real-counter tests subtract this, so a wake that much ahead
// of the target still passes.
constexpr REFERENCE_TIME kLookAhead = CBaseReferenceClock::kAdviseLookAhead;

REFERENCE_TIME Now(IReferenceClock* clock) {
    // SUCCEEDED also admits S_FALSE, which GetTime returns with a valid time when that time has
    // not advanced.
    REFERENCE_TIME now = 0;
    EXPECT_TRUE(SUCCEEDED(clock->GetTime(&now)));
    return now;
}

// True when the semaphore was released (and one release taken) within the timeout.
bool Acquire(HANDLE semaphore, DWORD timeoutMs) {
    return ::WaitForSingleObject(semaphore, timeoutMs) == WAIT_OBJECT_0;
}

UniqueHandle MakeSemaphore() {
    // Starting at zero makes each successful Acquire stand for one release by the clock. Past 1000
    // untaken releases, further ones fail and leave the count as it is.
    return UniqueHandle(::CreateSemaphoreW(nullptr, 0, 1000, nullptr));
}

// A filter-like owner holding the clock, and the clock's interface as the graph gets it.
class PerfCounterClockOwned : public ::testing::Test {
protected:
    void SetUp() override {
        HRESULT hr = S_OK;
        owner = CClockOwner::Create(&hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_TRUE(owner);
        ASSERT_EQ(owner->QueryInterface(IID_IReferenceClock, clock.PutVoid()), S_OK);
    }

    // Both pointers hold references on the same count, the owner's, so the clock member lives
    // until the last of the two is released.
    ComPtr<IPersist> owner;
    ComPtr<IReferenceClock> clock;
};

// A clock whose counter only the test moves, at 10 MHz so that time equals the counter.
class PerfCounterClockScripted : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(hr, S_OK); }

    // Must stay declared before `clock`: the clock's constructor writes through its address, and a
    // later initialization to S_OK would wipe out a reported failure.
    HRESULT hr = S_OK;
    CScriptedClock clock{10000000, &hr};
};

}  // namespace

TEST_F(PerfCounterClockOwned, SharesTheOwnersIdentityAndCount) {
    ComPtr<IUnknown> fromClock, fromOwner;
    ASSERT_EQ(clock->QueryInterface(IID_IUnknown, fromClock.PutVoid()), S_OK);
    ASSERT_EQ(owner->QueryInterface(IID_IUnknown, fromOwner.PutVoid()), S_OK);
    EXPECT_EQ(fromClock.Get(), fromOwner.Get());

    // AddRef and Release return the resulting count. If the owner's is n here, the clock's AddRef
    // must give n + 1 and its Release n, which a clock with a count of its own would not do.
    const ULONG ownerCount = owner->AddRef();
    EXPECT_EQ(clock->AddRef(), ownerCount + 1);
    EXPECT_EQ(clock->Release(), ownerCount);
    owner->Release();
}

TEST_F(PerfCounterClockOwned, TimerControlIsNotReachable) {
    // Starts non-null so that the check below proves the failed query cleared it.
    void* control = reinterpret_cast<void*>(1);
    EXPECT_EQ(clock->QueryInterface(__uuidof(IReferenceClockTimerControl), &control),
              E_NOINTERFACE);
    EXPECT_EQ(control, nullptr);
}

TEST(PerfCounterClock, HoldsOneTimerPeriodAndLeavesNothingBehind) {
    const LONG periodsBefore = CTimerPeriod::Outstanding();
    const LONG objectsBefore = CBaseObject::ObjectsActive();
    {
        HRESULT hr = S_OK;
        ComPtr<IPersist> owner = CClockOwner::Create(&hr);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(CTimerPeriod::Outstanding(), periodsBefore + 1);   // the base's only
        EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore + 2);  // owner and clock
        // Released last through the clock: the owner goes, and the clock with it.
        ComPtr<IReferenceClock> clock;
        ASSERT_EQ(owner->QueryInterface(IID_IReferenceClock, clock.PutVoid()), S_OK);
        // The clock pointer's reference keeps the owner alive past this line; without delegation
        // to the owner's count, the next call would reach a destroyed member.
        owner = nullptr;
        EXPECT_GT(Now(clock.Get()), 0);
    }
    EXPECT_EQ(CTimerPeriod::Outstanding(), periodsBefore);
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

TEST_F(PerfCounterClockOwned, TimeFollowsTheCounterAndNeverGoesBack) {
    EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);
    // The counter is read before the clock's first GetTime, so its converted value is a lower
    // bound for that reading.
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    REFERENCE_TIME previous = 0;
    EXPECT_EQ(clock->GetTime(&previous), S_OK);  // the first reading is above 0
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    EXPECT_GE(previous, CPerfCounterClock::CounterToTime(counter.QuadPart, frequency.QuadPart));
    for (int i = 0; i < 10000; ++i) {
        REFERENCE_TIME now = 0;
        const HRESULT hr = clock->GetTime(&now);
        ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
        // S_OK has to mean exactly that time advanced; a repeated time must come with S_FALSE.
        ASSERT_EQ(hr == S_OK, now > previous);
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST_F(PerfCounterClockScripted, GetTimeHoldsItsLastValueUntilTheCounterPassesIt) {
    const struct {
        LONGLONG counter;
        HRESULT hr;
        REFERENCE_TIME time;
    } steps[] = {
        {0, S_FALSE, 0},  // not above the initial 0
        {500, S_OK, 500},    {500, S_FALSE, 500},
        {200, S_FALSE, 500},  // a counter that went back does not move the time back
        {501, S_OK, 501},    {INT64_MAX, S_OK, INT64_MAX},
    };
    // The steps share one clock and depend on their order: 200 yields 500 only because 500 was
    // reported before it.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.counter);
        clock.counter = s.counter;
        // The impossible start value shows that GetTime writes the time on S_FALSE too.
        REFERENCE_TIME now = -1;
        EXPECT_EQ(clock.GetTime(&now), s.hr);
        EXPECT_EQ(now, s.time);
    }
}

TEST(PerfCounterClock, CounterTooSlowToConvertFailsConstruction) {
    HRESULT hr = S_OK;
    // The conversion divides by frequency / 10, and 5 / 10 is 0 in integers. Construction reports
    // the failure through hr, yet the object exists and must still answer GetTime.
    CScriptedClock clock(5, &hr);
    EXPECT_EQ(hr, E_FAIL);
    clock.counter = 1000;
    REFERENCE_TIME now = 0;
    EXPECT_TRUE(SUCCEEDED(clock.GetTime(&now)));  // no division by zero
}

TEST_F(PerfCounterClockOwned, AdviseArgumentsAreChecked) {
    CAMEvent event;
    UniqueHandle semaphore = MakeSemaphore();
    const REFERENCE_TIME kMax = INT64_MAX;
    // The sums cover zero, negative values, INT64_MAX itself (kMax - 1 plus 1) and overflow in
    // both directions, so the check cannot rely on a plain wrapped addition.
    const struct {
        REFERENCE_TIME base, stream;
    } badTimes[] = {{0, 0},    {5, -5},       {-1, 0},   {0, -100},
                    {kMax, 0}, {kMax - 1, 1}, {kMax, 1}, {INT64_MIN, -1}};
    for (const auto& t : badTimes) {
        SCOPED_TRACE(testing::Message() << t.base << " + " << t.stream);
        // A nonzero start value shows that a refused advise resets the cookie to 0.
        DWORD_PTR cookie = 99;
        EXPECT_EQ(clock->AdviseTime(t.base, t.stream, AsEvent(event.Handle()), &cookie),
                  E_INVALIDARG);
        EXPECT_EQ(cookie, 0u);
    }
    const struct {
        REFERENCE_TIME start, period;
    } badPeriodic[] = {{0, kMs}, {-1, kMs}, {kMs, 0}, {kMs, -1}, {kMax, kMs}};
    for (const auto& p : badPeriodic) {
        SCOPED_TRACE(testing::Message() << p.start << " every " << p.period);
        DWORD_PTR cookie = 99;
        EXPECT_EQ(clock->AdvisePeriodic(p.start, p.period, AsSemaphore(semaphore.Get()), &cookie),
                  E_INVALIDARG);
        EXPECT_EQ(cookie, 0u);
    }
    // The times are valid here, which leaves the null cookie pointer as the only reason to refuse.
    EXPECT_EQ(clock->AdviseTime(1, 1, AsEvent(event.Handle()), nullptr), E_POINTER);
    EXPECT_EQ(clock->AdvisePeriodic(1, 1, AsSemaphore(semaphore.Get()), nullptr), E_POINTER);
    EXPECT_EQ(clock->Unadvise(12345), S_FALSE);
}

TEST_F(PerfCounterClockOwned, OneShotAdviseFiresOnceAndNotEarly) {
    CAMEvent event;
    const REFERENCE_TIME base = Now(clock.Get());
    const REFERENCE_TIME target = base + 50 * kMs;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(base, 50 * kMs, AsEvent(event.Handle()), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    ASSERT_TRUE(event.Wait(kHangBoundMs));
    EXPECT_GE(Now(clock.Get()), target - kLookAhead);
    // The wait above consumed the signal, so a second one within 150 ms would mean the advise
    // fired again.
    EXPECT_FALSE(event.Wait(150));
    EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);  // done and gone
}

TEST_F(PerfCounterClockOwned, EarlierAdviseIsNotHeldBehindALaterOne) {
    CAMEvent later, sooner;
    DWORD_PTR laterCookie = 0, soonerCookie = 0;
    const REFERENCE_TIME now = Now(clock.Get());
    // One hour, or 36,000,000,000 units: the advise thread may already be waiting for this target
    // when the 20-ms advise arrives, and must then wake to serve the nearer one.
    ASSERT_EQ(clock->AdviseTime(now, REFERENCE_TIME{3600} * 1000 * kMs, AsEvent(later.Handle()),
                                &laterCookie),
              S_OK);
    ASSERT_EQ(clock->AdviseTime(now, 20 * kMs, AsEvent(sooner.Handle()), &soonerCookie), S_OK);
    EXPECT_TRUE(sooner.Wait(kHangBoundMs));
    EXPECT_FALSE(later.Check());
    EXPECT_EQ(clock->Unadvise(laterCookie), S_OK);
}

TEST_F(PerfCounterClockOwned, PeriodicAdviseReleasesEachPeriodUntilUnadvised) {
    UniqueHandle semaphore = MakeSemaphore();
    const REFERENCE_TIME start = Now(clock.Get()) + 10 * kMs;
    const REFERENCE_TIME period = 20 * kMs;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdvisePeriodic(start, period, AsSemaphore(semaphore.Get()), &cookie), S_OK);
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(Acquire(semaphore.Get(), kHangBoundMs)) << k;
        // Release k is due at start + k * period, so the last, k = 4, comes no earlier than 80 ms
        // after the first, less the look-ahead.
        EXPECT_GE(Now(clock.Get()), start + k * period - kLookAhead) << k;
    }
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
    // Releases made before Unadvise may still be untaken. They are drained first, so that the
    // 100-ms wait, five periods long, sees only new ones.
    while (Acquire(semaphore.Get(), 0)) {}
    EXPECT_FALSE(Acquire(semaphore.Get(), 100));
}

TEST_F(PerfCounterClockOwned, UnadvisedAdviseNeverFires) {
    CAMEvent event;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(Now(clock.Get()), 50 * kMs, AsEvent(event.Handle()), &cookie),
              S_OK);
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
    EXPECT_FALSE(event.Wait(200));
}

TEST_F(PerfCounterClockOwned, PeriodicFromLongAgoDoesNotStallTheAdviseThread) {
    UniqueHandle semaphore = MakeSemaphore();
    DWORD_PTR periodic = 0;
    // Starting at time 1 with a period of 100 ns leaves ten million missed periods for each second
    // on the clock. A thread that worked through them one by one would starve the one-shot advise
    // below.
    ASSERT_EQ(clock->AdvisePeriodic(1, 1, AsSemaphore(semaphore.Get()), &periodic), S_OK);
    ASSERT_TRUE(Acquire(semaphore.Get(), kHangBoundMs));
    CAMEvent event;
    DWORD_PTR oneShot = 0;
    ASSERT_EQ(clock->AdviseTime(Now(clock.Get()), 10 * kMs, AsEvent(event.Handle()), &oneShot),
              S_OK);
    EXPECT_TRUE(event.Wait(kHangBoundMs));
    EXPECT_EQ(clock->Unadvise(periodic), S_OK);
}

TEST_F(PerfCounterClockScripted, AdvisesFollowTheClocksTimeNotTheWallClock) {
    CAMEvent event;
    UniqueHandle semaphore = MakeSemaphore();
    // Time 1000 lies below both targets, 1,000,000 for the one-shot and 100,000 for the first
    // period.
    clock.counter = 1000;
    DWORD_PTR oneShot = 0, periodic = 0;
    ASSERT_EQ(clock.AdviseTime(0, 100 * kMs, AsEvent(event.Handle()), &oneShot), S_OK);
    ASSERT_EQ(clock.AdvisePeriodic(10 * kMs, 10 * kMs, AsSemaphore(semaphore.Get()), &periodic),
              S_OK);
    // The counter stands still: nothing is due however long the wait.
    EXPECT_FALSE(event.Wait(100));
    EXPECT_FALSE(Acquire(semaphore.Get(), 0));

    // One unit before the target is not the target: an advise never fires ahead of its time.
    clock.counter = 100 * kMs - 1;
    EXPECT_FALSE(event.Wait(100));
    // Storing the counter signals nothing, so the advise thread has to notice the new time by
    // reading the counter again.
    clock.counter = 100 * kMs;
    ASSERT_TRUE(event.Wait(kHangBoundMs));
    // Meanwhile the periodic one counted the ten periods from 10 ms up to 100 ms.
    for (int k = 0; k < 10; ++k) {
        ASSERT_TRUE(Acquire(semaphore.Get(), kHangBoundMs)) << k;
    }
    // The eleventh period falls at 110 ms, which the halted counter never reaches.
    EXPECT_FALSE(Acquire(semaphore.Get(), 50));
    EXPECT_EQ(clock.Unadvise(periodic), S_OK);
}

TEST(PerfCounterClock, AdviseThreadRunsTimeCritical) {
    HRESULT hr = S_OK;
    CPriorityProbeClock clock(&hr);
    ASSERT_EQ(hr, S_OK);
    CAMEvent event;
    DWORD_PTR cookie = 0;
    REFERENCE_TIME now = 0;
    ASSERT_TRUE(SUCCEEDED(clock.GetTime(&now)));
    ASSERT_EQ(clock.AdviseTime(now, kMs, AsEvent(event.Handle()), &cookie), S_OK);
    // Waiting for the event ensures the advise thread has run; the GetTime above came from the
    // creating thread, which the probe ignores.
    ASSERT_TRUE(event.Wait(kHangBoundMs));
    EXPECT_EQ(clock.otherThreadPriority.load(), THREAD_PRIORITY_TIME_CRITICAL);
}

namespace {

// Each reading thread sees the counter shifted back by an amount of its own, as threads on
// processors whose counters disagree would: one rising count, read at four offsets.
class CSkewedClock : public CPerfCounterClock {
public:
    explicit CSkewedClock(HRESULT* phr) : CPerfCounterClock(nullptr, phr, 10000000) {}
    // The advise thread calls the virtual ReadCounter, so it must stop before m_count and this
    // class's override are gone.
    ~CSkewedClock() override { StopAdviseThread(); }

    static thread_local LONGLONG t_skew;

protected:
    // The atomic add gives each read a distinct, rising count before the skew. A thread with skew
    // 90000 trails an unskewed one by about 12,900 reads.
    LONGLONG ReadCounter() override { return m_count.fetch_add(7) - t_skew; }

private:
    std::atomic<LONGLONG> m_count{1000000};
};
thread_local LONGLONG CSkewedClock::t_skew = 0;

}  // namespace

// Every reader publishes each time it got; a time read after another thread's publication is
// never below it, and an S_OK time is above it.
TEST(PerfCounterClock, TimeNeverGoesBackAcrossThreadsWhoseCountersDisagree) {
    HRESULT hr = S_OK;
    CSkewedClock clock(&hr);
    ASSERT_EQ(hr, S_OK);
    constexpr LONGLONG kSkews[] = {0, 300, 5000, 90000};
    constexpr int kReadsPerThread = 100000;
    std::atomic<REFERENCE_TIME> published{0};
    std::atomic<int> backwards{0}, okNotAbove{0}, failed{0};
    std::vector<std::thread> readers;
    for (const LONGLONG skew : kSkews) {
        // The skew is copied because the loop variable ends with its iteration; the locals
        // captured by reference outlive the threads through the joins below.
        readers.emplace_back([&, skew] {
            CSkewedClock::t_skew = skew;
            for (int i = 0; i < kReadsPerThread; ++i) {
                // Must be loaded before GetTime: only a time already published when the call
                // begins sets a floor for its result.
                const REFERENCE_TIME seen = published.load();
                REFERENCE_TIME now = 0;
                const HRESULT result = clock.GetTime(&now);
                if (result != S_OK && result != S_FALSE) ++failed;
                if (now < seen) ++backwards;
                if (result == S_OK && now <= seen) ++okNotAbove;
                REFERENCE_TIME top = published.load();
                // Raises the shared maximum without lowering it: a failed exchange reloads `top`,
                // and the loop ends once another thread has published at least `now`.
                while (now > top && !published.compare_exchange_weak(top, now)) {}
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(okNotAbove.load(), 0);
}

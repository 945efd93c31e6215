// The deadline wait on its own, in each way it can wait and with each kind of wake event: a wait
// never ends before its deadline on the performance counter, a wake ends it at once however it
// falls against the wait, and both still hold once the wake event is lost. Every wait runs on a
// thread of the test's, so that a wait that never ends fails the case instead of hanging it.
#include "tests/baseclasses/WaitMechanisms.h"
#include "tests/common/HangBound.h"
#include "baseclasses/DeadlineWait.h"
#include "util/win/UniqueHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using qltest::kHangBoundMs;

// The wake event a wait is made with.
enum class WakeEvent {
    kOwn,    // none given: the wait makes its own
    kGiven,  // an auto-reset event of the caller's, as a clock's schedule gives it
    kLost,   // its own, then lost (LoseWakeEventForTesting): waits must end without it
};

struct WaitCase {
    WaitMechanism way;
    WakeEvent event;
};

void PrintTo(const WaitCase& c, std::ostream* out) {
    *out << WaitMechanismTestName(c.way) << ", wake event " << static_cast<int>(c.event);
}

std::string CaseName(const ::testing::TestParamInfo<WaitCase>& info) {
    const char* event = info.param.event == WakeEvent::kOwn     ? "OwnEvent"
                        : info.param.event == WakeEvent::kGiven ? "GivenEvent"
                                                                : "LostEvent";
    return WaitMechanismTestName(info.param.way) + "_" + event;
}

std::vector<WaitCase> EveryCase() {
    std::vector<WaitCase> cases;
    for (const WaitMechanism way : kEveryWaitMechanism) {
        for (const WakeEvent event : {WakeEvent::kOwn, WakeEvent::kGiven, WakeEvent::kLost}) {
            cases.push_back({way, event});
        }
    }
    return cases;
}

int64_t Counter() {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Counter ticks in `duration` 100-ns units, rounded up: the least a wait of it may last.
int64_t TicksIn(REFERENCE_TIME duration) {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return (duration * frequency.QuadPart + 9'999'999) / 10'000'000;
}

// Ten seconds past the hang bound: a wait this long that ends is a wait that was woken.
constexpr REFERENCE_TIME kLongerThanAnyHang = (REFERENCE_TIME{kHangBoundMs} + 10000) * 10000;

struct WaitResult {
    bool ended = false;  // within the hang bound
    bool woken = false;
    int64_t ticks = 0;  // the counter's ticks from the call to its return
};

class DeadlineWait : public ::testing::TestWithParam<WaitCase> {
protected:
    void SetUp() override {
        const WaitCase& c = GetParam();
        if (c.event == WakeEvent::kGiven) {
            m_given.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
            ASSERT_TRUE(m_given);
        }
        m_wait = std::make_unique<CDeadlineWait>(m_given.Get(), c.way);
        if (c.event == WakeEvent::kLost) m_wait->LoseWakeEventForTesting();
        // The way asked for where the system offers it, else the fallback.
        ASSERT_EQ(m_wait->Mechanism(),
                  CDeadlineWait::Offers(c.way) ? c.way : WaitMechanism::kCoarseAndSpin);
    }

    // WaitFor(duration, epoch) on a thread of its own; `meanwhile` runs on the test's thread
    // once the waiter has started. A wait still going at the hang bound is woken until it ends.
    template <class Meanwhile>
    WaitResult Wait(REFERENCE_TIME duration, uint32_t epoch, Meanwhile meanwhile) {
        WaitResult result;
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            const int64_t before = Counter();
            result.woken = m_wait->WaitFor(duration, epoch);
            result.ticks = Counter() - before;
            done.store(true);
        });
        meanwhile();
        const ULONGLONG deadline = ::GetTickCount64() + kHangBoundMs;
        while (!done.load() && ::GetTickCount64() < deadline) ::Sleep(1);
        result.ended = done.load();
        while (!done.load()) {
            m_wait->Wake();
            ::Sleep(10);
        }
        waiter.join();
        return result;
    }
    WaitResult Wait(REFERENCE_TIME duration, uint32_t epoch) {
        return Wait(duration, epoch, [] {});
    }

    UniqueHandle m_given;
    std::unique_ptr<CDeadlineWait> m_wait;
};

}  // namespace

// On the counter, to its own resolution: the ticks a wait lasts are never fewer than its
// duration holds (one tick less for rounding). Short waits, the final spin of the coarse way,
// waits of whole milliseconds and more; each after a wake of an older epoch, which leaves the
// wake event set to end a kernel wait early.
TEST_P(DeadlineWait, NeverEndsBeforeItsDeadline) {
    const REFERENCE_TIME durations[] = {-1,   0,    1,    100,   200,   500,   999,
                                        1000, 1001, 5000, 10000, 25000, 150000};
    for (int round = 0; round < 3; ++round) {
        for (const REFERENCE_TIME duration : durations) {
            SCOPED_TRACE(testing::Message()
                         << "round " << round << ", " << duration << " x 100 ns");
            m_wait->Wake();
            const WaitResult waited = Wait(duration, m_wait->Epoch());
            ASSERT_TRUE(waited.ended);
            EXPECT_FALSE(waited.woken);
            EXPECT_GE(waited.ticks, TicksIn(duration) - 1) << "ended before its deadline";
        }
    }
}

// The waiter reads the epoch, then looks at what it waits for; a wake in between must not be
// lost, however long the wait it then makes: it returns woken, at once rather than at its end.
TEST_P(DeadlineWait, AWakeBetweenReadingTheEpochAndWaitingEndsTheWaitAtOnce) {
    const REFERENCE_TIME durations[] = {10000, kLongerThanAnyHang, CDeadlineWait::kForever};
    for (const REFERENCE_TIME duration : durations) {
        SCOPED_TRACE(duration);
        const uint32_t epoch = m_wait->Epoch();
        m_wait->Wake();
        const WaitResult waited = Wait(duration, epoch);
        ASSERT_TRUE(waited.ended) << "the wake was lost";
        EXPECT_TRUE(waited.woken);
    }
}

// A waiter already inside its wait is woken by a Wake from another thread, a wait with no
// deadline included, again and again.
TEST_P(DeadlineWait, AWakeFromAnotherThreadEndsAnEndlessWait) {
    for (int round = 0; round < 3; ++round) {
        for (const REFERENCE_TIME duration : {kLongerThanAnyHang, CDeadlineWait::kForever}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", " << duration);
            const WaitResult waited = Wait(duration, m_wait->Epoch(), [&] {
                ::Sleep(50);  // the waiter is in its wait by now, or enters it with this epoch
                m_wait->Wake();
            });
            ASSERT_TRUE(waited.ended) << "the wake did not end the wait";
            EXPECT_TRUE(waited.woken);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachWay, DeadlineWait, ::testing::ValuesIn(EveryCase()), CaseName);

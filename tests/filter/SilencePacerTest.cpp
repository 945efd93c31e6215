// CSilencePacer on its own, against real clocks: the system clock of the DirectShow runtime as a
// graph's clock, and the filter's own clock where the graph has none. The test's thread, or one
// thread of its own per case, plays the streaming thread; the test's thread plays the host's
// state changes. Checks what the pacer promises: no buffer leaves before it is due on the
// pacing clock, a Stop ends every hold at once, a Run after a Pause paces from its own start,
// and an activation that never ran is held for the bounded hold and then let go.
#include "filter/SilencePacer.h"

#include "tests/common/HangBound.h"
#include "tests/filter/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace {

using qltest::kHangBoundMs;
using Hold = CSilencePacer::Hold;

constexpr REFERENCE_TIME kMs = 10000;
constexpr REFERENCE_TIME kBuffer = 10 * kMs;  // each buffer of these streams lasts 10 ms

// S_FALSE too is a reading: the same time as the clock's last.
REFERENCE_TIME TimeOf(IReferenceClock* clock) {
    REFERENCE_TIME now = 0;
    EXPECT_TRUE(SUCCEEDED(clock->GetTime(&now)));
    return now;
}

// One streaming-thread call on a thread of its own, while the test's thread changes the graph's
// state. A call still held when the case ends is stopped, so that a failing case cannot hang.
class StreamingCall {
public:
    StreamingCall(CSilencePacer* pacer, std::function<Hold()> call)
        : m_pacer(pacer), m_thread([this, call = std::move(call)] {
              m_result.store(call());
              m_done.store(true);
          }) {}
    ~StreamingCall() {
        if (!m_done.load()) m_pacer->Stop();
        m_thread.join();
    }
    StreamingCall(const StreamingCall&) = delete;
    StreamingCall& operator=(const StreamingCall&) = delete;

    // What the call answered, or nothing while it is still held after `timeoutMs`.
    std::optional<Hold> Within(DWORD timeoutMs) const {
        const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
        while (!m_done.load()) {
            if (::GetTickCount64() > deadline) return std::nullopt;
            ::Sleep(1);
        }
        return m_result.load();
    }

private:
    CSilencePacer* const m_pacer;
    std::atomic<bool> m_done{false};
    std::atomic<Hold> m_result{Hold::kRelease};
    std::thread m_thread;  // last: starts once the fields above exist
};

class SilencePacer : public ::testing::Test {
protected:
    void SetUp() override {
        m_filter = CreateSilenceFilter();
        ASSERT_TRUE(m_filter.filter);
        ASSERT_EQ(m_filter.filter->QueryInterface(IID_IReferenceClock, m_ownClock.PutVoid()), S_OK);
        ASSERT_EQ(::CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IReferenceClock, m_systemClock.PutVoid()),
                  S_OK);
        m_pacer.emplace(m_ownClock.Get());
    }
    void TearDown() override {
        m_pacer.reset();
        m_systemClock = nullptr;
        m_ownClock = nullptr;
        m_filter = {};
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }
    // The pacer paced by Wine's system clock, as the graph's clock; or by the filter's own.
    IReferenceClock* UseGraphClock(bool graphClock) {
        m_pacer->SetGraphClock(graphClock ? m_systemClock.Get() : nullptr);
        return graphClock ? m_systemClock.Get() : m_ownClock.Get();
    }

    ComInit m_com;
    CreatedFilter m_filter;
    ComPtr<IReferenceClock> m_ownClock;  // the filter's own clock, which the pacer does not count
    ComPtr<IReferenceClock> m_systemClock;
    std::optional<CSilencePacer> m_pacer;
};

}  // namespace

// On a graph clock a buffer is due once the clock has passed the Run's start by its stream
// position; on the filter's own clock the stream's zero is where its first buffer was due, so
// each buffer is due its stream position after the stream's first look at the clock.
TEST_F(SilencePacer, NeverReleasesABufferBeforeItIsDueOnThePacingClock) {
    for (const bool graphClock : {true, false}) {
        SCOPED_TRACE(graphClock ? "the graph's clock" : "the filter's own clock");
        m_pacer->Reset();
        IReferenceClock* pacing = UseGraphClock(graphClock);
        const REFERENCE_TIME runStart = TimeOf(pacing) + 50 * kMs;  // a graph started 50 ms ahead
        const REFERENCE_TIME firstLook = TimeOf(pacing);
        m_pacer->Run(runStart);
        for (REFERENCE_TIME streamStart = 0; streamStart < 12 * kBuffer; streamStart += kBuffer) {
            ASSERT_EQ(m_pacer->WaitForRun(), Hold::kRelease);
            ASSERT_EQ(m_pacer->HoldUntilDue(streamStart, kBuffer), Hold::kRelease);
            const REFERENCE_TIME zero = graphClock ? runStart : firstLook;
            EXPECT_GE(TimeOf(pacing) - zero, streamStart) << "released early";
        }
    }
}

// Wherever the streaming thread is held, a Stop ends the hold at once, with kStopping: the
// buffer is given up, never let go.
TEST_F(SilencePacer, StopEndsEveryHoldAtOnce) {
    const struct {
        const char* where;
        void (*state)(CSilencePacer& pacer, REFERENCE_TIME now);
        Hold (*hold)(CSilencePacer& pacer);
    } cases[] = {
        {"for a buffer an hour ahead",
         [](CSilencePacer& pacer, REFERENCE_TIME now) { pacer.Run(now + 36'000'000'000); },
         [](CSilencePacer& pacer) { return pacer.HoldUntilDue(0, kBuffer); }},
        {"for a due buffer, paused after running",
         [](CSilencePacer& pacer, REFERENCE_TIME now) {
             pacer.Run(now - 1000 * kMs);
             pacer.Pause();
         },
         [](CSilencePacer& pacer) { return pacer.HoldUntilDue(0, kBuffer); }},
        {"for the first Run, which never comes", [](CSilencePacer&, REFERENCE_TIME) {},
         [](CSilencePacer& pacer) { return pacer.WaitForRun(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        m_pacer->Reset();
        c.state(*m_pacer, TimeOf(UseGraphClock(true)));
        StreamingCall call(&*m_pacer, [this, &c] { return c.hold(*m_pacer); });
        ASSERT_EQ(call.Within(50), std::nullopt) << "not held";
        m_pacer->Stop();
        EXPECT_EQ(call.Within(kHangBoundMs), Hold::kStopping);
    }
}

// A stop holds until the next activation: a Pause or Run that reaches the pacer late (a host
// racing the stop) does not let the stopping stream go on.
TEST_F(SilencePacer, StopLastsUntilReset) {
    const REFERENCE_TIME now = TimeOf(UseGraphClock(true));
    m_pacer->Run(now);
    m_pacer->Stop();
    m_pacer->Pause();
    m_pacer->Run(now);
    EXPECT_EQ(m_pacer->WaitForRun(), Hold::kStopping);
    EXPECT_EQ(m_pacer->HoldUntilDue(0, kBuffer), Hold::kStopping);
    m_pacer->Reset();
    m_pacer->Run(now);
    EXPECT_EQ(m_pacer->WaitForRun(), Hold::kRelease);
    EXPECT_EQ(m_pacer->HoldUntilDue(0, kBuffer), Hold::kRelease);
}

// Paused, a buffer stays held even though the last Run's start made it due long ago; the next
// Run's start is the one it is paced from.
TEST_F(SilencePacer, RunAfterPauseResumesFromTheNewStart) {
    IReferenceClock* pacing = UseGraphClock(true);
    m_pacer->Run(TimeOf(pacing) - 1000 * kMs);
    ASSERT_EQ(m_pacer->WaitForRun(), Hold::kRelease);
    ASSERT_EQ(m_pacer->HoldUntilDue(0, kBuffer), Hold::kRelease);
    m_pacer->Pause();

    std::atomic<REFERENCE_TIME> releasedAt{0};
    StreamingCall call(&*m_pacer, [this, pacing, &releasedAt] {
        const Hold hold = m_pacer->HoldUntilDue(kBuffer, kBuffer);
        releasedAt.store(TimeOf(pacing));
        return hold;
    });
    ASSERT_EQ(call.Within(100), std::nullopt) << "a buffer left while paused";
    const REFERENCE_TIME newStart = TimeOf(pacing) + 100 * kMs;
    m_pacer->Run(newStart);
    ASSERT_EQ(call.Within(kHangBoundMs), Hold::kRelease);
    EXPECT_GE(releasedAt.load() - newStart, kBuffer) << "paced from the old start";
}

// Without a graph clock the stream has no start of the graph's to follow: a resumed stream goes
// on from where it paused, its next buffers a buffer apart again, rather than racing through the
// pause's worth of buffers.
TEST_F(SilencePacer, RunAfterPauseWithoutAGraphClockGoesOnWhereItPaused) {
    IReferenceClock* pacing = UseGraphClock(false);
    m_pacer->Run(0);
    for (REFERENCE_TIME streamStart : {0 * kBuffer, 1 * kBuffer}) {
        ASSERT_EQ(m_pacer->WaitForRun(), Hold::kRelease);
        ASSERT_EQ(m_pacer->HoldUntilDue(streamStart, kBuffer), Hold::kRelease);
    }
    m_pacer->Pause();
    ::Sleep(200);  // twenty buffers' worth of pause
    m_pacer->Run(0);
    const REFERENCE_TIME resumedAt = TimeOf(pacing);
    for (REFERENCE_TIME streamStart : {2 * kBuffer, 3 * kBuffer, 4 * kBuffer}) {
        ASSERT_EQ(m_pacer->WaitForRun(), Hold::kRelease);
        ASSERT_EQ(m_pacer->HoldUntilDue(streamStart, kBuffer), Hold::kRelease);
        EXPECT_GE(TimeOf(pacing) - resumedAt, streamStart - 2 * kBuffer) << "caught up";
    }
}

// An activation whose graph never runs (a host that pauses and waits) still streams: each buffer
// is held kNeverRunHoldMs, and then let go.
TEST_F(SilencePacer, GraphThatNeverRanIsHeldForTheBoundedHoldThenLetGo) {
    UseGraphClock(true);
    const ULONGLONG since = ::GetTickCount64();
    StreamingCall call(&*m_pacer, [this] {
        if (const Hold hold = m_pacer->WaitForRun(); hold != Hold::kRelease) return hold;
        return m_pacer->HoldUntilDue(0, kBuffer);
    });
    EXPECT_EQ(call.Within(CSilencePacer::kNeverRunHoldMs + kHangBoundMs), Hold::kRelease);
    EXPECT_GE(::GetTickCount64() - since, ULONGLONG{CSilencePacer::kNeverRunHoldMs});
}

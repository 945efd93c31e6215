// The pin's pacing on its own: its FillBuffer called on a thread of the test's, against a clock
// whose time only the test moves, with no graph around it. Shows when a buffer may leave and how
// promptly the waits end.
#include "tests/filter/FilterTestSupport.h"
#include "tests/common/HangBound.h"
#include "baseclasses/MemAllocator.h"
#include "filter/SilencePacing.h"
#include "baseclasses/Source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace {

using qltest::kHangBoundMs;

// The pin's class itself, with its protected parts in reach.
class PacingHarnessPin : public CQLSilenceSourceOutputPin {
public:
    using CQLSilenceSourceOutputPin::CQLSilenceSourceOutputPin;
    using CQLSilenceSourceOutputPin::FillBuffer;
    using CQLSilenceSourceOutputPin::LoseWakeEventForTesting;
    using CSourceStream::StopStreaming;
};

// A bare source to own the pin (pins enter and leave their filter's pin array).
class HarnessSource : public CSource {
public:
    explicit HarnessSource(HRESULT* phr) : CSource(L"pacing source", nullptr, CLSID_NULL, phr) {}
};

// One FillBuffer call on a thread of its own; Done once it has returned.
class FillCall {
public:
    FillCall(PacingHarnessPin* pin, IMediaSample* sample)
        : m_thread([this, pin, sample] {
              m_result.store(pin->FillBuffer(sample));
              m_done.store(true);
          }) {}
    ~FillCall() { m_thread.join(); }
    FillCall(const FillCall&) = delete;
    FillCall& operator=(const FillCall&) = delete;

    bool Done() const { return m_done.load(); }
    // True once the call has returned, within the timeout.
    bool WaitDone(DWORD timeoutMs) const {
        const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
        while (!Done()) {
            if (::GetTickCount64() > deadline) return false;
            ::Sleep(1);
        }
        return true;
    }
    HRESULT Result() const { return m_result.load(); }

private:
    std::atomic<bool> m_done{false};
    std::atomic<HRESULT> m_result{E_PENDING};
    std::thread m_thread;  // last: starts once the fields above exist
};

class SilencePinPacingHarness : public ::testing::Test {
protected:
    void SetUp() override { Make(std::nullopt); }
    // The pin's waits use `mechanism`, or the process's own choice.
    void Make(std::optional<WaitMechanism> mechanism) {
        HRESULT hr = S_OK;
        auto* source = new HarnessSource(&hr);
        m_source = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(source));
        CDeadlineWait::ForceMechanism(mechanism);
        m_pin = new PacingHarnessPin(&hr, source, &m_clock);  // owned by the source from here
        CDeadlineWait::ForceMechanism(std::nullopt);
        ASSERT_EQ(hr, S_OK);
        m_pin->SetGraphClock(&m_clock);

        auto* allocator = new CMemAllocator(L"pacing allocator", nullptr, &hr);
        ASSERT_EQ(allocator->NonDelegatingQueryInterface(IID_IMemAllocator, m_allocator.PutVoid()),
                  S_OK);
        ALLOCATOR_PROPERTIES request{1, 1920, 1, 0}, granted{};
        ASSERT_EQ(m_allocator->SetProperties(&request, &granted), S_OK);
        ASSERT_EQ(m_allocator->Commit(), S_OK);
        ASSERT_EQ(m_allocator->GetBuffer(m_sample.Put(), nullptr, nullptr, 0), S_OK);
    }
    void TearDown() override {
        if (m_pin) m_pin->StopStreaming();
        m_sample = nullptr;
        if (m_allocator) m_allocator->Decommit();
        m_allocator = nullptr;
        m_source = nullptr;
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }

    static constexpr REFERENCE_TIME kClockAt = REFERENCE_TIME{3600} * 10'000'000;  // an hour in

    ManualClock m_clock;  // outlives the source, which the pin's clock choice points into
    ComPtr<IBaseFilter> m_source;
    PacingHarnessPin* m_pin = nullptr;  // owned by m_source
    ComPtr<IMemAllocator> m_allocator;
    ComPtr<IMediaSample> m_sample;
};

}  // namespace

namespace {

// Every way of waiting the pin may be given, the fallback among them.
class SilencePinPacing : public SilencePinPacingHarness,
                         public ::testing::WithParamInterface<WaitMechanism> {
protected:
    void SetUp() override { Make(GetParam()); }
};

}  // namespace

// The wait for the first Run must see the Run when it comes, even without the event that
// normally tells it: the never-run hold lasts ten seconds, far longer than a Run may take to be
// noticed.
TEST_P(SilencePinPacing, RunIsSeenPromptlyWithoutARunEvent) {
    m_pin->LoseWakeEventForTesting();
    m_clock.Set(kClockAt);
    FillCall fill(m_pin, m_sample.Get());
    ::Sleep(100);  // waiting for its first Run
    ASSERT_FALSE(fill.Done());
    const ULONGLONG runAt = ::GetTickCount64();
    m_pin->Run(kClockAt - 10'000'000);  // the buffer is long due
    ASSERT_TRUE(fill.WaitDone(kHangBoundMs));
    EXPECT_LT(::GetTickCount64() - runAt, CSilencePacer::kNeverRunHoldMs / 2);
    EXPECT_EQ(fill.Result(), S_OK);
}

// The buffer leaves when the pacing clock reaches its time, and not one 100-ns unit before,
// however much real time passes meanwhile.
TEST_P(SilencePinPacing, NeverReleasesABufferBeforeItsTimeOnThePacingClock) {
    constexpr REFERENCE_TIME kStart = kClockAt;
    m_pin->Run(kStart);
    for (REFERENCE_TIME due : {kStart, kStart + 100000}) {  // buffers 0 and 1
        SCOPED_TRACE(due - kStart);
        m_clock.Set(due - 200000);
        FillCall fill(m_pin, m_sample.Get());
        ::Sleep(50);
        EXPECT_FALSE(fill.Done()) << "released 20 ms early";
        m_clock.Set(due - 1);
        ::Sleep(50);
        EXPECT_FALSE(fill.Done()) << "released one unit early";
        m_clock.Set(due);
        ASSERT_TRUE(fill.WaitDone(kHangBoundMs));
        EXPECT_EQ(fill.Result(), S_OK);
        REFERENCE_TIME start = 0, stop = 0;
        ASSERT_EQ(m_sample->GetTime(&start, &stop), S_OK);
        EXPECT_EQ(start, due - kStart);
    }
}

// Paused while pacing, the buffer waits for the next Run even once its time has come; the stop
// request ends every wait.
TEST_P(SilencePinPacing, PauseHoldsAPacedBufferAndStopEndsTheWait) {
    m_pin->Run(kClockAt);
    m_clock.Set(kClockAt - 100000);
    {
        FillCall fill(m_pin, m_sample.Get());
        ::Sleep(30);
        m_pin->Pause();
        m_clock.Set(kClockAt + 100000);  // due, but paused
        ::Sleep(100);
        EXPECT_FALSE(fill.Done()) << "a buffer left while paused";
        m_pin->Run(kClockAt);
        ASSERT_TRUE(fill.WaitDone(kHangBoundMs));
        EXPECT_EQ(fill.Result(), S_OK);
    }
    m_clock.Set(kClockAt - 1'000'000'000);  // the next buffer is 100 s away
    FillCall fill(m_pin, m_sample.Get());
    ::Sleep(50);
    ASSERT_FALSE(fill.Done());
    const ULONGLONG stopAt = ::GetTickCount64();
    m_pin->StopStreaming();
    ASSERT_TRUE(fill.WaitDone(kHangBoundMs));
    EXPECT_LT(::GetTickCount64() - stopAt, 500u);
    EXPECT_EQ(fill.Result(), CSourceStream::kFillAbandoned);
}

INSTANTIATE_TEST_SUITE_P(EachWait, SilencePinPacing, ::testing::ValuesIn(kEveryWaitMechanism),
                         [](const ::testing::TestParamInfo<WaitMechanism>& info) {
                             return WaitMechanismTestName(info.param);
                         });

namespace {

using silencepacing::Reading;
using silencepacing::Step;
constexpr REFERENCE_TIME kLongest = silencepacing::kLongestWait;
constexpr REFERENCE_TIME kLength = 100000;  // a 10-ms buffer

struct StepCase {
    bool running;
    Reading reading;
    REFERENCE_TIME ahead, heldOnFailures;
    Step expected;
};

}  // namespace

TEST(SilencePacing, NextStepFollowsTheGateTheReadingAndTheDistance) {
    const StepCase cases[] = {
        // Not running: wait for Run, whatever the clock says.
        {false, Reading::kClock, -5, 0, {Step::kWaitForRun, 0}},
        {false, Reading::kFailed, 0, kLength, {Step::kWaitForRun, 0}},
        // Nothing read yet: read.
        {true, Reading::kNone, 0, 0, {Step::kReadClock, 0}},
        // A true reading: due or past it leaves, ahead waits that long, at most kLongest.
        {true, Reading::kClock, 0, 0, {Step::kDeliver, 0}},
        {true, Reading::kClock, -1, 0, {Step::kDeliver, 0}},
        {true, Reading::kClock, 1, 0, {Step::kWait, 1}},
        {true, Reading::kClock, 1234, 0, {Step::kWait, 1234}},
        {true, Reading::kClock, kLongest, 0, {Step::kWait, kLongest}},
        {true, Reading::kClock, kLongest + 1, 0, {Step::kWait, kLongest}},
        {true, Reading::kClock, INT64_MAX, 0, {Step::kWait, kLongest}},
        // An estimate never lets a buffer go: due by the estimate means read the clock.
        {true, Reading::kEstimate, 0, 0, {Step::kReadClock, 0}},
        {true, Reading::kEstimate, -100, 0, {Step::kReadClock, 0}},
        {true, Reading::kEstimate, 5000, 0, {Step::kWait, 5000}},
        {true, Reading::kEstimate, kLongest * 2, 0, {Step::kWait, kLongest}},
        // A failed reading holds the buffer for its own length in all, then lets it go.
        {true, Reading::kFailed, 0, 0, {Step::kWait, kLength}},
        {true, Reading::kFailed, 0, 40000, {Step::kWait, kLength - 40000}},
        {true, Reading::kFailed, 0, kLength, {Step::kDeliver, 0}},
        {true, Reading::kFailed, 0, kLength + 1, {Step::kDeliver, 0}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "running " << c.running << ", reading " << static_cast<int>(c.reading)
                     << ", ahead " << c.ahead << ", held " << c.heldOnFailures);
        const Step step =
            silencepacing::NextStep(c.running, c.reading, c.ahead, c.heldOnFailures, kLength);
        EXPECT_EQ(step.kind, c.expected.kind);
        EXPECT_EQ(step.wait, c.expected.wait);
    }
    // A long buffer's failed readings hold it no longer than the longest wait.
    EXPECT_EQ(silencepacing::NextStep(true, Reading::kFailed, 0, 0, 10 * kLongest),
              (Step{Step::kWait, kLongest}));
}

TEST(SilencePacing, StreamZeroIsTheRunsStartOnlyOnAGraphClockThatRan) {
    using silencepacing::Zero;
    const struct {
        bool graphClock;
        uint32_t runs;
        bool anchored;
        uint32_t anchorRun;
        Zero expected;
    } cases[] = {
        {true, 1, false, 0, Zero::kRunStart},
        {true, 7, true, 3, Zero::kRunStart},
        {true, 0, false, 0, Zero::kNewAnchor},  // never run: the hold let the buffer go
        {true, 0, true, 0, Zero::kKeep},
        {false, 0, false, 0, Zero::kNewAnchor},
        {false, 1, true, 1, Zero::kKeep},
        {false, 2, true, 1, Zero::kNewAnchor},  // run again: anchor afresh, no catching up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.graphClock << " " << c.runs << " " << c.anchored << " " << c.anchorRun);
        EXPECT_EQ(silencepacing::ChooseZero(c.graphClock, c.runs, c.anchored, c.anchorRun),
                  c.expected);
    }
}

TEST(SilencePacing, DistancesWrapInsteadOfOverflowing) {
    const struct {
        REFERENCE_TIME position, now, zero, ahead;
    } cases[] = {
        {100000, 5'000'000, 4'950'000, 50000},
        {0, 4'950'000, 4'950'000, 0},
        {0, 4'950'001, 4'950'000, -1},
        {0, INT64_MIN, INT64_MAX, -1},  // an absurd reading: defined, not undefined
    };
    for (const auto& c : cases) {
        EXPECT_EQ(silencepacing::Ahead(c.position, c.now, c.zero), c.ahead);
    }
    EXPECT_EQ(silencepacing::AnchorFor(5'000'000, 100000), 4'900'000);
    EXPECT_EQ(silencepacing::Estimate(1000, 250), 1250);
    EXPECT_EQ(silencepacing::Estimate(1000, -250), 1000);  // a counter never takes time back
}

// The pin's pacing on its own: its FillBuffer called on a thread of the test's, against a clock
// whose time only the test moves, with no graph around it. Shows when a buffer may leave and how
// promptly the waits end.
#include "tests/filter/FilterTestSupport.h"
#include "tests/common/HangBound.h"
#include "baseclasses/MemAllocator.h"
#include "filter/SilencePacing.h"
#include "baseclasses/Source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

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
        CDeadlineWait::ForceMechanismForTesting(mechanism);
        m_pin = new PacingHarnessPin(&hr, source, &m_clock);  // owned by the source from here
        CDeadlineWait::ForceMechanismForTesting(std::nullopt);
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
    m_pin->StopStreaming();
    ASSERT_TRUE(fill.WaitDone(kHangBoundMs)) << "Stop did not end the wait";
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

constexpr Reading kEveryReading[] = {Reading::kNone, Reading::kEstimate, Reading::kClock,
                                     Reading::kFailed};

struct StepInput {
    bool running;
    Reading reading;
    REFERENCE_TIME ahead, heldOnFailures, length;
};

std::ostream& operator<<(std::ostream& out, const StepInput& in) {
    return out << "running " << in.running << ", reading " << static_cast<int>(in.reading)
               << ", ahead " << in.ahead << ", held " << in.heldOnFailures << ", length "
               << in.length;
}

Step NextStepFor(const StepInput& in) {
    return silencepacing::NextStep(in.running, in.reading, in.ahead, in.heldOnFailures, in.length);
}

// A fixed sequence of values of every magnitude up to 2^bits: the same inputs on every run.
class Values {
public:
    uint64_t Next() {
        m_state += 0x9E3779B97F4A7C15ull;  // splitmix64
        uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    REFERENCE_TIME Positive(int bits) {
        const int magnitude = static_cast<int>(Next() % static_cast<uint64_t>(bits)) + 1;
        return static_cast<REFERENCE_TIME>(Next() & ((uint64_t{1} << magnitude) - 1));
    }

private:
    uint64_t m_state = 26;
};

// Buffer lengths: one unit, the default 10 ms, either side of the longest wait, far above it,
// and others of every size up to about 30 hours.
std::vector<REFERENCE_TIME> Lengths() {
    std::vector<REFERENCE_TIME> lengths = {1,        100000,       kLongest - 1,
                                           kLongest, kLongest + 1, 10 * kLongest};
    Values values;
    for (int i = 0; i < 12; ++i) lengths.push_back(values.Positive(40) + 1);
    return lengths;
}

// Distances of the buffer ahead of a reading: the extremes, either side of due and of the
// longest wait, and others of every size, behind and ahead.
std::vector<REFERENCE_TIME> Distances() {
    std::vector<REFERENCE_TIME> distances = {
        INT64_MIN,    -10 * kLongest, -1,       0, 1, 2, 1234, kLongest - 1, kLongest,
        kLongest + 1, 10 * kLongest,  INT64_MAX};
    Values values;
    for (int i = 0; i < 80; ++i) {
        const REFERENCE_TIME d = values.Positive(62);
        distances.push_back(values.Next() % 2 ? d : -d);
    }
    return distances;
}

// How long failed readings have held a buffer of `length` already: none, either side of the
// buffer's length and of the longest wait, and others up to twice the length.
std::vector<REFERENCE_TIME> HeldTimes(REFERENCE_TIME length) {
    std::vector<REFERENCE_TIME> held = {
        0, 1, length / 3, length - 1, length, length + 1, kLongest - 1, kLongest, kLongest + 1};
    Values values;
    for (int i = 0; i < 12; ++i) held.push_back(values.Positive(62) % (2 * length + 1));
    return held;
}

// Calls `check` with every combination of the inputs above until it returns false (a broken
// rule, reported by the check), so that one fault is one failure.
template <class Check>
void ForEveryInput(Check check) {
    const std::vector<REFERENCE_TIME> distances = Distances();
    for (const REFERENCE_TIME length : Lengths()) {
        const std::vector<REFERENCE_TIME> held = HeldTimes(length);
        for (const bool running : {false, true}) {
            for (const Reading reading : kEveryReading) {
                for (const REFERENCE_TIME ahead : distances) {
                    for (const REFERENCE_TIME h : held) {
                        if (!check(StepInput{running, reading, ahead, h, length})) return;
                    }
                }
            }
        }
    }
}

// Reports a broken rule for `in` and says to stop.
bool Broken(const char* rule, const StepInput& in, const Step& step) {
    ADD_FAILURE() << rule << ": " << in << " gave step " << static_cast<int>(step.kind) << ", wait "
                  << step.wait;
    return false;
}

}  // namespace

// Until the graph runs nothing is read, waited for or delivered: the thread waits for Run.
TEST(SilencePacing, NothingButTheWaitForRunUntilTheGraphRuns) {
    ForEveryInput([](const StepInput& in) {
        const Step step = NextStepFor(in);
        if (!in.running && step.kind != Step::kWaitForRun) {
            return Broken("not running, yet not waiting for Run", in, step);
        }
        if (in.running && step.kind == Step::kWaitForRun) {
            return Broken("running, yet waiting for Run", in, step);
        }
        return true;
    });
}

// A buffer with no reading yet reads the clock before anything else.
TEST(SilencePacing, WithoutAReadingTheClockIsReadFirst) {
    ForEveryInput([](const StepInput& in) {
        const Step step = NextStepFor(in);
        if (in.running && in.reading == Reading::kNone && step.kind != Step::kReadClock) {
            return Broken("decided on no reading", in, step);
        }
        return true;
    });
}

// An estimate only shortens the way to a true reading: it never lets a buffer go, and it waits
// no longer than the buffer lies ahead of it.
TEST(SilencePacing, AnEstimateNeverDelivers) {
    ForEveryInput([](const StepInput& in) {
        if (!in.running || in.reading != Reading::kEstimate) return true;
        const Step step = NextStepFor(in);
        if (step.kind == Step::kDeliver) return Broken("an estimate delivered", in, step);
        if (step.kind == Step::kWait && step.wait > in.ahead) {
            return Broken("waited past the estimated time", in, step);
        }
        return true;
    });
}

// Every wait is a real wait (longer than nothing) and none is longer than the longest piece, so
// a wrong reading costs at most that much; a wait on a reading never reaches past the time the
// reading shows the buffer due.
TEST(SilencePacing, NoWaitIsLongerThanTheLongestPieceOrPastTheDueTime) {
    ForEveryInput([](const StepInput& in) {
        const Step step = NextStepFor(in);
        if (step.kind != Step::kWait) return true;
        if (step.wait <= 0) return Broken("an empty wait", in, step);
        if (step.wait > kLongest) return Broken("a wait longer than the longest", in, step);
        if (in.reading != Reading::kFailed && step.wait > in.ahead) {
            return Broken("a wait past the due time", in, step);
        }
        return true;
    });
}

// A true reading lets the buffer go exactly when it shows it due: never ahead of its time, and
// never held once due.
TEST(SilencePacing, ATrueReadingDeliversExactlyWhenTheBufferIsDue) {
    ForEveryInput([](const StepInput& in) {
        if (!in.running || in.reading != Reading::kClock) return true;
        const Step step = NextStepFor(in);
        if (in.ahead > 0 && step.kind == Step::kDeliver) return Broken("delivered early", in, step);
        if (in.ahead <= 0 && step.kind != Step::kDeliver) return Broken("held when due", in, step);
        return true;
    });
}

// Followed on a clock that keeps true time, the waits add up to exactly how far the buffer lay
// ahead: it leaves on time, in a few pieces.
TEST(SilencePacing, WaitsOnTrueReadingsAddUpToTheDistance) {
    Values values;
    for (const REFERENCE_TIME length : Lengths()) {
        for (int i = 0; i < 200; ++i) {
            const REFERENCE_TIME distance = values.Positive(32);  // up to about 7 minutes
            REFERENCE_TIME ahead = distance, waited = 0;
            int steps = 0;
            for (;; ++steps) {
                const Step step = silencepacing::NextStep(true, Reading::kClock, ahead, 0, length);
                if (step.kind == Step::kDeliver) break;
                ASSERT_EQ(step.kind, Step::kWait) << distance;
                ASSERT_LE(steps, distance / kLongest + 1) << distance;
                ahead -= step.wait;
                waited += step.wait;
            }
            EXPECT_EQ(waited, distance) << "length " << length;
        }
    }
}

// A clock that keeps failing still lets each buffer go, after holding it for at most its own
// length (the stream keeps about its rate) and, for a buffer no longer than the longest piece,
// exactly its length (the stream does not run ahead). From any time already held, in any number
// of waits.
TEST(SilencePacing, FailedReadingsDeliverWithinABuffersLength) {
    for (const REFERENCE_TIME length : Lengths()) {
        for (const REFERENCE_TIME start : HeldTimes(length)) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", held " << start);
            REFERENCE_TIME held = start;
            int steps = 0;
            for (;; ++steps) {
                const Step step = silencepacing::NextStep(true, Reading::kFailed, 0, held, length);
                if (step.kind == Step::kDeliver) break;
                ASSERT_EQ(step.kind, Step::kWait);
                ASSERT_LT(steps, 2) << "failed readings never let the buffer go";
                held += step.wait;
            }
            EXPECT_LE(held, std::max(start, length)) << "held longer than its length";
            if (start != 0) continue;
            EXPECT_GT(held, 0) << "a failing clock floods the graph";
            if (length <= kLongest) {
                EXPECT_EQ(held, length) << "a failing clock paces the stream at another rate";
            }
        }
    }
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

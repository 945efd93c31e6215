// The silence filter in Wine's filter graph: what the stream carries, how it is paced, and how
// promptly the pin stops whatever it is doing.
#include "tests/filter/FilterTestSupport.h"
#include "filter/SilencePacer.h"
#include "tests/common/GraphHelpers.h"
#include "tests/common/HangBound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <thread>

namespace {

using qltest::kHangBoundMs;

class SilencePinStream : public SilenceGraphFixture {
protected:
    void TearDown() override {
        m_control = nullptr;  // the fixture's TearDown releases the filter's last references
        SilenceGraphFixture::TearDown();
    }
    IQeloFilterInterface* Control() {
        if (!m_control) m_created.filter.As(&m_control);
        return m_control.Get();
    }
    // How long Stop takes, in milliseconds.
    ULONGLONG TimedStop() {
        const ULONGLONG begin = GetTickCount64();
        EXPECT_EQ(m_graph->Stop(), S_OK);
        return GetTickCount64() - begin;
    }
    static void ExpectContiguousSilence(const std::vector<ReceivedSample>& samples, long bytes,
                                        REFERENCE_TIME step) {
        for (size_t i = 0; i < samples.size(); ++i) {
            const ReceivedSample& s = samples[i];
            EXPECT_EQ(s.timeResult, S_OK) << i;
            EXPECT_EQ(s.start, static_cast<REFERENCE_TIME>(i) * step) << i;
            EXPECT_EQ(s.stop, s.start + 100000) << i;
            EXPECT_EQ(s.length, bytes) << i;
            EXPECT_TRUE(s.allZero) << i;
        }
    }

    ComPtr<IQeloFilterInterface> m_control;
    // Graph clocks the test controls: members, so that they outlive the graph, whose filters
    // let go of them only when TearDown releases it.
    ManualClock m_manualClock;
    FaultyClock m_faultyClock;
    OffsetClock m_firstClock, m_secondClock;
};

}  // namespace

TEST_F(SilencePinStream, DeliversZeroFilledBuffersStampedFromTheBytesDelivered) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    ASSERT_TRUE(m_collector.WaitFor(20, kHangBoundMs));
    ASSERT_EQ(m_graph->Stop(), S_OK);
    ExpectContiguousSilence(m_collector.Samples(), 1920, 100000);
}

TEST_F(SilencePinStream, FramesPerBufferSetBeforeConnectionSizeTheStream) {
    ASSERT_EQ(Control()->SetProperty(3, 960, 0), S_OK);
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    ASSERT_TRUE(m_collector.WaitFor(10, kHangBoundMs));
    ASSERT_EQ(m_graph->Stop(), S_OK);
    const auto samples = m_collector.Samples();
    ExpectContiguousSilence(samples, 3840, 200000);
    EXPECT_EQ(samples[0].size, 3840);
}

TEST_F(SilencePinStream, BuffersLeaveAtTheGraphClocksPace) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    ASSERT_TRUE(m_collector.WaitFor(1, kHangBoundMs));
    Sleep(2000);
    // Counted before the stream time is read, so every buffer counted was due by then.
    const size_t delivered = m_collector.Count();
    REFERENCE_TIME streamTime = 0;
    ASSERT_EQ(m_created.object->StreamTime(streamTime), S_OK);
    ASSERT_EQ(m_graph->Stop(), S_OK);
    // Buffer n is due at stream time n x 10 ms; the pin may release it up to 1 ms early, never
    // more. A loaded machine may only make it late.
    const double due = static_cast<double>(streamTime) / 100000.0 + 1;
    EXPECT_LE(static_cast<double>(delivered), due + 1) << "buffers ran ahead of the clock";
    EXPECT_GE(static_cast<double>(delivered), due / 2) << "buffers fell far behind the clock";
}

TEST_F(SilencePinStream, GraphCanRunOnTheFiltersOwnClock) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    ComPtr<IReferenceClock> own;
    ASSERT_EQ(m_created.filter.As(&own), S_OK);

    // Chosen by default: the only filter offering a clock.
    ASSERT_HRESULT_SUCCEEDED(m_graph->Pause());
    ComPtr<IMediaFilter> graphFilter;
    ASSERT_EQ(ComPtr<IGraphBuilder>(m_graph->Graph()).As(&graphFilter), S_OK);
    ComPtr<IReferenceClock> chosen;
    ASSERT_EQ(graphFilter->GetSyncSource(chosen.Put()), S_OK);
    EXPECT_EQ(chosen.Get(), own.Get());
    ASSERT_EQ(m_graph->Stop(), S_OK);

    // Set explicitly: the renderer's advises on it fire, so the stream flows.
    ASSERT_EQ(m_graph->SetClock(own.Get()), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    EXPECT_TRUE(m_collector.WaitFor(30, kHangBoundMs));
    ASSERT_EQ(m_graph->Stop(), S_OK);
    ExpectContiguousSilence(m_collector.Samples(), 1920, 100000);
}

TEST_F(SilencePinStream, WithoutAGraphClockPacesAgainstItsOwn) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    ASSERT_EQ(m_graph->SetClock(nullptr), S_OK);
    const ULONGLONG runAt = GetTickCount64();
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    ASSERT_TRUE(m_collector.WaitFor(1, kHangBoundMs));
    Sleep(1000);
    const size_t delivered = m_collector.Count();
    const ULONGLONG elapsedMs = GetTickCount64() - runAt;
    ASSERT_EQ(m_graph->Stop(), S_OK);
    // Stream time zero is the first buffer, which cannot precede Run: an unpaced stream would
    // flood the graph far past this bound.
    EXPECT_LE(delivered, elapsedMs / 10 + 3) << "an unpaced stream floods the graph";
    ExpectContiguousSilence(m_collector.Samples(), 1920, 100000);
}

TEST_F(SilencePinStream, EachActivationStartsAgainAtPositionZero) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    for (int run = 0; run < 3; ++run) {
        m_collector.Clear();
        ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
        ASSERT_TRUE(m_collector.WaitFor(5, kHangBoundMs)) << run;
        ASSERT_EQ(m_graph->Stop(), S_OK);
        ExpectContiguousSilence(m_collector.Samples(), 1920, 100000);
    }
}

TEST_F(SilencePinStream, PauseAndResumeKeepThePosition) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    ASSERT_TRUE(m_collector.WaitFor(5, kHangBoundMs));
    ASSERT_HRESULT_SUCCEEDED(m_graph->Pause());
    Sleep(100);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    const size_t resumedAt = m_collector.Count();
    ASSERT_TRUE(m_collector.WaitFor(resumedAt + 5, kHangBoundMs));
    ASSERT_EQ(m_graph->Stop(), S_OK);
    ExpectContiguousSilence(m_collector.Samples(), 1920, 100000);
}

namespace {

// Where Stop finds the streaming thread: in a wait that lasts far longer than any Stop may take.
// Paused and never run, the thread holds its first buffer for ten seconds; paused after running,
// until the next Run; started far ahead of a clock that stands still, for a hundred seconds;
// right after Pause, the thread is still starting, or entering its ten-second hold.
enum class StreamWait { kForTheFirstRun, kForTheNextRun, kInALongPacingSleep, kRightAfterPause };

struct StopCase {
    const char* name;
    StreamWait wait;
    bool withRenderer;
    // Stops in a row, each after bringing the thread into its wait again: enough that their waits
    // add up to more than the hang bound, so that a Stop that waited even one of them out, or did
    // not end at all, reaches it.
    int rounds;
    bool nothingDelivered;  // the wait holds the stream's first buffer
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

const StopCase kStopCases[] = {
    {"WhenPausedAndNeverRun", StreamWait::kForTheFirstRun, true, 4, true},
    {"WhenPausedAfterRunning", StreamWait::kForTheNextRun, false, 2, false},
    {"InALongPacingSleep", StreamWait::kInALongPacingSleep, false, 1, true},
    {"RightAfterPause", StreamWait::kRightAfterPause, true, 20, true},
};

class SilencePinStreamStop : public SilencePinStream,
                             public ::testing::WithParamInterface<StopCase> {
protected:
    // From a stopped graph, into the wait.
    void EnterWait(StreamWait wait) {
        switch (wait) {
            case StreamWait::kForTheFirstRun:
                ASSERT_HRESULT_SUCCEEDED(m_graph->Pause());
                Sleep(200);  // the streaming thread is waiting for a Run
                return;
            case StreamWait::kForTheNextRun:
                ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
                ASSERT_TRUE(m_collector.WaitFor(m_collector.Count() + 3, kHangBoundMs));
                ASSERT_HRESULT_SUCCEEDED(m_graph->Pause());
                Sleep(200);  // the streaming thread is holding its next buffer for the next Run
                return;
            case StreamWait::kInALongPacingSleep: {
                // Started 100 s ahead of the clock, which never moves: the first buffer waits
                // that long, however soon the streaming thread reads the clock.
                ASSERT_EQ(m_graph->SetClock(&m_manualClock), S_OK);  // stays at 0
                ComPtr<IMediaFilter> graphFilter;
                ASSERT_EQ(ComPtr<IGraphBuilder>(m_graph->Graph()).As(&graphFilter), S_OK);
                ASSERT_HRESULT_SUCCEEDED(graphFilter->Run(1'000'000'000));
                Sleep(200);
                return;
            }
            case StreamWait::kRightAfterPause:
                ASSERT_HRESULT_SUCCEEDED(m_graph->Pause());
                return;
        }
    }
};

}  // namespace

// Stop ends what the streaming thread waits for instead of waiting it out.
TEST_P(SilencePinStreamStop, StopIsPrompt) {
    const StopCase& c = GetParam();
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector, c.withRenderer), S_OK);
    ULONGLONG stopping = 0;
    for (int round = 0; round < c.rounds; ++round) {
        ASSERT_NO_FATAL_FAILURE(EnterWait(c.wait)) << round;
        stopping += TimedStop();
    }
    EXPECT_LT(stopping, static_cast<ULONGLONG>(kHangBoundMs))
        << "Stop waited for what the streaming thread waits for";
    if (c.nothingDelivered) {
        EXPECT_EQ(m_collector.Count(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(WhereTheThreadWaits, SilencePinStreamStop, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SilencePinStream, PausedAndNeverRunReleasesTheFirstBufferAfterTenSeconds) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector, /*withRenderer=*/false), S_OK);
    const ULONGLONG begin = GetTickCount64();
    ASSERT_HRESULT_SUCCEEDED(m_graph->Pause());
    ASSERT_TRUE(m_collector.WaitFor(1, kHangBoundMs));
    // The pacer counts its hold from after Pause, on the same tick count: never less here.
    EXPECT_GE(GetTickCount64() - begin, ULONGLONG{CSilencePacer::kNeverRunHoldMs});
    ASSERT_EQ(m_graph->Stop(), S_OK);
    EXPECT_EQ(m_collector.Samples()[0].start, 0);
}

TEST_F(SilencePinStream, CyclesWithConcurrentSizeChangesNeverHangOrOverrunASample) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    std::atomic<bool> done{false};
    std::thread resizer([&] {
        const ULONG_PTR frames[] = {480, 240, 960, 100, 1, 1000};
        for (size_t i = 0; !done.load(); ++i) {
            Control()->SetProperty(3, frames[i % std::size(frames)], 0);
            Sleep(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_HRESULT_SUCCEEDED(m_graph->Pause()) << i;
        ASSERT_HRESULT_SUCCEEDED(m_graph->Run()) << i;
        if (i % 20 == 0) m_collector.WaitFor(m_collector.Count() + 1, kHangBoundMs);
        ASSERT_LT(TimedStop(), static_cast<ULONGLONG>(kHangBoundMs)) << i;
    }
    done = true;
    resizer.join();
    for (const ReceivedSample& s : m_collector.Samples()) {
        EXPECT_LE(s.length, s.size);
        EXPECT_EQ(s.length % 4, 0);
        EXPECT_TRUE(s.allZero);
        EXPECT_EQ(s.stop, s.start + 100000);
    }
}

namespace {

// A live source delivers nothing while paused, whatever clock paces it; a sink that accepts
// samples while paused (a Sample Grabber with no renderer behind it) shows it.
enum class PacingClock { FiltersOwn, None };

void PrintTo(PacingClock clock, std::ostream* os) {
    *os << (clock == PacingClock::FiltersOwn ? "FiltersOwnClock" : "NoClock");
}

class SilencePinStreamPause : public SilencePinStream,
                              public ::testing::WithParamInterface<PacingClock> {};

}  // namespace

TEST_P(SilencePinStreamPause, PausedAfterRunningDeliversNothingAndResumesWhereItPaused) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector, /*withRenderer=*/false), S_OK);
    ComPtr<IReferenceClock> own;
    if (GetParam() == PacingClock::FiltersOwn) {
        ASSERT_EQ(m_created.filter.As(&own), S_OK);
    }
    ASSERT_EQ(m_graph->SetClock(own.Get()), S_OK);

    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    ASSERT_TRUE(m_collector.WaitFor(1, kHangBoundMs));
    Sleep(1000);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Pause());
    const size_t atPause = m_collector.Count();
    Sleep(2000);
    const size_t atResume = m_collector.Count();
    // One buffer may have been past its pacing when the pause came.
    EXPECT_LE(atResume, atPause + 1) << "the source kept delivering while paused";

    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    // A source that kept its pace through the pause lies a whole pause ahead of the new start.
    EXPECT_TRUE(m_collector.WaitFor(atResume + 10, 1500)) << "the stream stalled after resume";
    ASSERT_EQ(m_graph->Stop(), S_OK);
    ExpectContiguousSilence(m_collector.Samples(), 1920, 100000);
}

INSTANTIATE_TEST_SUITE_P(EachClock, SilencePinStreamPause,
                         ::testing::Values(PacingClock::FiltersOwn, PacingClock::None),
                         [](const ::testing::TestParamInfo<PacingClock>& info) {
                             return ::testing::PrintToString(info.param);
                         });

// Pause from running must hold every buffer not yet released when it returns: a buffer whose
// time came only after Pause returned was released while the graph was paused. Each cycle pauses
// at another point of the buffer's pacing.
TEST_F(SilencePinStream, NoBufferLeavesAfterPauseHasReturned) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector, /*withRenderer=*/false), S_OK);
    ComPtr<IReferenceClock> own;
    ASSERT_EQ(m_created.filter.As(&own), S_OK);
    ASSERT_EQ(m_graph->SetClock(own.Get()), S_OK);
    ComPtr<IMediaFilter> graphFilter;
    ASSERT_EQ(ComPtr<IGraphBuilder>(m_graph->Graph()).As(&graphFilter), S_OK);
    constexpr int kCycles = 30;
    int cyclesWithLateBuffers = 0;
    REFERENCE_TIME latest = 0;  // the furthest a released buffer's time lay past the pause
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        m_collector.Clear();
        REFERENCE_TIME start = 0;
        ASSERT_TRUE(SUCCEEDED(own->GetTime(&start)));
        start += 200000;
        ASSERT_HRESULT_SUCCEEDED(graphFilter->Run(start)) << cycle;
        ASSERT_TRUE(m_collector.WaitFor(3, kHangBoundMs)) << cycle;
        Sleep(static_cast<DWORD>(cycle % 10));
        ASSERT_HRESULT_SUCCEEDED(m_graph->Pause()) << cycle;
        REFERENCE_TIME pausedAt = 0;
        ASSERT_TRUE(SUCCEEDED(own->GetTime(&pausedAt)));
        Sleep(40);  // longer than one buffer's pacing
        bool late = false;
        for (const ReceivedSample& s : m_collector.Samples()) {
            if (start + s.start <= pausedAt) continue;
            late = true;
            latest = std::max(latest, start + s.start - pausedAt);
        }
        if (late) ++cyclesWithLateBuffers;
        ASSERT_EQ(m_graph->Stop(), S_OK) << cycle;
    }
    EXPECT_EQ(cyclesWithLateBuffers, 0) << "of " << kCycles << " pauses; the latest buffer was due "
                                        << latest / 10000.0 << " ms after Pause returned";
}

namespace {

// A clock set while paused applies from the next Run, whose start time is a time on that clock:
// the stream goes on at its rate, neither stalled by a clock ahead of the old one nor flooding
// the graph after a clock behind it, or no clock at all.
struct ClockSwap {
    const char* name;
    bool toNoClock;
    REFERENCE_TIME offset;  // of the new clock against the old one
};

void PrintTo(const ClockSwap& swap, std::ostream* os) {
    *os << swap.name;
}

const ClockSwap kClockSwaps[] = {
    {"TenSecondsAhead", false, 100'000'000},
    {"TenSecondsBehind", false, -100'000'000},
    {"NoClock", true, 0},
};

class SilencePinStreamClockSwap : public SilencePinStream,
                                  public ::testing::WithParamInterface<ClockSwap> {};

}  // namespace

TEST_P(SilencePinStreamClockSwap, ClockSetWhilePausedPacesFromTheNextRun) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector, /*withRenderer=*/false), S_OK);
    m_secondClock.SetOffset(GetParam().offset);
    ASSERT_EQ(m_graph->SetClock(&m_firstClock), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    ASSERT_TRUE(m_collector.WaitFor(10, kHangBoundMs));
    ASSERT_HRESULT_SUCCEEDED(m_graph->Pause());
    ASSERT_EQ(m_graph->SetClock(GetParam().toNoClock ? nullptr : &m_secondClock), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    const ULONGLONG resumedAt = GetTickCount64();
    const size_t before = m_collector.Count();
    Sleep(1000);
    const size_t delivered = m_collector.Count() - before;
    const ULONGLONG elapsedMs = GetTickCount64() - resumedAt;
    ASSERT_EQ(m_graph->Stop(), S_OK);
    // One buffer per 10 ms after the start lead of up to 200 ms.
    EXPECT_GE(delivered, (elapsedMs - 200) / 10 / 2) << "the stream stalled on the new clock";
    EXPECT_LE(delivered, elapsedMs / 10 + 5) << "the stream ran ahead on the new clock";
    ExpectContiguousSilence(m_collector.Samples(), 1920, 100000);
}

INSTANTIATE_TEST_SUITE_P(EachSwap, SilencePinStreamClockSwap, ::testing::ValuesIn(kClockSwaps),
                         [](const ::testing::TestParamInfo<ClockSwap>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// A graph clock whose readings go wrong: the stream keeps about its rate all the same.
struct ClockFault {
    const char* name;
    FaultyClock::Schedule schedule;
};

void PrintTo(const ClockFault& fault, std::ostream* os) {
    *os << fault.name;
}

using Reading = FaultyClock::Reading;

const ClockFault kClockFaults[] = {
    {"FailsOnce", [](uint64_t k) { return k == 30 ? Reading::Fails : Reading::True; }},
    {"FailsForGood", [](uint64_t k) { return k >= 30 ? Reading::Fails : Reading::True; }},
    // Three readings an hour ahead, later three an hour behind, in every forty.
    {"JumpsForwardAndBack",
     [](uint64_t k) {
         const uint64_t phase = k % 40;
         if (phase >= 10 && phase < 13) return Reading::HourAhead;
         if (phase >= 30 && phase < 33) return Reading::HourBehind;
         return Reading::True;
     }},
};

class SilencePinStreamClockFault : public SilencePinStream,
                                   public ::testing::WithParamInterface<ClockFault> {};

}  // namespace

TEST_P(SilencePinStreamClockFault, WrongReadingsNeverStallTheStream) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector, /*withRenderer=*/false), S_OK);
    ASSERT_EQ(m_graph->SetClock(&m_faultyClock), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    m_faultyClock.Arm(GetParam().schedule);
    const ULONGLONG armedAt = GetTickCount64();
    const size_t before = m_collector.Count();
    Sleep(1500);
    const size_t delivered = m_collector.Count() - before;
    const ULONGLONG elapsedMs = GetTickCount64() - armedAt;
    EXPECT_LT(TimedStop(), static_cast<ULONGLONG>(kHangBoundMs));
    // One buffer per 10 ms; the start lies 200 ms after Run. A long sleep on one wrong reading
    // leaves the stream far below; bad readings may let a few buffers out early, no more.
    EXPECT_GE(delivered, (elapsedMs - 200) / 10 / 2) << "the stream stalled";
    EXPECT_LE(delivered, elapsedMs / 10 + 5) << "the stream ran ahead";
    ExpectContiguousSilence(m_collector.Samples(), 1920, 100000);
}

INSTANTIATE_TEST_SUITE_P(EachFault, SilencePinStreamClockFault, ::testing::ValuesIn(kClockFaults),
                         [](const ::testing::TestParamInfo<ClockFault>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// The stream with each way of waiting the pin may be given (the fallback among them), in a
// real graph on the filter's own clock.
class SilencePinStreamEachWait : public SilencePinStream,
                                 public ::testing::WithParamInterface<WaitMechanism> {
protected:
    void SetUp() override {
        CDeadlineWait::ForceMechanismForTesting(GetParam());
        SilencePinStream::SetUp();
        CDeadlineWait::ForceMechanismForTesting(std::nullopt);
    }
};

}  // namespace

TEST_P(SilencePinStreamEachWait, StreamsOnTimeNeverAheadAndContiguous) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    ASSERT_TRUE(m_collector.WaitFor(1, kHangBoundMs));
    Sleep(1000);
    // Counted before the stream time is read, so every buffer counted was due by then: buffer
    // n is due at n x 10 ms and never leaves before.
    const size_t delivered = m_collector.Count();
    REFERENCE_TIME streamTime = 0;
    ASSERT_EQ(m_created.object->StreamTime(streamTime), S_OK);
    EXPECT_LT(TimedStop(), static_cast<ULONGLONG>(kHangBoundMs));
    const double due = static_cast<double>(streamTime) / 100000.0 + 1;
    EXPECT_LE(static_cast<double>(delivered), due) << "buffers ran ahead of the clock";
    EXPECT_GE(static_cast<double>(delivered), due / 2) << "buffers fell far behind the clock";
    ExpectContiguousSilence(m_collector.Samples(), 1920, 100000);
}

INSTANTIATE_TEST_SUITE_P(EachWait, SilencePinStreamEachWait,
                         ::testing::ValuesIn(kEveryWaitMechanism),
                         [](const ::testing::TestParamInfo<WaitMechanism>& info) {
                             return WaitMechanismTestName(info.param);
                         });

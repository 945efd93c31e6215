#include "filter/SilencePacer.h"

#include "util/win/PerformanceCounter.h"
#include "clock/PerfCounterClock.h"

namespace {

// The performance counter's time in 100-ns units: what an estimate of the clock moves on by.
REFERENCE_TIME CounterTime() {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return CPerfCounterClock::CounterToTime(now.QuadPart, PerformanceCounterFrequency());
}

}  // namespace

CSilencePacer::CSilencePacer(IReferenceClock* ownClock) : m_ownClock(ownClock) {}

void CSilencePacer::Run(REFERENCE_TIME start) {
    {
        CAutoLock lock(&m_stateLock);
        if (m_graph.phase == GraphState::kStopped) return;  // only Reset leaves a stop
        m_graph.phase = GraphState::kRunning;
        m_graph.start = start;
        ++m_graph.runs;
    }
    m_wake.Wake();
}

void CSilencePacer::Pause() {
    // A live source delivers nothing while paused. The wake ends a hold's wait at once; the
    // streaming thread then finds the graph paused and waits for the next Run.
    {
        CAutoLock lock(&m_stateLock);
        if (m_graph.phase != GraphState::kRunning) return;
        m_graph.phase = GraphState::kPaused;
    }
    m_wake.Wake();
}

void CSilencePacer::Stop() {
    {
        CAutoLock lock(&m_stateLock);
        m_graph.phase = GraphState::kStopped;
    }
    m_wake.Wake();
}

void CSilencePacer::Reset() {
    {
        CAutoLock lock(&m_stateLock);
        m_graph = GraphState{};
    }
    // No streaming thread runs, so its fields may be set here: the new activation chooses its
    // clock at its own first Run, and starts at stream time zero of its own.
    ReleaseClocks();
    m_lastReading.reset();
    m_anchor.reset();
    m_neverRunHoldServed = false;
}

void CSilencePacer::SetGraphClock(IReferenceClock* clock) {
    CAutoLock lock(&m_stateLock);
    m_graphClockSet = ComPtr<IReferenceClock>(clock);
}

void CSilencePacer::ReleaseClocks() {
    m_graphClockInUse = nullptr;
    m_pacingClock = nullptr;
}

CSilencePacer::Look CSilencePacer::LookAtGraph() {
    // The epoch first: a change made after the look below wakes a wait for it at once.
    const uint32_t epoch = m_wake.Epoch();
    CAutoLock lock(&m_stateLock);
    return {epoch, m_graph};
}

bool CSilencePacer::Running(const GraphState& graph) const {
    return graph.phase == GraphState::kRunning || (graph.runs == 0 && m_neverRunHoldServed);
}

CSilencePacer::Hold CSilencePacer::WaitForRun() {
    m_neverRunHoldServed = false;  // every buffer of a graph that never ran is held anew
    return WaitUntilRunning();
}

// Paused after running, the wait lasts as long as the pause; an activation that has never run
// waits kNeverRunHoldMs at most. Run, Pause and Stop each wake the wait; while the graph runs
// this is one look at the state.
CSilencePacer::Hold CSilencePacer::WaitUntilRunning() {
    const ULONGLONG since = ::GetTickCount64();
    for (;;) {
        const Look look = LookAtGraph();
        if (look.graph.phase == GraphState::kStopped) return Hold::kStopping;
        if (Running(look.graph)) return Hold::kRelease;
        REFERENCE_TIME wait = CDeadlineWait::kForever;
        if (look.graph.runs == 0) {
            const ULONGLONG waited = ::GetTickCount64() - since;
            if (waited >= kNeverRunHoldMs) {
                m_neverRunHoldServed = true;
                continue;
            }
            wait = static_cast<REFERENCE_TIME>(kNeverRunHoldMs - waited) * 10000;
        }
        m_wake.WaitFor(wait, look.epoch);
    }
}

// What to do at each turn is silencepacing::NextStep's. Each Run brings a start time on the
// clock in force then, so the clock is chosen again at every Run. Every wait is woken by Pause,
// Run and Stop, and is followed by a fresh look at the graph and the clock. A buffer's first wait
// is planned from the last buffer's reading moved on by the performance counter, so that in the
// steady state a buffer costs one wait and one reading.
CSilencePacer::Hold CSilencePacer::HoldUntilDue(REFERENCE_TIME streamStart, REFERENCE_TIME length) {
    using silencepacing::Reading;
    using silencepacing::Step;
    Reading reading = Reading::kNone;
    REFERENCE_TIME ahead = 0;
    REFERENCE_TIME heldOnFailures = 0;
    // Only the first wait is planned on an estimate; after any wait the clock itself is read.
    bool mayEstimate = true;
    for (;;) {
        const Look look = LookAtGraph();
        if (look.graph.phase == GraphState::kStopped) return Hold::kStopping;
        const bool running = Running(look.graph);
        if (running && (!m_pacingClock || look.graph.runs != m_pacingClockRun)) {
            ChooseClock(look.graph.runs);
            reading = Reading::kNone;
        }
        if (running && reading == Reading::kNone && mayEstimate) {
            reading = EstimateClock(streamStart, look.graph, &ahead);
        }
        const Step step = silencepacing::NextStep(running, reading, ahead, heldOnFailures, length);
        switch (step.kind) {
            case Step::kDeliver:
                return Hold::kRelease;
            case Step::kReadClock:
                reading = ReadClock(streamStart, look.graph, &ahead);
                break;
            case Step::kWaitForRun:
                if (WaitUntilRunning() == Hold::kStopping) return Hold::kStopping;
                reading = Reading::kNone;
                mayEstimate = false;
                break;
            case Step::kWait: {
                const bool woken = m_wake.WaitFor(step.wait, look.epoch);
                if (reading == Reading::kFailed && !woken) heldOnFailures += step.wait;
                reading = Reading::kNone;
                mayEstimate = false;
                break;
            }
        }
    }
}

void CSilencePacer::ChooseClock(uint32_t runs) {
    {
        CAutoLock lock(&m_stateLock);
        m_graphClockInUse = m_graphClockSet;
    }
    m_pacingClock = m_graphClockInUse ? m_graphClockInUse.Get() : m_ownClock;
    m_pacingClockRun = runs;
    m_lastReading.reset();
}

silencepacing::Reading CSilencePacer::ReadClock(REFERENCE_TIME streamStart, const GraphState& graph,
                                                REFERENCE_TIME* ahead) {
    REFERENCE_TIME now = 0;
    if (FAILED(m_pacingClock->GetTime(&now))) {
        m_lastReading.reset();
        return silencepacing::Reading::kFailed;
    }
    m_lastReading = Reading{now, CounterTime()};
    *ahead = silencepacing::Ahead(streamStart, now, StreamZero(now, streamStart, graph));
    return silencepacing::Reading::kClock;
}

silencepacing::Reading CSilencePacer::EstimateClock(REFERENCE_TIME streamStart,
                                                    const GraphState& graph,
                                                    REFERENCE_TIME* ahead) const {
    using silencepacing::Zero;
    if (!m_lastReading) return silencepacing::Reading::kNone;
    const Zero zero = silencepacing::ChooseZero(static_cast<bool>(m_graphClockInUse), graph.runs,
                                                m_anchor.has_value(), m_anchor ? m_anchor->run : 0);
    if (zero == Zero::kNewAnchor) return silencepacing::Reading::kNone;
    const REFERENCE_TIME now = silencepacing::Estimate(m_lastReading->clockTime,
                                                       CounterTime() - m_lastReading->counterTime);
    *ahead = silencepacing::Ahead(streamStart, now,
                                  zero == Zero::kRunStart ? graph.start : m_anchor->zero);
    return silencepacing::Reading::kEstimate;
}

REFERENCE_TIME CSilencePacer::StreamZero(REFERENCE_TIME now, REFERENCE_TIME streamStart,
                                         const GraphState& graph) {
    using silencepacing::Zero;
    switch (silencepacing::ChooseZero(static_cast<bool>(m_graphClockInUse), graph.runs,
                                      m_anchor.has_value(), m_anchor ? m_anchor->run : 0)) {
        case Zero::kRunStart:
            return graph.start;
        case Zero::kNewAnchor:
            m_anchor = Anchor{silencepacing::AnchorFor(now, streamStart), graph.runs};
            break;
        case Zero::kKeep:
            break;
    }
    return m_anchor->zero;
}

// Holds each buffer of the silence pin's stream until the pacing clock reaches it: the graph's
// clock when the graph has one, else the filter's own. Host threads tell it the graph's state
// (Run, Pause, Stop, Reset) and clock (SetGraphClock); the streaming thread alone calls
// WaitForRun before it fills a buffer and HoldUntilDue after. The graph's state is one field under
// one lock, and each change wakes the streaming thread's one wait: that is how a pause or a stop
// reaches the thread. What to do at each turn is silencepacing's (filter/SilencePacing.h); this
// class only locks, reads clocks, waits and calls.
#pragma once

#include "util/win/ComPtr.h"
#include "util/win/CritSec.h"
#include "baseclasses/DeadlineWait.h"
#include "filter/SilencePacing.h"

#include <windows.h>
#include <strmif.h>

#include <cstdint>
#include <optional>

class CSilencePacer {
public:
    // An activation whose graph never ran is held this long per buffer, and then let go.
    static constexpr DWORD kNeverRunHoldMs = 10000;

    // ownClock: paces the stream while the graph has no clock. Not counted: it must outlive
    // this object (the filter's own clock, a member of the filter that owns the pin).
    explicit CSilencePacer(IReferenceClock* ownClock);
    CSilencePacer(const CSilencePacer&) = delete;
    CSilencePacer& operator=(const CSilencePacer&) = delete;

    // Any thread. Run and Pause follow the graph until the next Stop; each wakes the hold.
    void Run(REFERENCE_TIME start);
    void Pause();
    // Ends every hold at once (WaitForRun and HoldUntilDue answer kStopping), until Reset.
    void Stop();
    // A new activation, paused and never run, its clock chosen afresh at its first Run: only
    // while no streaming thread runs.
    void Reset();
    // The graph's clock choice, passed on whenever it changes; taken at the next Run.
    void SetGraphClock(IReferenceClock* clock);
    // Without a clock of its own the pacer cannot hold a stream of a graph without one.
    bool HasOwnClock() const { return m_ownClock != nullptr; }

    enum class Hold {
        kRelease,   // the buffer may go on
        kStopping,  // the stream stops: the buffer is given up
    };
    // Streaming thread only. A buffer's first hold, before it is filled: until the graph runs.
    // Once the graph has run, this lasts as long as a pause; an activation that never ran is
    // held kNeverRunHoldMs at most, and the buffer is then let go.
    Hold WaitForRun();
    // Streaming thread only. The buffer's second hold, after WaitForRun: until the pacing
    // clock's stream time reaches `streamStart` (and for as long as the graph pauses
    // meanwhile). `length`: how long the buffer lasts, which bounds the hold of a clock that
    // keeps failing.
    Hold HoldUntilDue(REFERENCE_TIME streamStart, REFERENCE_TIME length);
    // Streaming thread only, as it ends: lets go of the graph's clock it held.
    void ReleaseClocks();

    // Forgets the wake event without closing it, as if it could not be made: tests check that
    // a Run is still seen promptly by the waits' own polling.
    void LoseWakeEventForTesting() { m_wake.LoseWakeEventForTesting(); }

private:
    struct GraphState {
        enum Phase { kPaused, kRunning, kStopped } phase = kPaused;
        uint32_t runs = 0;         // the Runs of this activation
        REFERENCE_TIME start = 0;  // the latest Run's start time, on the graph's clock then
    };
    // The graph's state, and the wake epoch read just before it: a wait for that epoch returns
    // at once if the state has changed since.
    struct Look {
        uint32_t epoch;
        GraphState graph;
    };
    Look LookAtGraph() EXCLUDES(m_stateLock);
    // The graph runs, or this buffer has been held for an activation that never ran.
    bool Running(const GraphState& graph) const;
    // WaitForRun without starting a buffer's never-run hold afresh.
    Hold WaitUntilRunning();
    // The graph's clock as set now, or the filter's own; `runs`: the Run it is chosen at.
    void ChooseClock(uint32_t runs) EXCLUDES(m_stateLock);
    // The pacing clock read for the buffer at `streamStart`: how far ahead of it the buffer lies.
    silencepacing::Reading ReadClock(REFERENCE_TIME streamStart, const GraphState& graph,
                                     REFERENCE_TIME* ahead);
    // The same from the last true reading moved on by the performance counter, where there is
    // one.
    silencepacing::Reading EstimateClock(REFERENCE_TIME streamStart, const GraphState& graph,
                                         REFERENCE_TIME* ahead) const;
    // The stream time zero a reading of `now` is measured from (silencepacing::ChooseZero).
    REFERENCE_TIME StreamZero(REFERENCE_TIME now, REFERENCE_TIME streamStart,
                              const GraphState& graph);

    IReferenceClock* const m_ownClock;  // not counted; see the constructor

    // Taken briefly by host threads and the streaming thread alike, and never while another lock
    // is taken under it, so the streaming thread never waits on the filter lock.
    CCritSec m_stateLock;
    GraphState m_graph GUARDED_BY(m_stateLock);
    // The graph's clock as the filter last set it; none: the graph has no clock.
    ComPtr<IReferenceClock> m_graphClockSet GUARDED_BY(m_stateLock);
    // Woken after every change of m_graph. One thread waits on it: the streaming thread.
    CDeadlineWait m_wake;

    // The streaming thread's alone (and Reset's, while there is none).
    // The graph's clock as taken at the Run the pacing clock was chosen at, held until the
    // thread ends; none: the filter's own clock paces.
    ComPtr<IReferenceClock> m_graphClockInUse;
    // What the buffers are held against: m_graphClockInUse, or the filter's own clock; none
    // until the first choice.
    IReferenceClock* m_pacingClock = nullptr;
    uint32_t m_pacingClockRun = 0;  // the Run count m_pacingClock was chosen at
    // The last true reading of m_pacingClock, and the performance counter's time with it.
    struct Reading {
        REFERENCE_TIME clockTime;
        REFERENCE_TIME counterTime;
    };
    std::optional<Reading> m_lastReading;
    // A stream time zero of the stream's own (for the filter's own clock, or a graph that never
    // ran), and the Run count it belongs to.
    struct Anchor {
        REFERENCE_TIME zero;
        uint32_t run;
    };
    std::optional<Anchor> m_anchor;
    // Set once this buffer has been held kNeverRunHoldMs for an activation that never ran.
    bool m_neverRunHoldServed = false;
};

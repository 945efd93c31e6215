// A wait for a deadline on the performance counter, precise to about a tenth of a millisecond
// where the system allows it, that another thread can end at once. One thread waits on an
// object at a time (a streaming thread, a clock's advise thread); any thread may wake it.
//
// The wake is an epoch: the waiter reads Epoch() before it looks at what it waits for (a run
// gate, a stop request, a schedule), and a wait for that epoch returns at once when a Wake came
// in between, so no wake is lost and no kernel call is needed to ask whether one came.
//
// How the wait is made is the process's choice (WaitChoice.h): at start, from short waits of
// each way this system offers, timed in turns; later, whenever a waiter's own wakes prove late,
// from a trial of another way on its real waits. Every way releases the waiter only once the
// counter has reached the deadline, never before. The start's timing costs some 40 ms, so it is
// made when first asked for (ProcessMechanism; a source stream's first Pause asks), not when a
// waiter is made: until then waiters wait in the fallback way, precise everywhere.
#pragma once

#include "util/win/UniqueHandle.h"
#include "baseclasses/WaitChoice.h"

#include <windows.h>
#include <strmif.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

const wchar_t* WaitMechanismName(WaitMechanism mechanism);

class CDeadlineWait {
public:
    // wakeEvent: an auto-reset event that Wake sets (not owned; it must outlive this object),
    // or null to make one of its own.
    explicit CDeadlineWait(HANDLE wakeEvent = nullptr);
    // The same with a fixed way (the fallback where the system does not offer it), which no
    // look at the wakes changes.
    CDeadlineWait(HANDLE wakeEvent, WaitMechanism mechanism);
    ~CDeadlineWait();
    CDeadlineWait(const CDeadlineWait&) = delete;
    CDeadlineWait& operator=(const CDeadlineWait&) = delete;

    // The longest final spin of the coarse way, in 100-ns units.
    static constexpr REFERENCE_TIME kFinalSpin = 1000;
    // Without a wake event a wait looks at the epoch at least this often (ms).
    static constexpr DWORD kPollMs = 10;
    // A wait with no deadline.
    static constexpr REFERENCE_TIME kForever = INT64_MAX;

    uint32_t Epoch() const { return m_epoch.load(std::memory_order_acquire); }
    // Ends the current wait, and any wait begun for an older epoch. Any thread.
    void Wake();

    // Waits until `duration` (100-ns units) has passed on the performance counter, or until the
    // epoch is no longer `epoch`. True when woken; false when the time has come.
    bool WaitFor(REFERENCE_TIME duration, uint32_t epoch);

    // The way this object waits in now (outside a trial of another). Any thread.
    WaitMechanism Mechanism() const { return m_wayInUse.load(std::memory_order_relaxed); }
    // Forgets the wake event, as if it could not be made: Wake no longer sets it and waits no
    // longer wait on it (an event of this object's own stays open until the object goes).
    // Tests check that waits still end.
    void LoseWakeEventForTesting();

    // The way this process waits in now: chosen the first time it is asked, by timing each way
    // (the caller waits for that), and changed when a trial on some waiter's late wakes finds
    // another clearly more precise.
    static WaitMechanism ProcessMechanism();
    // Whether ProcessMechanism has made the start's choice yet; asks nothing. Any thread.
    static bool ProcessChoiceMade();
    // How the process came to wait the way it does, for reports.
    struct ProcessChoice {
        // The start's timed waits, in order of preference (waitchoice::kPreference), offered
        // ways only.
        std::array<waitchoice::WayTiming, 3> timings{};
        size_t timed = 0;
        WaitMechanism atStart = WaitMechanism::kCoarseAndSpin;
        WaitMechanism now = WaitMechanism::kCoarseAndSpin;
        int trials = 0;   // looks again since, each a trial on a waiter's real waits
        int changes = 0;  // of them, those that changed the way
    };
    static ProcessChoice ProcessChoiceFigures();
    // The way now, then how the start chose and what the trials did, for a report's line:
    // "<way>; start: timer p25 <ms> p50 <ms>, ... -> address; trials <n>, changes <n>".
    static std::wstring ProcessChoiceText();
    // For benchmarks of a wrong start: the process waits in `mechanism` (where offered) from
    // now on, as if its start had chosen it; trials may change it as they would have.
    static void ReplaceStartChoiceForBenchmarks(WaitMechanism mechanism);
    // For tests: objects made from now on use `mechanism` (where the system offers it; else
    // the fallback) as a fixed way, until called with nothing.
    static void ForceMechanismForTesting(std::optional<WaitMechanism> mechanism);
    static bool Offers(WaitMechanism mechanism);

    // A wait shorter than this (1 ms) says too little of its way to be judged.
    static constexpr REFERENCE_TIME kJudgedWait = 10000;

private:
    // followsProcess: the way is the process's, and this object's wakes may make it look again.
    CDeadlineWait(HANDLE wakeEvent, WaitMechanism mechanism, bool followsProcess);
    CDeadlineWait(HANDLE wakeEvent, std::optional<WaitMechanism> forced);

    bool WaitUntil(int64_t deadline, uint32_t epoch);
    bool WaitWith(WaitMechanism way, int64_t deadline, uint32_t epoch);
    bool WaitOnAddress(int64_t deadline, uint32_t epoch);
    bool WaitOnTimer(int64_t deadline, uint32_t epoch);
    bool WaitCoarse(int64_t deadline, uint32_t epoch);
    // One wake of a way that is not fixed, `lateness` 100-ns units after its deadline.
    void Judge(REFERENCE_TIME lateness);
    HANDLE WakeEvent() const { return m_wakeEvent.load(std::memory_order_acquire); }

    std::atomic<uint32_t> m_epoch{0};
    const bool m_fixed;  // the way was given (or forced), so it is never looked at again
    // The waiting thread's alone: the way of each wait, and the trials of another.
    waitchoice::WakeWatch m_watch;
    std::atomic<WaitMechanism> m_wayInUse;  // m_watch's way in use, for Mechanism()
    UniqueHandle m_ownEvent;                // when no event was given; open until this object goes
    // The event Wake sets: m_ownEvent's or the one given (not owned); null once lost.
    std::atomic<HANDLE> m_wakeEvent{nullptr};
    // Made by the waiting thread, and used by it alone, the first time it waits on the timer.
    UniqueHandle m_timer;
};

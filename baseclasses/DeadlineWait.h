// A wait for a deadline on the performance counter, precise to about a tenth of a millisecond
// where the system allows it, that another thread can end at once. One thread waits on an
// object at a time (a streaming thread, a clock's advise thread); any thread may wake it.
//
// The wake is an epoch: the waiter reads Epoch() before it looks at what it waits for (a run
// gate, a stop request, a schedule), and a wait for that epoch returns at once when a Wake came
// in between, so no wake is lost and no kernel call is needed to ask whether one came.
//
// How the wait is made is chosen once per process by timing a few short waits of each way this
// system offers and keeping the most precise (see WaitMechanism); every way releases the waiter
// only once the counter has reached the deadline, never before.
#pragma once

#include "UniqueHandle.h"

#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <cstdint>
#include <optional>

enum class WaitMechanism {
    // A wait on the epoch's address with a timeout in 100-ns units (ntdll's RtlWaitOnAddress,
    // found at run time). Never reaches the kernel's object manager, and is woken by the
    // address's wake.
    kAddress,
    // A high-resolution waitable timer waited together with the wake event (Windows 10 1803 and
    // later grant the flag; elsewhere the timer is refused and the way is not offered).
    kHighResolutionTimer,
    // A wait on the wake event in whole milliseconds, then a spin of at most kFinalSpin on the
    // counter. Always there: the fallback.
    kCoarseAndSpin,
};

const wchar_t* WaitMechanismName(WaitMechanism mechanism);

class CDeadlineWait {
public:
    // wakeEvent: an auto-reset event that Wake sets (not owned; it must outlive this object),
    // or null to make one of its own.
    explicit CDeadlineWait(HANDLE wakeEvent = nullptr);
    // The same with a chosen way (the fallback where the system does not offer it).
    CDeadlineWait(HANDLE wakeEvent, WaitMechanism mechanism);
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

    WaitMechanism Mechanism() const { return m_mechanism; }
    // Closes the wake event, as if it could not be made; tests check that waits still end.
    void LoseWakeEvent();

    // The way this process waits: chosen the first time it is asked, by timing each way.
    static WaitMechanism ProcessMechanism();
    // For tests: objects made from now on use `mechanism` (where the system offers it; else
    // the fallback), until called with nothing.
    static void ForceMechanism(std::optional<WaitMechanism> mechanism);
    static bool Offers(WaitMechanism mechanism);

private:
    bool WaitUntil(int64_t deadline, uint32_t epoch);
    bool WaitOnAddress(int64_t deadline, uint32_t epoch);
    bool WaitOnTimer(int64_t deadline, uint32_t epoch);
    bool WaitCoarse(int64_t deadline, uint32_t epoch);
    HANDLE WakeEvent() const { return m_wakeEvent.load(std::memory_order_acquire); }

    std::atomic<uint32_t> m_epoch{0};
    const WaitMechanism m_mechanism;
    UniqueHandle m_ownEvent;  // when no event was given; open until this object goes
    // The event Wake sets: m_ownEvent's or the one given (not owned); null once lost.
    std::atomic<HANDLE> m_wakeEvent{nullptr};
    UniqueHandle m_timer;  // kHighResolutionTimer only; used by the waiting thread alone
};

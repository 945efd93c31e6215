// Reference clock base: IReferenceClock on top of a time source that a derived class supplies
// (GetPrivateTime), an advise schedule, and a time-critical thread, started at the first advise,
// that signals advises as they fall due, at their time or just after it, never before. Any thread
// may call the interface methods; the advise thread calls GetPrivateTime.
#pragma once

#include "util/win/CritSec.h"
#include "baseclasses/Schedule.h"
#include "baseclasses/TimerPeriod.h"
#include "util/win/UniqueHandle.h"
#include "baseclasses/Unknown.h"

#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <memory>

class CBaseReferenceClock : public CUnknown,
                            public IReferenceClock,
                            public IReferenceClockTimerControl {
public:
    // schedule: null makes the clock create its own schedule and request the timer device's
    // finest period; its advise thread starts at the first AdviseTime or AdvisePeriodic, so a
    // clock nobody advises costs no thread. Otherwise advises go onto the caller's schedule (not
    // owned), whose owner dispatches them. Failure is reported through *phr only: E_OUTOFMEMORY
    // when no schedule could be made; such a clock still tells the time but refuses advises with
    // E_FAIL. An advise whose thread could not be started fails with E_FAIL too, and the next
    // advise tries again.
    CBaseReferenceClock(const wchar_t* name, IUnknown* owner, HRESULT* phr,
                        CAMSchedule* schedule = nullptr);
    ~CBaseReferenceClock() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IReferenceClock. GetTime never goes backwards, for any mix of threads: S_FALSE when the
    // time has not advanced past the last one given. It takes no lock of its own.
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) override;
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                         HEVENT hEvent, DWORD_PTR* pdwAdviseCookie)
        EXCLUDES(m_threadLock) override;
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                             HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie)
        EXCLUDES(m_threadLock) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) override;

    // IReferenceClockTimerControl: the timer period the clock holds, in 100-ns units; 0 releases
    // it, anything else is rounded to whole milliseconds no finer than the device allows.
    HRESULT STDMETHODCALLTYPE SetDefaultTimerResolution(REFERENCE_TIME timerResolution)
        EXCLUDES(m_lock) override;
    HRESULT STDMETHODCALLTYPE GetDefaultTimerResolution(REFERENCE_TIME* pTimerResolution)
        EXCLUDES(m_lock) override;

    // How far ahead of its due time an advise is signalled: none. The advise thread waits with a
    // CDeadlineWait and signals only what the clock's own time shows due.
    static constexpr REFERENCE_TIME kAdviseLookAhead = 0;

protected:
    // The clock's own time in 100-ns units; the base counts timeGetTime milliseconds. Called by
    // GetTime on any thread and by the advise thread, at the same time and without the clock
    // lock: an override that keeps state guards it itself. It need not be monotonic across
    // threads; GetTime keeps the largest time given.
    virtual REFERENCE_TIME GetPrivateTime();

    // Tests use this to check how a clock whose start-up failed behaves: kNoThread makes every
    // start of the advise thread fail, until SetThreadStartFailsForTesting(false).
    enum class StartupFault { kNone, kNoSchedule, kNoThread };
    CBaseReferenceClock(const wchar_t* name, IUnknown* owner, HRESULT* phr, CAMSchedule* schedule,
                        StartupFault fault);

    // Re-entrant; guards the base's own time source and the timer period. GetTime does not take
    // it.
    CCritSec* ClockLock() RETURN_CAPABILITY(m_lock) { return &m_lock; }

    // Ends the advise thread, if one was started, and waits for it. A class that overrides
    // GetPrivateTime calls this first in its destructor: the thread must not read a time source
    // that is being destroyed. Idempotent; the base's destructor calls it too.
    void StopAdviseThread() EXCLUDES(m_threadLock);

    void SetThreadStartFailsForTesting(bool fails) { m_threadStartFails.store(fails); }

private:
    // Starts the advise thread unless it runs already; E_FAIL when it could not be started.
    HRESULT EnsureAdviseThread() EXCLUDES(m_threadLock);
    HRESULT StartAdviseThread() REQUIRES(m_threadLock);
    static DWORD WINAPI AdviseThreadProc(void* self);
    void AdviseLoop();
    HRESULT Register(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE notify, DWORD_PTR* cookie);
    // How long the advise thread waits for `next` at `now`, in 100-ns units.
    static REFERENCE_TIME TimeUntil(REFERENCE_TIME next, REFERENCE_TIME now);

    CCritSec m_lock;
    // The largest time GetTime has given; only ever raised, by compare-exchange, from any thread.
    std::atomic<REFERENCE_TIME> m_lastGotTime{0};
    DWORD m_prevSystemMs GUARDED_BY(m_lock) = 0;         // the base's time source
    REFERENCE_TIME m_systemTime GUARDED_BY(m_lock) = 0;  // the base's time source
    CTimerPeriod m_timerPeriod GUARDED_BY(m_lock);
    std::unique_ptr<CAMSchedule> m_ownSchedule;  // set in construction only
    CAMSchedule* m_schedule = nullptr;           // set in construction only; own or the caller's
    std::atomic<bool> m_abort{false};  // set by the destroying thread, read by the advise thread
    CCritSec m_threadLock;             // serialises the advise thread's start and stop
    UniqueHandle m_thread GUARDED_BY(m_threadLock);  // the advise thread, once an advise came
    // Set, with release, once m_thread runs: later advises skip m_threadLock.
    std::atomic<bool> m_threadRunning{false};
    std::atomic<bool> m_threadStartFails{false};  // the test's fault; set before or between advises
    // The schedule's wake epoch, taken under m_threadLock before the thread starts, which reads it.
    uint32_t m_firstEpoch = 0;
};

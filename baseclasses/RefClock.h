// Reference clock base: IReferenceClock on top of a time source that a derived class supplies
// (GetPrivateTime), an advise schedule, and a time-critical thread that signals advises as they
// fall due, at their time or just after it, never before. Any thread may call the interface
// methods; the advise thread calls GetPrivateTime.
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
    // schedule: null makes the clock create its own schedule and advise thread and request the
    // timer device's finest period; otherwise advises go onto the caller's schedule (not owned),
    // whose owner dispatches them. Failure is reported through *phr only: E_OUTOFMEMORY when
    // no schedule could be made, E_FAIL when the advise thread could not be started. Such a
    // clock still tells the time but refuses advises with E_FAIL.
    CBaseReferenceClock(const wchar_t* name, IUnknown* owner, HRESULT* phr,
                        CAMSchedule* schedule = nullptr);
    ~CBaseReferenceClock() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IReferenceClock. GetTime never goes backwards: S_FALSE when the time has not advanced.
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) EXCLUDES(m_lock) override;
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                         HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) override;
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                             HSEMAPHORE hSemaphore,
                                             DWORD_PTR* pdwAdviseCookie) override;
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
    // GetTime with the clock lock held and by the advise thread without it.
    virtual REFERENCE_TIME GetPrivateTime();

    // Tests use this to check how a clock whose start-up failed behaves.
    enum class StartupFault { kNone, kNoSchedule, kNoThread };
    CBaseReferenceClock(const wchar_t* name, IUnknown* owner, HRESULT* phr, CAMSchedule* schedule,
                        StartupFault fault);

    // Re-entrant; GetTime holds it while it calls GetPrivateTime, which may take it again.
    CCritSec* ClockLock() RETURN_CAPABILITY(m_lock) { return &m_lock; }

    // Ends the advise thread and waits for it. A class that overrides GetPrivateTime calls this
    // first in its destructor: the thread must not read a time source that is being destroyed.
    // Idempotent; the base's destructor calls it too.
    void StopAdviseThread();

private:
    HRESULT StartAdviseThread();
    static DWORD WINAPI AdviseThreadProc(void* self);
    void AdviseLoop();
    HRESULT Register(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE notify, DWORD_PTR* cookie);
    // How long the advise thread waits for `next` at `now`, in 100-ns units.
    static REFERENCE_TIME TimeUntil(REFERENCE_TIME next, REFERENCE_TIME now);

    CCritSec m_lock;
    REFERENCE_TIME m_lastGotTime GUARDED_BY(m_lock) = 0;
    DWORD m_prevSystemMs GUARDED_BY(m_lock) = 0;         // the base's time source
    REFERENCE_TIME m_systemTime GUARDED_BY(m_lock) = 0;  // the base's time source
    CTimerPeriod m_timerPeriod GUARDED_BY(m_lock);
    std::unique_ptr<CAMSchedule> m_ownSchedule;  // set in construction only
    CAMSchedule* m_schedule = nullptr;           // set in construction only; own or the caller's
    std::atomic<bool> m_abort{false};  // set by the destroying thread, read by the advise thread
    UniqueHandle m_thread;             // the advise thread; touched by constructor/destructor
    uint32_t m_firstEpoch = 0;         // the schedule's wake epoch, taken before the thread starts
};

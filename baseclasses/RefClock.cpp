#include "baseclasses/RefClock.h"

#include <mmsystem.h>

#include <new>

CBaseReferenceClock::CBaseReferenceClock(const wchar_t* name, IUnknown* owner, HRESULT* phr,
                                         CAMSchedule* schedule)
    : CBaseReferenceClock(name, owner, phr, schedule, StartupFault::kNone) {}

CBaseReferenceClock::CBaseReferenceClock(const wchar_t* name, IUnknown* owner, HRESULT* phr,
                                         CAMSchedule* schedule, StartupFault fault)
    : CUnknown(name, owner, phr),
      m_prevSystemMs(::timeGetTime()),
      m_schedule(schedule),
      m_threadStartFails(fault == StartupFault::kNoThread) {
    m_systemTime = static_cast<REFERENCE_TIME>(m_prevSystemMs) * 10000;
    if (m_schedule) return;  // the schedule's owner dispatches its advises

    if (fault != StartupFault::kNoSchedule) {
        m_ownSchedule.reset(new (std::nothrow) CAMSchedule);
    }
    if (!m_ownSchedule || !m_ownSchedule->IsValid()) {
        m_ownSchedule.reset();
        if (phr) *phr = E_OUTOFMEMORY;
        return;
    }
    m_schedule = m_ownSchedule.get();
    m_timerPeriod.Reset(CTimerPeriod::DeviceMinimum());
}

CBaseReferenceClock::~CBaseReferenceClock() {
    m_timerPeriod.Reset();
    StopAdviseThread();
    // The schedule and its event go with m_ownSchedule, after the thread that waits on them.
}

HRESULT CBaseReferenceClock::EnsureAdviseThread() {
    if (m_threadRunning.load(std::memory_order_acquire)) return S_OK;
    CAutoLock lock(&m_threadLock);
    if (m_thread) return S_OK;
    return StartAdviseThread();
}

HRESULT CBaseReferenceClock::StartAdviseThread() {
    // Once stopping has begun no thread may start: nothing would join it.
    if (m_abort.load(std::memory_order_acquire)) return E_FAIL;
    if (m_threadStartFails.load()) return E_FAIL;
    // Taken before the thread exists, so that the advise about to be added, or a shutdown, ends
    // the thread's first wait even when it comes before that wait.
    m_firstEpoch = m_schedule->Waiter().Epoch();
    DWORD threadId = 0;
    m_thread.Reset(::CreateThread(nullptr, 0, &AdviseThreadProc, this, 0, &threadId));
    if (!m_thread) return E_FAIL;
    ::SetThreadPriority(m_thread.Get(), THREAD_PRIORITY_TIME_CRITICAL);
    m_threadRunning.store(true, std::memory_order_release);
    return S_OK;
}

void CBaseReferenceClock::StopAdviseThread() {
    CAutoLock lock(&m_threadLock);
    // Set even when no thread runs, so that none starts from now on.
    m_abort.store(true, std::memory_order_release);
    if (!m_thread) return;
    m_schedule->Waiter().Wake();
    ::WaitForSingleObject(m_thread.Get(), INFINITE);
    m_thread.Reset();
}

DWORD WINAPI CBaseReferenceClock::AdviseThreadProc(void* self) {
    static_cast<CBaseReferenceClock*>(self)->AdviseLoop();
    return 0;
}

void CBaseReferenceClock::AdviseLoop() {
    CDeadlineWait& waiter = m_schedule->Waiter();
    // The first advise, added just after this thread was started, ends this wait.
    REFERENCE_TIME wait = CDeadlineWait::kForever;
    // Each epoch is taken before the abort flag and the schedule are read: a shutdown or an
    // advise added from then on ends the wait that follows.
    uint32_t epoch = m_firstEpoch;
    for (;;) {
        if (m_abort.load(std::memory_order_acquire)) return;
        waiter.WaitFor(wait, epoch);
        epoch = waiter.Epoch();
        if (m_abort.load(std::memory_order_acquire)) return;
        // The clock's own time decides what is due; a wait that ended before the clock got there
        // (the counter and the clock need not agree) just waits again.
        const REFERENCE_TIME now = GetPrivateTime();
        wait = TimeUntil(m_schedule->Advise(now), now);
    }
}

REFERENCE_TIME CBaseReferenceClock::TimeUntil(REFERENCE_TIME next, REFERENCE_TIME now) {
    if (next == CAMSchedule::kNever) return CDeadlineWait::kForever;
    if (next <= now) return 0;
    // Unsigned: the distance between any two signed times fits.
    const ULONGLONG distance = static_cast<ULONGLONG>(next) - static_cast<ULONGLONG>(now);
    return distance >= static_cast<ULONGLONG>(CDeadlineWait::kForever)
               ? CDeadlineWait::kForever
               : static_cast<REFERENCE_TIME>(distance);
}

HRESULT CBaseReferenceClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IReferenceClock) {
        return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    }
    if (riid == __uuidof(IReferenceClockTimerControl)) {
        return GetInterface(static_cast<IReferenceClockTimerControl*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseReferenceClock::GetTime(REFERENCE_TIME* pTime) {
    if (!pTime) return E_POINTER;
    const REFERENCE_TIME now = GetPrivateTime();
    // A monotonic maximum without a lock: the time given is never below any time given before,
    // on any thread, since the one value only ever rises. Relaxed order is enough for that: all
    // reads and writes of a single atomic agree on one order of its values.
    REFERENCE_TIME last = m_lastGotTime.load(std::memory_order_relaxed);
    while (now > last) {
        if (m_lastGotTime.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
            *pTime = now;
            return S_OK;
        }
    }
    *pTime = last;
    return S_FALSE;
}

HRESULT CBaseReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                        HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    REFERENCE_TIME target = 0;
    // A sum past the range is no time the clock will ever reach.
    if (__builtin_add_overflow(baseTime, streamTime, &target)) return E_INVALIDARG;
    if (target <= 0 || target == CAMSchedule::kNever) return E_INVALIDARG;
    return Register(target, 0, reinterpret_cast<HANDLE>(hEvent), pdwAdviseCookie);
}

HRESULT CBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                            HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (startTime <= 0 || periodTime <= 0 || startTime == CAMSchedule::kNever) {
        return E_INVALIDARG;
    }
    return Register(startTime, periodTime, reinterpret_cast<HANDLE>(hSemaphore), pdwAdviseCookie);
}

HRESULT CBaseReferenceClock::Register(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE notify,
                                      DWORD_PTR* cookie) {
    if (!m_schedule) return E_FAIL;  // start-up failed: nothing would ever signal it
    // The thread comes before the advise: an advise it could not serve is refused, not kept.
    if (m_ownSchedule) {
        if (HRESULT hr = EnsureAdviseThread(); FAILED(hr)) return hr;
    }
    *cookie = m_schedule->AddAdviseEvent(due, period, notify);
    return *cookie ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBaseReferenceClock::Unadvise(DWORD_PTR dwAdviseCookie) {
    if (!m_schedule) return S_FALSE;
    return m_schedule->Unadvise(dwAdviseCookie);
}

HRESULT CBaseReferenceClock::SetDefaultTimerResolution(REFERENCE_TIME timerResolution) {
    CAutoLock lock(&m_lock);
    if (timerResolution == 0) {
        m_timerPeriod.Reset();
        return S_OK;
    }
    const REFERENCE_TIME requestedMs = timerResolution / 10000;
    const UINT minimumMs = CTimerPeriod::DeviceMinimum();
    const UINT periodMs = requestedMs < minimumMs ? minimumMs
                          : requestedMs > MAXUINT ? MAXUINT
                                                  : static_cast<UINT>(requestedMs);
    if (periodMs != m_timerPeriod.Period()) m_timerPeriod.Reset(periodMs);
    return S_OK;
}

HRESULT CBaseReferenceClock::GetDefaultTimerResolution(REFERENCE_TIME* pTimerResolution) {
    if (!pTimerResolution) return E_POINTER;
    CAutoLock lock(&m_lock);
    *pTimerResolution = static_cast<REFERENCE_TIME>(m_timerPeriod.Period()) * 10000;
    return S_OK;
}

REFERENCE_TIME CBaseReferenceClock::GetPrivateTime() {
    CAutoLock lock(&m_lock);
    // Unsigned 32-bit steps survive timeGetTime's wrap every 49.7 days.
    const DWORD nowMs = ::timeGetTime();
    m_systemTime += static_cast<REFERENCE_TIME>(nowMs - m_prevSystemMs) * 10000;
    m_prevSystemMs = nowMs;
    return m_systemTime;
}

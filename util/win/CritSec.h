// A re-entrant lock (a Win32 critical section), its scoped holder, and a condition variable that
// waits on it. All three are annotated for clang's thread-safety analysis.
#pragma once

#include "util/win/ThreadAnnotations.h"

#include <windows.h>

class CAPABILITY("mutex") CCritSec {
public:
    CCritSec() { ::InitializeCriticalSection(&m_cs); }
    ~CCritSec() { ::DeleteCriticalSection(&m_cs); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() ACQUIRE() { ::EnterCriticalSection(&m_cs); }
    void Unlock() RELEASE() { ::LeaveCriticalSection(&m_cs); }

private:
    friend class CConditionVariable;
    CRITICAL_SECTION m_cs;
};

// Holds a CCritSec for the life of the object; releases it on every exit path.
class SCOPED_CAPABILITY CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) ACQUIRE(lock) : m_lock(lock) { m_lock->Lock(); }
    ~CAutoLock() RELEASE() { m_lock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* const m_lock;  // not owned
};

// A Win32 condition variable over a CCritSec. Wait releases the lock while it sleeps and holds it
// again when it returns, so the waiter re-tests its condition in a loop (wakes may be spurious).
// The waiter must hold the lock exactly once: the system leaves one level of a re-entered critical
// section, so a second level would stay held while it sleeps and no waker could get in.
class CConditionVariable {
public:
    CConditionVariable() { ::InitializeConditionVariable(&m_cv); }
    CConditionVariable(const CConditionVariable&) = delete;
    CConditionVariable& operator=(const CConditionVariable&) = delete;

    // False when timeoutMs passed without a wake.
    bool Wait(CCritSec& lock, DWORD timeoutMs = INFINITE) REQUIRES(lock) {
        return ::SleepConditionVariableCS(&m_cv, &lock.m_cs, timeoutMs) != FALSE;
    }
    void WakeOne() { ::WakeConditionVariable(&m_cv); }
    void WakeAll() { ::WakeAllConditionVariable(&m_cv); }

private:
    CONDITION_VARIABLE m_cv;  // needs no destruction
};

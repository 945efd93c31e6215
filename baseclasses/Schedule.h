// The advise schedule of a reference clock: one-shot and periodic advises ordered by due time,
// and the event that tells the thread dispatching them that the earliest one changed. Any thread
// may add or remove advises; one thread (the clock's advise thread) dispatches them with Advise.
#pragma once

#include "util/win/CritSec.h"
#include "baseclasses/DeadlineWait.h"
#include "util/win/UniqueHandle.h"

#include <windows.h>
#include <strmif.h>

#include <map>
#include <unordered_map>

class CAMSchedule {
public:
    // Creates the schedule's auto-reset event; check IsValid before use.
    CAMSchedule();
    CAMSchedule(const CAMSchedule&) = delete;
    CAMSchedule& operator=(const CAMSchedule&) = delete;

    bool IsValid() const { return static_cast<bool>(m_event); }
    // Set whenever an advise added ahead of all others moves the next due time forward.
    HANDLE GetEvent() const { return m_event.Handle(); }
    // The dispatching thread's wait: woken (and the event set) on the same occasions.
    CDeadlineWait& Waiter() { return m_waiter; }

    // Registers an advise due at `due`. period 0: one-shot, `notify` is an event set once and the
    // advise then removed; period > 0: `notify` is a semaphore released by one at `due` and at
    // each period after it. Returns the advise's nonzero cookie, or 0 when out of memory.
    DWORD_PTR AddAdviseEvent(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE notify)
        EXCLUDES(m_lock);
    // S_OK when the advise was registered, S_FALSE when there is none with that cookie.
    HRESULT Unadvise(DWORD_PTR cookie) EXCLUDES(m_lock);

    // Signals every advise due at or before `limit` and returns the next due time (kNever when
    // none is left). A one-shot advise is dropped; a periodic one is released once for each of
    // its periods due by `limit` and moved on past it.
    REFERENCE_TIME Advise(REFERENCE_TIME limit) EXCLUDES(m_lock);
    REFERENCE_TIME GetNextAdviseTime() EXCLUDES(m_lock);
    size_t GetAdviseCount() EXCLUDES(m_lock);

    // A due time no advise can have: the advise calls refuse it as a target.
    static constexpr REFERENCE_TIME kNever = 0x7FFFFFFFFFFFFFFF;

private:
    struct Entry {
        DWORD_PTR cookie;
        REFERENCE_TIME period;  // 0 for a one-shot advise
        HANDLE notify;          // not owned: the caller keeps it open until it unadvises
    };
    using Queue = std::multimap<REFERENCE_TIME, Entry>;

    REFERENCE_TIME NextLocked() const REQUIRES(m_lock);
    void Fire(Queue::iterator it, REFERENCE_TIME limit) REQUIRES(m_lock);

    CAMEvent m_event;
    CDeadlineWait m_waiter{m_event.Handle()};  // after m_event, whose handle it sets
    CCritSec m_lock;
    Queue m_queue GUARDED_BY(m_lock);  // by due time
    std::unordered_map<DWORD_PTR, Queue::iterator> m_byCookie GUARDED_BY(m_lock);
    DWORD_PTR m_lastCookie GUARDED_BY(m_lock) = 0;
};

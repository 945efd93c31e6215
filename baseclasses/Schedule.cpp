#include "baseclasses/Schedule.h"

#include <new>

CAMSchedule::CAMSchedule() : m_event(false) {}

DWORD_PTR CAMSchedule::AddAdviseEvent(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE notify) {
    CAutoLock lock(&m_lock);
    const REFERENCE_TIME previousNext = NextLocked();
    const DWORD_PTR cookie = m_lastCookie + 1;
    Queue::iterator it;
    try {
        it = m_queue.emplace(due, Entry{cookie, period, notify});
        try {
            m_byCookie.emplace(cookie, it);
        } catch (const std::bad_alloc&) {
            m_queue.erase(it);
            return 0;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    m_lastCookie = cookie;
    // The dispatching thread sleeps until the previous head falls due; wake it to re-plan.
    if (due < previousNext) m_waiter.Wake();
    return cookie;
}

HRESULT CAMSchedule::Unadvise(DWORD_PTR cookie) {
    CAutoLock lock(&m_lock);
    const auto found = m_byCookie.find(cookie);
    if (found == m_byCookie.end()) return S_FALSE;
    m_queue.erase(found->second);
    m_byCookie.erase(found);
    return S_OK;
}

REFERENCE_TIME CAMSchedule::Advise(REFERENCE_TIME limit) {
    CAutoLock lock(&m_lock);
    // kNever marks a periodic advise whose next period lies past the representable range.
    while (!m_queue.empty() && m_queue.begin()->first <= limit &&
           m_queue.begin()->first != kNever) {
        Fire(m_queue.begin(), limit);
    }
    return NextLocked();
}

void CAMSchedule::Fire(Queue::iterator it, REFERENCE_TIME limit) {
    const REFERENCE_TIME due = it->first;
    const Entry& entry = it->second;
    if (entry.period == 0) {
        ::SetEvent(entry.notify);
        m_byCookie.erase(entry.cookie);
        m_queue.erase(it);
        return;
    }
    // Every period that has passed by `limit` counts once, in one release and one re-arm, so a
    // periodic advise that starts far in the past (or a late wake) costs one step, not one per
    // period. A semaphore too full to take them all still gets one.
    const REFERENCE_TIME missed = (limit - due) / entry.period;
    const LONG count = missed >= MAXLONG ? MAXLONG : static_cast<LONG>(missed + 1);
    if (!::ReleaseSemaphore(entry.notify, count, nullptr) && count > 1) {
        ::ReleaseSemaphore(entry.notify, 1, nullptr);
    }
    const REFERENCE_TIME last = due + missed * entry.period;  // at most `limit`: cannot overflow
    const REFERENCE_TIME next = entry.period > kNever - last ? kNever : last + entry.period;
    // Re-keying the extracted node keeps the entry in place and allocates nothing.
    auto node = m_queue.extract(it);
    node.key() = next;
    const DWORD_PTR cookie = node.mapped().cookie;
    m_byCookie.find(cookie)->second = m_queue.insert(std::move(node));
}

REFERENCE_TIME CAMSchedule::GetNextAdviseTime() {
    CAutoLock lock(&m_lock);
    return NextLocked();
}

size_t CAMSchedule::GetAdviseCount() {
    CAutoLock lock(&m_lock);
    return m_queue.size();
}

REFERENCE_TIME CAMSchedule::NextLocked() const {
    return m_queue.empty() ? kNever : m_queue.begin()->first;
}

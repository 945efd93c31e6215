#include "log/LogWriteEvents.h"

#include <atomic>
#include <new>

#include "util/win/BuiltOnce.h"
#include "util/win/CritSec.h"
#include "util/win/UniqueHandle.h"

namespace {

// A thread's event, on the list of every thread's so that an unload can close those of threads
// that are still running.
struct ThreadEvent {
    UniqueHandle event;  // never changes once listed
    ThreadEvent* previous = nullptr;
    ThreadEvent* next = nullptr;
};

// Guards the list. Held for a few pointer moves only, and taken under the loader lock at thread
// detach and unload, so nothing done while holding it may wait for the loader.
constinit CBuiltOnce<CCritSec> g_eventsLock;
CCritSec& EventsLock() {
    return g_eventsLock.Get();
}

ThreadEvent* g_events GUARDED_BY(EventsLock()) = nullptr;
// The thread-local slot holding each thread's ThreadEvent, TLS_OUT_OF_INDEXES until the first
// record needs it. Atomic; stored under EventsLock() with release, loaded with acquire.
std::atomic<DWORD> g_slot{TLS_OUT_OF_INDEXES};

DWORD Slot() {
    const DWORD slot = g_slot.load(std::memory_order_acquire);
    if (slot != TLS_OUT_OF_INDEXES) return slot;
    CAutoLock lock(&EventsLock());
    if (g_slot.load(std::memory_order_relaxed) == TLS_OUT_OF_INDEXES) {
        g_slot.store(TlsAlloc(), std::memory_order_release);
    }
    return g_slot.load(std::memory_order_relaxed);
}

void Unlink(ThreadEvent* entry) REQUIRES(EventsLock()) {
    if (entry->previous) {
        entry->previous->next = entry->next;
    } else {
        g_events = entry->next;
    }
    if (entry->next) entry->next->previous = entry->previous;
}

}  // namespace

HANDLE LogThreadWriteEvent() {
    const DWORD slot = Slot();
    if (slot == TLS_OUT_OF_INDEXES) return nullptr;
    if (const auto* own = static_cast<const ThreadEvent*>(TlsGetValue(slot))) {
        return own->event.Get();
    }
    auto* entry = new (std::nothrow) ThreadEvent;
    if (!entry) return nullptr;
    entry->event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!entry->event || !TlsSetValue(slot, entry)) {
        delete entry;
        return nullptr;
    }
    CAutoLock lock(&EventsLock());
    entry->next = g_events;
    if (g_events) g_events->previous = entry;
    g_events = entry;
    return entry->event.Get();
}

void LogCloseThreadWriteEvent() {
    const DWORD slot = g_slot.load(std::memory_order_acquire);
    if (slot == TLS_OUT_OF_INDEXES) return;
    auto* entry = static_cast<ThreadEvent*>(TlsGetValue(slot));
    if (!entry) return;
    TlsSetValue(slot, nullptr);
    {
        CAutoLock lock(&EventsLock());
        Unlink(entry);
    }
    delete entry;
}

void LogCloseAllWriteEvents() {
    ThreadEvent* entries = nullptr;
    {
        CAutoLock lock(&EventsLock());
        entries = g_events;
        g_events = nullptr;
        const DWORD slot = g_slot.exchange(TLS_OUT_OF_INDEXES, std::memory_order_relaxed);
        if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
    }
    while (entries) {
        ThreadEvent* const next = entries->next;
        delete entries;
        entries = next;
    }
}

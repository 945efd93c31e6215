// The performance counter's frequency, in counts per second. It is fixed at boot, so the first
// caller reads it and every later one takes the kept value; an atomic rather than a function-local
// static with an initializer, whose guard costs the DLL a thread record at each load
// (util/win/BuiltOnce.h says why). Any thread; threads that find it unread read the same value.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

inline int64_t PerformanceCounterFrequency() {
    static constinit std::atomic<int64_t> cached{0};
    int64_t frequency = cached.load(std::memory_order_relaxed);
    if (frequency == 0) {
        LARGE_INTEGER read;
        ::QueryPerformanceFrequency(&read);
        frequency = read.QuadPart;
        cached.store(frequency, std::memory_order_relaxed);
    }
    return frequency;
}

// Timing helpers of the benchmarks: the performance counter in nanoseconds, the least disturbed
// of several timed rounds, and nearest-rank percentiles. Used on whichever thread measures.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

inline int64_t CounterNow() {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

inline double CounterToNs(int64_t ticks) {
    static const double nsPerTick = [] {
        LARGE_INTEGER frequency;
        ::QueryPerformanceFrequency(&frequency);
        return 1e9 / static_cast<double>(frequency.QuadPart);
    }();
    return static_cast<double>(ticks) * nsPerTick;
}

// Keeps the compiler from dropping or merging work whose result nothing reads.
inline void KeepMemory(const void* p) {
    asm volatile("" : : "r"(p) : "memory");
}

// ns per call of fn over `calls` calls, the fastest of `rounds` rounds: a round that the
// scheduler or another process interrupted only ever reads slower.
template <class Fn>
double NsPerCall(Fn&& fn, int calls, int rounds = 5) {
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        const int64_t start = CounterNow();
        for (int i = 0; i < calls; ++i) fn();
        const double ns = CounterToNs(CounterNow() - start) / calls;
        if (r == 0 || ns < best) best = ns;
    }
    return best;
}

inline double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t rank =
        static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

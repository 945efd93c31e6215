// Two reference clocks side by side: what a GetTime costs, and how late an AdviseTime wakes its
// waiter. Runs on the benchmark's main thread; the clocks' own threads fire the advises.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <cstddef>

struct AdviseLateness {
    double p50Ms = 0, p99Ms = 0;
    size_t samples = 0;
    size_t missed = 0;  // advises that did not fire within a second
};

// ns per GetTime call.
double GetTimeCostNs(IReferenceClock* clock);
// ns per QueryPerformanceCounter call alone: the time source under the filter's clock.
double CounterReadCostNs();

// rounds one-shot advises of +10 ms on each clock, taken in turns so that both see the same
// machine load. Lateness is real time (the performance counter) from the AdviseTime call to the
// wake, less the 10 ms asked for.
void MeasureAdviseLateness(IReferenceClock* a, IReferenceClock* b, int rounds, AdviseLateness* ofA,
                           AdviseLateness* ofB);

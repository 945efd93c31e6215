#include "bench/ClockBench.h"

#include "bench/BenchStats.h"
#include "util/win/UniqueHandle.h"

#include <optional>
#include <vector>

namespace {

constexpr REFERENCE_TIME kAdviseDelay = 100000;  // 10 ms
constexpr double kAdviseDelayNs = 10e6;

// One advise on the clock: the real time past the 10 ms it asked for (negative when it fired
// early), or nothing when it did not fire.
std::optional<double> OneAdvise(IReferenceClock* clock, CAMEvent& fired) {
    // An advise that fired just after its wait timed out may have left the event set, which would
    // end this wait at once.
    fired.Reset();
    REFERENCE_TIME base = 0;
    clock->GetTime(&base);
    const int64_t asked = CounterNow();
    DWORD_PTR cookie = 0;
    if (FAILED(clock->AdviseTime(base, kAdviseDelay, reinterpret_cast<HEVENT>(fired.Handle()),
                                 &cookie))) {
        return std::nullopt;
    }
    const bool woke = fired.Wait(1000);
    const int64_t wake = CounterNow();
    if (!woke) {
        clock->Unadvise(cookie);
        return std::nullopt;
    }
    // A wake 10.3 ms after the call gives 10.3e6 - 10e6 = 0.3e6 ns, so 0.3 ms.
    return (CounterToNs(wake - asked) - kAdviseDelayNs) / 1e6;
}

// With no samples both percentiles read 0, so check samples before trusting them.
AdviseLateness Summarise(const std::vector<double>& lateMs, size_t missed) {
    AdviseLateness result;
    result.samples = lateMs.size();
    result.missed = missed;
    result.p50Ms = Percentile(lateMs, 0.50);
    result.p99Ms = Percentile(lateMs, 0.99);
    return result;
}

}  // namespace

double GetTimeCostNs(IReferenceClock* clock) {
    REFERENCE_TIME t = 0;
    return NsPerCall(
        [&] {
            clock->GetTime(&t);
            KeepMemory(&t);
        },
        200000);
}

double CounterReadCostNs() {
    LARGE_INTEGER counter{};
    return NsPerCall(
        [&] {
            ::QueryPerformanceCounter(&counter);
            KeepMemory(&counter);
        },
        200000);
}

void MeasureAdviseLateness(IReferenceClock* a, IReferenceClock* b, int rounds, AdviseLateness* ofA,
                           AdviseLateness* ofB) {
    CAMEvent fired;
    std::vector<double> lateA, lateB;
    size_t missedA = 0, missedB = 0;
    auto take = [&fired](IReferenceClock* clock, std::vector<double>& late, size_t& missed) {
        if (const std::optional<double> ms = OneAdvise(clock, fired)) {
            late.push_back(*ms);
        } else {
            ++missed;
        }
    };
    for (int i = 0; i < rounds; ++i) {
        take(a, lateA, missedA);
        take(b, lateB, missedB);
    }
    *ofA = Summarise(lateA, missedA);
    *ofB = Summarise(lateB, missedB);
}

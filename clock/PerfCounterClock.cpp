#include "clock/PerfCounterClock.h"

#include <algorithm>
#include <cstdint>

namespace {
constexpr LONGLONG kMinimumFrequency = 10;  // the divisor frequency / 10 must be at least 1
constexpr LONGLONG kUnitsPerDivisor = 1000000;
// A counter at this frequency already counts 100-ns units: Wine's always, and most machines'
// since Windows 10.
constexpr LONGLONG kUnitFrequency = 10000000;
}  // namespace

CPerfCounterClock::CPerfCounterClock(IUnknown* owner, HRESULT* phr)
    : CPerfCounterClock(owner, phr, QueryFrequency()) {}

CPerfCounterClock::CPerfCounterClock(IUnknown* owner, HRESULT* phr, LONGLONG frequency)
    : CBaseReferenceClock(nullptr, owner, phr), m_frequency(frequency) {
    // A counter this slow could not be converted; the base's own failure, if any, stands.
    if (m_frequency < kMinimumFrequency && phr && SUCCEEDED(*phr)) *phr = E_FAIL;
}

CPerfCounterClock::~CPerfCounterClock() {
    // The advise thread calls GetPrivateTime; it must be gone before this object is.
    StopAdviseThread();
}

LONGLONG CPerfCounterClock::QueryFrequency() {
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

LONGLONG CPerfCounterClock::ReadCounter() {
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

// No lock: the counter and the frequency are all there is, and GetTime keeps the maximum.
REFERENCE_TIME CPerfCounterClock::GetPrivateTime() {
    return CounterToTime(ReadCounter(), m_frequency);
}

REFERENCE_TIME CPerfCounterClock::CounterToTime(LONGLONG counter, LONGLONG frequency) {
    // What the general form below gives at this frequency, without its three divisions.
    if (frequency == kUnitFrequency) return counter;
    const LONGLONG divisor = std::max<LONGLONG>(frequency / 10, 1);
    // counter * 1000000 / divisor split at the divisor: the same truncated quotient, but the
    // product is never formed, so it holds for every counter.
    const LONGLONG whole = counter / divisor;
    const LONGLONG part = counter % divisor * kUnitsPerDivisor / divisor;
    REFERENCE_TIME time = 0;
    if (__builtin_mul_overflow(whole, kUnitsPerDivisor, &time) ||
        __builtin_add_overflow(time, part, &time)) {
        return counter < 0 ? INT64_MIN : INT64_MAX;
    }
    return time;
}

// The filter's own reference clock: the performance counter in 100-ns units; its base holds the
// timer device's finest period while it exists. A member object of the filter, whose identity and
// count it shares; any thread may tell the time, without a lock, and the base's advise thread,
// once someone advises, reads it too.
#pragma once

#include "baseclasses/RefClock.h"

#include <windows.h>

class CPerfCounterClock : public CBaseReferenceClock {
public:
    // owner: the filter's IBaseFilter, which answers for every interface of the clock.
    // *phr is written only on failure.
    CPerfCounterClock(IUnknown* owner, HRESULT* phr);
    ~CPerfCounterClock() override;

    // counter ticks at `frequency` per second, in 100-ns units: counter * 1000000 / (frequency
    // / 10), truncated, formed so that it cannot overflow. Saturates only where the time itself
    // leaves the 64-bit range. Needs 10 <= frequency < 9.2e13 (a divisor below 1 counts as 1).
    static REFERENCE_TIME CounterToTime(LONGLONG counter, LONGLONG frequency);

protected:
    // For tests: a clock counting at `frequency` whose counter is read through ReadCounter.
    CPerfCounterClock(IUnknown* owner, HRESULT* phr, LONGLONG frequency);

    REFERENCE_TIME GetPrivateTime() override;
    // The performance counter; called on any thread, several at once, without a lock.
    virtual LONGLONG ReadCounter();

private:
    static LONGLONG QueryFrequency();

    const LONGLONG m_frequency;  // counts per second; written once, before the clock is reachable
};

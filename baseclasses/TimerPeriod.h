// One request for a system timer resolution (timeBeginPeriod), released exactly once by its owner
// (timeEndPeriod). Every request the clocks make goes through here, so a test can read how many
// are outstanding. Not locked: its owner serialises calls on one instance.
#pragma once

#include <windows.h>

class CTimerPeriod {
public:
    CTimerPeriod() = default;
    // Requests a resolution of periodMs milliseconds; 0 requests nothing.
    explicit CTimerPeriod(UINT periodMs) { Reset(periodMs); }
    ~CTimerPeriod() { Reset(); }
    CTimerPeriod(const CTimerPeriod&) = delete;
    CTimerPeriod& operator=(const CTimerPeriod&) = delete;

    // Releases the current request, then requests periodMs (0: none).
    void Reset(UINT periodMs = 0);
    // The period requested in milliseconds, 0 when none is held.
    UINT Period() const { return m_periodMs; }

    // The smallest period the timer device supports, or 1 ms when it cannot be asked.
    static UINT DeviceMinimum();
    // Requests made through this class and not yet released, process-wide.
    static LONG Outstanding();

private:
    UINT m_periodMs = 0;
};

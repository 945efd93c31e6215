#include "baseclasses/TimerPeriod.h"

#include <mmsystem.h>

#include <atomic>

namespace {
std::atomic<LONG> g_outstanding{0};  // interlocked: clocks come and go on any thread
}  // namespace

void CTimerPeriod::Reset(UINT periodMs) {
    // The results are ignored: a refused request changes nothing, and releasing it is harmless.
    if (m_periodMs != 0) {
        ::timeEndPeriod(m_periodMs);
        g_outstanding.fetch_sub(1, std::memory_order_relaxed);
    }
    m_periodMs = periodMs;
    if (m_periodMs != 0) {
        ::timeBeginPeriod(m_periodMs);
        g_outstanding.fetch_add(1, std::memory_order_relaxed);
    }
}

UINT CTimerPeriod::DeviceMinimum() {
    TIMECAPS caps{};
    if (::timeGetDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR || caps.wPeriodMin == 0) return 1;
    return caps.wPeriodMin;
}

LONG CTimerPeriod::Outstanding() {
    return g_outstanding.load(std::memory_order_relaxed);
}

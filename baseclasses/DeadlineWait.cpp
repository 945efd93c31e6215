#include "DeadlineWait.h"

#include <algorithm>
#include <cmath>

namespace {

// Documented (Windows 10 1803 and later) but missing from the toolchain's headers.
constexpr DWORD kHighResolutionTimerFlag = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr int64_t kNoDeadline = INT64_MAX;
constexpr double kUnitsPerSecond = 1e7;
// Longer waits are cut here; their callers look again in any case.
constexpr REFERENCE_TIME kLongestPiece = REFERENCE_TIME{3600} * 10'000'000;
constexpr int kCalibrationWaits = 7;
constexpr REFERENCE_TIME kCalibrationWait = 5000;  // 0.5 ms

// ntdll's wait on an address with a timeout in 100-ns units, the one that the documented
// WaitOnAddress (whole milliseconds) is built on. Undocumented, so it is looked up at run time
// and its way is offered only when both halves are found; the documented ways stay the fallback.
// It is worth it because it is the one wait here that is both precise and wakeable: on Windows
// its timeout follows the system timer, and the calibration then picks the timer way instead.
using WaitOnAddressFn = LONG(NTAPI*)(const volatile void* address, const void* compare, SIZE_T size,
                                     const LARGE_INTEGER* timeout);
using WakeAddressAllFn = void(NTAPI*)(const void* address);

struct AddressWait {
    WaitOnAddressFn wait = nullptr;
    WakeAddressAllFn wakeAll = nullptr;
};

const AddressWait& Ntdll() {
    static const AddressWait found = [] {
        AddressWait result;
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        if (!ntdll) return result;
        auto wait = reinterpret_cast<WaitOnAddressFn>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlWaitOnAddress")));
        auto wakeAll = reinterpret_cast<WakeAddressAllFn>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlWakeAddressAll")));
        if (wait && wakeAll) result = {wait, wakeAll};
        return result;
    }();
    return found;
}

HANDLE CreateHighResolutionTimer() {
    return ::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimerFlag, TIMER_ALL_ACCESS);
}

int64_t Counter() {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double Frequency() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return frequency;
}

// Counter ticks of at least `duration` 100-ns units.
int64_t TicksFor(REFERENCE_TIME duration) {
    return static_cast<int64_t>(
        std::ceil(static_cast<double>(duration) * Frequency() / kUnitsPerSecond));
}

// 100-ns units of at least `ticks` counter ticks.
LONGLONG UnitsFor(int64_t ticks) {
    return static_cast<LONGLONG>(
        std::ceil(static_cast<double>(ticks) * kUnitsPerSecond / Frequency()));
}

std::atomic<int> g_forced{-1};  // a WaitMechanism, or -1

WaitMechanism PickFor(std::optional<WaitMechanism> forced) {
    if (!forced) return CDeadlineWait::ProcessMechanism();
    return CDeadlineWait::Offers(*forced) ? *forced : WaitMechanism::kCoarseAndSpin;
}

std::optional<WaitMechanism> Forced() {
    const int forced = g_forced.load(std::memory_order_acquire);
    if (forced < 0) return std::nullopt;
    return static_cast<WaitMechanism>(forced);
}

}  // namespace

const wchar_t* WaitMechanismName(WaitMechanism mechanism) {
    switch (mechanism) {
        case WaitMechanism::kAddress:
            return L"wait on an address, 100-ns timeout";
        case WaitMechanism::kHighResolutionTimer:
            return L"high-resolution waitable timer";
        case WaitMechanism::kCoarseAndSpin:
            return L"millisecond wait and a final spin";
    }
    return L"?";
}

CDeadlineWait::CDeadlineWait(HANDLE wakeEvent) : CDeadlineWait(wakeEvent, PickFor(Forced())) {}

CDeadlineWait::CDeadlineWait(HANDLE wakeEvent, WaitMechanism mechanism)
    : m_mechanism(mechanism == WaitMechanism::kHighResolutionTimer && !Offers(mechanism)
                      ? WaitMechanism::kCoarseAndSpin
                      : mechanism) {
    if (!wakeEvent) {
        m_ownEvent.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        wakeEvent = m_ownEvent.Get();
    }
    m_wakeEvent.store(wakeEvent, std::memory_order_release);
    if (m_mechanism == WaitMechanism::kHighResolutionTimer) {
        m_timer.Reset(CreateHighResolutionTimer());
    }
}

void CDeadlineWait::Wake() {
    m_epoch.fetch_add(1, std::memory_order_acq_rel);
    if (const AddressWait& ntdll = Ntdll(); ntdll.wakeAll) ntdll.wakeAll(&m_epoch);
    if (HANDLE event = WakeEvent()) ::SetEvent(event);
}

void CDeadlineWait::LoseWakeEvent() {
    m_wakeEvent.store(nullptr, std::memory_order_release);
}

bool CDeadlineWait::WaitFor(REFERENCE_TIME duration, uint32_t epoch) {
    if (duration == kForever) return WaitUntil(kNoDeadline, epoch);
    return WaitUntil(Counter() + TicksFor(std::clamp<REFERENCE_TIME>(duration, 0, kLongestPiece)),
                     epoch);
}

bool CDeadlineWait::WaitUntil(int64_t deadline, uint32_t epoch) {
    switch (m_mechanism) {
        case WaitMechanism::kAddress:
            return WaitOnAddress(deadline, epoch);
        case WaitMechanism::kHighResolutionTimer:
            if (m_timer) return WaitOnTimer(deadline, epoch);
            break;
        case WaitMechanism::kCoarseAndSpin:
            break;
    }
    return WaitCoarse(deadline, epoch);
}

bool CDeadlineWait::WaitOnAddress(int64_t deadline, uint32_t epoch) {
    const AddressWait& ntdll = Ntdll();
    for (;;) {
        if (Epoch() != epoch) return true;
        const int64_t now = Counter();
        if (now >= deadline) return false;
        LARGE_INTEGER timeout;
        timeout.QuadPart = -UnitsFor(deadline - now);  // relative
        ntdll.wait(&m_epoch, &epoch, sizeof(epoch), deadline == kNoDeadline ? nullptr : &timeout);
    }
}

bool CDeadlineWait::WaitOnTimer(int64_t deadline, uint32_t epoch) {
    for (;;) {
        if (Epoch() != epoch) return true;
        const int64_t now = Counter();
        if (now >= deadline) return false;
        HANDLE handles[2];
        DWORD count = 0;
        HANDLE event = WakeEvent();
        if (event) handles[count++] = event;
        if (deadline != kNoDeadline) {
            LARGE_INTEGER due;
            due.QuadPart = -UnitsFor(deadline - now);
            if (::SetWaitableTimer(m_timer.Get(), &due, 0, nullptr, nullptr, FALSE)) {
                handles[count++] = m_timer.Get();
            }
        }
        if (count == 0 || ::WaitForMultipleObjects(count, handles, FALSE,
                                                   event ? INFINITE : kPollMs) == WAIT_FAILED) {
            ::Sleep(1);
        }
    }
}

bool CDeadlineWait::WaitCoarse(int64_t deadline, uint32_t epoch) {
    for (;;) {
        if (Epoch() != epoch) return true;
        const int64_t now = Counter();
        if (now >= deadline) return false;
        const LONGLONG left = deadline == kNoDeadline ? kForever : UnitsFor(deadline - now);
        if (left <= kFinalSpin) {
            while (Counter() < deadline) {
                if (Epoch() != epoch) return true;
                YieldProcessor();
            }
            return false;
        }
        // Whole milliseconds, ending before the final spin where the wait is that precise.
        const LONGLONG ms = std::max<LONGLONG>((left - kFinalSpin) / 10000, 1);
        HANDLE event = WakeEvent();
        const DWORD timeoutMs = static_cast<DWORD>(
            std::min<LONGLONG>(ms, event ? LONGLONG{INFINITE - 1} : LONGLONG{kPollMs}));
        if (!event || ::WaitForSingleObject(event, timeoutMs) == WAIT_FAILED) {
            ::Sleep(timeoutMs);
        }
    }
}

bool CDeadlineWait::Offers(WaitMechanism mechanism) {
    switch (mechanism) {
        case WaitMechanism::kAddress:
            return Ntdll().wait != nullptr;
        case WaitMechanism::kHighResolutionTimer: {
            static const bool offered = UniqueHandle(CreateHighResolutionTimer()).Get() != nullptr;
            return offered;
        }
        case WaitMechanism::kCoarseAndSpin:
            return true;
    }
    return false;
}

namespace {

// The median lateness of a few short waits, in counter ticks: one wait that the scheduler
// delayed says nothing about the way.
int64_t TypicalLateness(CDeadlineWait& wait) {
    int64_t lateness[kCalibrationWaits];
    for (int64_t& late : lateness) {
        const int64_t start = Counter();
        wait.WaitFor(kCalibrationWait, wait.Epoch());
        late = Counter() - start - TicksFor(kCalibrationWait);
    }
    std::nth_element(lateness, lateness + kCalibrationWaits / 2, lateness + kCalibrationWaits);
    return lateness[kCalibrationWaits / 2];
}

// The most precise of the ways this system offers, timed here and now rather than assumed from
// which system it is: the same call is precise on one and whole milliseconds on another. Ties go
// to the earlier way in the list.
WaitMechanism Calibrate() {
    constexpr WaitMechanism kCandidates[] = {WaitMechanism::kAddress,
                                             WaitMechanism::kHighResolutionTimer,
                                             WaitMechanism::kCoarseAndSpin};
    WaitMechanism best = WaitMechanism::kCoarseAndSpin;
    int64_t bestLateness = INT64_MAX;
    for (const WaitMechanism candidate : kCandidates) {
        if (!CDeadlineWait::Offers(candidate)) continue;
        CDeadlineWait probe(nullptr, candidate);
        const int64_t lateness = TypicalLateness(probe);
        if (lateness < bestLateness) {
            best = candidate;
            bestLateness = lateness;
        }
    }
    return best;
}

}  // namespace

WaitMechanism CDeadlineWait::ProcessMechanism() {
    static const WaitMechanism chosen = Calibrate();
    return chosen;
}

void CDeadlineWait::ForceMechanism(std::optional<WaitMechanism> mechanism) {
    g_forced.store(mechanism ? static_cast<int>(*mechanism) : -1, std::memory_order_release);
}

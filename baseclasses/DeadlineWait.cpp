#include "baseclasses/DeadlineWait.h"

#include "util/win/BuiltOnce.h"
#include "util/win/PerformanceCounter.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <memory>

namespace {

// Documented (Windows 10 1803 and later) but missing from the toolchain's headers.
constexpr DWORD kHighResolutionTimerFlag = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr int64_t kNoDeadline = INT64_MAX;
constexpr double kUnitsPerSecond = 1e7;
// Longer waits are cut here; their callers look again in any case.
constexpr REFERENCE_TIME kLongestPiece = REFERENCE_TIME{3600} * 10'000'000;
// The start's timed waits: rounds of one short wait of each offered way in turn, so that load
// which comes and goes falls on every way alike.
constexpr int kCalibrationRounds = 15;
constexpr REFERENCE_TIME kCalibrationWait = 5000;  // 0.5 ms
// Trials a process may make after its start: each costs the waiter that makes it a second of
// half its wakes in another way, and on a machine that stays busy they would find nothing.
constexpr int kMostTrials = 4;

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

AddressWait FindAddressWait() {
    AddressWait result;
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return result;
    auto wait = reinterpret_cast<WaitOnAddressFn>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlWaitOnAddress")));
    auto wakeAll = reinterpret_cast<WakeAddressAllFn>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlWakeAddressAll")));
    if (wait && wakeAll) result = {wait, wakeAll};
    return result;
}

// What the process finds once is kept in CBuiltOnce objects and atomics, never in function-local
// statics with initializers (util/win/BuiltOnce.h says why).
constinit CBuiltOnce<AddressWait> g_ntdll(&FindAddressWait);

const AddressWait& Ntdll() {
    return g_ntdll.Get();
}

HANDLE CreateHighResolutionTimer() {
    return ::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimerFlag, TIMER_ALL_ACCESS);
}

constinit CBuiltOnce<bool> g_highResolutionTimerOffered([] {
    return UniqueHandle(CreateHighResolutionTimer()).Get() != nullptr;
});

int64_t Counter() {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double Frequency() {
    return static_cast<double>(PerformanceCounterFrequency());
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

std::optional<WaitMechanism> Forced() {
    const int forced = g_forced.load(std::memory_order_acquire);
    if (forced < 0) return std::nullopt;
    return static_cast<WaitMechanism>(forced);
}

WaitMechanism OfferedOrFallback(WaitMechanism mechanism) {
    return CDeadlineWait::Offers(mechanism) ? mechanism : WaitMechanism::kCoarseAndSpin;
}

// The process's way now, and the trials that may change it. The way is -1 until the start's
// choice is made (ProcessMechanism); one trial is under way at a time.
std::atomic<int> g_processWay{-1};
std::atomic<bool> g_trialUnderWay{false};
std::atomic<int> g_trialsLeft{kMostTrials};
std::atomic<int> g_trials{0};
std::atomic<int> g_changes{0};

// The process's way once the start has chosen it.
std::optional<WaitMechanism> ChosenProcessWay() {
    const int way = g_processWay.load();
    if (way < 0) return std::nullopt;
    return static_cast<WaitMechanism>(way);
}

// The first offered way, in order of preference, other than `current`: what a trial tries.
std::optional<WaitMechanism> AlternativeTo(WaitMechanism current) {
    for (const WaitMechanism way : waitchoice::kPreference) {
        if (way != current && CDeadlineWait::Offers(way)) return way;
    }
    return std::nullopt;
}

// A trial for a waiter whose wakes proved late, unless another is under way or none are left.
std::optional<WaitMechanism> ClaimTrial(WaitMechanism current) {
    const std::optional<WaitMechanism> alternative = AlternativeTo(current);
    if (!alternative) return std::nullopt;
    if (g_trialUnderWay.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
    if (g_trialsLeft.fetch_sub(1, std::memory_order_relaxed) <= 0) {
        g_trialUnderWay.store(false, std::memory_order_release);
        return std::nullopt;
    }
    g_trials.fetch_add(1, std::memory_order_relaxed);
    return alternative;
}

void EndTrial(std::optional<WaitMechanism> chosen) {
    if (chosen) {
        const int previous = g_processWay.exchange(static_cast<int>(*chosen));
        if (previous != static_cast<int>(*chosen)) g_changes.fetch_add(1);
    }
    g_trialUnderWay.store(false, std::memory_order_release);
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

CDeadlineWait::CDeadlineWait(HANDLE wakeEvent) : CDeadlineWait(wakeEvent, Forced()) {}

CDeadlineWait::CDeadlineWait(HANDLE wakeEvent, std::optional<WaitMechanism> forced)
    : CDeadlineWait(wakeEvent,
                    forced ? *forced : ChosenProcessWay().value_or(WaitMechanism::kCoarseAndSpin),
                    !forced) {}

CDeadlineWait::CDeadlineWait(HANDLE wakeEvent, WaitMechanism mechanism)
    : CDeadlineWait(wakeEvent, mechanism, false) {}

CDeadlineWait::CDeadlineWait(HANDLE wakeEvent, WaitMechanism mechanism, bool followsProcess)
    : m_fixed(!followsProcess), m_watch(OfferedOrFallback(mechanism)), m_wayInUse(m_watch.InUse()) {
    if (!wakeEvent) {
        m_ownEvent.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        wakeEvent = m_ownEvent.Get();
    }
    m_wakeEvent.store(wakeEvent, std::memory_order_release);
}

CDeadlineWait::~CDeadlineWait() {
    // A waiter that ends in the middle of its trial leaves the way as it is for the others.
    if (m_watch.InTrial()) EndTrial(std::nullopt);
}

void CDeadlineWait::Wake() {
    m_epoch.fetch_add(1, std::memory_order_acq_rel);
    if (const AddressWait& ntdll = Ntdll(); ntdll.wakeAll) ntdll.wakeAll(&m_epoch);
    if (HANDLE event = WakeEvent()) ::SetEvent(event);
}

void CDeadlineWait::LoseWakeEventForTesting() {
    m_wakeEvent.store(nullptr, std::memory_order_release);
}

bool CDeadlineWait::WaitFor(REFERENCE_TIME duration, uint32_t epoch) {
    if (duration == kForever) return WaitUntil(kNoDeadline, epoch);
    return WaitUntil(Counter() + TicksFor(std::clamp<REFERENCE_TIME>(duration, 0, kLongestPiece)),
                     epoch);
}

bool CDeadlineWait::WaitUntil(int64_t deadline, uint32_t epoch) {
    // Before the start's choice a waiter stays in the fallback way, and its wakes are not judged:
    // a trial then would pre-empt the start's timing.
    const std::optional<WaitMechanism> processWay = m_fixed ? std::nullopt : ChosenProcessWay();
    if (processWay) m_watch.Follow(*processWay);
    const bool judged =
        processWay && deadline != kNoDeadline && deadline - Counter() >= TicksFor(kJudgedWait);
    const bool woken = WaitWith(m_watch.Way(), deadline, epoch);
    if (!woken && judged) Judge(UnitsFor(Counter() - deadline));
    m_wayInUse.store(m_watch.InUse(), std::memory_order_relaxed);
    return woken;
}

void CDeadlineWait::Judge(REFERENCE_TIME lateness) {
    using Verdict = waitchoice::WakeWatch::Verdict;
    switch (m_watch.Record(lateness)) {
        case Verdict::kLookAgain:
            if (const std::optional<WaitMechanism> other = ClaimTrial(m_watch.InUse())) {
                m_watch.StartTrial(*other);
            }
            break;
        case Verdict::kChosen:
            EndTrial(m_watch.InUse());
            break;
        case Verdict::kNone:
            break;
    }
}

bool CDeadlineWait::WaitWith(WaitMechanism way, int64_t deadline, uint32_t epoch) {
    switch (way) {
        case WaitMechanism::kAddress:
            if (Ntdll().wait) return WaitOnAddress(deadline, epoch);
            break;
        case WaitMechanism::kHighResolutionTimer:
            if (!m_timer) m_timer.Reset(CreateHighResolutionTimer());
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
        case WaitMechanism::kHighResolutionTimer:
            return g_highResolutionTimerOffered.Get();
        case WaitMechanism::kCoarseAndSpin:
            return true;
    }
    return false;
}

namespace {

// The start's choice: kCalibrationRounds rounds of one short wait of each offered way, in turns,
// summed up as each way's lower quartile and median, and chosen between by the rule of
// waitchoice::Choose. Timed here and now rather than assumed from which system it is: the same
// call is precise on one and whole milliseconds on another.
CDeadlineWait::ProcessChoice Calibrate() {
    CDeadlineWait::ProcessChoice choice;
    std::array<std::unique_ptr<CDeadlineWait>, 3> probes;
    std::array<std::array<REFERENCE_TIME, kCalibrationRounds>, 3> lateness{};
    for (const WaitMechanism way : waitchoice::kPreference) {
        if (!CDeadlineWait::Offers(way)) continue;
        choice.timings[choice.timed].way = way;
        probes[choice.timed++] = std::make_unique<CDeadlineWait>(nullptr, way);
    }
    for (int round = 0; round < kCalibrationRounds; ++round) {
        for (size_t i = 0; i < choice.timed; ++i) {
            const int64_t start = Counter();
            probes[i]->WaitFor(kCalibrationWait, probes[i]->Epoch());
            lateness[i][round] = UnitsFor(Counter() - start) - kCalibrationWait;
        }
    }
    for (size_t i = 0; i < choice.timed; ++i) {
        choice.timings[i] = waitchoice::Summarize(choice.timings[i].way, lateness[i]);
    }
    choice.atStart = waitchoice::Choose(
        std::span<const waitchoice::WayTiming>(choice.timings.data(), choice.timed));
    return choice;
}

CDeadlineWait::ProcessChoice MakeStartChoice() {
    CDeadlineWait::ProcessChoice made = Calibrate();
    int unset = -1;
    g_processWay.compare_exchange_strong(unset, static_cast<int>(made.atStart));
    return made;
}

constinit CBuiltOnce<CDeadlineWait::ProcessChoice> g_startChoice(&MakeStartChoice);

const CDeadlineWait::ProcessChoice& StartChoice() {
    return g_startChoice.Get();
}

}  // namespace

WaitMechanism CDeadlineWait::ProcessMechanism() {
    StartChoice();
    return static_cast<WaitMechanism>(g_processWay.load());
}

bool CDeadlineWait::ProcessChoiceMade() {
    return ChosenProcessWay().has_value();
}

CDeadlineWait::ProcessChoice CDeadlineWait::ProcessChoiceFigures() {
    ProcessChoice figures = StartChoice();
    figures.now = ProcessMechanism();
    figures.trials = g_trials.load();
    figures.changes = g_changes.load();
    return figures;
}

namespace {

const wchar_t* ShortName(WaitMechanism mechanism) {
    switch (mechanism) {
        case WaitMechanism::kAddress:
            return L"address";
        case WaitMechanism::kHighResolutionTimer:
            return L"timer";
        case WaitMechanism::kCoarseAndSpin:
            return L"ms+spin";
    }
    return L"?";
}

}  // namespace

std::wstring CDeadlineWait::ProcessChoiceText() {
    const ProcessChoice choice = ProcessChoiceFigures();
    std::wstring text = WaitMechanismName(choice.now);
    text += L"; start:";
    wchar_t figures[64];
    for (size_t i = 0; i < choice.timed; ++i) {
        const waitchoice::WayTiming& t = choice.timings[i];
        std::swprintf(figures, 64, L" p25 %.3f p50 %.3f ms",
                      static_cast<double>(t.lowQuartile) / 1e4,
                      static_cast<double>(t.median) / 1e4);
        text += (i ? L", " : L" ") + std::wstring(ShortName(t.way)) + figures;
    }
    std::swprintf(figures, 64, L"; trials %d, changes %d", choice.trials, choice.changes);
    return text + L" -> " + ShortName(choice.atStart) + figures;
}

void CDeadlineWait::ReplaceStartChoiceForBenchmarks(WaitMechanism mechanism) {
    StartChoice();
    g_processWay.store(static_cast<int>(OfferedOrFallback(mechanism)));
}

void CDeadlineWait::ForceMechanismForTesting(std::optional<WaitMechanism> mechanism) {
    g_forced.store(mechanism ? static_cast<int>(*mechanism) : -1, std::memory_order_release);
}

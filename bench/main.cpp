// bench: the filter's costs side by side with what they compete with, in one run, as ratios.
// Run it under Wine (scripts/bench.sh); "--child log-off|log-on" is its own log child.
#include "bench/BenchStats.h"
#include "bench/ClockBench.h"
#include "baseclasses/DeadlineWait.h"
#include "util/win/ComInit.h"
#include "util/win/ComPtr.h"
#include "bench/FillBench.h"
#include "log/Log.h"
#include "bench/LogBench.h"
#include "bench/PacingBench.h"
#include "bench/StartBench.h"
#include "baseclasses/MediaThreadPriority.h"
#include "filter/QLSilenceSource.h"

#include <windows.h>
#include <dshow.h>

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>

namespace {

// Of 200 samples about two lie above the 99th percentile, so a much smaller count would turn the
// p99 row into little more than the maximum.
constexpr int kAdviseRounds = 200;

// Each part has a fallback, so the heading prints on any machine: the processor name stays "?"
// when the registry value is missing, and the version reads "not Wine" when ntdll does not export
// wine_get_version.
std::wstring MachineText() {
    wchar_t cpu[128] = L"?";
    // RegGetValueW takes the buffer size in bytes, not characters: 128 wide characters of 2 bytes
    // are 256.
    DWORD bytes = sizeof(cpu);
    ::RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                   L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, cpu, &bytes);
    SYSTEM_INFO info;
    ::GetNativeSystemInfo(&info);
    using WineVersion = const char*(CDECL*)();
    const char* wine = "not Wine";
    // GetModuleHandleW adds no reference, so there is nothing to free afterwards.
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
        if (auto get = reinterpret_cast<WineVersion>(
                reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")))) {
            wine = get();
        }
    }
    wchar_t text[256];
    // The name takes at most 127 characters and the fixed text with the count about 30, which
    // leaves roughly 100 of the 256 for the version.
    std::swprintf(text, 256, L"%ls, %lu processors, Wine %hs", cpu, info.dwNumberOfProcessors,
                  wine);
    return text;
}

// Ratio of two figures; of their magnitudes, marked with '*', when one is not positive (an
// advise that fires early has a negative lateness).
std::wstring RatioText(double ours, double ref) {
    wchar_t text[32] = L"n/a";
    // 0.5 against 0.25 gives "2.00"; -0.02 against 0.10 gives "0.20*". A reference of 0 leaves
    // "n/a", as there is nothing to divide by.
    if (ours > 0 && ref > 0) {
        std::swprintf(text, 32, L"%.2f", ours / ref);
    } else if (ref != 0) {
        std::swprintf(text, 32, L"%.2f*", std::fabs(ours) / std::fabs(ref));
    }
    return text;
}

// An empty optional prints "n/a" in its own column and in the ratio, so one failed measurement
// still leaves the other figure readable.
void Row(const wchar_t* figure, const wchar_t* oursName, std::optional<double> ours,
         const wchar_t* refName, std::optional<double> ref) {
    wchar_t oursText[32] = L"n/a", refText[32] = L"n/a";
    if (ours) std::swprintf(oursText, 32, L"%.3f", *ours);
    if (ref) std::swprintf(refText, 32, L"%.3f", *ref);
    // Taken from the full values, not the three printed decimals, so small figures keep a
    // meaningful ratio.
    const std::wstring ratio = ours && ref ? RatioText(*ours, *ref) : L"n/a";
    std::wprintf(L"%-34ls %-26ls %11ls  %-28ls %10ls  %8ls\n", figure, oursName, oursText, refName,
                 refText, ratio.c_str());
}

// The widths repeat those in Row's format string; change both together or the columns no longer
// line up.
void Header() {
    std::wprintf(L"%-34ls %-26ls %11ls  %-28ls %10ls  %8ls\n", L"figure", L"ours", L"value",
                 L"against", L"value", L"ratio");
}

// Builds the filter directly through its CreateInstance, so it need not be registered, then asks
// its IBaseFilter for the clock. The filter's interface goes to the caller through keep; a failed
// creation returns a null clock, which ClockRows tests.
ComPtr<IReferenceClock> FilterClock(ComPtr<IBaseFilter>* keep) {
    HRESULT hr = S_OK;
    CUnknown* object = CQLSilenceSource::CreateInstance(nullptr, &hr);
    if (!object || FAILED(hr)) return nullptr;
    object->NonDelegatingQueryInterface(IID_IBaseFilter, keep->PutVoid());
    ComPtr<IReferenceClock> clock;
    (*keep)->QueryInterface(IID_IReferenceClock, clock.PutVoid());
    return clock;
}

void ClockRows() {
    ComPtr<IBaseFilter> filter;
    ComPtr<IReferenceClock> ours = FilterClock(&filter);
    ComPtr<IReferenceClock> system;
    ::CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                       system.PutVoid());
    if (!ours || !system) {
        std::wprintf(L"clocks: could not create the filter's clock or CLSID_SystemClock\n");
        return;
    }
    const double oursNs = GetTimeCostNs(ours.Get());
    Row(L"GetTime, ns per call", L"filter's clock", oursNs, L"CLSID_SystemClock",
        GetTimeCostNs(system.Get()));
    Row(L"GetTime, ns per call", L"filter's clock", oursNs, L"QueryPerformanceCounter alone",
        CounterReadCostNs());
    // In a graph the source's first Pause makes the process's choice of wait before anyone
    // advises; the advise thread waits in the fallback way until then.
    CDeadlineWait::ProcessMechanism();
    AdviseLateness a, b;
    MeasureAdviseLateness(ours.Get(), system.Get(), kAdviseRounds, &a, &b);
    Row(L"AdviseTime +10 ms, late p50 (ms)", L"filter's clock", a.p50Ms, L"CLSID_SystemClock",
        b.p50Ms);
    Row(L"AdviseTime +10 ms, late p99 (ms)", L"filter's clock", a.p99Ms, L"CLSID_SystemClock",
        b.p99Ms);
    if (a.missed || b.missed) {
        std::wprintf(L"  advises that never fired: filter's clock %zu, system clock %zu\n",
                     a.missed, b.missed);
    }
}

void LogRows() {
    const LogCosts costs = MeasureLogCosts();
    Row(L"log call, logging off (ns)", L"LogInfoFormatW, off", costs.offNs,
        L"empty out-of-line call", costs.emptyCallNs);
    Row(L"log record to the pipe (ns)", L"LogInfoFormatW, on", costs.onNs,
        L"WriteFile, synchronous", costs.plainWriteNs);
    if (costs.firstRecordNoCollectorMs) {
        std::wprintf(L"  first record without a collector: %.3f ms\n",
                     *costs.firstRecordNoCollectorMs);
    }
    if (costs.recordsSent) {
        std::wprintf(L"  records written %zu, received by the collector %zu\n", costs.recordsSent,
                     costs.recordsReceived);
    }
    if (!costs.note.empty()) std::wprintf(L"  %ls\n", costs.note.c_str());
}

// Fills are set against a memset of the same size, the event wait against the fill it accompanies.
void FillRows() {
    const FillCosts costs = MeasureFillCosts();
    Row(L"FillBuffer, 1920 bytes (ns)", L"FillBuffer, called alone", costs.fillBufferNs,
        L"memset of 1920 bytes", costs.memsetNs);
    const std::wstring largest = std::to_wstring(costs.largestBytes);
    // The joined strings are temporaries that live until Row returns, so the pointers stay valid
    // while it prints.
    Row((L"FillBuffer, " + largest + L" bytes (ns)").c_str(), L"192 kHz, 8 ch, 32-bit",
        costs.largestFillBufferNs, (L"memset of " + largest + L" bytes").c_str(),
        costs.largestMemsetNs);
    Row(L"event wait per buffer (ns)", L"WaitForMultipleObjects", costs.eventWaitNs,
        L"FillBuffer, called alone", costs.fillBufferNs);
    Row(L"streaming loop pass (ns/buffer)", L"graph, into a grabber", costs.loopPassNs,
        L"memset of 1920 bytes", costs.memsetNs);
    if (costs.loopBuffers) {
        std::wprintf(L"  loop figure over %zu buffers in 1 s\n", costs.loopBuffers);
    }
}

// At a deadline every 10 ms, 3 s give about 300 samples for one stream and about 19200 for 64.
constexpr double kPacingSeconds = 3;

// The two measurements run one after the other, so neither loads the processor during the other.
void PacingRows(size_t streams) {
    const std::optional<PacingFigures> ours = MeasureFilterPacing(streams, kPacingSeconds);
    const std::optional<PacingFigures> floor = MeasurePacingFloor(streams, kPacingSeconds);
    wchar_t figure[64];
    // Takes the same field from both results through a member pointer; a failed side becomes
    // "n/a". Row prints before it returns, so the shared figure buffer can be overwritten by the
    // next call.
    auto row = [&](const wchar_t* what, double PacingFigures::*field) {
        std::swprintf(figure, 64, L"%zu stream(s), %ls", streams, what);
        Row(figure, L"filter into a grabber",
            ours ? std::optional<double>((*ours).*field) : std::nullopt, L"floor, same waits",
            floor ? std::optional<double>((*floor).*field) : std::nullopt);
    };
    row(L"late p50 (ms)", &PacingFigures::p50Ms);
    row(L"late p99 (ms)", &PacingFigures::p99Ms);
    row(L"late max (ms)", &PacingFigures::maxMs);
    row(L"late min (ms)", &PacingFigures::minMs);
    row(L"cpu/stream (% core)", &PacingFigures::cpuPercentPerStream);
}

// The way the process waits in, how the start chose it and what the trials since did.
void PrintWaitChoice(const wchar_t* when) {
    std::wprintf(L"  pacing waits %ls: %ls\n", when, CDeadlineWait::ProcessChoiceText().c_str());
}

// The choice of wait is printed on both sides of the rows because trials during the runs can
// change it; if the two lines differ, the rows were not all measured with one way of waiting.
void PacingSection() {
    PrintWaitChoice(L"before");
    std::wprintf(L"  %g s per figure, a deadline every 10 ms per stream\n", kPacingSeconds);
    // Three stream counts, two measurements each, 3 s apiece: at least 18 s in all.
    for (const size_t streams : {size_t{1}, size_t{16}, size_t{64}}) PacingRows(streams);
    PrintWaitChoice(L"after");
}

// The floor alone, printed as the probe prints its figures, to set beside
// `qlprobe --streams N`.
int RunFloor(size_t threads, double seconds) {
    const std::optional<PacingFigures> f = MeasurePacingFloor(threads, seconds);
    if (!f) return 2;
    std::wprintf(L"floor:          %zu thread(s) waking every 10 ms for %g s (%ls)\n", threads,
                 seconds, WaitMechanismName(CDeadlineWait::ProcessMechanism()));
    std::wprintf(L"lateness ms:    p50 %.3f  p99 %.3f  max %.3f  min %.3f  (%zu wakes)\n", f->p50Ms,
                 f->p99Ms, f->maxMs, f->minMs, f->samples);
    std::wprintf(L"cpu:            %.2f %% of one core per thread\n", f->cpuPercentPerStream);
    PrintWaitChoice(L"now");
    return 0;
}

// The first filter's creation and first Pause against the second's; the process must not have
// made a filter before.
int RunFirstFilter(bool chooseWaitFirst) {
    const StartCosts costs = MeasureStartCosts(chooseWaitFirst);
    Header();
    if (costs.waitChoiceMs) {
        Row(L"wait choice alone, first (ms)", L"ProcessMechanism", costs.waitChoiceMs, L"-",
            std::nullopt);
    }
    Row(L"filter created (ms)", L"first of the process", costs.firstCreateMs, L"second",
        costs.secondCreateMs);
    Row(L"graph paused (ms)", L"first filter's graph", costs.firstPauseMs, L"second's",
        costs.secondPauseMs);
    PrintWaitChoice(L"now");
    return 0;
}

// The pacing rows with the streaming threads' priority lever on or off, for runs on a few cores
// beside busy threads (scripts/bench.sh --contention).
int RunContention(bool leverOn) {
    CMediaThreadPriority::SwitchOffForBenchmarks(!leverOn);
    std::wprintf(L"streaming threads' media priority: %ls\n", leverOn ? L"asked" : L"not asked");
    Header();
    PrintWaitChoice(L"before");
    for (const size_t streams : {size_t{1}, size_t{16}}) PacingRows(streams);
    return 0;
}

// Waits for a line on standard input: the outside reader of this process has looked.
bool Handshake(const wchar_t* state) {
    std::wprintf(L"%ls\n", state);
    std::fflush(stdout);
    wchar_t line[64];
    return std::fgetws(line, 64, stdin) != nullptr;
}

// "--hold filter|floor N": for scripts/bench.sh --scale, which reads this process from outside.
// Says "base" before anything is built, "running" once N streams (or floor threads) run, and
// waits for a line on standard input after each; then ends them.
int RunHeld(const std::wstring& kind, size_t count) {
    CDeadlineWait::ProcessMechanism();  // chosen before the base look, as a stream's start does
    if (!Handshake(L"base")) return 2;
    const std::unique_ptr<HeldPacing> held =
        kind == L"floor" ? StartHeldFloor(count) : StartHeldFilterStreams(count);
    if (!held) {
        std::wprintf(L"could not start %zu %ls stream(s)\n", count, kind.c_str());
        return 2;
    }
    if (!Handshake(L"running")) return 2;
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"--child") == 0) return RunLogChild(argv[2]);
    if (argc >= 3 && std::wcscmp(argv[1], L"--floor") == 0) {
        return RunFloor(std::wcstoul(argv[2], nullptr, 10),
                        argc >= 4 ? std::wcstod(argv[3], nullptr) : 5.0);
    }
    const bool pacingOnly = argc >= 2 && std::wcscmp(argv[1], L"--pacing") == 0;
    // "--pacing --start-way timer|address|coarse": as if the start had chosen that way, to see
    // what the trials on late wakes make of a wrong choice.
    if (pacingOnly && argc == 4 && std::wcscmp(argv[2], L"--start-way") == 0) {
        const std::wstring way = argv[3];
        CDeadlineWait::ReplaceStartChoiceForBenchmarks(
            way == L"timer"     ? WaitMechanism::kHighResolutionTimer
            : way == L"address" ? WaitMechanism::kAddress
                                : WaitMechanism::kCoarseAndSpin);
        std::wprintf(L"start's choice of wait replaced (--start-way): %ls\n",
                     WaitMechanismName(CDeadlineWait::ProcessMechanism()));
    }
    // This process's own log reads its settings now, before the log figures change them for
    // the children.
    LogInfo("bench", __LINE__, "MODULE", "bench starts");
    ComInit com;
    if (FAILED(com.Result())) return 2;
    if (argc == 4 && std::wcscmp(argv[1], L"--hold") == 0) {
        return RunHeld(argv[2], std::wcstoul(argv[3], nullptr, 10));
    }
    if (argc == 3 && std::wcscmp(argv[1], L"--contention") == 0) {
        return RunContention(std::wcscmp(argv[2], L"off") != 0);
    }
    // "--first-filter [--choose-wait-first]": before anything else of this process makes a filter.
    if (argc >= 2 && std::wcscmp(argv[1], L"--first-filter") == 0) {
        return RunFirstFilter(argc >= 3 && std::wcscmp(argv[2], L"--choose-wait-first") == 0);
    }
    std::wprintf(L"QL Silence Filter benchmarks on %ls\n", MachineText().c_str());
    std::wprintf(
        L"ratio = ours / against (* = of magnitudes; a negative lateness is an early "
        L"wake); each ns figure is the fastest of several rounds\n\n");
    Header();
    ClockRows();
    if (!pacingOnly) {
        LogRows();
        FillRows();
    }
    PacingSection();
    return 0;
}

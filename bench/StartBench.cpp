/*
 * Times the creation of two filters and then the first Pause of a graph around each, in that
 * order, so that one-time process costs fall on the first of each pair. The figures depend on this
 * order and on nothing having made a filter earlier.
 */
#include "bench/StartBench.h"

#include "bench/BenchGraph.h"
#include "bench/BenchStats.h"
#include "baseclasses/DeadlineWait.h"
#include "util/win/ComPtr.h"

#include <dshow.h>

namespace {

double MsSince(int64_t start) {
    return CounterToNs(CounterNow() - start) / 1e6;
}

ComPtr<IBaseFilter> CreateFilter(double* ms) {
    const int64_t start = CounterNow();
    ComPtr<IBaseFilter> filter = CreateSilenceFilter();
    *ms = MsSince(start);
    return filter;
}

// The filter into a Sample Grabber on the filter's clock, paused: how long Pause took.
std::optional<double> TimePause(IBaseFilter* source) {
    GrabberGraph graph;
    if (!graph.Build(source, nullptr)) return std::nullopt;
    // The graph is already built here, so only the Pause call is timed; Stop follows even when
    // Pause failed.
    const int64_t start = CounterNow();
    const HRESULT paused = graph.control->Pause();
    const double ms = MsSince(start);
    graph.control->Stop();
    if (FAILED(paused)) return std::nullopt;
    return ms;
}

}  // namespace

StartCosts MeasureStartCosts(bool chooseWaitFirst) {
    StartCosts costs;
    if (chooseWaitFirst) {
        const int64_t start = CounterNow();
        CDeadlineWait::ProcessMechanism();
        costs.waitChoiceMs = MsSince(start);
    }
    ComPtr<IBaseFilter> first = CreateFilter(&costs.firstCreateMs);
    ComPtr<IBaseFilter> second = CreateFilter(&costs.secondCreateMs);
    costs.firstPauseMs = TimePause(first.Get());
    costs.secondPauseMs = TimePause(second.Get());
    return costs;
}

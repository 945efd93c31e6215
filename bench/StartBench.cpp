#include "bench/StartBench.h"

#include "bench/BenchGraph.h"
#include "bench/BenchStats.h"
#include "baseclasses/DeadlineWait.h"
#include "filter/QLSilenceSource.h"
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
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> grabber;
    if (!source ||
        FAILED(::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, graph.PutVoid())) ||
        FAILED(::CoCreateInstance(CLSID_SampleGrabberFilter, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IBaseFilter, grabber.PutVoid()))) {
        return std::nullopt;
    }
    ComPtr<IReferenceClock> clock;
    ComPtr<IMediaFilter> graphFilter;
    ComPtr<IMediaControl> control;
    source->QueryInterface(IID_IReferenceClock, clock.PutVoid());
    graph->QueryInterface(IID_IMediaFilter, graphFilter.PutVoid());
    graph->QueryInterface(IID_IMediaControl, control.PutVoid());
    if (!clock || !graphFilter || !control || FAILED(graph->AddFilter(source, L"source")) ||
        FAILED(graph->AddFilter(grabber.Get(), L"grabber")) ||
        FAILED(graph->ConnectDirect(FirstPin(source, PINDIR_OUTPUT).Get(),
                                    FirstPin(grabber.Get(), PINDIR_INPUT).Get(), nullptr)) ||
        FAILED(graphFilter->SetSyncSource(clock.Get()))) {
        return std::nullopt;
    }
    const int64_t start = CounterNow();
    const HRESULT paused = control->Pause();
    const double ms = MsSince(start);
    control->Stop();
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

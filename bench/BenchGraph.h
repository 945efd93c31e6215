// Graph parts the benchmarks share: a grabber callback that lives on its owner's stack or heap
// (it outlives the graph, so the grabber's references count nothing), the filter made directly,
// as its class factory makes it, and the filter into a Sample Grabber on the filter's clock.
#pragma once

#include "filter/QLSilenceSource.h"
#include "util/win/ComPtr.h"
#include "util/win/FilterPins.h"
#include "ids/StockFilterIds.h"

#include <dshow.h>
#include <qedit.h>

// A callback in sample mode; the derived class says what SampleCB does. Called on the
// streaming thread.
class BenchGrabberCallback : public ISampleGrabberCB {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

protected:
    ~BenchGrabberCallback() = default;
};

// The filter made by its creation function, as the module's class factory makes it; null when
// creation failed.
inline ComPtr<IBaseFilter> CreateSilenceFilter() {
    HRESULT hr = S_OK;
    CUnknown* object = CQLSilenceSource::CreateInstance(nullptr, &hr);
    ComPtr<IBaseFilter> filter;
    if (object && SUCCEEDED(hr)) {
        object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.PutVoid());
    }
    return filter;
}

// The interface of an object, or null.
template <class T>
ComPtr<T> Query(IUnknown* object) {
    ComPtr<T> result;
    if (object) object->QueryInterface(__uuidof(T), result.PutVoid());
    return result;
}

// A filter into a Sample Grabber (in sample mode with the given callback, or none), the graph
// on the filter's clock, stopped. The callback must outlive the graph.
struct GrabberGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaFilter> graphFilter;
    ComPtr<IMediaControl> control;
    ComPtr<IReferenceClock> clock;  // the filter's

    bool Build(IBaseFilter* source, ISampleGrabberCB* callback) {
        ComPtr<IBaseFilter> grabber;
        if (!source ||
            FAILED(::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IGraphBuilder, graph.PutVoid())) ||
            FAILED(::CoCreateInstance(CLSID_SampleGrabberFilter, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IBaseFilter, grabber.PutVoid()))) {
            return false;
        }
        clock = Query<IReferenceClock>(source);
        graphFilter = Query<IMediaFilter>(graph.Get());
        control = Query<IMediaControl>(graph.Get());
        ComPtr<ISampleGrabber> grab = Query<ISampleGrabber>(grabber.Get());
        if (!clock || !graphFilter || !control || !grab) return false;
        if (callback) {
            grab->SetBufferSamples(FALSE);
            grab->SetCallback(callback, 0);
        }
        return SUCCEEDED(graph->AddFilter(source, L"source")) &&
               SUCCEEDED(graph->AddFilter(grabber.Get(), L"grabber")) &&
               SUCCEEDED(graph->ConnectDirect(FindFirstPin(source, PINDIR_OUTPUT).Get(),
                                              FindFirstPin(grabber.Get(), PINDIR_INPUT).Get(),
                                              nullptr)) &&
               SUCCEEDED(graphFilter->SetSyncSource(clock.Get()));
    }
};

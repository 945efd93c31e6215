/*
 * Builds and drives small DirectShow graphs for tests and records the samples that pass through
 * them. A TestGraph creates the filter graph in its constructor; one of the two build methods then
 * adds the source, grabber and renderer and connects them, after which Run, Pause and Stop go to
 * the graph's media control. While the graph streams, the grabber calls the SampleCollector, which
 * stores one record per sample under a mutex for the test thread to poll. COM must be initialised
 * on the calling thread before a graph or filter is created.
 */
#include "tests/common/GraphHelpers.h"

SampleCollector::SampleCollector() = default;

STDMETHODIMP SampleCollector::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // No AddRef goes with the pointer because the reference counts are constants: the collector's
    // owner decides its lifetime, not COM.
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP SampleCollector::SampleCB(double, IMediaSample* sample) {
    // The record is filled in without the lock, so the test thread is held up only for the
    // push_back, not for the scan of the bytes.
    ReceivedSample got;
    got.timeResult = sample->GetTime(&got.start, &got.stop);
    got.length = sample->GetActualDataLength();
    got.size = sample->GetSize();
    BYTE* data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data))) {
        // An empty sample keeps the defaults: firstByte -1, allZero and uniform both true.
        if (got.length > 0) got.firstByte = data[0];
        for (long i = 0; i < got.length; ++i) {
            if (data[i] != 0) got.allZero = false;
            if (data[i] != data[0]) {
                got.uniform = false;
                // Stopping here leaves allZero right as well: of two differing bytes at least one
                // is nonzero. For 0, 0, 5 the third byte clears both flags; for 0x80, 0x80
                // firstByte is 128, uniform stays true and allZero is false.
                break;
            }
        }
    }
    std::lock_guard lock(m_mutex);
    m_samples.push_back(got);
    return S_OK;
}

std::vector<ReceivedSample> SampleCollector::Samples() const {
    std::lock_guard lock(m_mutex);
    return m_samples;
}

size_t SampleCollector::Count() const {
    std::lock_guard lock(m_mutex);
    return m_samples.size();
}

bool SampleCollector::WaitFor(size_t n, DWORD timeoutMs) const {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    // Count takes the lock only for each look, so samples can still arrive during the sleep.
    while (Count() < n) {
        if (::GetTickCount64() > deadline) return false;
        ::Sleep(5);
    }
    return true;
}

void SampleCollector::Clear() {
    std::lock_guard lock(m_mutex);
    m_samples.clear();
}

ComPtr<IBaseFilter> CreateFilter(REFCLSID clsid) {
    ComPtr<IBaseFilter> filter;
    ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
    return filter;
}

TestGraph::TestGraph() {
    ::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                       m_graph.PutVoid());
    // Without a graph the control stays null too, and the build and run methods then answer
    // E_FAIL.
    if (!m_graph) return;
    m_graph.As(&m_control);
    m_graph->QueryInterface(IID_IMediaEvent, m_events.PutVoid());
}

HRESULT TestGraph::AddGrabber(SampleCollector* collector) {
    m_grabber = CreateFilter(CLSID_SampleGrabberFilter);
    if (!m_grabber) return E_FAIL;
    ComPtr<ISampleGrabber> grabber;
    if (HRESULT hr = m_grabber.As(&grabber); FAILED(hr)) return hr;
    // Mode 0 selects SampleCB, the callback that gets the IMediaSample itself. The collector has
    // to outlive the streaming, since its reference count keeps nothing alive.
    grabber->SetCallback(collector, 0);
    return m_graph->AddFilter(m_grabber.Get(), L"grabber");
}

HRESULT TestGraph::AddRenderer() {
    m_renderer = CreateFilter(CLSID_NullRendererFilter);
    if (!m_renderer) return E_FAIL;
    return m_graph->AddFilter(m_renderer.Get(), L"renderer");
}

HRESULT TestGraph::Build(IBaseFilter* source, SampleCollector* collector, bool withRenderer) {
    if (!m_graph) return E_FAIL;
    if (HRESULT hr = m_graph->AddFilter(source, L"source"); FAILED(hr)) return hr;
    m_sourcePin = FindFirstPin(source, PINDIR_OUTPUT);
    if (!m_sourcePin) return E_FAIL;
    // The output pin to connect next: the source's at first, the grabber's once that is in the
    // chain.
    ComPtr<IPin> upstream = m_sourcePin;

    if (collector) {
        if (HRESULT hr = AddGrabber(collector); FAILED(hr)) return hr;
        ComPtr<IPin> in = FindFirstPin(m_grabber.Get(), PINDIR_INPUT);
        // ConnectDirect inserts no filters in between, and the null media type leaves the format
        // to the two pins.
        if (HRESULT hr = m_graph->ConnectDirect(upstream.Get(), in.Get(), nullptr); FAILED(hr)) {
            return hr;
        }
        upstream = FindFirstPin(m_grabber.Get(), PINDIR_OUTPUT);
    }
    if (!withRenderer) return S_OK;
    if (HRESULT hr = AddRenderer(); FAILED(hr)) return hr;
    ComPtr<IPin> in = FindFirstPin(m_renderer.Get(), PINDIR_INPUT);
    return m_graph->ConnectDirect(upstream.Get(), in.Get(), nullptr);
}

HRESULT TestGraph::BuildAsCaptureHost(IBaseFilter* source, SampleCollector* collector) {
    if (!m_graph) return E_FAIL;
    if (HRESULT hr = ::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_ICaptureGraphBuilder2, m_builder.PutVoid());
        FAILED(hr)) {
        return hr;
    }
    // The builder has to be given this graph before RenderStream, or it would not work on the
    // filters added here.
    if (HRESULT hr = m_builder->SetFiltergraph(m_graph.Get()); FAILED(hr)) return hr;
    if (HRESULT hr = m_graph->AddFilter(source, L"source"); FAILED(hr)) return hr;
    m_sourcePin = FindFirstPin(source, PINDIR_OUTPUT);
    if (!m_sourcePin) return E_FAIL;
    if (HRESULT hr = AddGrabber(collector); FAILED(hr)) return hr;
    if (HRESULT hr = AddRenderer(); FAILED(hr)) return hr;
    return m_builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, source, m_grabber.Get(),
                                   m_renderer.Get());
}

HRESULT TestGraph::Run() {
    return m_control ? m_control->Run() : E_FAIL;
}
HRESULT TestGraph::Pause() {
    return m_control ? m_control->Pause() : E_FAIL;
}
HRESULT TestGraph::Stop() {
    return m_control ? m_control->Stop() : E_FAIL;
}

bool TestGraph::WaitForEvent(long code, DWORD timeoutMs, LONG_PTR* param1) {
    // Each GetEvent waits at most 20 ms, so the deadline is checked regularly even when no event
    // comes. Events with another code are taken off the queue and dropped, so a later wait cannot
    // find them.
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (::GetTickCount64() <= deadline) {
        long got;
        LONG_PTR p1, p2;
        if (m_events->GetEvent(&got, &p1, &p2, 20) != S_OK) continue;
        m_events->FreeEventParams(got, p1, p2);
        if (got != code) continue;
        // The parameters have been freed by now, so the stored value is of use only for events
        // whose first parameter is a plain number.
        if (param1) *param1 = p1;
        return true;
    }
    return false;
}

HRESULT TestGraph::SetClock(IReferenceClock* clock) {
    ComPtr<IMediaFilter> graphFilter;
    if (HRESULT hr = m_graph.As(&graphFilter); FAILED(hr)) return hr;
    // With a null clock the graph runs unsynchronised, so renderers do not wait for sample times.
    return graphFilter->SetSyncSource(clock);
}

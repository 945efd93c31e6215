// Test support: COM set-up, Wine's stock filters, a sample collector behind the Sample Grabber,
// and a small graph fixture (source -> [Sample Grabber] -> Null Renderer) driven through
// IMediaControl and IMediaEvent, with every wait bounded so that a hang fails instead.
#pragma once

#include "util/win/ComPtr.h"
#include "util/win/ComInit.h"
#include "util/win/FilterPins.h"
#include "ids/StockFilterIds.h"

#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <cstdint>
#include <mutex>
#include <vector>

struct ReceivedSample {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT timeResult = E_FAIL;
    long length = 0;  // bytes declared
    long size = 0;    // bytes the buffer holds
    bool allZero = true;
    // Every declared byte equals the first (the silence byte of 8-bit PCM is 0x80); -1: none.
    int firstByte = -1;
    bool uniform = true;
};

// ISampleGrabberCB in sample mode: records what each sample declares. Called on the streaming
// thread; read by the test thread.
class SampleCollector : public ISampleGrabberCB {
public:
    SampleCollector();
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override;
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

    std::vector<ReceivedSample> Samples() const;
    size_t Count() const;
    // True once at least n samples arrived within the timeout.
    bool WaitFor(size_t n, DWORD timeoutMs) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<ReceivedSample> m_samples;  // guarded by m_mutex
};

ComPtr<IBaseFilter> CreateFilter(REFCLSID clsid);

class TestGraph {
public:
    TestGraph();
    // Adds the source and, as asked, the Sample Grabber (with `collector`) and the Null
    // Renderer, and connects them directly. Returns the first failure.
    HRESULT Build(IBaseFilter* source, SampleCollector* collector, bool withRenderer = true);
    // The same graph as a capture host builds it: the source, the Sample Grabber (with
    // `collector`) and the Null Renderer joined by the capture graph builder's
    // RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, ...). Returns the first failure.
    HRESULT BuildAsCaptureHost(IBaseFilter* source, SampleCollector* collector);
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    // Waits for the given event code; false on timeout. The event's first parameter is stored.
    bool WaitForEvent(long code, DWORD timeoutMs, LONG_PTR* param1 = nullptr);
    // Graph clock choice: none at all, or a given clock.
    HRESULT SetClock(IReferenceClock* clock);

    IGraphBuilder* Graph() const { return m_graph.Get(); }
    IBaseFilter* Grabber() const { return m_grabber.Get(); }
    IBaseFilter* Renderer() const { return m_renderer.Get(); }
    IPin* SourcePin() const { return m_sourcePin.Get(); }
    // Set by BuildAsCaptureHost.
    ICaptureGraphBuilder2* CaptureBuilder() const { return m_builder.Get(); }

private:
    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IMediaControl> m_control;
    ComPtr<IMediaEvent> m_events;
    ComPtr<IBaseFilter> m_grabber;
    ComPtr<IBaseFilter> m_renderer;
    ComPtr<IPin> m_sourcePin;
    ComPtr<ICaptureGraphBuilder2> m_builder;

    HRESULT AddGrabber(SampleCollector* collector);
    HRESULT AddRenderer();
};

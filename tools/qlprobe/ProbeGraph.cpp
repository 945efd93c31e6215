#include "ProbeGraph.h"

#include "QLSilenceSourceGuids.h"
#include "QeloFilterInterface.h"

#include <qedit.h>
#include <uuids.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

const CLSID CLSID_ProbeSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID CLSID_ProbeNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

namespace {

// An AM_MEDIA_TYPE that frees its format block and object when it goes.
class MediaType {
public:
    MediaType() = default;
    MediaType(const MediaType&) = delete;
    MediaType& operator=(const MediaType&) = delete;
    ~MediaType() {
        if (m_type.cbFormat && m_type.pbFormat) ::CoTaskMemFree(m_type.pbFormat);
        if (m_type.pUnk) m_type.pUnk->Release();
    }
    AM_MEDIA_TYPE* Put() { return &m_type; }
    const AM_MEDIA_TYPE& Get() const { return m_type; }

private:
    AM_MEDIA_TYPE m_type{};
};

ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(pins.Put()))) return nullptr;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION found;
        if (SUCCEEDED(pin->QueryDirection(&found)) && found == direction) return pin;
    }
    return nullptr;
}

// iid is given where mingw's headers declare no __uuidof for the interface.
template <class T>
ComPtr<T> Query(IUnknown* object, REFIID iid = __uuidof(T)) {
    ComPtr<T> result;
    if (object) object->QueryInterface(iid, result.PutVoid());
    return result;
}

bool SameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b) return false;
    return Query<IUnknown>(a).Get() == Query<IUnknown>(b).Get();
}

std::wstring GuidName(const GUID& guid) {
    if (guid == MEDIATYPE_Audio) return L"audio";
    if (guid == MEDIASUBTYPE_PCM) return L"PCM";
    if (guid == FORMAT_WaveFormatEx) return L"WaveFormatEx";
    wchar_t text[40];
    ::StringFromGUID2(guid, text, 40);
    return text;
}

}  // namespace

ProbeGraph::~ProbeGraph() {
    if (m_control) Stop();
}

HRESULT ProbeGraph::Fail(const wchar_t* step, HRESULT hr) {
    m_failedStep = step;
    return FAILED(hr) ? hr : E_FAIL;
}

HRESULT ProbeGraph::Build(StreamRecorder* recorder) {
    if (HRESULT hr = CreateFilters(); FAILED(hr)) return hr;
    if (HRESULT hr = SetFrames(); FAILED(hr)) return hr;
    if (HRESULT hr = ConfigureGrabber(recorder); FAILED(hr)) return hr;
    if (HRESULT hr = Connect(); FAILED(hr)) return hr;
    return ChooseClock();
}

HRESULT ProbeGraph::CreateFilters() {
    // What any host does once the DLL is registered: ask COM for the class.
    HRESULT hr = ::CoCreateInstance(CLSID_QLSilenceSource, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IBaseFilter, m_source.PutVoid());
    if (FAILED(hr)) {
        return Fail(
            L"create the QL Silence Filter by its class identifier (is "
            L"QLSilenceSource.dll registered? wine regsvr32 QLSilenceSource.dll)",
            hr);
    }
    hr = ::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                            m_graph.PutVoid());
    if (FAILED(hr)) return Fail(L"create the filter graph", hr);
    m_control = Query<IMediaControl>(m_graph.Get());
    m_events = Query<IMediaEvent>(m_graph.Get(), IID_IMediaEvent);
    m_graphFilter = Query<IMediaFilter>(m_graph.Get());
    if (!m_control || !m_events || !m_graphFilter) {
        return Fail(L"query the graph's control interfaces", E_NOINTERFACE);
    }
    hr = ::CoCreateInstance(CLSID_ProbeSampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IBaseFilter, m_grabber.PutVoid());
    if (FAILED(hr)) return Fail(L"create the Sample Grabber", hr);
    const bool dsound = m_options.renderer == RendererChoice::DSound;
    hr = ::CoCreateInstance(dsound ? CLSID_DSoundRender : CLSID_ProbeNullRenderer, nullptr,
                            CLSCTX_INPROC_SERVER, IID_IBaseFilter, m_renderer.PutVoid());
    if (FAILED(hr)) {
        return Fail(dsound ? L"create the DirectSound Renderer (no sound device? point "
                             L"ALSA_CONFIG_PATH at scripts/alsa-null.conf)"
                           : L"create the Null Renderer",
                    hr);
    }
    // The renderer goes in last: the graph's own clock choice then prefers its clock, if it
    // has one, to the filter's.
    if (FAILED(hr = m_graph->AddFilter(m_source.Get(), L"QL Silence Filter"))) {
        return Fail(L"add the QL Silence Filter to the graph", hr);
    }
    if (FAILED(hr = m_graph->AddFilter(m_grabber.Get(), L"Sample Grabber"))) {
        return Fail(L"add the Sample Grabber to the graph", hr);
    }
    if (FAILED(hr = m_graph->AddFilter(m_renderer.Get(), RendererName(m_options.renderer)))) {
        return Fail(L"add the renderer to the graph", hr);
    }
    return S_OK;
}

HRESULT ProbeGraph::SetFrames() {
    if (!m_options.frames) return S_OK;
    // Before the pin connects, so the allocator is sized for the new buffers.
    ComPtr<IQeloFilterInterface> control = Query<IQeloFilterInterface>(m_source.Get());
    if (!control) return Fail(L"query the filter's private interface", E_NOINTERFACE);
    HRESULT hr = control->SetProperty(QELO_PROPERTY_FRAMES_PER_BUFFER, *m_options.frames, 0);
    if (hr != S_OK) return Fail(L"set the frames per buffer", hr);
    return S_OK;
}

HRESULT ProbeGraph::ConfigureGrabber(StreamRecorder* recorder) {
    ComPtr<ISampleGrabber> grabber = Query<ISampleGrabber>(m_grabber.Get());
    if (!grabber) return Fail(L"query the Sample Grabber's interface", E_NOINTERFACE);
    HRESULT hr = grabber->SetBufferSamples(FALSE);
    if (SUCCEEDED(hr)) hr = grabber->SetOneShot(FALSE);
    if (SUCCEEDED(hr)) hr = grabber->SetCallback(recorder, 0);  // 0: SampleCB
    return FAILED(hr) ? Fail(L"set the Sample Grabber's callback", hr) : S_OK;
}

HRESULT ProbeGraph::Connect() {
    ComPtr<IPin> sourceOut = FindPin(m_source.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> grabberIn = FindPin(m_grabber.Get(), PINDIR_INPUT);
    ComPtr<IPin> grabberOut = FindPin(m_grabber.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> rendererIn = FindPin(m_renderer.Get(), PINDIR_INPUT);
    if (!sourceOut || !grabberIn || !grabberOut || !rendererIn) {
        return Fail(L"find the filters' pins", VFW_E_NOT_FOUND);
    }
    HRESULT hr = m_graph->ConnectDirect(sourceOut.Get(), grabberIn.Get(), nullptr);
    if (FAILED(hr)) return Fail(L"connect the filter to the Sample Grabber", hr);
    hr = m_graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr);
    if (FAILED(hr)) return Fail(L"connect the Sample Grabber to the renderer", hr);
    return S_OK;
}

HRESULT ProbeGraph::ChooseClock() {
    ComPtr<IReferenceClock> clock;
    HRESULT hr = S_OK;
    switch (m_options.clock) {
        case ClockChoice::Graph: {
            ComPtr<IFilterGraph> graph = Query<IFilterGraph>(m_graph.Get());
            hr = graph ? graph->SetDefaultSyncSource() : E_NOINTERFACE;
            return FAILED(hr) ? Fail(L"let the graph choose its clock", hr) : S_OK;
        }
        case ClockChoice::None:
            hr = m_graphFilter->SetSyncSource(nullptr);
            return FAILED(hr) ? Fail(L"run the graph without a clock", hr) : S_OK;
        case ClockChoice::Filter:
            clock = Query<IReferenceClock>(m_source.Get());
            if (!clock) return Fail(L"query the filter's clock", E_NOINTERFACE);
            break;
        case ClockChoice::Renderer:
            clock = Query<IReferenceClock>(m_renderer.Get());
            if (!clock) {
                return Fail(m_options.renderer == RendererChoice::Null
                                ? L"query the renderer's clock (the Null Renderer has none; "
                                  L"use --renderer dsound)"
                                : L"query the renderer's clock",
                            E_NOINTERFACE);
            }
            break;
        case ClockChoice::System:
            hr = ::CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IReferenceClock, m_systemClock.PutVoid());
            if (FAILED(hr)) return Fail(L"create the system clock", hr);
            clock = m_systemClock;
            break;
    }
    hr = m_graphFilter->SetSyncSource(clock.Get());
    return FAILED(hr) ? Fail(L"set the graph's clock", hr) : S_OK;
}

HRESULT ProbeGraph::Start(StreamRecorder* recorder) {
    // Wine's Pause may answer S_FALSE (still changing state): any success will do.
    HRESULT hr = m_control->Pause();
    if (FAILED(hr)) return Fail(L"pause the graph", hr);
    m_running = true;
    hr = m_graphFilter->GetSyncSource(m_graphClock.Put());
    if (FAILED(hr)) return Fail(L"read the graph's clock", hr);
    // Without a graph clock the filter paces on its own clock: measure against that one.
    m_measuringClock = m_graphClock ? m_graphClock : Query<IReferenceClock>(m_source.Get());
    recorder->SetClock(m_measuringClock.Get());
    return RunWithStart();
}

HRESULT ProbeGraph::RunWithStart() {
    if (!m_graphClock) {
        const HRESULT hr = m_control->Run();
        return FAILED(hr) ? Fail(L"run the graph", hr) : S_OK;
    }
    REFERENCE_TIME now = 0;
    HRESULT hr = m_graphClock->GetTime(&now);
    if (FAILED(hr)) return Fail(L"read the graph's clock", hr);
    m_streamZero = now + kStartLead;
    hr = m_graphFilter->Run(*m_streamZero);
    return FAILED(hr) ? Fail(L"run the graph", hr) : S_OK;
}

HRESULT ProbeGraph::CheckEvents() {
    long code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (m_events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        const HRESULT reported = static_cast<HRESULT>(param1);
        m_events->FreeEventParams(code, param1, param2);
        switch (code) {
            case EC_ERRORABORT:
            case EC_ERRORABORTEX:
            case EC_STREAM_ERROR_STOPPED:
                return Fail(L"stream (the graph reported an error)", reported);
            case EC_USERABORT:
                return Fail(L"stream (the graph reported a user abort)", E_ABORT);
            case EC_COMPLETE:
                return Fail(L"stream (the live stream ended: EC_COMPLETE)", E_FAIL);
            default:
                break;
        }
    }
    return S_OK;
}

HRESULT ProbeGraph::Stop() {
    if (!m_running) return S_OK;
    m_running = false;
    const HRESULT hr = m_control->Stop();
    return FAILED(hr) ? Fail(L"stop the graph", hr) : S_OK;
}

std::wstring ProbeGraph::NameOf(IReferenceClock* clock) const {
    if (!clock) return L"none";
    if (SameObject(clock, m_source.Get())) return L"the filter's clock";
    if (SameObject(clock, m_renderer.Get())) {
        return std::wstring(L"the ") + RendererName(m_options.renderer) + L"'s clock";
    }
    if (SameObject(clock, m_systemClock.Get())) return L"Wine's system clock (CLSID_SystemClock)";
    return L"a clock of the graph's own";
}

std::wstring ProbeGraph::ClockDescription() const {
    std::wstring text = NameOf(m_graphClock.Get());
    text += L" (--clock ";
    text += ClockChoiceName(m_options.clock);
    text += L")";
    return text;
}

std::wstring ProbeGraph::MeasuringClockDescription() const {
    if (m_graphClock) return L"the graph clock, from the start time given to Run";
    return L"the filter's own clock, stream time zero at the first buffer";
}

std::optional<WAVEFORMATEX> ProbeGraph::ConnectedFormat() const {
    ComPtr<IPin> pin = FindPin(m_source.Get(), PINDIR_OUTPUT);
    MediaType type;
    if (!pin || FAILED(pin->ConnectionMediaType(type.Put()))) return std::nullopt;
    const AM_MEDIA_TYPE& mt = type.Get();
    if (mt.formattype != FORMAT_WaveFormatEx || mt.cbFormat < sizeof(WAVEFORMAT) + 2) {
        return std::nullopt;
    }
    WAVEFORMATEX format{};
    std::memcpy(&format, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof(format)));
    return format;
}

std::wstring ProbeGraph::MediaTypeText() const {
    ComPtr<IPin> pin = FindPin(m_source.Get(), PINDIR_OUTPUT);
    MediaType type;
    if (!pin || FAILED(pin->ConnectionMediaType(type.Put()))) return L"(not connected)";
    const AM_MEDIA_TYPE& mt = type.Get();
    std::wstring text = GuidName(mt.majortype) + L"/" + GuidName(mt.subtype) + L", " +
                        GuidName(mt.formattype) + L" of " + std::to_wstring(mt.cbFormat) +
                        L" bytes";
    if (const std::optional<WAVEFORMATEX> f = ConnectedFormat()) {
        wchar_t details[160];
        std::swprintf(details, 160,
                      L": tag %u, %lu Hz, %u channels, %u bits, block %u, %lu bytes/s",
                      f->wFormatTag, f->nSamplesPerSec, f->nChannels, f->wBitsPerSample,
                      f->nBlockAlign, f->nAvgBytesPerSec);
        text += details;
    }
    return text;
}

std::optional<ALLOCATOR_PROPERTIES> ProbeGraph::AllocatorProperties() const {
    ComPtr<IMemInputPin> input = Query<IMemInputPin>(FindPin(m_grabber.Get(), PINDIR_INPUT).Get());
    ComPtr<IMemAllocator> allocator;
    if (!input || FAILED(input->GetAllocator(allocator.Put())) || !allocator) return std::nullopt;
    ALLOCATOR_PROPERTIES properties{};
    if (FAILED(allocator->GetProperties(&properties))) return std::nullopt;
    return properties;
}

#include "tools/qlprobe/ProbeGraph.h"

#include "tools/qlprobe/FilterSettings.h"
#include "ids/QLSilenceSourceGuids.h"
#include "Include/QeloFilterInterface.h"
#include "tools/qlprobe/ServerRegistration.h"
#include "ids/StockFilterIds.h"

#include <qedit.h>
#include <uuids.h>

#include <oleauto.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>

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

struct TaskMemFree {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

std::wstring DisplayNameOf(IMoniker* moniker) {
    wchar_t* name = nullptr;
    if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &name)) || !name) return L"?";
    const std::unique_ptr<wchar_t, TaskMemFree> owned(name);
    return owned.get();
}

// The moniker's FriendlyName property, or "" when it has none.
std::wstring FriendlyNameOf(IMoniker* moniker) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) {
        return L"";
    }
    VARIANT name;
    ::VariantInit(&name);
    std::wstring text;
    if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR &&
        name.bstrVal) {
        text.assign(name.bstrVal, ::SysStringLen(name.bstrVal));
    }
    ::VariantClear(&name);
    return text;
}

std::wstring GuidName(const GUID& guid) {
    if (guid == MEDIATYPE_Audio) return L"audio";
    if (guid == MEDIASUBTYPE_PCM) return L"PCM";
    if (guid == MEDIASUBTYPE_IEEE_FLOAT) return L"IEEE float";
    if (guid == FORMAT_WaveFormatEx) return L"WaveFormatEx";
    wchar_t text[40];
    ::StringFromGUID2(guid, text, 40);
    return text;
}

// An audio format as a host reads it from a media type's WAVEFORMATEX (or WAVEFORMATEXTENSIBLE).
struct AudioFormat {
    WAVEFORMATEX wave;
    bool isFloat;
    bool extensible;
    DWORD channelMask;
};

std::optional<AudioFormat> AudioFormatOf(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx ||
        mt.cbFormat < sizeof(WAVEFORMATEX) || !mt.pbFormat) {
        return std::nullopt;
    }
    AudioFormat format{};
    std::memcpy(&format.wave, mt.pbFormat, sizeof(format.wave));
    format.isFloat = mt.subtype == MEDIASUBTYPE_IEEE_FLOAT;
    if (format.wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        mt.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, mt.pbFormat, sizeof(extensible));
        format.extensible = true;
        format.channelMask = extensible.dwChannelMask;
    }
    return format;
}

// The fields a user named (zero: any); bits without "f" mean integer PCM.
bool Fits(const AudioFormat& f, const FormatRequest& wanted) {
    if (wanted.rate && f.wave.nSamplesPerSec != wanted.rate) return false;
    if (wanted.channels && f.wave.nChannels != wanted.channels) return false;
    if (wanted.bits && (f.wave.wBitsPerSample != wanted.bits || f.isFloat != wanted.isFloat)) {
        return false;
    }
    return true;
}

std::wstring Describe(const AudioFormat& f) {
    wchar_t text[200];
    std::swprintf(text, 200, L"%6lu Hz, %u channels, %2u-bit %ls, %ls",
                  static_cast<unsigned long>(f.wave.nSamplesPerSec), f.wave.nChannels,
                  f.wave.wBitsPerSample, f.isFloat ? L"float" : L"PCM",
                  f.extensible ? L"WAVEFORMATEXTENSIBLE" : L"WAVEFORMATEX");
    std::wstring line = text;
    if (f.extensible) {
        std::swprintf(text, 200, L", mask 0x%lX", static_cast<unsigned long>(f.channelMask));
        line += text;
    }
    return line;
}

// Each of the pin's capabilities in order, as a host reads them: visit(index, count, type) until
// it returns true. A failed read ends the walk with its result, and *step says which.
template <class Visit>
HRESULT VisitCapabilities(IAMStreamConfig* config, const wchar_t** step, Visit visit) {
    int count = 0, size = 0;
    *step = L"count the pin's capabilities (IAMStreamConfig)";
    if (HRESULT hr = config->GetNumberOfCapabilities(&count, &size); FAILED(hr)) return hr;
    *step = L"read a capability (IAMStreamConfig::GetStreamCaps)";
    std::vector<BYTE> ranges(
        std::max<size_t>(static_cast<size_t>(std::max(size, 0)), sizeof(AUDIO_STREAM_CONFIG_CAPS)));
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* caps = nullptr;
        const HRESULT hr = config->GetStreamCaps(i, &caps, ranges.data());
        if (hr != S_OK || !caps) return FAILED(hr) ? hr : E_UNEXPECTED;
        MediaType type;
        *type.Put() = *caps;
        ::CoTaskMemFree(caps);
        if (visit(i, count, type)) break;
    }
    return S_OK;
}

}  // namespace

ProbeGraph::~ProbeGraph() {
    if (m_control) Stop();
}

HRESULT ProbeGraph::Fail(const std::wstring& step, HRESULT hr) {
    m_failedStep = step;
    return FAILED(hr) ? hr : E_FAIL;
}

HRESULT ProbeGraph::Build(StreamRecorder* recorder) {
    if (HRESULT hr = CreateFilters(); FAILED(hr)) return hr;
    if (HRESULT hr = AskForFormat(); FAILED(hr)) return hr;
    if (HRESULT hr = SetFrames(); FAILED(hr)) return hr;
    if (HRESULT hr = SuggestBufferLength(); FAILED(hr)) return hr;
    if (HRESULT hr = SaveFilter(); FAILED(hr)) return hr;
    if (HRESULT hr = ConfigureGrabber(recorder); FAILED(hr)) return hr;
    if (HRESULT hr = Connect(); FAILED(hr)) return hr;
    if (HRESULT hr = ShowPages(); FAILED(hr)) return hr;
    m_settings = FilterSettingsText(m_source.Get());
    return ChooseClock();
}

HRESULT ProbeGraph::CreateSource() {
    if (m_options.source == SourceChoice::Device) return BindCaptureDevice();
    if (!m_options.loadPath.empty()) return LoadSavedFilter();
    // What any host does once the DLL is registered: ask COM for the class.
    const HRESULT hr = ::CoCreateInstance(CLSID_QLSilenceSource, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IBaseFilter, m_source.PutVoid());
    if (FAILED(hr)) return Fail(CreateFailureStep(ReadServerRegistration()), hr);
    m_sourceDescription = L"its class identifier, CoCreateInstance (--source class)";
    return S_OK;
}

// What a recording program does: list the audio capture devices, pick the one by its friendly
// name and bind its moniker, without knowing any class identifier.
HRESULT ProbeGraph::BindCaptureDevice() {
    ComPtr<ICreateDevEnum> devices;
    HRESULT hr = ::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ICreateDevEnum, devices.PutVoid());
    if (FAILED(hr)) return Fail(L"create the system device enumerator", hr);
    ComPtr<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, monikers.Put(), 0);
    if (FAILED(hr)) return Fail(L"list the audio capture devices", hr);
    ComPtr<IMoniker> moniker;
    // S_FALSE: no capture device at all, and no enumerator.
    while (monikers && monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
        if (FriendlyNameOf(moniker.Get()) == m_options.deviceName) break;
        moniker = nullptr;
    }
    if (!moniker) {
        return Fail(L"find the audio capture device \"" + m_options.deviceName +
                        L"\" (is it installed? qldevice install, qldevice list)",
                    VFW_E_NOT_FOUND);
    }
    hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, m_source.PutVoid());
    if (FAILED(hr)) return Fail(L"bind the capture device's moniker to a filter", hr);
    m_sourceDescription = L"the audio capture device \"" + m_options.deviceName + L"\", " +
                          DisplayNameOf(moniker.Get()) + L", BindToObject (--source device)";
    return S_OK;
}

// What ffmpeg's -audio_device_load does: the class and settings come from the file.
HRESULT ProbeGraph::LoadSavedFilter() {
    if (HRESULT hr = LoadFilterFromFile(m_options.loadPath, m_source.Put()); FAILED(hr)) {
        return Fail(L"load the filter saved in " + m_options.loadPath + L" (OleLoadFromStream)",
                    hr);
    }
    m_sourceDescription =
        L"the filter saved in " + m_options.loadPath + L", OleLoadFromStream (--load)";
    return S_OK;
}

// After the format and buffer size are asked for, as a host that saves its set-up device does.
HRESULT ProbeGraph::SaveFilter() {
    if (m_options.savePath.empty()) return S_OK;
    ULONG bytes = 0;
    if (HRESULT hr = SaveFilterToFile(m_source.Get(), m_options.savePath, &bytes); FAILED(hr)) {
        return Fail(L"save the filter to " + m_options.savePath + L" (OleSaveToStream)", hr);
    }
    m_saved = m_options.savePath + L", " + std::to_wstring(bytes) +
              L" bytes (OleSaveToStream: the class identifier and the filter's record)";
    return S_OK;
}

HRESULT ProbeGraph::ShowPages() {
    if (!m_options.properties) return S_OK;
    if (HRESULT hr = ShowPropertyPages(m_source.Get()); FAILED(hr)) {
        return Fail(L"open the filter's property page (OleCreatePropertyFrame)", hr);
    }
    return S_OK;
}

HRESULT ProbeGraph::CreateFilters() {
    if (HRESULT hr = CreateSource(); FAILED(hr)) return hr;
    HRESULT hr = ::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IGraphBuilder, m_graph.PutVoid());
    if (FAILED(hr)) return Fail(L"create the filter graph", hr);
    m_control = Query<IMediaControl>(m_graph.Get());
    m_events = Query<IMediaEvent>(m_graph.Get(), IID_IMediaEvent);
    m_graphFilter = Query<IMediaFilter>(m_graph.Get());
    if (!m_control || !m_events || !m_graphFilter) {
        return Fail(L"query the graph's control interfaces", E_NOINTERFACE);
    }
    hr = ::CoCreateInstance(CLSID_SampleGrabberFilter, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IBaseFilter, m_grabber.PutVoid());
    if (FAILED(hr)) return Fail(L"create the Sample Grabber", hr);
    const bool dsound = m_options.renderer == RendererChoice::DSound;
    hr = ::CoCreateInstance(dsound ? CLSID_DSoundRender : CLSID_NullRendererFilter, nullptr,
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

// What a capture host does with the fields a user gave: walk the pin's capabilities in order,
// take the first whose format has those fields, and set it before the pin connects.
HRESULT ProbeGraph::AskForFormat() {
    if (!m_options.format) return S_OK;
    const FormatRequest& wanted = *m_options.format;
    ComPtr<IAMStreamConfig> config =
        Query<IAMStreamConfig>(FindPin(m_source.Get(), PINDIR_OUTPUT).Get(), IID_IAMStreamConfig);
    if (!config) return Fail(L"query the pin's IAMStreamConfig", E_NOINTERFACE);
    bool found = false;
    HRESULT hr = S_OK;
    const wchar_t* step = nullptr;
    HRESULT read = VisitCapabilities(config.Get(), &step, [&](int i, int count, MediaType& type) {
        const std::optional<AudioFormat> format = AudioFormatOf(type.Get());
        if (!format || !Fits(*format, wanted)) return false;
        found = true;
        hr = config->SetFormat(type.Put());
        m_formatRequest = FormatRequestText(wanted) + L": capability " + std::to_wstring(i) +
                          L" of " + std::to_wstring(count) + L", " + Describe(*format) +
                          L", through IAMStreamConfig::SetFormat";
        return true;
    });
    if (FAILED(read)) return Fail(step, read);
    if (FAILED(hr)) return Fail(L"set the format (IAMStreamConfig::SetFormat)", hr);
    if (found) return S_OK;
    return Fail(L"find a capability with the fields of --format " + FormatRequestText(wanted) +
                    L" (qlprobe --list-formats lists them)",
                VFW_E_NO_ACCEPTABLE_TYPES);
}

HRESULT ProbeGraph::ListFormats(std::vector<std::wstring>* lines) {
    if (HRESULT hr = CreateSource(); FAILED(hr)) return hr;
    ComPtr<IAMStreamConfig> config =
        Query<IAMStreamConfig>(FindPin(m_source.Get(), PINDIR_OUTPUT).Get(), IID_IAMStreamConfig);
    if (!config) return Fail(L"query the pin's IAMStreamConfig", E_NOINTERFACE);
    const wchar_t* step = nullptr;
    const HRESULT hr = VisitCapabilities(config.Get(), &step, [&](int i, int, MediaType& type) {
        const std::optional<AudioFormat> format = AudioFormatOf(type.Get());
        wchar_t index[16];
        std::swprintf(index, 16, L"%3d ", i);
        lines->push_back(index + (format ? Describe(*format) : L"(not an audio WAVEFORMATEX)"));
        return false;
    });
    return FAILED(hr) ? Fail(step, hr) : S_OK;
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

// Asks for buffers of the length, as a capture host does: the bytes from the format the pin
// reports through IAMStreamConfig, before the pin connects, no preference for the rest.
HRESULT ProbeGraph::SuggestBufferLength() {
    if (!m_options.bufferMs) return S_OK;
    ComPtr<IPin> pin = FindPin(m_source.Get(), PINDIR_OUTPUT);
    ComPtr<IAMStreamConfig> config = Query<IAMStreamConfig>(pin.Get(), IID_IAMStreamConfig);
    if (!config) return Fail(L"query the pin's IAMStreamConfig", E_NOINTERFACE);
    AM_MEDIA_TYPE* format = nullptr;
    HRESULT hr = config->GetFormat(&format);
    if (FAILED(hr) || !format)
        return Fail(L"read the pin's format (IAMStreamConfig::GetFormat)", hr);
    MediaType owned;
    *owned.Put() = *format;
    ::CoTaskMemFree(format);
    const AM_MEDIA_TYPE& type = owned.Get();
    if (type.formattype != FORMAT_WaveFormatEx || type.cbFormat < sizeof(WAVEFORMATEX) ||
        !type.pbFormat) {
        return Fail(L"read the pin's format (not a WAVEFORMATEX)", VFW_E_INVALIDMEDIATYPE);
    }
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    const uint64_t bytes =
        static_cast<uint64_t>(wave->nAvgBytesPerSec) * *m_options.bufferMs / 1000;
    if (bytes == 0 || bytes > 0x7FFFFFFF) {
        return Fail(L"size the buffers (the pin's format gives no usable byte rate)", E_INVALIDARG);
    }
    ComPtr<IAMBufferNegotiation> negotiation =
        Query<IAMBufferNegotiation>(pin.Get(), IID_IAMBufferNegotiation);
    if (!negotiation) return Fail(L"query the pin's IAMBufferNegotiation", E_NOINTERFACE);
    // -1: no preference for the count, alignment and prefix.
    ALLOCATOR_PROPERTIES asked{-1, static_cast<long>(bytes), -1, -1};
    hr = negotiation->SuggestAllocatorProperties(&asked);
    if (FAILED(hr)) return Fail(L"suggest the buffer length (IAMBufferNegotiation)", hr);
    m_bufferRequest = std::to_wstring(*m_options.bufferMs) + L" ms = " + std::to_wstring(bytes) +
                      L" bytes, through IAMBufferNegotiation::SuggestAllocatorProperties";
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
    return m_options.builder == BuilderChoice::Capture ? RenderCaptureStream() : ConnectDirect();
}

// What a capture host does: let the capture graph builder find the pin of the capture category
// and connect it through the grabber to the renderer.
HRESULT ProbeGraph::RenderCaptureStream() {
    ComPtr<ICaptureGraphBuilder2> builder;
    HRESULT hr = ::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ICaptureGraphBuilder2, builder.PutVoid());
    if (FAILED(hr)) return Fail(L"create the capture graph builder", hr);
    if (FAILED(hr = builder->SetFiltergraph(m_graph.Get()))) {
        return Fail(L"hand the graph to the capture graph builder", hr);
    }
    hr = builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, m_source.Get(),
                               m_grabber.Get(), m_renderer.Get());
    if (FAILED(hr)) {
        return Fail(
            L"render the capture pin (ICaptureGraphBuilder2::RenderStream with "
            L"PIN_CATEGORY_CAPTURE, MEDIATYPE_Audio)",
            hr);
    }
    NoteInsertedFilters();
    return S_OK;
}

// The builder may put filters of its own between the pin and the grabber (Wine's puts a Smart
// Tee there); the report names them, since they take part in the stream.
void ProbeGraph::NoteInsertedFilters() {
    ComPtr<IEnumFilters> filters;
    if (FAILED(m_graph->EnumFilters(filters.Put()))) return;
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.Put(), nullptr) == S_OK) {
        if (SameObject(filter.Get(), m_source.Get()) || SameObject(filter.Get(), m_grabber.Get()) ||
            SameObject(filter.Get(), m_renderer.Get())) {
            continue;
        }
        CLSID clsid{};
        std::wstring name = L"a filter of class ";
        if (SUCCEEDED(filter->GetClassID(&clsid))) {
            if (clsid == CLSID_SmartTee) {
                name = L"Smart Tee";
            } else {
                name += GuidName(clsid);
            }
        }
        if (!m_insertedFilters.empty()) m_insertedFilters += L", ";
        m_insertedFilters += name;
    }
}

HRESULT ProbeGraph::ConnectDirect() {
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

HANDLE ProbeGraph::EventHandle() const {
    OAEVENT handle = 0;
    if (!m_events || FAILED(m_events->GetEventHandle(&handle))) return nullptr;
    return reinterpret_cast<HANDLE>(handle);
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
    if (SameObject(clock, m_systemClock.Get())) return L"the system clock (CLSID_SystemClock)";
    return L"a clock of the graph's own";
}

std::wstring ProbeGraph::BuilderDescription() const {
    if (m_options.builder == BuilderChoice::Capture) {
        std::wstring text =
            L"ICaptureGraphBuilder2::RenderStream(PIN_CATEGORY_CAPTURE, MEDIATYPE_Audio) "
            L"(--builder capture)";
        if (!m_insertedFilters.empty()) text += L"; it inserted: " + m_insertedFilters;
        return text;
    }
    return L"IGraphBuilder::ConnectDirect, pin to pin (--builder direct)";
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

std::vector<uint8_t> ProbeGraph::ConnectedFormatBlock() const {
    ComPtr<IPin> pin = FindPin(m_source.Get(), PINDIR_OUTPUT);
    MediaType type;
    if (!pin || FAILED(pin->ConnectionMediaType(type.Put()))) return {};
    const AM_MEDIA_TYPE& mt = type.Get();
    if (!AudioFormatOf(mt)) return {};
    return std::vector<uint8_t>(mt.pbFormat, mt.pbFormat + mt.cbFormat);
}

std::optional<ALLOCATOR_PROPERTIES> ProbeGraph::AllocatorProperties() const {
    ComPtr<IMemInputPin> input = Query<IMemInputPin>(FindPin(m_grabber.Get(), PINDIR_INPUT).Get());
    ComPtr<IMemAllocator> allocator;
    if (!input || FAILED(input->GetAllocator(allocator.Put())) || !allocator) return std::nullopt;
    ALLOCATOR_PROPERTIES properties{};
    if (FAILED(allocator->GetProperties(&properties))) return std::nullopt;
    return properties;
}

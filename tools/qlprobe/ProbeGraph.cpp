/*
 * Drives a DirectShow graph of source, grabber and renderer from creation to stop, and keeps a
 * record of what happened. Build must come first, then Start, CheckEvents as often as wanted, and
 * Stop; ListFormats stands apart and needs only the source. Steps return an HRESULT, and the first
 * failure ends the sequence with its step and result left in m_failure. Successful steps write
 * into m_facts, and Facts adds to a copy of it what can be read only from the live graph: the
 * connection type, the allocator and the clock's owner.
 */
#include "tools/qlprobe/ProbeGraph.h"

#include "baseclasses/MediaType.h"
#include "ids/QLSilenceSourceGuids.h"
#include "Include/QeloFilterInterface.h"
#include "tools/qlprobe/ServerRegistration.h"
#include "ids/StockFilterIds.h"
#include "util/win/FilterPins.h"
#include "util/win/MonikerNames.h"

#include <qedit.h>
#include <uuids.h>

#include <algorithm>
#include <cstring>

namespace {

// iid is given where mingw's headers declare no __uuidof for the interface.
template <class T>
ComPtr<T> Query(IUnknown* object, REFIID iid = __uuidof(T)) {
    // An empty pointer stands for both a null object and a refused interface, so callers can chain
    // this onto a pin lookup and test once.
    ComPtr<T> result;
    if (object) object->QueryInterface(iid, result.PutVoid());
    return result;
}

// COM guarantees one pointer per object only for IUnknown: a filter's IBaseFilter and
// IReferenceClock pointers may differ although the object is the same. So both sides are asked for
// IUnknown before comparing. Two nulls do not count as the same object, which keeps an absent
// clock from matching an absent filter.
bool SameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b) return false;
    return Query<IUnknown>(a).Get() == Query<IUnknown>(b).Get();
}

// Each of the pin's capabilities in order, as a host reads them: visit(index, count, type) until
// it returns true. A failed read ends the walk with its result, and *step says which.
template <class Visit>
HRESULT VisitCapabilities(IAMStreamConfig* config, ProbeStep* step, Visit visit) {
    int count = 0, size = 0;
    *step = ProbeStep::CountCapabilities;
    // *step is set before each call, so on a failure it already names the call that failed.
    if (HRESULT hr = config->GetNumberOfCapabilities(&count, &size); FAILED(hr)) return hr;
    *step = ProbeStep::ReadCapability;
    // GetStreamCaps writes a capability structure into this buffer, so it must never be smaller
    // than AUDIO_STREAM_CONFIG_CAPS, even if the pin reports less. The inner max stops a negative
    // size from becoming a huge size_t: -1 becomes 0, and the outer max then raises it to the
    // structure's size.
    std::vector<BYTE> ranges(
        std::max<size_t>(static_cast<size_t>(std::max(size, 0)), sizeof(AUDIO_STREAM_CONFIG_CAPS)));
    for (int i = 0; i < count; ++i) {
        MediaTypePtr type;
        const HRESULT hr = config->GetStreamCaps(i, type.Put(), ranges.data());
        // S_FALSE is how GetStreamCaps says that the index is out of range. Below the count the
        // pin itself gave, that is a contradiction, so it becomes E_UNEXPECTED instead of passing
        // as success.
        if (hr != S_OK || !type) return FAILED(hr) ? hr : E_UNEXPECTED;
        // Stopping early is still a success; the visitor keeps its own record of whether it found
        // something.
        if (visit(i, count, *type)) break;
    }
    return S_OK;
}

}  // namespace

// Stop does nothing unless Start got past Pause, so this is harmless after an explicit Stop or a
// Build that failed halfway.
ProbeGraph::~ProbeGraph() {
    if (m_control) Stop();
}

// Callers test with FAILED, so a success code that still means failure is turned into E_FAIL:
// S_FALSE passed in here comes back as E_FAIL and stops the sequence. The registration is left
// alone, so it can be filled in before this call.
HRESULT ProbeGraph::Fail(ProbeStep step, HRESULT hr) {
    m_failure.step = step;
    m_failure.result = FAILED(hr) ? hr : E_FAIL;
    return m_failure.result;
}

// The order matters. The format comes before the buffer length, which is computed from it; the
// format, frames and length all come before Connect, where the allocator is agreed. Saving follows
// those requests so the file can hold their effect. The settings are read after the property page
// closes, so they include what the user changed there.
HRESULT ProbeGraph::Build(StreamRecorder* recorder) {
    if (HRESULT hr = CreateFilters(); FAILED(hr)) return hr;
    if (HRESULT hr = AskForFormat(); FAILED(hr)) return hr;
    if (HRESULT hr = SetFrames(); FAILED(hr)) return hr;
    if (HRESULT hr = SuggestBufferLength(); FAILED(hr)) return hr;
    if (HRESULT hr = SaveFilter(); FAILED(hr)) return hr;
    if (HRESULT hr = ConfigureGrabber(recorder); FAILED(hr)) return hr;
    if (HRESULT hr = Connect(); FAILED(hr)) return hr;
    if (HRESULT hr = ShowPages(); FAILED(hr)) return hr;
    m_facts.settings = ReadKeptSettings(m_source.Get());
    return ChooseClock();
}

// A device choice wins over a saved file, and the class identifier is used when neither is given.
// Whichever way is taken, m_source holds the filter and m_facts.source tells how it was made.
HRESULT ProbeGraph::CreateSource() {
    if (m_options.source == SourceChoice::Device) return BindCaptureDevice();
    if (!m_options.loadPath.empty()) return LoadSavedFilter();
    // What any host does once the DLL is registered: ask COM for the class.
    const HRESULT hr = ::CoCreateInstance(CLSID_QLSilenceSource, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IBaseFilter, m_source.PutVoid());
    if (FAILED(hr)) {
        // Read at the moment of failure, so the report can set the error beside what the registry
        // says of the class.
        m_failure.registration = ReadServerRegistration();
        return Fail(ProbeStep::CreateByClass, hr);
    }
    m_facts.source = SourceMade::ByClass;
    return S_OK;
}

// What a recording program does: list the audio capture devices, pick the one by its friendly
// name and bind its moniker, without knowing any class identifier.
HRESULT ProbeGraph::BindCaptureDevice() {
    ComPtr<ICreateDevEnum> devices;
    HRESULT hr = ::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ICreateDevEnum, devices.PutVoid());
    if (FAILED(hr)) return Fail(ProbeStep::CreateDeviceEnumerator, hr);
    ComPtr<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, monikers.Put(), 0);
    if (FAILED(hr)) return Fail(ProbeStep::ListCaptureDevices, hr);
    ComPtr<IMoniker> moniker;
    // S_FALSE: no capture device at all, and no enumerator.
    while (monikers && monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
        // The comparison is exact, case included, and the first device with the name wins if
        // several share it. The break leaves the match in moniker, while the reset below drops a
        // device that did not match, so a null moniker after the loop means no match.
        if (FriendlyNameOf(moniker.Get()).value_or(L"") == m_options.deviceName) break;
        moniker = nullptr;
    }
    if (!moniker) return Fail(ProbeStep::FindCaptureDevice, VFW_E_NOT_FOUND);
    hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, m_source.PutVoid());
    if (FAILED(hr)) return Fail(ProbeStep::BindCaptureDevice, hr);
    m_facts.source = SourceMade::FromDevice;
    m_facts.deviceMoniker = DisplayNameOf(moniker.Get());
    return S_OK;
}

// What ffmpeg's -audio_device_load does: the class and settings come from the file.
HRESULT ProbeGraph::LoadSavedFilter() {
    if (HRESULT hr = LoadFilterFromFile(m_options.loadPath, m_source.Put()); FAILED(hr)) {
        return Fail(ProbeStep::LoadSavedFilter, hr);
    }
    m_facts.source = SourceMade::FromFile;
    return S_OK;
}

// After the format and buffer size are asked for, as a host that saves its set-up device does.
HRESULT ProbeGraph::SaveFilter() {
    if (m_options.savePath.empty()) return S_OK;
    ULONG bytes = 0;
    if (HRESULT hr = SaveFilterToFile(m_source.Get(), m_options.savePath, &bytes); FAILED(hr)) {
        return Fail(ProbeStep::SaveFilter, hr);
    }
    // Written only after the save succeeded, so an empty field means that nothing was asked for or
    // the save failed.
    m_facts.savedBytes = bytes;
    return S_OK;
}

HRESULT ProbeGraph::ShowPages() {
    if (!m_options.properties) return S_OK;
    // Blocks until the user closes the frame, which holds up the rest of Build; the graph is
    // connected but not yet running at this point.
    if (HRESULT hr = ShowPropertyPages(m_source.Get()); FAILED(hr)) {
        return Fail(ProbeStep::ShowPropertyPage, hr);
    }
    return S_OK;
}

// The source is made before the graph, so a filter that cannot be created is reported before any
// other part is tried. Nothing is connected here; the filters only join the graph, which is needed
// before either way of connecting them.
HRESULT ProbeGraph::CreateFilters() {
    if (HRESULT hr = CreateSource(); FAILED(hr)) return hr;
    HRESULT hr = ::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IGraphBuilder, m_graph.PutVoid());
    if (FAILED(hr)) return Fail(ProbeStep::CreateGraph, hr);
    // Three views of the one graph object. IMediaControl pauses, runs and stops it, IMediaEvent
    // reports its errors, and IMediaFilter sets the clock and accepts a start time in Run, which
    // IMediaControl's Run does not.
    m_control = Query<IMediaControl>(m_graph.Get());
    m_events = Query<IMediaEvent>(m_graph.Get(), IID_IMediaEvent);
    m_graphFilter = Query<IMediaFilter>(m_graph.Get());
    if (!m_control || !m_events || !m_graphFilter) {
        return Fail(ProbeStep::QueryGraphControls, E_NOINTERFACE);
    }
    hr = ::CoCreateInstance(CLSID_SampleGrabberFilter, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IBaseFilter, m_grabber.PutVoid());
    if (FAILED(hr)) return Fail(ProbeStep::CreateGrabber, hr);
    const bool dsound = m_options.renderer == RendererChoice::DSound;
    hr = ::CoCreateInstance(dsound ? CLSID_DSoundRender : CLSID_NullRendererFilter, nullptr,
                            CLSCTX_INPROC_SERVER, IID_IBaseFilter, m_renderer.PutVoid());
    if (FAILED(hr)) return Fail(ProbeStep::CreateRenderer, hr);
    // The renderer goes in last: the graph's own clock choice then prefers its clock, if it
    // has one, to the filter's.
    if (FAILED(hr = m_graph->AddFilter(m_source.Get(), L"QL Silence Filter"))) {
        return Fail(ProbeStep::AddSource, hr);
    }
    if (FAILED(hr = m_graph->AddFilter(m_grabber.Get(), L"Sample Grabber"))) {
        return Fail(ProbeStep::AddGrabber, hr);
    }
    if (FAILED(hr = m_graph->AddFilter(m_renderer.Get(), RendererName(m_options.renderer)))) {
        return Fail(ProbeStep::AddRenderer, hr);
    }
    return S_OK;
}

// What a capture host does with the fields a user gave: walk the pin's capabilities in order,
// take the first whose format has those fields, and set it before the pin connects.
HRESULT ProbeGraph::AskForFormat() {
    // Without a request the pin keeps the format it offers by itself.
    if (!m_options.format) return S_OK;
    const FormatRequest& wanted = *m_options.format;
    ComPtr<IAMStreamConfig> config = Query<IAMStreamConfig>(
        FindFirstPin(m_source.Get(), PINDIR_OUTPUT).Get(), IID_IAMStreamConfig);
    if (!config) return Fail(ProbeStep::QueryStreamConfig, E_NOINTERFACE);
    bool found = false;
    // Two results are kept apart: `read` for walking the capabilities and `hr` for SetFormat. The
    // visitor ends the walk even when SetFormat fails, and the failure is then reported as
    // SetFormat's and not as a bad read.
    HRESULT hr = S_OK;
    ProbeStep step = ProbeStep::CountCapabilities;
    HRESULT read =
        VisitCapabilities(config.Get(), &step, [&](int i, int count, AM_MEDIA_TYPE& type) {
            const std::optional<AudioFormat> format = AudioFormatOf(type);
            if (!format || !FitsRequest(*format, wanted)) return false;
            found = true;
            // The pin's own type is handed back whole, so the fields the user left open keep the
            // values the capability gave them.
            hr = config->SetFormat(&type);
            m_facts.capability = ChosenCapability{i, count, *format};
            return true;
        });
    if (FAILED(read)) return Fail(step, read);
    if (FAILED(hr)) return Fail(ProbeStep::SetFormat, hr);
    if (found) return S_OK;
    return Fail(ProbeStep::FindRequestedFormat, VFW_E_NO_ACCEPTABLE_TYPES);
}

// Needs no graph, since capabilities can be read from an unconnected pin. The visitor returns
// false to reach the last one. A type that is not wave audio still adds an empty entry, so
// positions in the list match the pin's indices when the vector starts out empty. After a failed
// read the entries gathered so far remain.
HRESULT ProbeGraph::ListFormats(std::vector<std::optional<AudioFormat>>* capabilities) {
    if (HRESULT hr = CreateSource(); FAILED(hr)) return hr;
    ComPtr<IAMStreamConfig> config = Query<IAMStreamConfig>(
        FindFirstPin(m_source.Get(), PINDIR_OUTPUT).Get(), IID_IAMStreamConfig);
    if (!config) return Fail(ProbeStep::QueryStreamConfig, E_NOINTERFACE);
    ProbeStep step = ProbeStep::CountCapabilities;
    const HRESULT hr =
        VisitCapabilities(config.Get(), &step, [&](int, int, const AM_MEDIA_TYPE& type) {
            capabilities->push_back(AudioFormatOf(type));
            return false;
        });
    return FAILED(hr) ? Fail(step, hr) : S_OK;
}

HRESULT ProbeGraph::SetFrames() {
    if (!m_options.frames) return S_OK;
    // Before the pin connects, so the allocator is sized for the new buffers.
    ComPtr<IQeloFilterInterface> control = Query<IQeloFilterInterface>(m_source.Get());
    if (!control) return Fail(ProbeStep::QueryPrivateInterface, E_NOINTERFACE);
    HRESULT hr = control->SetProperty(QELO_PROPERTY_FRAMES_PER_BUFFER, *m_options.frames, 0);
    // Only S_OK counts: another success code is also treated as a failure, and Fail turns it into
    // E_FAIL.
    if (hr != S_OK) return Fail(ProbeStep::SetFrames, hr);
    return S_OK;
}

// Asks for buffers of the length, as a capture host does: the bytes from the format the pin
// reports through IAMStreamConfig, before the pin connects, no preference for the rest.
HRESULT ProbeGraph::SuggestBufferLength() {
    if (!m_options.bufferMs) return S_OK;
    ComPtr<IPin> pin = FindFirstPin(m_source.Get(), PINDIR_OUTPUT);
    ComPtr<IAMStreamConfig> config = Query<IAMStreamConfig>(pin.Get(), IID_IAMStreamConfig);
    if (!config) return Fail(ProbeStep::QueryStreamConfig, E_NOINTERFACE);
    MediaTypePtr format;
    HRESULT hr = config->GetFormat(format.Put());
    // A success that brings no format is a failure too; Fail replaces its S_OK with E_FAIL.
    if (FAILED(hr) || !format) return Fail(ProbeStep::ReadPinFormat, hr);
    const AM_MEDIA_TYPE& type = *format;
    // The block must hold a full WAVEFORMATEX before the cast below may read nAvgBytesPerSec from
    // it.
    if (type.formattype != FORMAT_WaveFormatEx || type.cbFormat < sizeof(WAVEFORMATEX) ||
        !type.pbFormat) {
        return Fail(ProbeStep::PinFormatNotWave, VFW_E_INVALIDMEDIATYPE);
    }
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    // Widened to 64 bits before multiplying, because the product can pass 32 bits: 192000 bytes a
    // second for 30000 ms is 5,760,000,000 before the division. For 48 kHz 16-bit stereo, 10 ms
    // gives 192000 * 10 / 1000 = 1920 bytes. The division rounds down.
    const uint64_t bytes =
        static_cast<uint64_t>(wave->nAvgBytesPerSec) * *m_options.bufferMs / 1000;
    // cbBuffer is a 32-bit signed long on Windows, so a larger size would turn negative in the
    // cast below. Zero comes from a length of 0 ms, a format with no byte rate, or a product below
    // 1000, and asks for no buffer at all.
    if (bytes == 0 || bytes > 0x7FFFFFFF) {
        return Fail(ProbeStep::SizeBuffers, E_INVALIDARG);
    }
    ComPtr<IAMBufferNegotiation> negotiation =
        Query<IAMBufferNegotiation>(pin.Get(), IID_IAMBufferNegotiation);
    if (!negotiation) return Fail(ProbeStep::QueryBufferNegotiation, E_NOINTERFACE);
    // -1: no preference for the count, alignment and prefix.
    ALLOCATOR_PROPERTIES asked{-1, static_cast<long>(bytes), -1, -1};
    hr = negotiation->SuggestAllocatorProperties(&asked);
    if (FAILED(hr)) return Fail(ProbeStep::SuggestBufferLength, hr);
    m_facts.bufferAsked = BufferRequest{*m_options.bufferMs, bytes};
    return S_OK;
}

// Runs before Connect, so the callback is in place before any sample can flow. No media type is
// set on the grabber, which leaves it open to whatever type the source offers.
HRESULT ProbeGraph::ConfigureGrabber(StreamRecorder* recorder) {
    ComPtr<ISampleGrabber> grabber = Query<ISampleGrabber>(m_grabber.Get());
    if (!grabber) return Fail(ProbeStep::QueryGrabber, E_NOINTERFACE);
    // Buffering is off because samples go to the recorder and the grabber need not keep a copy.
    // One-shot is off because it would stop the graph after the first sample. Each call is made
    // only if the one before it succeeded, so one step covers all three.
    HRESULT hr = grabber->SetBufferSamples(FALSE);
    if (SUCCEEDED(hr)) hr = grabber->SetOneShot(FALSE);
    if (SUCCEEDED(hr)) hr = grabber->SetCallback(recorder, 0);  // 0: SampleCB
    return FAILED(hr) ? Fail(ProbeStep::SetGrabberCallback, hr) : S_OK;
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
    if (FAILED(hr)) return Fail(ProbeStep::CreateCaptureBuilder, hr);
    // The builder must be given this graph first; otherwise it would make one of its own, without
    // the filters already added.
    if (FAILED(hr = builder->SetFiltergraph(m_graph.Get()))) {
        return Fail(ProbeStep::HandGraphToBuilder, hr);
    }
    // The grabber is passed as the intermediate filter and the renderer as the sink, so the stream
    // passes through the recorder's callback on its way out.
    hr = builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, m_source.Get(),
                               m_grabber.Get(), m_renderer.Get());
    if (FAILED(hr)) return Fail(ProbeStep::RenderCapturePin, hr);
    NoteInsertedFilters();
    return S_OK;
}

// The builder may put filters of its own between the pin and the grabber (Wine's puts a Smart
// Tee there); the report names them by their class, since they take part in the stream.
void ProbeGraph::NoteInsertedFilters() {
    ComPtr<IEnumFilters> filters;
    // The list serves the report alone, so a failed enumeration leaves it empty and does not fail
    // a connection that already works.
    if (FAILED(m_graph->EnumFilters(filters.Put()))) return;
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.Put(), nullptr) == S_OK) {
        if (SameObject(filter.Get(), m_source.Get()) || SameObject(filter.Get(), m_grabber.Get()) ||
            SameObject(filter.Get(), m_renderer.Get())) {
            continue;
        }
        CLSID clsid{};
        m_facts.insertedFilters.push_back(
            SUCCEEDED(filter->GetClassID(&clsid)) ? std::optional<CLSID>(clsid) : std::nullopt);
    }
}

// The graph's ConnectDirect joins exactly the two pins given and adds no converter between them.
// Formats that do not fit therefore show up as a failure here, and insertedFilters stays empty on
// this path.
HRESULT ProbeGraph::ConnectDirect() {
    ComPtr<IPin> sourceOut = FindFirstPin(m_source.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> grabberIn = FindFirstPin(m_grabber.Get(), PINDIR_INPUT);
    ComPtr<IPin> grabberOut = FindFirstPin(m_grabber.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> rendererIn = FindFirstPin(m_renderer.Get(), PINDIR_INPUT);
    if (!sourceOut || !grabberIn || !grabberOut || !rendererIn) {
        return Fail(ProbeStep::FindPins, VFW_E_NOT_FOUND);
    }
    // The source side goes first: the grabber passes samples through unchanged, so its output can
    // offer the renderer only the type its input has agreed.
    HRESULT hr = m_graph->ConnectDirect(sourceOut.Get(), grabberIn.Get(), nullptr);
    if (FAILED(hr)) return Fail(ProbeStep::ConnectSourceToGrabber, hr);
    hr = m_graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr);
    if (FAILED(hr)) return Fail(ProbeStep::ConnectGrabberToRenderer, hr);
    return S_OK;
}

// Two choices return from inside the switch: Graph, where the graph picks and sets the clock
// itself, and None, where a null sync source makes the graph run without one. The other three only
// fill in `clock`, which is set once after the switch.
HRESULT ProbeGraph::ChooseClock() {
    ComPtr<IReferenceClock> clock;
    HRESULT hr = S_OK;
    switch (m_options.clock) {
        case ClockChoice::Graph: {
            ComPtr<IFilterGraph> graph = Query<IFilterGraph>(m_graph.Get());
            hr = graph ? graph->SetDefaultSyncSource() : E_NOINTERFACE;
            return FAILED(hr) ? Fail(ProbeStep::LetGraphChooseClock, hr) : S_OK;
        }
        case ClockChoice::None:
            hr = m_graphFilter->SetSyncSource(nullptr);
            return FAILED(hr) ? Fail(ProbeStep::RunWithoutClock, hr) : S_OK;
        case ClockChoice::Filter:
            clock = Query<IReferenceClock>(m_source.Get());
            if (!clock) return Fail(ProbeStep::QueryFilterClock, E_NOINTERFACE);
            break;
        case ClockChoice::Renderer:
            clock = Query<IReferenceClock>(m_renderer.Get());
            if (!clock) return Fail(ProbeStep::QueryRendererClock, E_NOINTERFACE);
            break;
        case ClockChoice::System:
            hr = ::CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IReferenceClock, m_systemClock.PutVoid());
            if (FAILED(hr)) return Fail(ProbeStep::CreateSystemClock, hr);
            // Kept in a member as well, so that OwnerOf can later recognise this clock as the one
            // made here.
            clock = m_systemClock;
            break;
    }
    hr = m_graphFilter->SetSyncSource(clock.Get());
    return FAILED(hr) ? Fail(ProbeStep::SetGraphClock, hr) : S_OK;
}

HRESULT ProbeGraph::Start(StreamRecorder* recorder) {
    // Wine's Pause may answer S_FALSE (still changing state): any success will do.
    HRESULT hr = m_control->Pause();
    if (FAILED(hr)) return Fail(ProbeStep::PauseGraph, hr);
    // Set as soon as Pause succeeds, so the graph is stopped by Stop or the destructor even if a
    // later step here fails.
    m_running = true;
    // Succeeds with a null clock when the graph has none, so the null and not the result decides
    // how the graph is run and measured.
    hr = m_graphFilter->GetSyncSource(m_graphClock.Put());
    if (FAILED(hr)) return Fail(ProbeStep::ReadGraphClock, hr);
    // Without a graph clock the filter paces on its own clock: measure against that one.
    m_measuringClock = m_graphClock ? m_graphClock : Query<IReferenceClock>(m_source.Get());
    // Handed over before Run, so the recorder has its clock when the stream starts. It is null
    // when the graph has no clock and the source offers none.
    recorder->SetClock(m_measuringClock.Get());
    return RunWithStart();
}

// With a clock, the graph's IMediaFilter is run with a start time chosen here, which makes stream
// time zero a known clock reading. Without one there is no time to count from, so streamZero stays
// empty.
HRESULT ProbeGraph::RunWithStart() {
    if (!m_graphClock) {
        const HRESULT hr = m_control->Run();
        return FAILED(hr) ? Fail(ProbeStep::RunGraph, hr) : S_OK;
    }
    REFERENCE_TIME now = 0;
    HRESULT hr = m_graphClock->GetTime(&now);
    if (FAILED(hr)) return Fail(ProbeStep::ReadGraphClock, hr);
    // Times are in units of 100 ns, so the lead of 2,000,000 is 200 ms. With the clock at
    // 50,000,000, stream zero is 52,000,000, and a sample stamped 100,000 (10 ms) is due at
    // 52,100,000.
    m_facts.streamZero = now + kStartLead;
    hr = m_graphFilter->Run(*m_facts.streamZero);
    return FAILED(hr) ? Fail(ProbeStep::RunGraph, hr) : S_OK;
}

// A timeout of 0 makes GetEvent return at once when the queue is empty. Harmless events are
// drained until then; the first one that ends the stream returns, leaving later ones queued.
HRESULT ProbeGraph::CheckEvents() {
    long code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (m_events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        // For the error events the first parameter is the HRESULT. It is copied before the
        // parameters are freed, and each event taken must be freed because some carry allocated
        // strings.
        const HRESULT reported = static_cast<HRESULT>(param1);
        m_events->FreeEventParams(code, param1, param2);
        switch (code) {
            case EC_ERRORABORT:
            case EC_ERRORABORTEX:
            case EC_STREAM_ERROR_STOPPED:
                return Fail(ProbeStep::StreamError, reported);
            case EC_USERABORT:
                return Fail(ProbeStep::StreamUserAbort, E_ABORT);
            case EC_COMPLETE:
                // Completion counts as a failure: the probe expects the source to go on until Stop
                // is called.
                return Fail(ProbeStep::StreamComplete, E_FAIL);
            default:
                break;
        }
    }
    return S_OK;
}

// The handle belongs to the graph, so the caller may wait on it but must not close it.
HANDLE ProbeGraph::EventHandle() const {
    OAEVENT handle = 0;
    if (!m_events || FAILED(m_events->GetEventHandle(&handle))) return nullptr;
    return reinterpret_cast<HANDLE>(handle);
}

HRESULT ProbeGraph::Stop() {
    if (!m_running) return S_OK;
    // Cleared before the call, so a graph that fails to stop is not asked again by the destructor.
    m_running = false;
    const HRESULT hr = m_control->Stop();
    return FAILED(hr) ? Fail(ProbeStep::StopGraph, hr) : S_OK;
}

// Tells the owner by object identity and not by the option given, so a clock the graph chose
// itself is credited to the filter or renderer it came from. GraphOwn is what remains when it
// matches none of the three.
ClockOwner ProbeGraph::OwnerOf(IReferenceClock* clock) const {
    if (!clock) return ClockOwner::None;
    if (SameObject(clock, m_source.Get())) return ClockOwner::Filter;
    if (SameObject(clock, m_renderer.Get())) return ClockOwner::Renderer;
    if (SameObject(clock, m_systemClock.Get())) return ClockOwner::System;
    return ClockOwner::GraphOwn;
}

// Asks the pin each time, so the answer follows the present connection; an unconnected pin gives
// none. The facts hold plain values and stay valid after the local type releases its format block.
std::optional<MediaTypeFacts> ProbeGraph::ConnectionType() const {
    ComPtr<IPin> pin = FindFirstPin(m_source.Get(), PINDIR_OUTPUT);
    CMediaType type;
    if (!pin || FAILED(pin->ConnectionMediaType(&type))) return std::nullopt;
    return ReadMediaType(type);
}

std::optional<WAVEFORMATEX> ProbeGraph::ConnectedFormat() const {
    const std::optional<MediaTypeFacts> type = ConnectionType();
    return type ? type->wave : std::nullopt;
}

std::vector<uint8_t> ProbeGraph::ConnectedFormatBlock() const {
    ComPtr<IPin> pin = FindFirstPin(m_source.Get(), PINDIR_OUTPUT);
    CMediaType type;
    if (!pin || FAILED(pin->ConnectionMediaType(&type))) return {};
    const AM_MEDIA_TYPE& mt = type;
    if (!AudioFormatOf(mt)) return {};
    // Copied out because the local type frees its block on return. The whole block is taken, so an
    // extensible format keeps the fields after its WAVEFORMATEX: 40 bytes for a
    // WAVEFORMATEXTENSIBLE.
    return std::vector<uint8_t>(mt.pbFormat, mt.pbFormat + mt.cbFormat);
}

// Read at the grabber's input, the receiving end of the connection. If the capture builder put a
// filter in between, this is the allocator between that filter and the grabber, not the one at the
// source's pin.
std::optional<ALLOCATOR_PROPERTIES> ProbeGraph::AllocatorProperties() const {
    ComPtr<IMemInputPin> input =
        Query<IMemInputPin>(FindFirstPin(m_grabber.Get(), PINDIR_INPUT).Get());
    ComPtr<IMemAllocator> allocator;
    if (!input || FAILED(input->GetAllocator(allocator.Put())) || !allocator) return std::nullopt;
    ALLOCATOR_PROPERTIES properties{};
    if (FAILED(allocator->GetProperties(&properties))) return std::nullopt;
    return properties;
}

// Works on a copy, so asking for facts changes nothing in the graph's record. The clock is the one
// Start read after Pause, hence None before Start; the connection and allocator are asked for anew
// on each call.
GraphFacts ProbeGraph::Facts() const {
    GraphFacts facts = m_facts;
    facts.clock = OwnerOf(m_graphClock.Get());
    facts.connectedType = ConnectionType();
    facts.allocator = AllocatorProperties();
    return facts;
}

// The silence pin's interfaces for capture hosts: its category (IKsPropertySet) and its formats
// (IAMStreamConfig); its buffers (IAMBufferNegotiation) are SilenceBufferSizing.cpp's. Called on
// any host thread; the format choice is guarded by the filter lock, like the rest of the pin's
// connection.
#include "filter/QLSilenceSourceOutputPin.h"

#include <uuids.h>

#include <cstring>

namespace {

// A type whose format block is declared but missing cannot be read, let alone accepted.
bool IsReadable(const AM_MEDIA_TYPE& mt) {
    return mt.cbFormat == 0 || mt.pbFormat != nullptr;
}

}  // namespace

// ---- IKsPropertySet: the pin category, read-only ----

STDMETHODIMP CQLSilenceSourceOutputPin::Set(REFGUID set, DWORD id, void*, DWORD, void*, DWORD) {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    return E_NOTIMPL;  // a pin's category is fixed when the pin is made
}

STDMETHODIMP CQLSilenceSourceOutputPin::Get(REFGUID set, DWORD id, void*, DWORD, void* data,
                                            DWORD dataBytes, DWORD* returned) {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (!data && !returned) return E_POINTER;
    // A caller may ask for the size alone, with no buffer.
    if (returned) *returned = sizeof(GUID);
    if (!data) return S_OK;
    if (dataBytes < sizeof(GUID)) return E_UNEXPECTED;
    *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
    return S_OK;
}

STDMETHODIMP CQLSilenceSourceOutputPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (support) *support = KSPROPERTY_SUPPORT_GET;  // optional: the answer alone says supported
    return S_OK;
}

// ---- IAMStreamConfig: one capability per format of the table, the chosen one first ----

STDMETHODIMP CQLSilenceSourceOutputPin::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) return E_POINTER;
    *count = static_cast<int>(kSilenceFormatTable.size());
    *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
}

// Capability `index` as a media type with its format block, and capabilities whose ranges are
// that one format, as hosts that take the first entry fitting their fields expect. The chosen
// format (a device entry's, a loaded record's, SetFormat's) comes first, so that a host listing
// the formats, or taking the first, sees the one the pin streams in (CapabilityEntry).
STDMETHODIMP CQLSilenceSourceOutputPin::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) {
    // A caller that tests the pointer rather than the result must find nothing to free.
    if (mt) *mt = nullptr;
    if (!mt || !caps) return E_POINTER;
    if (index < 0) return E_INVALIDARG;
    if (static_cast<size_t>(index) >= kSilenceFormatTable.size()) return S_FALSE;
    const PcmFormat& format =
        kSilenceFormatTable[CapabilityEntry(static_cast<size_t>(index), ChosenFormat())];
    CMediaType type;
    if (HRESULT hr = MakeSilenceMediaType(format, &type); FAILED(hr)) return hr;
    AM_MEDIA_TYPE* copy = CreateMediaType(&type);
    if (!copy) return E_OUTOFMEMORY;
    const AUDIO_STREAM_CONFIG_CAPS audio = SilenceStreamCaps(format);
    // The caller's buffer is bytes of any alignment.
    std::memcpy(caps, &audio, sizeof(audio));
    *mt = copy;
    return S_OK;
}

STDMETHODIMP CQLSilenceSourceOutputPin::GetFormat(AM_MEDIA_TYPE** mt) {
    if (!mt) return E_POINTER;
    *mt = nullptr;
    CAutoLock lock(m_pFilterLock);
    CMediaType current;
    if (IsConnected()) {
        current = m_mt;
        if (m_mt.cbFormat != 0 && current.cbFormat == 0) return E_OUTOFMEMORY;
    } else if (HRESULT hr = MakeSilenceMediaType(kSilenceFormatTable[OfferedFormat()], &current);
               FAILED(hr)) {
        return hr;
    }
    *mt = CreateMediaType(&current);
    return *mt ? S_OK : E_OUTOFMEMORY;
}

// A format of the table makes the pin offer that one type from now on; null makes it offer the
// whole table again. Only the table's own types are taken (the types GetStreamCaps hands out,
// byte for byte): anything else, an inconsistent block included, is VFW_E_INVALIDMEDIATYPE with
// nothing changed. A connected pin whose connection does not fit the new offer is reconnected
// through the graph, while stopped only (DecideFormatChange). One reconnection at a time: while
// one is under way any other SetFormat is VFW_E_WRONG_STATE, so that the one under way, if it
// fails, puts back what it changed and nothing another call has done.
STDMETHODIMP CQLSilenceSourceOutputPin::SetFormat(AM_MEDIA_TYPE* mt) {
    std::optional<size_t> wanted;
    if (mt) {
        if (!IsReadable(*mt)) return VFW_E_INVALIDMEDIATYPE;
        wanted = FindSilenceFormat(*mt);
        if (!wanted) return VFW_E_INVALIDMEDIATYPE;
    }
    return ChangeSettings(SettingsChange{wanted});
}

// SetFormat's path, with the frames of a loaded record or the page where they change too: the
// choice and the frames are made in one step under the filter lock, so there is nothing to undo
// but a failed reconnection's own change.
HRESULT CQLSilenceSourceOutputPin::ApplySettings(const SilenceSettings& settings,
                                                 UnnamedFrames unnamed) {
    SettingsChange change{settings.format};
    change.changesFrames = settings.framesPerBuffer || unnamed == UnnamedFrames::Unset;
    change.frames = settings.framesPerBuffer.value_or(0);
    return ChangeSettings(change);
}

HRESULT CQLSilenceSourceOutputPin::ChangeSettings(const SettingsChange& change) {
    std::optional<Reconnection> reconnection;
    if (HRESULT hr = ChooseFormat(change, &reconnection); FAILED(hr) || !reconnection) return hr;
    // The graph's lock comes before the filter's: the graph is called without ours.
    const ReconnectResult result = Reconnect(*reconnection);
    if (FAILED(result.hr)) RollBack(*reconnection, result);
    CAutoLock lock(m_pFilterLock);
    m_reconnecting = false;
    return result.hr;
}

HRESULT CQLSilenceSourceOutputPin::ChooseFormat(const SettingsChange& change,
                                                std::optional<Reconnection>* reconnection) {
    const std::optional<size_t>& wanted = change.format;
    CAutoLock lock(m_pFilterLock);
    // Waiting instead would hold a host thread for as long as the graph and the peer take, and
    // a call from the peer while it answers us would never return.
    if (m_reconnecting) return VFW_E_WRONG_STATE;
    const bool connected = IsConnected();
    const std::optional<size_t> connection =
        connected ? FindSilenceFormat(m_mt) : std::optional<size_t>{};
    const bool fits = connection && (!wanted || *wanted == *connection);
    switch (DecideFormatChange(wanted != m_chosenFormat, connected, fits, IsStopped())) {
        case FormatChange::NotStopped:
            return VFW_E_NOT_STOPPED;
        case FormatChange::Take:
            m_chosenFormat = wanted;
            if (change.changesFrames) StoreFrames(change.frames);
            if (!connected) UseStreamFormat(OfferedFormat());
            return S_OK;
        case FormatChange::Reconnect:
            break;
    }
    // Null always fits a connection (every connection has a type of the table). The choice is
    // made now, so that the reconnection's CheckMediaType accepts the new type only, and the
    // frames too, so that the new connection's allocator is asked for their buffers.
    Reconnection& r =
        reconnection->emplace(Reconnection{*wanted, m_chosenFormat, m_mt, m_Connected});
    m_chosenFormat = wanted;
    if (change.changesFrames) {
        r.changedFrames = true;
        r.framesBefore = m_framesSet;
        StoreFrames(change.frames);
        r.framesChangesAfter = m_framesChanges;
    }
    m_reconnecting = true;
    return S_OK;
}

CQLSilenceSourceOutputPin::ReconnectResult CQLSilenceSourceOutputPin::Reconnect(
    const Reconnection& r) {
    CMediaType type;
    if (HRESULT hr = MakeSilenceMediaType(kSilenceFormatTable[r.wanted], &type); FAILED(hr)) {
        return {hr, false};
    }
    // Asked first, so that a peer that refuses leaves the connection as it was.
    if (r.peer->QueryAccept(&type) != S_OK) return {VFW_E_TYPE_NOT_ACCEPTED, false};
    const ComPtr<IFilterGraph2> graph = FilterGraph2();
    if (!graph) return {VFW_E_NOT_IN_GRAPH, false};
    {
        // The host may have taken the connection apart while the peer answered: then there is
        // nothing left to reconnect.
        CAutoLock lock(m_pFilterLock);
        if (GetConnected() != r.peer.Get()) return {VFW_E_NOT_CONNECTED, false};
    }
    // The graph disconnects both ends and connects them again with the type, on this thread
    // or on one of its own (so the connection may change after this returns); the peer has
    // just accepted the type, and the choice lets the pin accept no other.
    const HRESULT hr = graph->ReconnectEx(static_cast<IPin*>(this), &type);
    if (SUCCEEDED(hr)) {
        // S_FALSE: the pin was no longer connected, and streams in the choice.
        CAutoLock lock(m_pFilterLock);
        if (!IsConnected()) UseStreamFormat(OfferedFormat());
        return {S_OK, false};
    }
    // Not connected: the graph found the pin unconnected and took nothing apart.
    return {hr, hr != VFW_E_NOT_CONNECTED};
}

// The choice goes back to what it was before this call (no other call changed it meanwhile, see
// ChooseFormat), and so do the frames this call set, unless another call has set a count since.
// The connection goes back to its old type only where this call's reconnection took it apart:
// both ends unconnected, the peer connected to nothing else.
void CQLSilenceSourceOutputPin::RollBack(const Reconnection& r, const ReconnectResult& result) {
    {
        CAutoLock lock(m_pFilterLock);
        m_chosenFormat = r.chosenBefore;
        if (r.changedFrames && m_framesChanges == r.framesChangesAfter) StoreFrames(r.framesBefore);
        if (IsConnected()) return;
        UseStreamFormat(OfferedFormat());
        if (!result.tookConnectionApart) return;
    }
    ComPtr<IPin> peersPeer;
    if (r.peer->ConnectedTo(peersPeer.Put()) != VFW_E_NOT_CONNECTED) return;
    if (const ComPtr<IFilterGraph2> graph = FilterGraph2()) {
        graph->ConnectDirect(static_cast<IPin*>(this), r.peer.Get(), &r.typeBefore);
    }
}

ComPtr<IFilterGraph2> CQLSilenceSourceOutputPin::FilterGraph2() const {
    FILTER_INFO info{};
    if (FAILED(m_pFilter->QueryFilterInfo(&info)) || !info.pGraph) return nullptr;
    const ComPtr<IFilterGraph> graph = ComPtr<IFilterGraph>::Adopt(info.pGraph);
    ComPtr<IFilterGraph2> graph2;
    graph->QueryInterface(IID_IFilterGraph2, graph2.PutVoid());
    return graph2;
}

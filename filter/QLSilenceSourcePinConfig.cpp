// The silence pin's interfaces for capture hosts: its category (IKsPropertySet), its one format
// (IAMStreamConfig) and its buffers (IAMBufferNegotiation). Called on any host thread; the
// negotiation state is guarded by the filter lock, like the rest of the pin's connection.
#include "QLSilenceSourceOutputPin.h"

#include "MemAllocator.h"

#include <uuids.h>

#include <algorithm>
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

// ---- IAMStreamConfig: one capability, the one format ----

STDMETHODIMP CQLSilenceSourceOutputPin::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) return E_POINTER;
    *count = 1;
    *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CQLSilenceSourceOutputPin::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) {
    if (!mt || !caps) return E_POINTER;
    if (index < 0) return E_INVALIDARG;
    if (index > 0) return S_FALSE;
    CMediaType type;
    if (HRESULT hr = MakeSilenceMediaType(&type); FAILED(hr)) return hr;
    AM_MEDIA_TYPE* copy = CreateMediaType(&type);
    if (!copy) return E_OUTOFMEMORY;

    // Each range is the one value the pin streams. The steps are non-zero, so that a host
    // stepping from minimum to maximum ends.
    AUDIO_STREAM_CONFIG_CAPS audio{};
    audio.guid = MEDIATYPE_Audio;
    audio.MinimumChannels = audio.MaximumChannels = kSilenceFormat.channels;
    audio.ChannelsGranularity = 1;
    audio.MinimumBitsPerSample = audio.MaximumBitsPerSample = kSilenceFormat.bitsPerSample;
    audio.BitsPerSampleGranularity = 8;
    audio.MinimumSampleFrequency = audio.MaximumSampleFrequency = kSilenceFormat.framesPerSecond;
    audio.SampleFrequencyGranularity = 1;
    // The caller's buffer is bytes of any alignment.
    std::memcpy(caps, &audio, sizeof(audio));
    *mt = copy;
    return S_OK;
}

STDMETHODIMP CQLSilenceSourceOutputPin::GetFormat(AM_MEDIA_TYPE** mt) {
    if (!mt) return E_POINTER;
    *mt = nullptr;
    CAutoLock lock(m_pLock);
    CMediaType current;
    if (IsConnected()) {
        current = m_mt;
        if (m_mt.cbFormat != 0 && current.cbFormat == 0) return E_OUTOFMEMORY;
    } else if (HRESULT hr = MakeSilenceMediaType(&current); FAILED(hr)) {
        return hr;
    }
    *mt = CreateMediaType(&current);
    return *mt ? S_OK : E_OUTOFMEMORY;
}

// The pin has one format, so a successful SetFormat never changes anything: the format given
// (or null, the default) is the one the pin already offers, or is connected and streaming with,
// and no reconnection is needed, whatever the filter's state. Any other type is refused and
// nothing changes.
STDMETHODIMP CQLSilenceSourceOutputPin::SetFormat(AM_MEDIA_TYPE* mt) {
    if (!mt) return S_OK;
    if (!IsReadable(*mt)) return VFW_E_INVALIDMEDIATYPE;
    const CMediaType proposed(*mt);
    return CheckMediaType(&proposed) == S_OK ? S_OK : VFW_E_INVALIDMEDIATYPE;
}

// ---- IAMBufferNegotiation ----

bool CQLSilenceSourceOutputPin::FitsOneAllocator(uint64_t bytesPerBuffer, LONG buffers) {
    if (bytesPerBuffer == 0 || buffers <= 0 || buffers > CMemAllocator::kMaxBuffers) return false;
    return bytesPerBuffer <= kMaxAllocatorBytes / static_cast<uint64_t>(buffers);
}

// Behind a downstream pin that offers an allocator, the allocator is shared: the filter behind
// that pin may draw buffers of its own from it while this pin still holds the one it delivered.
// Wine's Smart Tee, which its capture graph builder puts after a capture pin, does just that: it
// copies each sample it receives into another buffer of the same allocator before it lets the
// first go, so with one buffer the copy, and with it the stream and the graph's next state
// change, would wait forever. It draws from whichever allocator it is told of, so the pin's own,
// which the graph falls back on when the offered one is refused (DecideBufferSize), needs the
// same buffers.
LONG CQLSilenceSourceOutputPin::BuffersFor() const {
    if (!DownstreamOffersAllocator()) return m_cBuffersSuggested;
    return std::max(m_cBuffersSuggested, kSharedAllocatorBuffers);
}

bool CQLSilenceSourceOutputPin::DownstreamOffersAllocator() const {
    if (!m_pInputPin) return false;
    ComPtr<IMemAllocator> offered;
    return SUCCEEDED(m_pInputPin->GetAllocator(offered.Put())) && offered;
}

// A suggestion is for the next connection, field by field; a negative or zero field means no
// preference (the setting stays as it is):
// - cbBuffer: the bytes per buffer, rounded down to whole frames and at least one frame. It
//   writes the same setting as the private interface's frames per buffer: the later call wins.
// - cBuffers: the number of buffers asked of the allocator (one by default; at least
//   kSharedAllocatorBuffers behind a downstream pin that offers an allocator, see BuffersFor).
// - cbAlign, cbPrefix: accepted and not used. The pin fills its buffers byte by byte, so no
//   alignment helps it, and the prefix is the downstream pin's to ask for.
// All buffers together may not exceed kMaxAllocatorBytes, nor their count
// CMemAllocator::kMaxBuffers (FitsOneAllocator); such a suggestion changes nothing.
STDMETHODIMP CQLSilenceSourceOutputPin::SuggestAllocatorProperties(
    const ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    const bool sizeNamed = props->cbBuffer > 0;
    uint32_t bytes = BufferBytes();  // only checked against when no size is named
    if (sizeNamed) {
        bytes = static_cast<uint32_t>(props->cbBuffer) / kBytesPerFrame * kBytesPerFrame;
        if (bytes == 0) bytes = kBytesPerFrame;
    }
    const LONG buffers = props->cBuffers > 0 ? props->cBuffers : m_cBuffersSuggested;
    if (!FitsOneAllocator(bytes, buffers)) return E_INVALIDARG;
    // The private interface writes the size without this lock: a suggestion that names no size
    // must not store back the one it read, or a setting made meanwhile would be undone.
    if (sizeNamed) SetBufferBytes(bytes);
    m_cBuffersSuggested = buffers;
    return S_OK;
}

STDMETHODIMP CQLSilenceSourceOutputPin::GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!IsConnected() || !m_pAllocator) return VFW_E_NOT_CONNECTED;
    return m_pAllocator->GetProperties(props);
}

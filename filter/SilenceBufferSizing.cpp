// The silence pin's buffers: what a host suggests for the next connection
// (IAMBufferNegotiation), and what the connection asks of the allocator (DecideBufferSize), both
// under the filter lock and by the rules of SilenceBufferSizing.h.
#include "filter/SilenceBufferSizing.h"

#include "filter/LogTags.h"
#include "filter/QLSilenceSourceOutputPin.h"
#include "log/Log.h"

HRESULT CQLSilenceSourceOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                                    ALLOCATOR_PROPERTIES* request) {
    CAutoLock lock(m_pFilterLock);
    if (!allocator || !request) return E_POINTER;
    LogInfoFormatW(kFilterLogFile, __LINE__, kFilterLogModule,
                   L"Qelo Silence Pin:: Entered DecideBufferSize.");
    // Buffers of BufferBytes() bytes, one unless a host suggested more or the downstream filter
    // may draw from the allocator too (silencebuffers::BuffersFor); alignment 1, since the
    // buffers are filled byte by byte; the prefix stays what the downstream pin asked.
    const uint32_t bytes = BufferBytes();
    const LONG buffers =
        silencebuffers::BuffersFor(m_buffersSuggested, DownstreamOffersAllocator());
    if (!silencebuffers::FitsOneAllocator(bytes, buffers)) return E_INVALIDARG;
    request->cBuffers = buffers;
    request->cbAlign = 1;
    request->cbBuffer = static_cast<LONG>(bytes);
    ALLOCATOR_PROPERTIES granted{};
    if (HRESULT hr = allocator->SetProperties(request, &granted); FAILED(hr)) {
        LogWriteFormat(kFilterLogFile, __LINE__, kFilterLogModule, LOG_LEVEL_ERROR,
                       "CQLSilenceSourceOutputPin::DecideBufferSize - SetProperties failed.");
        return hr;
    }
    // Smaller buffers would not hold BufferBytes(); fewer buffers, behind a filter that draws
    // from the same allocator (silencebuffers::BuffersFor), would stall the stream. Either way the
    // refusal lets the graph try the pin's own allocator, which grants what it is asked.
    if (granted.cbBuffer < request->cbBuffer || granted.cBuffers < request->cBuffers) {
        return E_FAIL;
    }
    LogInfoFormatW(kFilterLogFile, __LINE__, kFilterLogModule,
                   L"Qelo Silence Pin:: Leaving DecideBufferSize.");
    return S_OK;
}

bool CQLSilenceSourceOutputPin::DownstreamOffersAllocator() const {
    if (!m_pInputPin) return false;
    ComPtr<IMemAllocator> offered;
    return SUCCEEDED(m_pInputPin->GetAllocator(offered.Put())) && offered;
}

// ---- IAMBufferNegotiation ----

// A suggestion is for the next connection, field by field; a negative or zero field means no
// preference (the setting stays as it is):
// - cbBuffer: the bytes per buffer, rounded down to whole frames; under one frame is refused
//   (an empty buffer would never move the stream on). It writes the same setting as the private
//   interface's frames per buffer: the later call wins.
// - cBuffers: the number of buffers asked of the allocator (one by default; at least
//   silencebuffers::kSharedAllocatorBuffers behind a downstream pin that offers an allocator, see
//   silencebuffers::BuffersFor).
// - cbAlign, cbPrefix: accepted and not used. The pin fills its buffers byte by byte, so no
//   alignment helps it, and the prefix is the downstream pin's to ask for.
// All buffers together may not exceed kMaxAllocatorBytes, nor their count
// CMemAllocator::kMaxBuffers (silencebuffers::FitsOneAllocator); such a suggestion changes nothing.
STDMETHODIMP CQLSilenceSourceOutputPin::SuggestAllocatorProperties(
    const ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    CAutoLock lock(m_pFilterLock);
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    const bool sizeNamed = props->cbBuffer > 0;
    uint32_t bytes = BufferBytes();  // only checked against when no size is named
    if (sizeNamed) {
        const uint32_t frame = StreamFormat().BlockAlign();
        bytes = static_cast<uint32_t>(props->cbBuffer) / frame * frame;
    }
    const LONG buffers = props->cBuffers > 0 ? props->cBuffers : m_buffersSuggested;
    if (!silencebuffers::FitsOneAllocator(bytes, buffers)) return E_INVALIDARG;
    // Only a size named is set: a suggestion of a count alone leaves the size (or its absence)
    // as it is.
    if (sizeNamed) StoreBufferBytes(bytes);
    m_buffersSuggested = buffers;
    return S_OK;
}

STDMETHODIMP CQLSilenceSourceOutputPin::GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    CAutoLock lock(m_pFilterLock);
    if (!IsConnected() || !m_pAllocator) return VFW_E_NOT_CONNECTED;
    return m_pAllocator->GetProperties(props);
}
